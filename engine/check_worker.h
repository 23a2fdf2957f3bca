#pragma once

#include "engine/check_node.h"
#include "engine/check_registry.h"
#include "engine/check_settings.h"
#include "engine/module.h"
#include "engine/result_item.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// Receives what a run produces. Every call of a run comes on the worker
// thread; OnLine() also comes on the thread of whoever hands the worker as a
// module listener outside a run (PrepareSettingsFromLogin() on the window
// thread, when a run is started). A window turns each call into a posted
// event and touches no widget here.
class CheckWorkerListener {
 public:
  virtual ~CheckWorkerListener() = default;
  virtual void OnLine(const QString& text, int level) = 0;
  virtual void StartIdleTimer() = 0;  // never called by the worker
  virtual void OnProgress(int percent) = 0;
  virtual void OnFinished() = 0;      // once, after the run's last line and progress
  // Just before the line that opens a check (string 1012): the time limit
  // the check gives itself (Module::TimeLimitMs(), 0 for none).
  virtual void OnCheckTimeLimit(uint32_t /*time_limit_ms*/) {}
};

// What the worker noted about one check it ran.
struct CheckRun {
  CheckId id = CheckId::Service;
  QString title;
  bool result = false;       // the module's own outcome
  bool verdict = false;      // the evaluator's answer: the branch taken
  uint32_t duration_ms = 0;  // end − start; 0 when the module left its end time at 0
  std::map<QString, QString> details;  // Diagnostic::CheckDetailsSource of the module; empty for none
};

// Runs one complete diagnosis on a thread of its own: builds the modules and
// the decision tree, walks it, writes the framed running log, reports progress
// and stops at a leaf or, when cancelled, at the next check boundary.
//
// The listener may call back into the worker from its own calls, that is on
// the worker thread: Start() and StartSingle() then queue the new run, which
// begins on the same thread after the current run's OnFinished(); Wait()
// returns at once; destruction is allowed from OnFinished() (the thread then
// ends without touching the worker again).
class CheckWorker : public Diagnostic::ModuleListener {
 public:
  explicit CheckWorker(CheckWorkerListener* listener, CheckRegistry registry = CheckRegistry());
  // Cancels and waits for the thread. From the worker thread itself, only
  // inside OnFinished(): the thread is let go instead and a queued run is dropped.
  ~CheckWorker() override;
  CheckWorker(const CheckWorker&) = delete;
  CheckWorker& operator=(const CheckWorker&) = delete;

  // Waits for a previous run's thread, then starts the whole sequence with
  // `settings`, which must stay unchanged and alive until the run has finished.
  // On the worker thread it queues the run instead (see above); a later call
  // there replaces a queued one. Throws std::logic_error, starting nothing,
  // when the registry lacks a module factory.
  void Start(const CheckSettings* settings);
  // The same, running one node alone with its evaluator.
  void StartSingle(const CheckSettings* settings, CheckId check);
  // Asks the run to stop at the next check boundary. Any thread.
  void Cancel();
  // Blocks until the current run's thread has ended, queued runs included.
  // On the worker thread it returns at once.
  void Wait();

  // The run's results; read only after OnFinished() or Wait().
  const ResultList& Results() const { return results_; }
  const std::vector<CheckRun>& Runs() const { return runs_; }
  // The media engine's counters of the last run's SIP call with audio; empty
  // when it did not run or got none. Read only after OnFinished() or Wait().
  std::map<QString, QString> MediaStatistics() const;

  // For evaluators, on the worker thread.
  void AppendResult(std::shared_ptr<ResultItem> item) { results_.push_back(std::move(item)); }

  // Diagnostic::ModuleListener: forwards to the worker's listener, on the
  // calling thread.
  void OnLine(const QString& text, int level) override;
  bool StopRequested() const override { return cancel_.load() != 0; }

 private:
  // A run asked for from the worker thread, begun when the current one ends.
  struct QueuedRun {
    const CheckSettings* settings;
    std::optional<CheckId> single;
  };

  void StartThread(const CheckSettings* settings, std::optional<CheckId> single);
  void ThreadProc(std::optional<CheckId> single, std::shared_ptr<std::atomic<bool>> released);
  bool OnWorkerThread() const;
  void RunSequence(std::optional<CheckId> single);
  std::shared_ptr<CheckNode> BuildTree(std::vector<std::shared_ptr<CheckNode>>& all);
  void AppendInterrupted(const CheckNode* next);
  // When the login's domain does not exist while the service host the run
  // falls back to resolves: the item that names the domain, first of the run.
  // Blocks for the lookup of the service host.
  void AppendLoginDomainItem();

  CheckWorkerListener* listener_;
  CheckRegistry registry_;
  const CheckSettings* settings_;
  std::thread thread_;
  std::atomic<int> cancel_{0};
  // Set when the worker is destroyed on its own thread; the thread holds a
  // share and looks at it before touching the worker after OnFinished().
  std::shared_ptr<std::atomic<bool>> released_ = std::make_shared<std::atomic<bool>>(false);
  std::mutex queue_lock_;
  std::optional<QueuedRun> queued_;  // guarded by queue_lock_
  ResultList results_;
  std::vector<CheckRun> runs_;
  std::shared_ptr<Diagnostic::Module> sip_udp_call_;
  std::shared_ptr<Diagnostic::Module> sip_udp_connect_;
  std::shared_ptr<Diagnostic::Module> sip_tcp_connect_;
  std::shared_ptr<Diagnostic::Module> audio_;
};
