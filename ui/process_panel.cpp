/*
 * Shows a run in progress: a heading, a read-only view of visible worker lines, a progress bar and
 * a cancel button, and it keeps the whole log text. AppendLine feeds both the view and the log. It
 * also watches level-0 lines for the opening and closing formats of a check, which start and stop
 * a one-second timer that redraws the running-check label. SetNextCheckTimeLimit must come before
 * the opening line it applies to. Reset clears everything for the next run, and RunEnded only
 * disables cancelling.
 */
#include "ui/process_panel.h"

#include "engine/resources.h"
#include "engine/text_format.h"

#include <QFontMetrics>
#include <QScrollBar>
#include <QTextCursor>

#include <algorithm>
#include <utility>

namespace {

constexpr uint16_t kHeadingId = 1008;
constexpr uint16_t kCancelCaptionId = 1009;
constexpr uint16_t kCheckOpenedId = 1012;  // the worker's line that opens a check
constexpr uint16_t kCheckClosedId = 1013;  // the one that closes it
constexpr uint16_t kRunningCheckId = 2200;
constexpr uint16_t kStoppingId = 2201;
constexpr uint16_t kRunningOfLimitId = 2205;

// The text a one-placeholder format puts before and after its "%s".
std::pair<QString, QString> AroundPlaceholder(const QString& format) {
  // A format without "%s" yields the whole format as the part before and an empty part after.
  const qsizetype at = format.indexOf(QStringLiteral("%s"));
  if (at < 0) return {format, QString()};
  return {format.left(at), format.mid(at + 2)};
}

}  // namespace

ProcessPanel::ProcessPanel(MainInterface& main, QWidget* parent) : QWidget(parent), main_(main) {
  const MainFonts& fonts = main_.Fonts();
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, ColorFromColorRef(0xFFFFFF));
  setPalette(p);

  heading_ = new CColoredStaticCtrl(ResourceString(kHeadingId), this);
  heading_->SetColors(ColorFromColorRef(0x000000), ColorFromColorRef(0xFFFFFF));
  heading_->setFont(fonts.bold);
  heading_->setWordWrap(false);
  heading_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

  view_ = new QPlainTextEdit(this);
  view_->setReadOnly(true);
  view_->setFont(fonts.normal);
  view_->setFrameShape(QFrame::StyledPanel);
  view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view_->setUndoRedoEnabled(false);

  progress_ = new QProgressBar(this);
  progress_->setRange(0, 100);
  progress_->setValue(0);
  progress_->setTextVisible(false);

  cancel_ = new QPushButton(ResourceString(kCancelCaptionId), this);
  cancel_->setFont(fonts.normal);
  cancel_->setAutoDefault(false);
  connect(cancel_, &QPushButton::clicked, this, &ProcessPanel::OnCancel);

  running_ = new CColoredStaticCtrl(this);
  running_->SetColors(ColorFromColorRef(0x8B8080), ColorFromColorRef(0xFFFFFF));
  running_->setFont(fonts.normal);
  running_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // Ticks each second so the elapsed time in the running label counts up while a check runs.
  running_tick_.setInterval(1000);
  connect(&running_tick_, &QTimer::timeout, this, &ProcessPanel::ShowRunningCheck);
  // Places the children once here. resizeEvent places them again whenever the panel changes size.
  Layout();
}

void ProcessPanel::AppendLine(const QString& text, int level) {
  const QString line = text + QStringLiteral("\r\n");
  // Only lines with a non-zero level are shown in the view. Level-0 lines go only to the log and
  // are the only ones checked for check boundaries.
  if (level != 0) {
    QTextCursor cursor = view_->textCursor();
    // Inserts at the end, wherever the cursor was left before.
    cursor.movePosition(QTextCursor::End);
    view_->setTextCursor(cursor);
    // The view is a plain multi-line text: CR LF and a lone LF both end a line.
    QString shown = line;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.remove(QLatin1Char('\r'));
    view_->insertPlainText(shown);
    view_->ensureCursorVisible();
  } else {
    const auto [open_before, open_after] = AroundPlaceholder(ResourceString(kCheckOpenedId));
    const QString close_before = AroundPlaceholder(ResourceString(kCheckClosedId)).first;
    // The size test keeps the title from getting a negative length when the opening format's two
    // parts overlap in a short line.
    if (!open_before.isEmpty() && text.startsWith(open_before) && text.endsWith(open_after) &&
        text.size() >= open_before.size() + open_after.size()) {
      running_title_ = text.mid(open_before.size(), text.size() - open_before.size() - open_after.size());
      // Rounds the limit up to whole seconds: 18000 ms gives 18 and 18001 ms gives 19. The stored
      // limit is then cleared so the following check does not inherit it.
      running_limit_s_ = static_cast<int>((next_time_limit_ms_ + 999) / 1000);
      next_time_limit_ms_ = 0;
      running_clock_.start();
      running_tick_.start();
      ShowRunningCheck();
    } else if (!close_before.isEmpty() && text.startsWith(close_before)) {
      running_title_.clear();
      running_tick_.stop();
      ShowRunningCheck();
    }
  }
  log_text_ += line;
}

