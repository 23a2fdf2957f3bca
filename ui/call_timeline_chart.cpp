/*
 * Draws a call's per-second timeline as three stacked plots (loss bars, jitter lines and a MOS
 * line over rating bands), with a colour legend above them and a seconds axis below. SetSeconds
 * sorts and filters the data and schedules a repaint. paintEvent then draws the legend, the plot
 * frames and the axis, and draws the three series only when there is data. All plots share one
 * horizontal mapping: PlotRect gives each plot the same left edge and width, and XOfSecond centres
 * each second in an equal slot. The loss and jitter scales are recomputed from seconds_ on every
 * paint.
 */
#include "ui/call_timeline_chart.h"

#include "engine/resources.h"
#include "ui/path_strip.h"
#include "ui/result_panel.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

constexpr int kLeft = 46;  // room for the y axis' figures
constexpr int kRight = 12;
// The height is spent top to bottom as legend, then three sections split by kPlotShares (each a
// title, the plot and a gap), then the seconds axis.
constexpr int kLegendHeight = 28;
constexpr int kTitleHeight = 20;
constexpr int kPlotGap = 8;
constexpr int kAxisHeight = 40;  // the seconds' figures and the axis title
constexpr int kTickPixels = 12;
constexpr int kTextPixels = 13;
// Shares of the height for the loss, jitter and MOS plots.
constexpr std::array<double, 3> kPlotShares = {0.37, 0.33, 0.30};

// The MOS axis: below 3 a call is poor whatever the figure, and G.711's best is about 4.4.
constexpr double kMosLow = 3.0;
constexpr double kMosHigh = 4.5;
constexpr double kMosGood = 4.0;
constexpr double kMosSatisfactory = 3.6;

constexpr uint16_t kLossTitleId = 2907;
constexpr uint16_t kJitterTitleId = 2908;
constexpr uint16_t kMosTitleId = 2909;
constexpr uint16_t kSecondsTitleId = 2910;
constexpr uint16_t kUplinkId = 2911;
constexpr uint16_t kDownlinkId = 2912;
constexpr uint16_t kRoundTripId = 2913;
constexpr uint16_t kNoDataId = 2914;

QColor FrameColor() { return QColor(150, 150, 160); }
QColor GridColor() { return QColor(228, 228, 234); }
QColor MosLineColor() { return QColor(40, 40, 50); }

// The first of `steps` at or above `value`, or the last.
template <size_t N>
double ScaleFor(double value, const std::array<double, N>& steps) {
  // For example, a largest loss of 7 against {5, 10, 20, 50, 100} returns 10. Zero returns 5, and
  // 150 returns 100; DrawLoss then clips bars at that height.
  for (double step : steps) {
    if (value <= step) return step;
  }
  return steps.back();
}

// The font is taken by value, so the widget's own font keeps its size.
QFont Sized(QFont font, int pixels) {
  font.setPixelSize(pixels);
  return font;
}

}  // namespace

CallTimelineChart::CallTimelineChart(QWidget* parent) : QWidget(parent) {}

void CallTimelineChart::SetSeconds(std::vector<Second> seconds, bool per_direction) {
  // Sorting by second index lets the drawing code spot consecutive seconds and lets SecondCount
  // read the last element. Duplicate seconds are kept, and std::sort leaves their relative order
  // unspecified.
  std::sort(seconds.begin(), seconds.end(), [](const Second& a, const Second& b) { return a.second < b.second; });
  // Seconds before the call's start cannot be placed.
  seconds.erase(std::remove_if(seconds.begin(), seconds.end(), [](const Second& s) { return s.second < 0; }),
                seconds.end());
  seconds_ = std::move(seconds);
  per_direction_ = per_direction;
  update();
}

QColor CallTimelineChart::UplinkColor() { return QColor(33, 102, 204); }
QColor CallTimelineChart::DownlinkColor() { return QColor(142, 68, 173); }

// With seconds {0, 3, 7} this gives 8 slots, gaps included. An empty list gives 1 so that dividing
// by it in XOfSecond and the slot widths never divides by zero.
int CallTimelineChart::SecondCount() const { return seconds_.empty() ? 1 : seconds_.back().second + 1; }

