#pragma once

#include "ui/colored_static_ctrl.h"
#include "ui/main_interface.h"

#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

// The panel shown while a run lasts: the heading, the view of the progress
// lines, the progress bar and the cancel button, and the full running log.
// The main window writes into them when it handles the worker's events.
// Beside the heading it shows the check that runs and for how long it has
// run, counted each second from the check's opening log line to its closing
// one; after "Отмена" the button says that the run stops after that check.
// Window thread.
class ProcessPanel : public QWidget {
  Q_OBJECT
 public:
  ProcessPanel(MainInterface& main, QWidget* parent = nullptr);

  // Appends a line the worker reported: to the view only when `level` is not
  // 0, to the log text always; each followed by CR LF.
  void AppendLine(const QString& text, int level);
  // Back to the state of a new run: cancel enabled, bar at 0, view and log empty.
  void Reset();
  // The time limit of the check whose opening log line comes next, in
  // milliseconds (0: none); shown as "12 с из 18" while that check runs and
  // within its limit.
  void SetNextCheckTimeLimit(uint32_t time_limit_ms) { next_time_limit_ms_ = time_limit_ms; }
  // The worker's progress, 0 to 100.
  void SetProgress(int percent);
  // The run has ended: nothing is left to cancel.
  void RunEnded();

  CColoredStaticCtrl* Heading() const { return heading_; }
  // The running check and its seconds ("Проверка подключения SIP TCP… 12 с",
  // "… 12 с из 18" for a check with a time limit); empty between checks.
  CColoredStaticCtrl* RunningCheck() const { return running_; }
  QPlainTextEdit* LogView() const { return view_; }
  const QString& LogText() const { return log_text_; }
  QProgressBar* ProgressBar() const { return progress_; }
  QPushButton* CancelButton() const { return cancel_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void OnCancel();
  void Layout();
  void ShowRunningCheck();

  MainInterface& main_;
  CColoredStaticCtrl* heading_ = nullptr;
  QPlainTextEdit* view_ = nullptr;
  QString log_text_;
  QProgressBar* progress_ = nullptr;
  QPushButton* cancel_ = nullptr;
  CColoredStaticCtrl* running_ = nullptr;
  QString running_title_;  // the check between its opening and closing lines
  QElapsedTimer running_clock_;
  uint32_t next_time_limit_ms_ = 0;
  int running_limit_s_ = 0;  // the running check's time limit in whole seconds; 0: none
  QTimer running_tick_;
};
