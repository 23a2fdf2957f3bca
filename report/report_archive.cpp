/*
 * Packs one file into a zip archive with minizip. The archive holds a single deflated entry, named
 * after the file and dated by DosDateTime with the local time. The file is streamed through a
 * fixed stack buffer. Any failure after the archive is opened removes it, so no partial archive is
 * left.
 */
#include "report/report_archive.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <zip.h>

#include <algorithm>

namespace {

constexpr qint64 kBlockBytes = 1024;
// This is the zip format's UTF-8 file-name bit. It is set only for names with a character above
// 0x7F, so ASCII names leave it clear.
constexpr uLong kUtf8NamesFlag = 0x800;

bool IsAscii(const QString& text) {
  for (const QChar c : text) {
    if (c.unicode() >= 0x80) return false;
  }
  return true;
}

}  // namespace

uint32_t DosDateTime(const QDateTime& local) {
  const QDate date = local.date();
  const QTime time = local.time();
  if (!date.isValid() || date.year() < 1980) return ((1u << 5) | 1u) << 16;  // 1980-01-01 00:00:00
  // The DOS date holds the year in 7 bits counted from 1980, so 2107 (1980 + 127) is the last year
  // it can hold. Example: 2024-03-15 14:30:46 gives date 0x586F and time 0x73D7, with the seconds
  // halved to 23.
  const uint32_t year = static_cast<uint32_t>(std::min(date.year(), 2107) - 1980);
  const uint32_t dos_date = (year << 9) | (static_cast<uint32_t>(date.month()) << 5) | static_cast<uint32_t>(date.day());
  const uint32_t dos_time = (static_cast<uint32_t>(time.hour()) << 11) | (static_cast<uint32_t>(time.minute()) << 5) |
                            (static_cast<uint32_t>(time.second()) / 2);
  return (dos_date << 16) | dos_time;
}

QString CreateReportArchive(const QString& reportLogPath) {
  if (reportLogPath.isEmpty()) return {};
  const QString archive_path = reportLogPath + QStringLiteral(".zip");

  QFile log(reportLogPath);
  if (!log.open(QIODevice::ReadOnly)) return {};

  // Create mode truncates an archive left by an earlier action.
  zipFile archive = zipOpen(QFile::encodeName(archive_path).constData(), APPEND_STATUS_CREATE);
  if (archive == nullptr) return {};

  zip_fileinfo info{};
  info.dosDate = DosDateTime(QDateTime::currentDateTime());
  const QString entry_name = QFileInfo(reportLogPath).fileName();
  const uLong flags = IsAscii(entry_name) ? 0 : kUtf8NamesFlag;
  if (zipOpenNewFileInZip4(archive, entry_name.toUtf8().constData(), &info, nullptr, 0, nullptr, 0, nullptr,
                           Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                           nullptr, 0, 0, flags) != ZIP_OK) {
    zipClose(archive, nullptr);
    QFile::remove(archive_path);
    return {};
  }

  bool ok = true;
  char block[kBlockBytes];
  // A negative read is an error and zero is the end of the file. A refused write clears ok, and
  // the loop ends at its next test.
  while (ok) {
    const qint64 count = log.read(block, kBlockBytes);
    if (count < 0) ok = false;
    if (count <= 0) break;
    if (zipWriteInFileInZip(archive, block, static_cast<unsigned>(count)) != ZIP_OK) ok = false;
  }
  log.close();
  // Both closes run even after a failure, so the minizip handle is released before the archive is
  // removed.
  if (zipCloseFileInZip(archive) != ZIP_OK) ok = false;
  if (zipClose(archive, nullptr) != ZIP_OK) ok = false;
  if (!ok) {
    QFile::remove(archive_path);
    return {};
  }
  return archive_path;
}