QRect CallTimelineChart::PlotRect(Plot plot) const {
  const int top = kLegendHeight;
  // For a height of 600: available is 600 - 40 - 28 = 532. The jitter section starts at 28 +
  // int(532 * 0.37) = 224 and is int(532 * 0.33) = 175 tall, so its plot rect is at 244 and is 175
  // - 20 - 8 = 147 high.
  const int available = height() - kAxisHeight - top;
  double before = 0;
  for (int i = 0; i < static_cast<int>(plot); ++i) before += kPlotShares[static_cast<size_t>(i)];
  const int section_top = top + static_cast<int>(available * before);
  const int section_height = static_cast<int>(available * kPlotShares[static_cast<size_t>(plot)]);
  // The max(1, ...) keeps the height positive in a very small window, which the scale arithmetic
  // divides into.
  return QRect(kLeft, section_top + kTitleHeight, width() - kLeft - kRight,
               std::max(1, section_height - kTitleHeight - kPlotGap));
}

double CallTimelineChart::XOfSecond(int second) const {
  const QRect plot = PlotRect(Plot::kLoss);
  // This returns the centre of the second's slot. With a 400 px plot and 8 seconds the slot is 50
  // px, so second 3 is at left + 175. The loss rect is used only for its left and width, which are
  // the same for every plot.
  return plot.left() + (second + 0.5) * plot.width() / SecondCount();
}

double CallTimelineChart::LossScalePercent() const {
  static constexpr std::array<double, 5> kSteps = {5, 10, 20, 50, 100};
  double largest = 0;
  for (const Second& s : seconds_) {
    // A missing figure counts as 0. Downlink figures count only in per-direction mode, since only
    // then are they drawn.
    largest = std::max({largest, s.uplink_loss_percent.value_or(0),
                        per_direction_ ? s.downlink_loss_percent.value_or(0) : 0.0});
  }
  return ScaleFor(largest, kSteps);
}

double CallTimelineChart::JitterScaleMs() const {
  static constexpr std::array<double, 10> kSteps = {10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000};
  double largest = 0;
  for (const Second& s : seconds_) {
    largest = std::max({largest, s.uplink_jitter_ms.value_or(0),
                        per_direction_ ? s.downlink_jitter_ms.value_or(0) : 0.0});
  }
  return ScaleFor(largest, kSteps);
}

void CallTimelineChart::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  painter.setRenderHint(QPainter::Antialiasing);

  DrawLegend(painter);
  DrawPlotFrame(painter, Plot::kLoss, ResourceString(kLossTitleId), LossScalePercent());
  DrawPlotFrame(painter, Plot::kJitter, ResourceString(kJitterTitleId), JitterScaleMs());
  DrawPlotFrame(painter, Plot::kMos, ResourceString(kMosTitleId), 0);
  DrawSecondsAxis(painter);
  // With no data the frames and axis are still drawn, using SecondCount of 1, and the message is
  // centred in the loss plot.
  if (seconds_.empty()) {
    painter.setPen(FrameColor());
    painter.setFont(Sized(font(), kTextPixels));
    painter.drawText(PlotRect(Plot::kLoss), Qt::AlignCenter, ResourceString(kNoDataId));
    return;
  }
  DrawLoss(painter);
  DrawJitter(painter);
  DrawMos(painter);
}

// The title above a plot, its frame, the vertical grid at the labelled
// seconds and, with a `scale`, three horizontal lines with their figures.
void CallTimelineChart::DrawPlotFrame(QPainter& painter, Plot plot, const QString& title, double scale) const {
  const QRect area = PlotRect(plot);
  painter.setFont(Sized(font(), kTextPixels));
  painter.setPen(Qt::black);
  // Over the plot rather than over its axis' figures, which reach up to its top.
  painter.drawText(QRect(area.left(), area.top() - kTitleHeight, area.width(), kTitleHeight - 2),
                   Qt::AlignLeft | Qt::AlignVCenter, title);

  painter.setFont(Sized(font(), kTickPixels));
  // MOS passes 0 and skips these lines, because DrawMos labels its own fixed axis.
  if (scale > 0) {
    for (double share : {0.0, 0.5, 1.0}) {
      // Share 0 is the plot's bottom and share 1 its top.
      const double y = area.bottom() - share * area.height();
      painter.setPen(GridColor());
      painter.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
      painter.setPen(Qt::black);
      // Labels go right-aligned in the left margin. Scale 5 gives "0", "2.5" and "5"; scale 10
      // gives "0", "5" and "10".
      painter.drawText(QRectF(0, y - 8, kLeft - 6, 16), Qt::AlignRight | Qt::AlignVCenter,
                       // Half of an odd scale keeps its fraction: 2.5, not a rounded 3.
                       QString::number(scale * share, 'f', std::fmod(scale * share, 1.0) != 0 ? 1 : 0));
    }
  }
  painter.setPen(QPen(FrameColor(), 1));
  painter.setBrush(Qt::NoBrush);
  // Inset by half a pixel, the 1 px frame lands on pixel centres inside the plot rect.
  painter.drawRect(QRectF(area).adjusted(0.5, 0.5, -0.5, -0.5));
}

