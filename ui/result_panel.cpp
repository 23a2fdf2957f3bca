#include "ui/result_panel.h"

#include "engine/resources.h"
#include "engine/text_format.h"
#include "report/report_files.h"
#include "ui/all_recomendations_window.h"
#include "ui/colored_static_ctrl.h"
#include "ui/path_strip.h"
#include "ui/report_dlg.h"
#include "ui/sf_tooltip.h"

#include <QApplication>
#include <QDialog>
#include <QVBoxLayout>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QStorageInfo>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFrame>

#include <algorithm>

namespace {

constexpr uint16_t kRatingLabelId = 1010;
constexpr uint16_t kChecksLabelId = 1011;
constexpr uint16_t kSendCaptionId = 1004;
constexpr uint16_t kSaveCaptionId = 1005;
constexpr uint16_t kRecommendationsCaptionId = 1006;
constexpr uint16_t kFinishCaptionId = 1007;
constexpr uint16_t kRepeatCaptionId = 1051;
constexpr uint16_t kLinkTextId = 1050;
constexpr uint16_t kErrorCaptionId = 1021;
constexpr uint16_t kSaveFailedId = 2100;
constexpr uint16_t kSaveNoRoomId = 2206;
constexpr uint16_t kSaveNotWritableId = 2207;
constexpr uint16_t kSaveNothingLostId = 2208;
constexpr uint16_t kSendingId = 2101;
constexpr uint16_t kUploadedId = 2102;
constexpr uint16_t kMailedId = 2103;
constexpr uint16_t kSendFailedId = 2104;
constexpr uint16_t kCancelledNoteId = 2204;
constexpr uint16_t kChartLinkId = 2920;
constexpr uint16_t kChartTitleId = 2921;
// The href of the sound-quality row's chart link; recommendation links are numbers.
const QString kChartHref = QStringLiteral("chart");

const QChar kBullet(0x25CF);

int CaptionWidth(const QWidget& control) {
  const auto* button = qobject_cast<const QPushButton*>(&control);
  const auto* label = qobject_cast<const QLabel*>(&control);
  const QString text = button ? button->text() : label ? label->text() : QString();
  return control.fontMetrics().horizontalAdvance(text);
}

void SetWhiteBackground(QWidget& widget) {
  QPalette palette = widget.palette();
  palette.setColor(QPalette::Window, Qt::white);
  palette.setColor(QPalette::Base, Qt::white);
  widget.setPalette(palette);
  widget.setAutoFillBackground(true);
}

}  // namespace

QColor RatingColor(Rating rating) {
  switch (rating) {
    case Rating::Good: return ColorFromColorRef(0x00AA00);
    case Rating::Satisfactory: return ColorFromColorRef(0x00B8FF);
    case Rating::Error: return ColorFromColorRef(0x0514B3);
    case Rating::Warning:
    case Rating::Interrupted: break;
  }
  return ColorFromColorRef(0x8B8080);
}

QColor ValueColor() { return ColorFromColorRef(0x9D9494); }

// ---------------------------------------------------------------------------

ResultRichEdit::ResultRichEdit(ResultPanel& panel, QWidget* parent) : QTextBrowser(parent), panel_(panel) {
  setReadOnly(true);
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setUndoRedoEnabled(false);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The system's view had no scroll bar; one that shows only when the items
  // do not fit keeps the last ones within reach of a user without a wheel.
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
  SetWhiteBackground(*this);
  tooltip_ = new SFToolTip(this);
  ApplyTextSettings();
}

void ResultRichEdit::ApplyTextSettings() {
  QTextFrameFormat frame = document()->rootFrame()->frameFormat();
  frame.setLeftMargin(10);
  frame.setRightMargin(6);
  document()->rootFrame()->setFrameFormat(frame);
  QTextCharFormat plain;
  plain.setForeground(Qt::black);
  QTextCursor cursor(document());
  cursor.setCharFormat(plain);
  setCurrentCharFormat(plain);
}

