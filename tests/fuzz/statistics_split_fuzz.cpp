// Fuzz target of the split of the media engine's statistics text into keys and
// values: no crash, and a text split twice into the same map gives the same
// map (a key seen twice keeps its last value).
#include "engine/statistics_text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  std::map<QString, QString> once;
  Diagnostic::SplitStatistics(text, once);
  std::map<QString, QString> twice = once;
  Diagnostic::SplitStatistics(text, twice);
  if (once != twice) std::abort();
  return 0;
}