void CallTimelineChart::DrawLoss(QPainter& painter) const {
  const QRect area = PlotRect(Plot::kLoss);
  const double scale = LossScalePercent();
  const double slot = static_cast<double>(area.width()) / SecondCount();
  // In per-direction mode, two bars of 36% of the slot sit either side of the slot's middle with a
  // 1 px gap. Otherwise one 60% bar is centred. Bars are never thinner than 1 px.
  const double bar = std::max(1.0, slot * (per_direction_ ? 0.36 : 0.6));
  auto draw_bar = [&](double left, std::optional<double> percent, const QColor& color) {
    // The negated comparison rejects zero, negative and NaN figures alike.
    if (!percent || !(*percent > 0)) return;
    // A figure above the scale is drawn at full height, not past the frame.
    const double height = std::min(*percent, scale) / scale * area.height();
    painter.fillRect(QRectF(left, area.bottom() + 1 - height, bar, height), color);
  };
  painter.setPen(Qt::NoPen);
  for (const Second& s : seconds_) {
    const double middle = XOfSecond(s.second);
    if (per_direction_) {
      draw_bar(middle - bar - 0.5, s.uplink_loss_percent, UplinkColor());
      draw_bar(middle + 0.5, s.downlink_loss_percent, DownlinkColor());
    } else {
      draw_bar(middle - bar / 2, s.uplink_loss_percent, UplinkColor());
    }
  }
}

void CallTimelineChart::DrawJitter(QPainter& painter) const {
  const QRect area = PlotRect(Plot::kJitter);
  const double scale = JitterScaleMs();
  // Dots are drawn only at 90 seconds or fewer, where slots are wide enough for them to stay
  // apart.
  const bool dots = SecondCount() <= 90;
  auto draw_series = [&](std::optional<double> Second::*figure, const QColor& color) {
    QPainterPath path;
    bool open = false;
    // Starting at -2 keeps the first point from ever counting as consecutive, since seconds are
    // never negative after SetSeconds.
    int previous = -2;
    painter.setPen(QPen(color, 2));
    painter.setBrush(color);
    for (const Second& s : seconds_) {
      const std::optional<double> value = s.*figure;
      // A missing, negative or NaN figure clears open, so the next valid point starts a new
      // stroke.
      if (!value || !(*value >= 0)) {
        open = false;
        continue;
      }
      const QPointF point(XOfSecond(s.second), area.bottom() - std::min(*value, scale) / scale * area.height());
      // A gap in the seconds breaks the line as a missing figure does.
      if (open && s.second == previous + 1) {
        path.lineTo(point);
      } else {
        path.moveTo(point);
      }
      open = true;
      previous = s.second;
      if (dots) painter.drawEllipse(point, 2.5, 2.5);
    }
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
  };
  draw_series(&Second::uplink_jitter_ms, UplinkColor());
  if (per_direction_) draw_series(&Second::downlink_jitter_ms, DownlinkColor());
}

