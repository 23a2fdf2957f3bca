#pragma once

#include <QString>

#include <map>

namespace Diagnostic {

// A module whose run made a call with audio and kept the media engine's
// counters of it, key by key. The worker hands them to the console's JSON
// without knowing which check made the call; the SIP check implements it.
// Read on the worker thread after the module's run, or on any thread once the
// run has finished.
class MediaStatisticsSource {
 public:
  virtual ~MediaStatisticsSource() = default;

  // The media engine's counters of the latest call with audio; empty when it
  // gave none.
  virtual const std::map<QString, QString>& Statistics() const = 0;
};

}  // namespace Diagnostic