void ResultRichEdit::mouseReleaseEvent(QMouseEvent* event) {
  // A click elsewhere only hides the balloon; a click on a link hides it and
  // then shows the link's text (anchorClicked from the base class).
  if (event->button() == Qt::LeftButton) tooltip_->Show(false);
  QTextBrowser::mouseReleaseEvent(event);
}

// ---------------------------------------------------------------------------

ResultPanel::ResultPanel(MainInterface& main, QWidget* parent) : QWidget(parent), main_(main) {
  SetWhiteBackground(*this);
  const MainFonts& fonts = main_.Fonts();
  auto label = [this](uint16_t id, const QFont& font) {
    auto* control = new CColoredStaticCtrl(ResourceString(id), this);
    control->setFont(font);
    control->SetColors(Qt::black, Qt::white);
    control->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return control;
  };
  rating_label_ = label(kRatingLabelId, fonts.bold);
  rating_value_ = new CColoredStaticCtrl(this);
  rating_value_->setFont(fonts.bold);
  rating_value_->SetColors(RatingColor(Rating::Good), Qt::white);
  rating_value_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  checks_label_ = label(kChecksLabelId, fonts.normal);
  path_ = new PathStrip(this);
  path_->setFont(fonts.normal);
  path_->hide();
  view_ = new ResultRichEdit(*this, this);
  view_->setFont(fonts.normal);
  view_->document()->setDefaultFont(fonts.normal);
  connect(view_, &QTextBrowser::anchorClicked, this, &ResultPanel::OnLinkClicked);

  auto button = [this, &fonts](uint16_t id, void (ResultPanel::*action)()) {
    auto* control = new QPushButton(ResourceString(id), this);
    control->setFont(fonts.normal);
    control->setAutoDefault(false);
    connect(control, &QPushButton::clicked, this, action);
    return control;
  };
  send_button_ = button(kSendCaptionId, &ResultPanel::SendToSupport);
  save_button_ = button(kSaveCaptionId, &ResultPanel::SaveToFile);
  recommendations_button_ = button(kRecommendationsCaptionId, &ResultPanel::ShowAllRecommendations);
  repeat_button_ = new QPushButton(ResourceString(kRepeatCaptionId), this);
  repeat_button_->setFont(fonts.normal);
  repeat_button_->setAutoDefault(false);
  connect(repeat_button_, &QPushButton::clicked, this, [this] { main_.RestartCheck(); });
  finish_button_ = new QPushButton(ResourceString(kFinishCaptionId), this);
  finish_button_->setFont(fonts.normal);
  finish_button_->setAutoDefault(false);
  connect(finish_button_, &QPushButton::clicked, this, [this] { window()->close(); });
  recommendations_button_->setEnabled(false);

  send_note_ = new CColoredStaticCtrl(this);
  send_note_->setFont(fonts.normal);
  send_note_->SetColors(Qt::black, Qt::white);
  // The note says what happened and what to do next: it wraps and grows
  // rather than cut a sentence.
  send_note_->setWordWrap(true);
  send_note_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  send_note_->hide();

  cancelled_note_ = new CColoredStaticCtrl(ResourceString(kCancelledNoteId), this);
  cancelled_note_->setFont(fonts.normal);
  cancelled_note_->SetColors(RatingColor(Rating::Interrupted), Qt::white);
  cancelled_note_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  cancelled_note_->setWordWrap(true);
  cancelled_note_->hide();
  Layout();
}

ResultPanel::~ResultPanel() {
  if (send_thread_.joinable()) {
    send_thread_.join();
    QGuiApplication::restoreOverrideCursor();
  }
}

