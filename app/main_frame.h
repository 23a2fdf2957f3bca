#pragma once

#include "engine/check_registry.h"
#include "engine/check_settings.h"
#include "engine/check_worker.h"
#include "ui/main_interface.h"

#include <QTimer>
#include <QWidget>

#include <memory>
#include <mutex>

class QParallelAnimationGroup;
class ProcessPanel;
class ResultPanel;
class StartPanel;

// The single top-level window. It owns the three fonts, the three panels that
// fill its client area one at a time (start, progress, result), the run
// settings and the check worker. The worker's calls arrive on the worker
// thread and become events posted to this window, handled on the window
// thread in posting order; after the window has been closed or destroyed they
// are dropped without allocating anything.
//
// Nothing on the window thread waits for the network: the lookup of the
// login's domain runs on a thread of its own after the slide to the progress
// panel has begun, and the worker starts when its answer arrives. A window
// closed meanwhile drops the answer and lets that thread go.
class MainFrame : public QWidget, public MainInterface, public CheckWorkerListener {
  Q_OBJECT
 public:
  enum class View { kStart, kProgress, kResult };

  static constexpr int kWidth = 600;
  static constexpr int kHeight = 460;
  static constexpr int kSlideMs = 200;

  // `registry` gives the checks the worker runs. Title and icon are string
  // and icon 10001 of the current resource source.
  explicit MainFrame(CheckRegistry registry, QWidget* parent = nullptr);
  // Cancels a run and waits for the worker's current check to end.
  ~MainFrame() override;

  // MainInterface, window thread; none of them blocks.
  const MainFonts& Fonts() const override { return fonts_; }
  // Slides the progress panel in and starts the lookup of the login's
  // domain; the worker starts when the lookup has ended.
  void StartCheck() override;
  void CancelCheck() override;
  void RestartCheck() override;

  // CheckWorkerListener, worker thread: each posts an event to the window.
  void OnLine(const QString& text, int level) override;
  void StartIdleTimer() override;
  void OnProgress(int percent) override;
  void OnFinished() override;
  void OnCheckTimeLimit(uint32_t time_limit_ms) override;

  StartPanel* StartView() const { return start_; }
  ProcessPanel* ProgressView() const { return process_; }
  ResultPanel* ResultView() const { return result_; }
  View CurrentView() const { return view_; }
  const CheckSettings& Settings() const { return settings_; }
  const CheckWorker& Worker() const { return worker_; }

 Q_SIGNALS:
  // The user closed the window; the program's loop ends with code 1 on it.
  void Closed();
  // A run's end was handled on the window thread.
  void RunFinished();

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  // Where a worker's event goes: this window until it is closed or destroyed.
  struct PostTarget {
    std::mutex mutex;
    MainFrame* window = nullptr;
  };

  // Posts the event `make()` builds to the window while there is one; makes
  // nothing otherwise. Any thread.
  template <typename MakeEvent>
  static void Post(const std::shared_ptr<PostTarget>& target, MakeEvent make);

  void DetachFromWorker();
  // The lookup has ended: its lines go to the log, its settings become the
  // run's, and the worker starts.
  void StartWorkerAfterLookup(QEvent* event);
  // Hands a finished run to the result panel and slides it in.
  void ShowResults();
  // Slides `to` in from the right while the visible panel leaves to the left.
  void SlideTo(QWidget* to);

  std::shared_ptr<PostTarget> target_;
  MainFonts fonts_;
  StartPanel* start_ = nullptr;
  ProcessPanel* process_ = nullptr;
  ResultPanel* result_ = nullptr;
  QWidget* shown_ = nullptr;
  QParallelAnimationGroup* slide_ = nullptr;
  QTimer idle_timer_;
  View view_ = View::kStart;
  bool cancel_requested_ = false;  // "Отмена" of this run, perhaps before the worker started
  CheckSettings settings_;
  // Declared last: destroyed first, so its thread has ended before the
  // settings it reads go away.
  CheckWorker worker_;
};
