// Build step: reads a string table file and fails, naming the file and line,
// when an entry is malformed or an id stands twice.
#include "engine/string_table.h"

#include <QFile>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: stringtable_check FILE\n");
    return 64;
  }
  const QString path = QString::fromLocal8Bit(argv[1]);
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "%s: cannot read: %s\n", argv[1], qPrintable(file.errorString()));
    return 1;
  }
  const StringTable table = ParseStringTable(file.readAll(), path);
  if (!table.error.isEmpty()) {
    std::fprintf(stderr, "%s\n", table.error.toLocal8Bit().constData());
    return 1;
  }
  return 0;
}
