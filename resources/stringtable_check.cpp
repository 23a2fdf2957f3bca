// Build step: reads a string table file and fails, naming the file and line,
// when an entry is malformed or an id stands twice. Given a reference table as
// well (the default one), it also fails when the table lacks an id of the
// reference or an entry's printf conversions differ from the reference's.
#include "engine/string_table.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <cstdio>

namespace {

bool ReadTable(const char* name, StringTable* table) {
  const QString path = QString::fromLocal8Bit(name);
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "%s: cannot read: %s\n", name, qPrintable(file.errorString()));
    return false;
  }
  *table = ParseStringTable(file.readAll(), path);
  if (!table->error.isEmpty()) {
    std::fprintf(stderr, "%s\n", table->error.toLocal8Bit().constData());
    return false;
  }
  return true;
}

// The conversions of a printf format in order, "%%" left out: "%3d", "%s", "%08x".
QStringList Conversions(const QString& text) {
  static const QRegularExpression conversion(QStringLiteral(
      "%[-+ #0]*(?:\\*|[0-9]+)?(?:\\.(?:\\*|[0-9]+))?(?:hh|h|ll|l|L|z|j|t|I64|I32|I)?[diouxXeEfgGaAcCsSpn%]"));
  QStringList found;
  for (auto it = conversion.globalMatch(text); it.hasNext();) {
    const QString c = it.next().captured();
    if (c != QLatin1String("%%")) found << c;
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: stringtable_check FILE [REFERENCE]\n");
    return 64;
  }
  StringTable table;
  if (!ReadTable(argv[1], &table)) return 1;
  if (argc == 2) return 0;

  StringTable reference;
  if (!ReadTable(argv[2], &reference)) return 1;
  int faults = 0;
  for (const auto& [id, text] : reference.entries) {
    const auto it = table.entries.find(id);
    if (it == table.entries.end()) {
      std::fprintf(stderr, "%s: id %u of %s is missing\n", argv[1], unsigned(id), argv[2]);
      ++faults;
      continue;
    }
    const QStringList want = Conversions(text);
    const QStringList have = Conversions(it->second);
    if (want != have) {
      std::fprintf(stderr, "%s: id %u has the conversions \"%s\", %s has \"%s\"\n", argv[1], unsigned(id),
                   have.join(QLatin1Char(' ')).toLocal8Bit().constData(), argv[2],
                   want.join(QLatin1Char(' ')).toLocal8Bit().constData());
      ++faults;
    }
  }
  return faults == 0 ? 0 : 1;
}
