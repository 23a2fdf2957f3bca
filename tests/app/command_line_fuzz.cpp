// Fuzz target of the desktop program's command line: the input is the text
// after the program path. Whatever it holds, each option is found at most at
// its first occurrence, its value is a blank-free piece of the line right
// after "=", and the language id is 0 or a 16-bit number.
#include "app/command_line.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void CheckOption(const QString& line, const QString& name) {
  const CommandLineOption option = FindCommandLineOption(line, name);
  const qsizetype first = line.indexOf(name);
  if (!option.present) {
    Check(option.value.isEmpty());
    return;
  }
  Check(first >= 0);
  Check(!option.value.contains(QLatin1Char(' ')) && !option.value.contains(QLatin1Char('\t')));
  if (!option.value.isEmpty()) {
    Check(line.mid(first + name.size(), option.value.size() + 1) == QLatin1Char('=') + option.value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString line = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  CheckOption(line, QStringLiteral("-l"));
  CheckOption(line, QStringLiteral("-t"));
  const unsigned id = RequestedLanguageId(FindCommandLineOption(line, QStringLiteral("-t")).value);
  Check(id <= 0xFFFF);
  return 0;
}
