#include "platform/program_file.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <climits>
#include <unistd.h>

namespace {

constexpr char kDeletedSuffix[] = " (deleted)";

QString ReadProcExe() {
  // The kernel answers with the path of the file it mapped, links already
  // followed, whatever name the program was started by.
  char buffer[PATH_MAX + 1];
  const ssize_t length = readlink("/proc/self/exe", buffer, PATH_MAX);
  if (length <= 0) return {};
  QByteArray path(buffer, length);
  // A program file replaced while running (an upgrade) reads as "path (deleted)";
  // the new file at the same path holds the matching bundles.
  if (path.endsWith(kDeletedSuffix)) path.chop(sizeof kDeletedSuffix - 1);
  return QFile::decodeName(path);
}

}  // namespace

QString ProgramFilePath() {
  QString path = ReadProcExe();
  if (path.isEmpty() && QCoreApplication::instance() != nullptr) {
    // Without /proc Qt searches argv[0] along PATH.
    path = QCoreApplication::applicationFilePath();
  }
  if (path.isEmpty()) return {};
  const QString canonical = QFileInfo(path).canonicalFilePath();
  return canonical.isEmpty() ? path : canonical;
}

QString ProgramFolder() {
  const QString file = ProgramFilePath();
  return file.isEmpty() ? QString() : QFileInfo(file).absolutePath();
}

QString ProgramBaseName() {
  const QString file = ProgramFilePath();
  return file.isEmpty() ? QString() : QFileInfo(file).completeBaseName();
}
