/*
 * Finds the desktop program's dash options in the joined command-line text and checks a "-t" value
 * as a language id.
 */
#include "app/command_line.h"

namespace {

bool IsBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

}  // namespace

CommandLineOption FindCommandLineOption(const QString& command_line, const QString& name) {
  CommandLineOption option;
  if (name.isEmpty()) return option;
  const qsizetype at = command_line.indexOf(name);
  if (at < 0) return option;
  // "x-l=a -l=b" finds "-l" after "x" and reports it absent; the later "-l=b" is not looked at.
  if (at > 0 && !IsBlank(command_line.at(at - 1))) return option;
  const qsizetype after = at + name.size();
  // "-lx" does not count as "-l", while "-l" alone is present with an empty value.
  if (after < command_line.size() && !IsBlank(command_line.at(after)) && command_line.at(after) != QLatin1Char('='))
    return option;
  option.present = true;
  if (after < command_line.size() && command_line.at(after) == QLatin1Char('=')) {
    qsizetype end = after + 1;
    while (end < command_line.size() && !IsBlank(command_line.at(end))) ++end;
    option.value = command_line.mid(after + 1, end - after - 1);
  }
  return option;
}

QString CommandLineText(const QStringList& arguments_after_program) {
  return arguments_after_program.join(QLatin1Char(' '));
}

unsigned RequestedLanguageId(const QString& value) {
  bool ok = false;
  const uint number = value.toUInt(&ok, 10);
  if (!ok || number == 0 || number > 0xFFFF) return 0;
  // toUInt accepts a leading "+" and blanks; a language id is digits only.
  for (QChar c : value) {
    if (!c.isDigit()) return 0;
  }
  return number;
}