void ResultPanel::SetResults(const ResultList& items, const QString& log_text) {
  items_.clear();
  links_.clear();
  view_->clear();
  view_->ApplyTextSettings();
  log_text_ = log_text;
  for (const auto& item : items) {
    if (item) items_.push_back(item);
  }
  for (const auto& item : items_) RenderItem(item);
  view_->moveCursor(QTextCursor::Start);
  path_->SetResults(items_);
  path_->setVisible(!items_.empty());
  Layout();

  recommendations_button_->setEnabled(HasRecommendation(items_));
  overall_ = OverallRating(items_);
  rating_value_->SetColors(RatingColor(overall_), Qt::white);
  rating_value_->setText(RatingWord(overall_));
  // The rule rates what ran; after a cancel the customer is told so.
  const bool cancelled = std::any_of(items_.begin(), items_.end(),
                                     [](const auto& item) { return item->rating == Rating::Interrupted; });
  cancelled_note_->setVisible(cancelled);
  log_text_ += QStringLiteral("\r\n") + ResourceString(kRatingLabelId) + RatingWord(overall_);
  update();
}

void ResultPanel::RenderItem(const std::shared_ptr<ResultItem>& item) {
  QTextCursor cursor(view_->document());
  cursor.movePosition(QTextCursor::End);
  const QColor color = RatingColor(item->rating);
  QTextCharFormat plain;
  plain.setForeground(Qt::black);
  QTextCharFormat colored = plain;
  colored.setForeground(color);

  // Every text goes in as plain characters: markup in a title or value is
  // shown as typed, never interpreted.
  cursor.insertText(QString(kBullet) + QLatin1Char(' '), colored);
  cursor.insertText(item->title + QLatin1Char(' '), plain);
  if (!item->value.isEmpty()) {
    QTextCharFormat grey = plain;
    grey.setForeground(ValueColor());
    cursor.insertText(item->value + QLatin1Char(' '), grey);
  }
  const QString word = RatingWord(item->rating);
  if (!word.isEmpty()) cursor.insertText(word + QLatin1Char(' '), colored);
  if (!item->recommendation.isEmpty()) {
    const int position = cursor.position();
    links_[position] = item;
    QTextCharFormat link = colored;
    link.setAnchor(true);
    link.setAnchorHref(QString::number(position));
    link.setFontUnderline(true);
    cursor.insertText(ResourceString(kLinkTextId), link);
  }
  if (item->cause.startsWith(QLatin1String("sound-quality")) && !call_seconds_.empty()) {
    QTextCharFormat chart = plain;
    chart.setForeground(ValueColor());
    cursor.insertText(QStringLiteral(" "), plain);
    chart.setAnchor(true);
    chart.setAnchorHref(kChartHref);
    chart.setFontUnderline(true);
    cursor.insertText(ResourceString(kChartLinkId), chart);
  }
  cursor.setCharFormat(plain);
  cursor.insertBlock(QTextBlockFormat(), plain);
}

void ResultPanel::OnLinkClicked(const QUrl& url) {
  if (url.toString() == kChartHref) {
    ShowCallChart();
    return;
  }
  bool ok = false;
  const int position = url.toString().toInt(&ok);
  if (!ok) return;
  const auto found = links_.find(position);
  if (found == links_.end()) return;
  SFToolTip& tooltip = view_->ToolTip();
  tooltip.SetText(found->second->recommendation);
  tooltip.ShowAtCursor();
  tooltip.StartHideTimer();
}

void ResultPanel::SetCallTimeline(std::vector<CallTimelineChart::Second> seconds, bool per_direction) {
  call_seconds_ = std::move(seconds);
  call_per_direction_ = per_direction;
}

CallTimelineChart* ResultPanel::CallChart() const {
  return chart_window_ ? chart_window_->findChild<CallTimelineChart*>() : nullptr;
}

void ResultPanel::ShowCallChart() {
  HideToolTip();
  if (call_seconds_.empty()) return;
  if (!chart_window_) {
    chart_window_ = new QDialog(this);
    chart_window_->setAttribute(Qt::WA_DeleteOnClose);
    chart_window_->setWindowTitle(ResourceString(kChartTitleId));
    auto* layout = new QVBoxLayout(chart_window_);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* chart = new CallTimelineChart(chart_window_);
    chart->setFont(main_.Fonts().normal);
    layout->addWidget(chart);
    chart_window_->resize(chart->sizeHint());
  }
  CallChart()->SetSeconds(call_seconds_, call_per_direction_);
  chart_window_->show();
  chart_window_->raise();
  chart_window_->activateWindow();
}

