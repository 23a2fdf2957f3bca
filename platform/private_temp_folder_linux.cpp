/*
 * Provides a folder that only the current user can reach. EnsurePrivateFolder creates the folder
 * or checks it through a descriptor opened without following links. UserTemporaryFolder prefers
 * $XDG_RUNTIME_DIR when lstat shows it is private; otherwise it builds a per-user folder under
 * $TMPDIR or /tmp and passes it to EnsurePrivateFolder.
 */
#include "platform/private_temp_folder.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PlatformInfo {

int EnsurePrivateFolder(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  if (native.isEmpty()) return ENOENT;
  // An existing path (EEXIST) is not trusted; it goes on to the checks below.
  if (mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return errno;
  // Opened without following a link, so the checks and the mode change act on
  // the very folder that was checked.
  const int fd = open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    struct stat link {};
    // lstat explains the failed open: a link gives ELOOP, a non-folder gives ENOTDIR, and a real
    // folder keeps the open's own errno.
    if (lstat(native.constData(), &link) == 0) return S_ISLNK(link.st_mode) ? ELOOP : S_ISDIR(link.st_mode) ? error : ENOTDIR;
    return error;
  }
  struct stat info {};
  int result = 0;
  if (fstat(fd, &info) != 0) {
    result = errno;
  } else if (!S_ISDIR(info.st_mode)) {
    result = ENOTDIR;
  } else if (info.st_uid != geteuid()) {
    result = EPERM;
  } else if ((info.st_mode & 07777) != 0700 && fchmod(fd, 0700) != 0) {
    result = errno;
  }
  close(fd);
  return result;
}

QString UserTemporaryFolder() {
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (runtime.startsWith('/')) {
    struct stat info {};
    // Accepted only with no group or other bits set, and only when the user can write to it and
    // enter it.
    if (lstat(runtime.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
        (info.st_mode & 077) == 0 && access(runtime.constData(), W_OK | X_OK) == 0) {
      QString folder = QFile::decodeName(runtime);
      if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
      return folder;
    }
  }
  QByteArray base = qgetenv("TMPDIR");
  if (!base.startsWith('/')) base = "/tmp";
  while (base.size() > 1 && base.endsWith('/')) base.chop(1);
  const QString folder = QFile::decodeName(base) + QStringLiteral("/revizerar-") + QString::number(geteuid());
  if (EnsurePrivateFolder(folder) != 0) return {};
  return folder + QLatin1Char('/');
}

}  // namespace PlatformInfo
