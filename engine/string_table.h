#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>

// The string table file: UTF-8 text, one entry a line.
//
//   # a comment line; blank lines are ignored
//   1012 "-------- Старт \"%s\" --------\r\n"
//
// An entry is a decimal id from 0 to 65535, white space, and the text in double
// quotes; nothing but white space may follow the closing quote. Inside the
// quotes \r, \n, \t, \", \\ and \uXXXX (a UTF-16 code unit in hex) are escapes;
// any other backslash is an error. An id may stand only once.
struct StringTable {
  std::map<uint16_t, QString> entries;
  // Empty when the table was read; otherwise "file:line: what is wrong".
  QString error;
};

// Reads a string table from `bytes`; `file_name` names it in the error text.
StringTable ParseStringTable(const QByteArray& bytes, const QString& file_name);
