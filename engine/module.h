#pragma once

#include "engine/text_format.h"

#include <QString>

#include <cstdint>

namespace Diagnostic {

// Receives every line a module reports. Level 0 is a log line; level 1 a
// progress line that the user sees while the checks run.
class ModuleListener {
 public:
  virtual ~ModuleListener() = default;
  // Called on the thread that runs the module. `text` is only valid during the
  // call; the receiver copies what it keeps and adds its own line break.
  virtual void OnLine(const QString& text, int level) = 0;
  // True once the user asked the run to stop. A module does not end its
  // check for it; it only skips optional waiting of its own. Any thread.
  virtual bool StopRequested() const { return false; }
};

// One check of a run. The check worker builds it, runs it once on its thread,
// lets one evaluator read it and then releases it.
class Module {
 public:
  explicit Module(ModuleListener* listener) : listener_(listener) {}
  virtual ~Module() = default;
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // Performs the check; stamps start and end time; returns the check's own outcome.
  virtual bool Run() = 0;
  // Does nothing in every module; nothing calls it.
  virtual void Stop() = 0;
  // Outcome of the latest run; false before any run.
  virtual bool Result() const = 0;
  // Display title of the check, from the string table.
  virtual QString Title() const = 0;
  // How long the check gives itself, in milliseconds, when its peers answer
  // as they should (a SIP call's length, a ping's ten waits); the window
  // shows it beside the running check. 0: the check sets no such limit.
  virtual uint32_t TimeLimitMs() const { return 0; }
  // Every line the module reported, each followed by "\r\n".
  virtual QString GetLog() const { return log_; }
  virtual QString GetLogText() const { return GetLog(); }

  ModuleListener* Listener() const { return listener_; }
  // Milliseconds since 1970-01-01 UTC; 0 until the run began / ended.
  uint64_t StartTime() const { return start_time_ms_; }
  uint64_t EndTime() const { return end_time_ms_; }

  // Hands a finished line to the listener and appends it, with "\r\n", to the
  // log text; every report goes through here. On the thread that runs the
  // module; the listener's call is made there too.
  void ReportLine(const QString& text, int level);

 protected:
  void SetStartTime(uint64_t ms) { start_time_ms_ = ms; }
  void SetEndTime(uint64_t ms) { end_time_ms_ = ms; }

 private:
  ModuleListener* listener_;
  uint64_t start_time_ms_ = 0;
  uint64_t end_time_ms_ = 0;
  QString log_;
};

// The string-table text `string_id`, printf-formatted with `args`, reported by
// `module` at `level`. A missing id reports an empty line.
QString StringTableFormat(uint16_t string_id);
template <typename... Args>
void ReportId(Module* module, int level, uint16_t string_id, const Args&... args) {
  module->ReportLine(Format(StringTableFormat(string_id), args...), level);
}

// The same with the format given directly (lines that are not in the string table).
template <typename... Args>
void ReportFormat(Module* module, int level, QStringView format, const Args&... args) {
  module->ReportLine(Format(format, args...), level);
}

}  // namespace Diagnostic
