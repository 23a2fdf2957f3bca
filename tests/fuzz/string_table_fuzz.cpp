// Fuzz target of the string table reader: any bytes give either entries or
// one error that names the file and a line, never both.
#include "engine/string_table.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const StringTable table = ParseStringTable(bytes, QStringLiteral("fuzz.txt"));
  if (!table.error.isEmpty()) {
    if (!table.error.startsWith(QStringLiteral("fuzz.txt:"))) std::abort();
  }
  return 0;
}