void CallTimelineChart::DrawMos(QPainter& painter) const {
  const QRect area = PlotRect(Plot::kMos);
  auto y_of = [&area](double mos) {
    // This clamps to the 3.0 to 4.5 axis. In a 150 px plot, a MOS of 4.0 lies (1.0 / 1.5) * 150 =
    // 100 px above the bottom edge.
    return area.bottom() + 1 - (std::clamp(mos, kMosLow, kMosHigh) - kMosLow) / (kMosHigh - kMosLow) * area.height();
  };
  // The bands of the ratings, under everything else.
  const struct {
    double low, high;
    Rating rating;
  } bands[] = {{kMosGood, kMosHigh, Rating::Good},
               {kMosSatisfactory, kMosGood, Rating::Satisfactory},
               {kMosLow, kMosSatisfactory, Rating::Error}};
  painter.setPen(Qt::NoPen);
  for (const auto& band : bands) {
    // The bands are painted first, so the labels, the line and the frame drawn afterwards stay on
    // top.
    painter.fillRect(QRectF(QPointF(area.left() + 1, y_of(band.high)), QPointF(area.right(), y_of(band.low))),
                     LightTint(RatingColor(band.rating)));
  }
  painter.setFont(Sized(font(), kTickPixels));
  painter.setPen(Qt::black);
  for (double mos : {kMosLow, kMosSatisfactory, kMosGood, kMosHigh}) {
    painter.drawText(QRectF(0, y_of(mos) - 8, kLeft - 6, 16), Qt::AlignRight | Qt::AlignVCenter,
                     QString::number(mos));
  }

  QPainterPath path;
  int previous = -2;
  painter.setPen(QPen(MosLineColor(), 2));
  painter.setBrush(MosLineColor());
  for (const Second& s : seconds_) {
    // A skipped second leaves previous unchanged, so the next drawn point differs from it by at
    // least 2 and starts a new stroke.
    if (!s.mos || !std::isfinite(*s.mos)) continue;
    const QPointF point(XOfSecond(s.second), y_of(*s.mos));
    if (s.second == previous + 1) {
      path.lineTo(point);
    } else {
      path.moveTo(point);
    }
    previous = s.second;
    if (SecondCount() <= 90) painter.drawEllipse(point, 2.5, 2.5);
  }
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(path);
  // The frame is redrawn here because the bands were painted over the one DrawPlotFrame drew.
  painter.setPen(QPen(FrameColor(), 1));
  painter.drawRect(QRectF(area).adjusted(0.5, 0.5, -0.5, -0.5));
}

// Figures of the seconds under the last plot, far enough apart to read, and
// the axis title under them; the grid of those seconds in every plot.
void CallTimelineChart::DrawSecondsAxis(QPainter& painter) const {
  static constexpr std::array<int, 10> kSteps = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600};
  const QRect last = PlotRect(Plot::kMos);
  const double slot = static_cast<double>(last.width()) / SecondCount();
  int step = kSteps.back();
  for (int candidate : kSteps) {
    // This picks the smallest step whose labels are at least 36 px apart. For example, with 100
    // seconds in 400 px the slot is 4 px and 10 is chosen (40 px). If no step fits, 600 is used.
    if (candidate * slot >= 36) {
      step = candidate;
      break;
    }
  }
  painter.setFont(Sized(font(), kTickPixels));
  for (int second = 0; second < SecondCount(); second += step) {
    const double x = XOfSecond(second);
    painter.setPen(GridColor());
    // Only the loss and jitter plots get vertical grid lines; the MOS plot's bands would hide
    // them.
    for (Plot plot : {Plot::kLoss, Plot::kJitter}) {
      const QRect area = PlotRect(plot);
      painter.drawLine(QPointF(x, area.top() + 1), QPointF(x, area.bottom()));
    }
    painter.setPen(Qt::black);
    // Each figure is centred in a 40 px box under its second.
    painter.drawText(QRectF(x - 20, last.bottom() + 3, 40, 16), Qt::AlignCenter, QString::number(second));
  }
  painter.setFont(Sized(font(), kTextPixels));
  painter.drawText(QRect(last.left(), last.bottom() + 19, last.width(), kAxisHeight - 20), Qt::AlignCenter,
                   ResourceString(kSecondsTitleId));
}

void CallTimelineChart::DrawLegend(QPainter& painter) const {
  painter.setFont(Sized(font(), kTextPixels));
  const QFontMetrics metrics(painter.font());
  int x = kLeft;
  auto entry = [&](const QColor& color, const QString& text) {
    painter.fillRect(QRect(x, kLegendHeight / 2 - 5, 14, 10), color);
    x += 20;
    const int room = width() - kRight - x;
    painter.setPen(Qt::black);
    painter.drawText(QRect(x, 0, room, kLegendHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     metrics.elidedText(text, Qt::ElideRight, room));
    // The next entry starts after the full text width plus 24, even when the drawn text was elided
    // to the remaining room.
    x += metrics.horizontalAdvance(text) + 24;
  };
  if (per_direction_) {
    entry(UplinkColor(), ResourceString(kUplinkId));
    entry(DownlinkColor(), ResourceString(kDownlinkId));
  } else {
    entry(UplinkColor(), ResourceString(kRoundTripId));
  }
}