void ResultPanel::Reset() {
  HideToolTip();
  call_seconds_.clear();
  call_per_direction_ = true;
  if (chart_window_) chart_window_->close();
  path_->Clear();
  path_->hide();
  log_text_.clear();
  items_.clear();
  links_.clear();
  view_->clear();
  view_->ApplyTextSettings();
  rating_value_->clear();
  cancelled_note_->hide();
  recommendations_button_->setEnabled(false);
  overall_ = Rating::Good;
  if (!Sending()) send_note_->hide();
  Layout();
  update();
}

void ResultPanel::HideToolTip() { view_->ToolTip().Show(false); }

void ResultPanel::SaveToFile() {
  HideToolTip();
  QFileDialog dialog(this);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
  dialog.setOption(QFileDialog::ReadOnly, false);
  dialog.setDefaultSuffix(QString::fromUtf16(kResultFileDefaultExtension));
  dialog.setNameFilter(QString::fromUtf16(kResultFileFilter));
  dialog.selectFile(QString::fromUtf16(kResultFileDefaultName));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QString path = dialog.selectedFiles().constFirst();
  // The write either puts the whole log in place or leaves the user's file as
  // it was; a failure is said, since a user who saved expects a file.
  if (!SaveResultFile(path, log_text_)) {
    QMessageBox::warning(this, ResourceString(kErrorCaptionId), SaveFailureText(path, log_text_.toUtf8().size()));
  }
}

QString ResultPanel::SaveFailureText(const QString& path, qint64 bytes) {
  // Why, where the folder tells: a folder on a read-only disk or closed to
  // the user, or a disk without room for the file. Either way the results
  // stay in the window for another try.
  const QString folder = QFileInfo(path).absolutePath();
  const QStorageInfo storage(folder);
  QString text = Format(ResourceString(kSaveFailedId), path);
  if ((storage.isValid() && storage.isReadOnly()) || !QFileInfo(folder).isWritable()) {
    text += QLatin1Char(' ') + ResourceString(kSaveNotWritableId);
  } else if (storage.isValid() && storage.bytesAvailable() < bytes + 4096) {
    text += QLatin1Char(' ') + ResourceString(kSaveNoRoomId);
  }
  return text + QStringLiteral("\n\n") + ResourceString(kSaveNothingLostId);
}

void ResultPanel::ShowAllRecommendations() {
  HideToolTip();
  QRect area(mapToGlobal(QPoint(0, 0)), size());
  area.adjust(50, 50, -50, -50);
  if (!recommendations_window_) recommendations_window_ = new AllRecomendationsWindow(main_, this);
  recommendations_window_->SetItems(items_);
  recommendations_window_->setGeometry(area);
  recommendations_window_->show();
  recommendations_window_->raise();
  recommendations_window_->activateWindow();
}

void ResultPanel::SendToSupport() {
  HideToolTip();
  // One report at a time; the button is disabled meanwhile, this guards a
  // call that comes another way.
  if (Sending()) return;
  CReportDlg dialog(this);
  if (dialog.DoModal() != CReportDlg::kSend) return;
  const ReportInfo info = dialog.Info();

  // The upload and the mail hand-over block for seconds; they run on a thread
  // of their own so that the window keeps repainting and shows the wait
  // cursor meanwhile. The thread works on copies and reports back through a
  // queued call, which Qt drops if the panel is gone.
  send_button_->setEnabled(false);
  SetNote(ResourceString(kSendingId), RatingColor(Rating::Warning));
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  const QString log_text = log_text_;
  const SupportSendOptions options = send_options_;
  send_thread_ = std::thread([this, log_text, info, options] {
    const SupportSendResult result = ::SendToSupport(log_text, info, options);
    QMetaObject::invokeMethod(
        this,
        [this, result] {
          if (send_thread_.joinable()) send_thread_.join();
          QGuiApplication::restoreOverrideCursor();
          send_button_->setEnabled(true);
          ShowSendResult(result);
          Q_EMIT SendFinished(result);
        },
        Qt::QueuedConnection);
  });
}

