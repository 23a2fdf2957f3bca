#include "ui/process_panel.h"

#include "engine/resources.h"

#include <QFontMetrics>
#include <QScrollBar>
#include <QTextCursor>

namespace {

constexpr uint16_t kHeadingId = 1008;
constexpr uint16_t kCancelCaptionId = 1009;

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
  Layout();
}

void ProcessPanel::AppendLine(const QString& text, int level) {
  const QString line = text + QStringLiteral("\r\n");
  if (level != 0) {
    QTextCursor cursor = view_->textCursor();
    cursor.movePosition(QTextCursor::End);
    view_->setTextCursor(cursor);
    // The view is a plain multi-line text: CR LF and a lone LF both end a line.
    QString shown = line;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.remove(QLatin1Char('\r'));
    view_->insertPlainText(shown);
    view_->ensureCursorVisible();
  }
  log_text_ += line;
}

void ProcessPanel::Reset() {
  cancel_->setEnabled(true);
  progress_->setValue(0);
  view_->clear();
  log_text_.clear();
}

void ProcessPanel::SetProgress(int percent) { progress_->setValue(percent); }

void ProcessPanel::RunEnded() { cancel_->setEnabled(false); }

void ProcessPanel::OnCancel() {
  if (!cancel_->isEnabled()) return;
  cancel_->setEnabled(false);
  main_.CancelCheck();
}

void ProcessPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Layout();
}

void ProcessPanel::Layout() {
  const int w = width();
  const int h = height();
  if (heading_ != nullptr) heading_->setGeometry(20, 20, w - 40, 24);
  if (view_ != nullptr) view_->setGeometry(20, 44, w - 40, h - 152);
  if (progress_ != nullptr) progress_->setGeometry(20, h - 88, w - 40, 24);
  if (cancel_ != nullptr) {
    const int caption = QFontMetrics(cancel_->font()).horizontalAdvance(cancel_->text());
    cancel_->setGeometry((w - caption - 24) / 2, h - 44, caption + 24, 24);
  }
}
