/*
 * Parses a UTF-8 string table: per line a decimal id, white space and a quoted text with escapes;
 * blank lines and '#' lines are skipped. Parsing stops at the first malformed line, sets `error`
 * to "file:line: what" and returns the entries read before it.
 */
#include "engine/string_table.h"

#include "engine/hex_digit.h"

#include <QList>

namespace {

// '\r' counts as blank so lines ending in CR LF parse like LF-only lines.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

QString LineError(const QString& file, int line, const QString& what) {
  return QStringLiteral("%1:%2: %3").arg(file).arg(line).arg(what);
}

}  // namespace

StringTable ParseStringTable(const QByteArray& bytes, const QString& file_name) {
  StringTable table;
  QByteArray data = bytes;
  // A leading UTF-8 byte order mark is removed so the first line's id is read as digits.
  if (data.startsWith("\xEF\xBB\xBF")) data.remove(0, 3);
  const QList<QByteArray> lines = data.split('\n');
  for (qsizetype index = 0; index < lines.size(); ++index) {
    const int line_no = static_cast<int>(index) + 1;
    const QByteArray& line = lines[index];
    qsizetype i = 0;
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i == line.size() || line[i] == '#') continue;

    uint32_t id = 0;
    const qsizetype id_start = i;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
      id = id * 10 + static_cast<uint32_t>(line[i] - '0');
      // Checked at every digit, so "70000" fails at its fifth digit before the 32-bit value could
      // wrap on longer input.
      if (id > 65535) {
        table.error = LineError(file_name, line_no, QStringLiteral("id out of range 0..65535"));
        return table;
      }
      ++i;
    }
    if (i == id_start) {
      table.error = LineError(file_name, line_no, QStringLiteral("expected a decimal id"));
      return table;
    }
    const qsizetype id_end = i;
    while (i < line.size() && IsBlank(line[i])) ++i;
    // At least one blank is required: "12\"x\"" is rejected even though a quote follows the id.
    if (i == id_end || i == line.size() || line[i] != '"') {
      table.error = LineError(file_name, line_no, QStringLiteral("expected white space and a quoted text after the id"));
      return table;
    }
    ++i;
    QByteArray utf8;
    QString text;
    bool closed = false;
    auto flush = [&] {
      text += QString::fromUtf8(utf8);
      utf8.clear();
    };
    while (i < line.size()) {
      const char c = line[i++];
      if (c == '"') {
        closed = true;
        break;
      }
      if (c != '\\') {
        utf8 += c;
        continue;
      }
      // A backslash at the line's end leaves `closed` false, so the line fails as text without
      // closing quote.
      if (i == line.size()) break;
      const char e = line[i++];
      switch (e) {
        case 'r': utf8 += '\r'; break;
        case 'n': utf8 += '\n'; break;
        case 't': utf8 += '\t'; break;
        case '"': utf8 += '"'; break;
        case '\\': utf8 += '\\'; break;
        case 'u': {
          int value = 0;
          for (int k = 0; k < 4; ++k) {
            const int digit = i < line.size() ? HexValue(line[i]) : -1;
            if (digit < 0) {
              table.error = LineError(file_name, line_no, QStringLiteral("\\u needs four hexadecimal digits"));
              return table;
            }
            value = value * 16 + digit;
            ++i;
          }
          flush();
          text += QChar(static_cast<char16_t>(value));
          break;
        }
        default:
          table.error = LineError(file_name, line_no, QStringLiteral("unknown escape \\%1").arg(QChar::fromLatin1(e)));
          return table;
      }
    }
    if (!closed) {
      table.error = LineError(file_name, line_no, QStringLiteral("text without closing quote"));
      return table;
    }
    flush();
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i != line.size()) {
      table.error = LineError(file_name, line_no, QStringLiteral("unexpected characters after the text"));
      return table;
    }
    // Invalid UTF-8 comes back changed (replacement characters) from a round trip.
    if (QString::fromUtf8(line).toUtf8() != line) {
      table.error = LineError(file_name, line_no, QStringLiteral("the line is not valid UTF-8"));
      return table;
    }
    // A duplicate id is an error; the first entry stays in the map since emplace does not
    // overwrite.
    if (!table.entries.emplace(static_cast<uint16_t>(id), text).second) {
      table.error = LineError(file_name, line_no, QStringLiteral("id %1 stands twice").arg(id));
      return table;
    }
  }
  return table;
}
