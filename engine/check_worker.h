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
#include <optional>
#include <thread>
#include <vector>

// Receives what a run produces. Every call comes on the worker thread; a
// window turns each into a posted event and touches no widget here.
class CheckWorkerListener {
 public:
  virtual ~CheckWorkerListener() = default;
  virtual void OnLine(const QString& text, int level) = 0;
  virtual void StartIdleTimer() = 0;  // never called by the worker
  virtual void OnProgress(int percent) = 0;
  virtual void OnFinished() = 0;      // once, after the run's last line and progress
};

// What the worker noted about one check it ran.
struct CheckRun {
  CheckId id = CheckId::Service;
  QString title;
  bool result = false;       // the module's own outcome
  bool verdict = false;      // the evaluator's answer: the branch taken
  uint32_t duration_ms = 0;  // end − start; 0 when the module left its end time at 0
};

// Runs one complete diagnosis on a thread of its own: builds the modules and
// the decision tree, walks it, writes the framed running log, reports progress
// and stops at a leaf or, when cancelled, at the next check boundary.
class CheckWorker : public Diagnostic::ModuleListener {
 public:
  explicit CheckWorker(CheckWorkerListener* listener, CheckRegistry registry = CheckRegistry());
  // Cancels and waits for the thread.
  ~CheckWorker() override;
  CheckWorker(const CheckWorker&) = delete;
  CheckWorker& operator=(const CheckWorker&) = delete;

  // Waits for a previous run's thread, then starts the whole sequence with
  // `settings`, which must stay unchanged and alive until the run has finished.
  void Start(const CheckSettings* settings);
  // The same, running one node alone with its evaluator.
  void StartSingle(const CheckSettings* settings, CheckId check);
  // Asks the run to stop at the next check boundary. Any thread.
  void Cancel();
  // Blocks until the current run's thread has ended. Not from the worker thread.
  void Wait();

  // The run's results; read only after OnFinished() or Wait().
  const ResultList& Results() const { return results_; }
  const std::vector<CheckRun>& Runs() const { return runs_; }
  // The media engine's counters of the last run's SIP call with audio; empty
  // when it did not run or got none. Read only after OnFinished() or Wait().
  std::map<QString, QString> MediaStatistics() const;

  // For evaluators, on the worker thread.
  void AppendResult(std::shared_ptr<ResultItem> item) { results_.push_back(std::move(item)); }

  // Diagnostic::ModuleListener: forwards to the worker's listener.
  void OnLine(const QString& text, int level) override;

 private:
  void StartThread(const CheckSettings* settings, std::optional<CheckId> single);
  void ThreadProc(std::optional<CheckId> single);
  void RunSequence(std::optional<CheckId> single);
  std::shared_ptr<CheckNode> BuildTree(std::vector<std::shared_ptr<CheckNode>>& all);
  void AppendInterrupted(const CheckNode* next);

  CheckWorkerListener* listener_;
  CheckRegistry registry_;
  const CheckSettings* settings_;
  std::thread thread_;
  std::atomic<int> cancel_{0};
  ResultList results_;
  std::vector<CheckRun> runs_;
  std::shared_ptr<Diagnostic::Module> sip_udp_call_;
  std::shared_ptr<Diagnostic::Module> sip_udp_connect_;
  std::shared_ptr<Diagnostic::Module> sip_tcp_connect_;
  std::shared_ptr<Diagnostic::Module> audio_;
};