void ResultPanel::ShowSendResult(const SupportSendResult& result) {
  if (!result.delivered) {
    SetNote(ResourceString(kSendFailedId), RatingColor(Rating::Error));
  } else if (result.road == SupportRoad::kUpload) {
    SetNote(ResourceString(kUploadedId), RatingColor(Rating::Good));
  } else {
    SetNote(ResourceString(kMailedId), RatingColor(Rating::Good));
  }
}

void ResultPanel::SetNote(const QString& text, const QColor& color) {
  send_note_->SetColors(color, Qt::white);
  send_note_->setText(text);
  send_note_->show();
  Layout();
}

void ResultPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Layout();
}

void ResultPanel::Layout() {
  const int w = width();
  const int h = height();
  const int t = CaptionWidth(*rating_label_);
  rating_label_->setGeometry(20, 20, t, 24);
  rating_value_->setGeometry(t + 30, 20, w - t - 50, 24);
  // Between the rating row and the checks label; two lines when the window
  // is too narrow for one.
  const int cancelled_height = std::max(20, cancelled_note_->heightForWidth(w - 40));
  cancelled_note_->setGeometry(20, 44, w - 40, cancelled_height);
  const int checks_top = std::max(64, 44 + cancelled_height);
  checks_label_->setGeometry(20, checks_top, w - 40, 24);
  // The path strip stands between the checks label and the items, which give way.
  const int path_height = path_->isHidden() ? 0 : path_->sizeHint().height() + 6;
  if (!path_->isHidden()) path_->setGeometry(20, checks_top + 24, w - 40, path_height - 6);
  // Each button is its caption plus 24 pixels wide, or wider when the
  // style's own frame needs more, so no caption is ever cut.
  auto width_of = [](const QPushButton& button) {
    return std::max(CaptionWidth(button) + 24, button.sizeHint().width());
  };
  const int send_width = width_of(*send_button_);
  const int finish_width = width_of(*finish_button_);
  const int repeat_width = width_of(*repeat_button_);
  const int recommendations_width = width_of(*recommendations_button_);
  send_button_->setGeometry(20, h - 132, send_width, 24);
  save_button_->setGeometry(20, h - 88, width_of(*save_button_), 24);
  recommendations_button_->setGeometry(20, h - 44, recommendations_width, 24);
  const int finish_left = w - finish_width - 20;
  const int repeat_left = finish_left - 20 - repeat_width;
  // With a wide font the bottom row may not hold all three buttons; repeat
  // and finish then stand one row higher, beside the save button.
  const int row = repeat_left < 20 + recommendations_width + 12 ? h - 88 : h - 44;
  repeat_button_->setGeometry(repeat_left, row, repeat_width, 24);
  finish_button_->setGeometry(finish_left, row, finish_width, 24);
  // The note stands right of the send and save buttons, above repeat and
  // finish; when its text needs more lines than that leaves, it grows upwards
  // and the result view gives way.
  const int note_left = 20 + std::max(send_width, width_of(*save_button_)) + 16;
  const int note_width = std::max(0, w - note_left - 20);
  const int note_bottom = row == h - 88 ? h - 92 : h - 64;
  const int note_height = std::max(24, send_note_->heightForWidth(note_width));
  const int note_top = std::min(h - 132, note_bottom - note_height);
  send_note_->setGeometry(note_left, note_top, note_width, std::max(24, note_bottom - note_top));
  const int view_bottom = !send_note_->isHidden() ? std::min(h - 152, note_top - 8) : h - 152;
  const int view_top = checks_top + 24 + path_height;
  view_->setGeometry(20, view_top, w - 40, std::max(0, view_bottom - view_top));
}
