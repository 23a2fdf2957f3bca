/*
 * Draws a row of seven stage boxes joined by arrows, each coloured by the worst rating of the
 * result items mapped to it. SetResults, SetRating and Clear only change the ratings_ array and
 * request a repaint. paintEvent reads that array and takes every position from StageRect and
 * LabelRect at the current size. Before drawing, LabelFont shrinks the label font until all seven
 * labels fit.
 */
#include "ui/path_strip.h"

#include "engine/resources.h"
#include "ui/result_panel.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

constexpr int kMargin = 4;
constexpr int kGap = 10;         // between two stages, room for the arrow
constexpr int kStageHeight = 50;
constexpr int kBandHeight = 5;   // the solid rating band along a stage's bottom
constexpr int kLabelPadding = 3;
constexpr int kLargestLabelPixels = 14;
constexpr int kSmallestLabelPixels = 9;
constexpr uint16_t kFirstLabelId = 2900;

QColor NotCheckedColor() { return QColor(160, 160, 168); }

}  // namespace

// Moves each channel four fifths of the way to white, e.g. red 200 gives (200 + 1020) / 5 = 244
// and 0 gives 204.
QColor LightTint(const QColor& color) {
  return QColor((color.red() + 4 * 255) / 5, (color.green() + 4 * 255) / 5, (color.blue() + 4 * 255) / 5);
}

