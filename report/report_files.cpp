#include "report/report_files.h"

#include "platform/private_temp_folder.h"

#include <QSaveFile>

#include <cerrno>

QString MakeReportLogPath() {
  const QString temporary = PlatformInfo::UserTemporaryFolder();
  if (temporary.isEmpty()) return {};
  const QString folder = temporary + QString::fromUtf16(kReportFolderName);
  const int error = PlatformInfo::EnsurePrivateFolder(folder);
  if (error == ENOENT) return temporary + QString::fromUtf16(kReportLogFileName);
  if (error != 0) return {};
  return folder + QLatin1Char('/') + QString::fromUtf16(kReportLogFileName);
}

bool WriteTextFileUtf8(const QString& path, const QString& text) {
  if (path.isEmpty()) return false;
  QSaveFile file(path);
  // Unbuffered: a write the disk refuses (full) fails here. Through Qt's
  // buffer it would fail only in the flush at commit, which QSaveFile does
  // not count, and a short file would replace the user's file.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return false;
  const QByteArray bytes = text.toUtf8();
  if (file.write(bytes) != bytes.size()) {
    file.cancelWriting();
    return false;
  }
  return file.commit();
}

bool SaveResultFile(const QString& path, const QString& logText) { return WriteTextFileUtf8(path, logText); }
