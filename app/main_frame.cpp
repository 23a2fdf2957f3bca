#include "app/main_frame.h"

#include "app/call_chart_data.h"
#include "engine/resources.h"
#include "ui/main_fonts.h"
#include "ui/process_panel.h"
#include "ui/result_panel.h"
#include "ui/start_panel.h"

#include <QCloseEvent>
#include <QMouseEvent>
#include <QCoreApplication>
#include <QIcon>
#include <QPixmap>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QThread>

#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr int kIdleTimerMs = 20000;
constexpr uint16_t kTitleId = 10001;
constexpr uint16_t kIconId = 10001;

const QEvent::Type kLineEvent = static_cast<QEvent::Type>(QEvent::User + 0);
const QEvent::Type kProgressEvent = static_cast<QEvent::Type>(QEvent::User + 1);
const QEvent::Type kFinishedEvent = static_cast<QEvent::Type>(QEvent::User + 2);
const QEvent::Type kIdleTimerEvent = static_cast<QEvent::Type>(QEvent::User + 3);
const QEvent::Type kLookupEvent = static_cast<QEvent::Type>(QEvent::User + 4);
const QEvent::Type kTimeLimitEvent = static_cast<QEvent::Type>(QEvent::User + 5);

// A reported line; the text passes to the window with the event.
struct LineEvent : QEvent {
  LineEvent(QString t, int l) : QEvent(kLineEvent), text(std::move(t)), level(l) {}
  QString text;
  int level;
};

struct TimeLimitEvent : QEvent {
  explicit TimeLimitEvent(uint32_t ms) : QEvent(kTimeLimitEvent), time_limit_ms(ms) {}
  uint32_t time_limit_ms;
};

struct ProgressEvent : QEvent {
  explicit ProgressEvent(int p) : QEvent(kProgressEvent), percent(p) {}
  int percent;
};

// The lines the domain lookup reported, in order, and the settings it made.
struct LookupEvent : QEvent {
  LookupEvent(CheckSettings s, std::vector<std::pair<QString, int>> l)
      : QEvent(kLookupEvent), settings(std::move(s)), lines(std::move(l)) {}
  CheckSettings settings;
  std::vector<std::pair<QString, int>> lines;
};

class LineCollector : public Diagnostic::ModuleListener {
 public:
  void OnLine(const QString& text, int level) override { lines.emplace_back(text, level); }
  std::vector<std::pair<QString, int>> lines;
};

}  // namespace

MainFrame::MainFrame(CheckRegistry registry, QWidget* parent)
    : QWidget(parent),
      target_(std::make_shared<PostTarget>()),
      fonts_(MakeMainFonts()),
      settings_(CheckSettings::FromBrandStrings()),
      worker_(this, std::move(registry)) {
  target_->window = this;
  setWindowTitle(ResourceString(kTitleId));
  QPixmap icon;
  if (icon.loadFromData(Resources().Raw(kIconId, QStringLiteral("ICON")))) setWindowIcon(QIcon(icon));
  setMinimumSize(kWidth, kHeight);
  resize(kWidth, kHeight);
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, QColor(Qt::white));
  setPalette(p);

  start_ = new StartPanel(*this, this);
  process_ = new ProcessPanel(*this, this);
  result_ = new ResultPanel(*this, this);
  for (QWidget* panel : {static_cast<QWidget*>(start_), static_cast<QWidget*>(process_),
                         static_cast<QWidget*>(result_)}) {
    panel->setGeometry(rect());
    panel->hide();
  }
  start_->show();
  shown_ = start_;

  idle_timer_.setSingleShot(true);
  idle_timer_.setInterval(kIdleTimerMs);
}

MainFrame::~MainFrame() {
  DetachFromWorker();
  worker_.Cancel();
  worker_.Wait();
}

void MainFrame::DetachFromWorker() {
  std::lock_guard lock(target_->mutex);
  target_->window = nullptr;
}

template <typename MakeEvent>
void MainFrame::Post(const std::shared_ptr<PostTarget>& target, MakeEvent make) {
  std::lock_guard lock(target->mutex);
  if (target->window == nullptr) return;
  QCoreApplication::postEvent(target->window, make());
}

void MainFrame::OnLine(const QString& text, int level) {
  Post(target_, [&] { return new LineEvent(text, level); });
}

void MainFrame::StartIdleTimer() {
  Post(target_, [] { return new QEvent(kIdleTimerEvent); });
}

void MainFrame::OnProgress(int percent) {
  Post(target_, [percent] { return new ProgressEvent(percent); });
}

void MainFrame::OnCheckTimeLimit(uint32_t time_limit_ms) {
  Post(target_, [time_limit_ms] { return new TimeLimitEvent(time_limit_ms); });
}

void MainFrame::OnFinished() {
  Post(target_, [] { return new QEvent(kFinishedEvent); });
}