PathStrip::PathStrip(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void PathStrip::SetRating(Stage stage, std::optional<Rating> rating) {
  ratings_[static_cast<size_t>(stage)] = rating;
  update();
}

std::optional<Rating> PathStrip::RatingOf(Stage stage) const { return ratings_[static_cast<size_t>(stage)]; }

void PathStrip::Clear() {
  ratings_.fill(std::nullopt);
  update();
}

void PathStrip::SetResults(const ResultList& items) {
  // Maps an item's check name to the stage it rates; checks not listed here rate no stage and are
  // skipped.
  auto stage_of = [](const ResultItem& item) -> std::optional<Stage> {
    const QString& check = item.check;
    if (check == u"audio") return Stage::kComputer;
    if (check == u"internet" || check == u"route") return Stage::kInternet;
    if (check == u"dns") return Stage::kNameLookup;
    if (check == u"service") return Stage::kServiceHost;
    if (check == u"sip-tcp") return Stage::kSipTcp;
    if (check == u"sip-udp") return Stage::kSipUdp;
    if (check == u"sip-call") {
      // The call over UDP rates two stages: its sound (the sound item, RTP
      // that never came or went, the media engine) and, for everything else
      // it says, the SIP signalling over UDP it went through.
      const bool sound = item.cause.startsWith(u"sound-quality-") || item.cause.startsWith(u"rtp-") ||
                         item.cause.startsWith(u"media-");
      return sound ? Stage::kSound : Stage::kSipUdp;
    }
    return std::nullopt;
  };
  // Ranks ratings for choosing the worst. Interrupted ranks 0, so it only fills a stage that no
  // other item rated, and any later real rating replaces it.
  auto weight = [](Rating rating) {
    switch (rating) {
      case Rating::Error: return 4;
      case Rating::Satisfactory: return 3;
      case Rating::Warning: return 2;
      case Rating::Good: return 1;
      case Rating::Interrupted: break;
    }
    return 0;
  };
  // Every stage is reset first, so stages the list does not mention show as not checked.
  ratings_.fill(std::nullopt);
  for (const auto& item : items) {
    if (!item) continue;
    const std::optional<Stage> stage = stage_of(*item);
    if (!stage) continue;
    std::optional<Rating>& slot = ratings_[static_cast<size_t>(*stage)];
    // Only a strictly higher weight replaces the slot; of two items with equal weight the first
    // one is kept.
    if (!slot || weight(item->rating) > weight(*slot)) slot = item->rating;
  }
  update();
}

QString PathStrip::Label(Stage stage) {
  // Label ids are consecutive from kFirstLabelId in Stage order, so the enum order must match the
  // string table.
  return ResourceString(static_cast<uint16_t>(kFirstLabelId + static_cast<int>(stage)));
}

QRect PathStrip::StageRect(Stage stage) const {
  const int index = static_cast<int>(stage);
  // The width left for the boxes themselves. At width 600 it is 600 - 8 - 60 = 532.
  const int usable = width() - 2 * kMargin - (kStageCount - 1) * kGap;
  // Spread the pixels left over so that the strip ends at the right margin.
  const int left = kMargin + index * kGap + usable * index / kStageCount;
  const int right = kMargin + index * kGap + usable * (index + 1) / kStageCount;
  // Centres the boxes vertically but never closer than kMargin to the top.
  const int top = std::max(kMargin, (height() - kStageHeight) / 2);
  return QRect(left, top, right - left, kStageHeight);
}

QRect PathStrip::LabelRect(Stage stage) const {
  // Keeps the text clear of the rating band along the box's bottom and off its border.
  return StageRect(stage).adjusted(kLabelPadding, kLabelPadding, -kLabelPadding, -kBandHeight - kLabelPadding);
}

QFont PathStrip::LabelFont() const {
  QFont font = this->font();
  const int flags = Qt::AlignCenter | Qt::TextWordWrap;
  // Tries heights from 14 down to 9. If no height fits every label, the loop ends with the font at
  // 9 pixels.
  for (int pixels = kLargestLabelPixels; pixels >= kSmallestLabelPixels; --pixels) {
    font.setPixelSize(pixels);
    const QFontMetrics metrics(font);
    bool fits = true;
    for (int i = 0; i < kStageCount && fits; ++i) {
      const QRect room = LabelRect(static_cast<Stage>(i));
      const QRect needed = metrics.boundingRect(room, flags, Label(static_cast<Stage>(i)));
      fits = needed.width() <= room.width() && needed.height() <= room.height();
    }
    if (fits) break;
  }
  return font;
}

QSize PathStrip::sizeHint() const { return QSize(600, kStageHeight + 2 * kMargin); }

QSize PathStrip::minimumSizeHint() const { return QSize(480, kStageHeight + 2 * kMargin); }

void PathStrip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillRect(rect(), Qt::white);
  painter.setFont(LabelFont());

  for (int i = 0; i < kStageCount; ++i) {
    const Stage stage = static_cast<Stage>(i);
    const QRect box = StageRect(stage);
    const std::optional<Rating> rating = ratings_[static_cast<size_t>(i)];
    const QColor color = rating ? RatingColor(*rating) : NotCheckedColor();

    QPainterPath outline;
    // The inset of one pixel keeps the two-pixel pen inside the box.
    outline.addRoundedRect(QRectF(box).adjusted(1, 1, -1, -1), 6, 6);
    painter.fillPath(outline, rating ? LightTint(color) : QColor(Qt::white));
    if (rating) {
      painter.save();
      // Clipping to the rounded outline gives the band the same rounded bottom corners as the box.
      painter.setClipPath(outline);
      // QRect::bottom() is the last row inside the box, so the extra pixel in height makes the
      // band reach it.
      painter.fillRect(QRect(box.left(), box.bottom() - kBandHeight, box.width(), kBandHeight + 1), color);
      painter.restore();
    }
    // Unrated stages get a dashed grey outline on a white face, rated ones a solid outline in
    // their rating colour.
    painter.setPen(QPen(color, 2, rating ? Qt::SolidLine : Qt::DashLine));
    painter.drawPath(outline);

    painter.setPen(rating ? QColor(Qt::black) : NotCheckedColor());
    painter.drawText(LabelRect(stage), Qt::AlignCenter | Qt::TextWordWrap, Label(stage));

    if (i + 1 < kStageCount) {
      // An arrow from this stage to the next one.
      const QRect next = StageRect(static_cast<Stage>(i + 1));
      const int y = box.center().y();
      const QPointF tip(next.left() - 2, y);
      painter.setPen(QPen(QColor(110, 110, 120), 1.5));
      // The shaft runs through the kGap space between the boxes, and the two short strokes form
      // the head at the next box's left edge.
      painter.drawLine(QPointF(box.right() + 3, y), tip);
      painter.drawLine(tip, tip + QPointF(-4, -3.5));
      painter.drawLine(tip, tip + QPointF(-4, 3.5));
    }
  }
}
