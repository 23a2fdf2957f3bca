#pragma once

#include <QString>
#include <QStringList>

// One option of the desktop program's command line ("-l=login", "-t=1033").
struct CommandLineOption {
  bool present = false;
  QString value;  // empty when the option is absent or no "=" follows its name
};

// Looks for option `name` (with its dash, "-l") in `command_line`, the text
// after the program path. Only the first occurrence of the name is examined:
// it counts when it stands at the start or after a blank and is followed by
// the end, a blank or "="; its value is the text after a directly following
// "=" up to the next blank or the end.
CommandLineOption FindCommandLineOption(const QString& command_line, const QString& name);

// The command line as one text: the arguments after the program path joined
// by single blanks.
QString CommandLineText(const QStringList& arguments_after_program);

// The requested language id of a "-t" value: its decimal number, 0 when the
// value is empty, not a number, or outside 1..65535.
unsigned RequestedLanguageId(const QString& value);