bool MainFrame::event(QEvent* event) {
  const QEvent::Type type = event->type();
  if (type == kLineEvent || type == kProgressEvent || type == kFinishedEvent || type == kIdleTimerEvent ||
      type == kLookupEvent || type == kTimeLimitEvent) {
    Q_ASSERT(QThread::currentThread() == thread());
    if (type == kLineEvent) {
      const auto* line = static_cast<LineEvent*>(event);
      process_->AppendLine(line->text, line->level);
    } else if (type == kTimeLimitEvent) {
      process_->SetNextCheckTimeLimit(static_cast<TimeLimitEvent*>(event)->time_limit_ms);
    } else if (type == kProgressEvent) {
      process_->SetProgress(static_cast<ProgressEvent*>(event)->percent);
    } else if (type == kLookupEvent) {
      StartWorkerAfterLookup(event);
    } else if (type == kFinishedEvent) {
      CancelCheck();
      view_ = View::kResult;
      ShowResults();
      Q_EMIT RunFinished();
    } else {
      idle_timer_.start();
    }
    return true;
  }
  return QWidget::event(event);
}

void MainFrame::ShowResults() {
  // The run has ended: nothing is left to cancel. The result panel gets the
  // worker's items and the whole log text, and adds the overall rating's line.
  process_->RunEnded();
  CallChartData chart = CallChartFromStatistics(worker_.MediaStatistics());
  result_->SetCallTimeline(std::move(chart.seconds), chart.per_direction);
  result_->SetResults(worker_.Results(), process_->LogText());
  SlideTo(result_);
}

void MainFrame::StartCheck() {
  // A second press of start (queued before the panel slid away) must not
  // start a second run.
  if (view_ != View::kStart) return;
  view_ = View::kProgress;
  cancel_requested_ = false;
  SlideTo(process_);
  // The lookup may wait for a silent name server for many seconds. Its thread
  // works on copies and reaches the window only through the post target, so
  // it is let go: a window closed meanwhile drops its answer.
  std::thread([target = target_, login = Login(), settings = settings_]() mutable {
    LineCollector collector;
    PrepareSettingsFromLogin(login, settings, &collector);
    Post(target, [&] { return new LookupEvent(std::move(settings), std::move(collector.lines)); });
  }).detach();
}

void MainFrame::StartWorkerAfterLookup(QEvent* event) {
  auto* lookup = static_cast<LookupEvent*>(event);
  for (const auto& [text, level] : lookup->lines) process_->AppendLine(text, level);
  settings_ = std::move(lookup->settings);
  worker_.Start(&settings_);
  // Cancelled while the lookup ran: the run ends at its first check boundary.
  if (cancel_requested_) worker_.Cancel();
}

void MainFrame::CancelCheck() {
  cancel_requested_ = true;
  worker_.Cancel();
}

void MainFrame::RestartCheck() {
  if (view_ != View::kResult) return;
  view_ = View::kProgress;
  cancel_requested_ = false;
  result_->Reset();
  process_->Reset();
  SlideTo(process_);
  worker_.Start(&settings_);
}

void MainFrame::SlideTo(QWidget* to) {
  if (slide_ != nullptr) slide_->setCurrentTime(slide_->totalDuration());  // ends the previous slide
  QWidget* from = shown_;
  shown_ = to;
  if (from == to) return;
  const int w = width();
  to->setGeometry(w, 0, w, height());
  to->show();
  to->raise();
  auto* group = new QParallelAnimationGroup(this);
  auto* out = new QPropertyAnimation(from, "pos", group);
  out->setDuration(kSlideMs);
  out->setStartValue(QPoint(0, 0));
  out->setEndValue(QPoint(-w, 0));
  auto* in = new QPropertyAnimation(to, "pos", group);
  in->setDuration(kSlideMs);
  in->setStartValue(QPoint(w, 0));
  in->setEndValue(QPoint(0, 0));
  slide_ = group;
  connect(group, &QAbstractAnimation::finished, this, [this, group, from, to] {
    from->hide();
    from->move(0, 0);
    to->move(0, 0);
    if (slide_ == group) slide_ = nullptr;
    group->deleteLater();
  });
  group->start();
}

void MainFrame::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  for (QWidget* panel : {static_cast<QWidget*>(start_), static_cast<QWidget*>(process_),
                         static_cast<QWidget*>(result_)}) {
    panel->setGeometry(0, 0, width(), height());
  }
}

void MainFrame::mousePressEvent(QMouseEvent* event) {
  // A left click anywhere in the window takes the result balloon away.
  if (event->button() == Qt::LeftButton) result_->HideToolTip();
  QWidget::mousePressEvent(event);
}

void MainFrame::closeEvent(QCloseEvent* event) {
  // The window goes at once; the worker stops after its current check, and
  // whatever it still reports is dropped.
  CancelCheck();
  DetachFromWorker();
  event->accept();
  Q_EMIT Closed();
}