void ProcessPanel::ShowRunningCheck() {
  if (running_title_.isEmpty()) {
    running_->clear();
    return;
  }
  // Elapsed time is truncated to whole seconds, so the label shows 0 during the first second.
  const int seconds = static_cast<int>(running_clock_.elapsed() / 1000);
  // Past its limit (a slow answer to the closing request) the check only
  // counts on, rather than read "19 с из 18".
  if (running_limit_s_ > 0 && seconds <= running_limit_s_) {
    running_->setText(Format(ResourceString(kRunningOfLimitId), running_title_, seconds, running_limit_s_));
  } else {
    running_->setText(Format(ResourceString(kRunningCheckId), running_title_, seconds));
  }
}

void ProcessPanel::Reset() {
  cancel_->setEnabled(true);
  cancel_->setText(ResourceString(kCancelCaptionId));
  running_title_.clear();
  next_time_limit_ms_ = 0;
  running_tick_.stop();
  ShowRunningCheck();
  // Layout runs after the caption goes back to the cancel text, because the button's width comes
  // from its caption.
  Layout();
  progress_->setValue(0);
  view_->clear();
  log_text_.clear();
}

void ProcessPanel::SetProgress(int percent) { progress_->setValue(percent); }

void ProcessPanel::RunEnded() {
  cancel_->setEnabled(false);
  running_title_.clear();
  running_tick_.stop();
  ShowRunningCheck();
}

void ProcessPanel::OnCancel() {
  // Ignores a repeated click once cancelling has started or the run has ended.
  if (!cancel_->isEnabled()) return;
  cancel_->setEnabled(false);
  // The check that runs is not cut short: the button says so until the run ends.
  cancel_->setText(ResourceString(kStoppingId));
  // The stopping caption is longer, so the button is sized and centred again.
  Layout();
  main_.CancelCheck();
}

void ProcessPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Layout();
}

void ProcessPanel::Layout() {
  const int w = width();
  const int h = height();
  // Each child is checked because the pointers start out null.
  if (heading_ != nullptr) heading_->setGeometry(20, 20, w - 40, 24);
  if (heading_ != nullptr && running_ != nullptr) {
    // Right of the heading's own text, in the same row.
    const int heading_text = QFontMetrics(heading_->font()).horizontalAdvance(heading_->text());
    const int left = 20 + heading_text + 16;
    // Starts 16 pixels after the heading's measured text, and the width is held at 0 or more when
    // the heading is too wide. raise keeps the label above the heading, whose rectangle spans the
    // whole row.
    running_->setGeometry(left, 20, std::max(0, w - 20 - left), 24);
    running_->raise();
  }
  // The view runs from y 44 down to h - 108. The bar sits at h - 88 and the button at h - 44, each
  // 24 pixels high.
  if (view_ != nullptr) view_->setGeometry(20, 44, w - 40, h - 152);
  if (progress_ != nullptr) progress_->setGeometry(20, h - 88, w - 40, 24);
  if (cancel_ != nullptr) {
    const int caption = QFontMetrics(cancel_->font()).horizontalAdvance(cancel_->text());
    // Centres a button 24 pixels wider than its caption. With w 600 and a 60-pixel caption, x is
    // (600 - 84) / 2 = 258.
    cancel_->setGeometry((w - caption - 24) / 2, h - 44, caption + 24, 24);
  }
}
