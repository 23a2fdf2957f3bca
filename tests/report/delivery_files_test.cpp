// The user's private report folder, the log and result files, and the zip
// archive (checked with Python's zipfile).

#include "delivery_support.h"
#include "platform/private_temp_folder.h"
#include "report/report_archive.h"
#include "report/report_files.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using delivery_test::InspectZip;
using delivery_test::ReadAll;
using delivery_test::ScopedEnv;
using delivery_test::WriteBytes;

namespace {

// Uses lstat, so for a symbolic link it reports the link's own mode rather than its target's; the
// mask keeps permission, setuid, setgid and sticky bits only. A failed lstat gives 0, so a missing
// path never matches an expected 0700.
mode_t ModeOf(const QString& path) {
  struct stat info {};
  return lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Checks the effective user id, because only root may chown a folder to another user, which the
// "foreign" rows need.
bool IsRoot() { return geteuid() == 0; }

// A user id that is not ours, for folders "owned by someone else".
constexpr uid_t kOtherUser = 65534;

}  // namespace

// Tests, against a scratch folder each, how the private report folder is chosen, how log and
// result files are written as UTF-8 and replaced whole, and what the zip archive holds, read back
// by Python's zipfile.
class FilesTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Where the private temporary folder comes from. Each row prepares a
  // runtime folder and a system temporary folder under a scratch folder.
  void userTemporaryFolder_data() {
    QTest::addColumn<QByteArray>("runtime");  // how $XDG_RUNTIME_DIR is prepared
    QTest::addColumn<QByteArray>("tmpUser");  // how <TMPDIR>/revizerar-<uid> is prepared
    QTest::addColumn<QByteArray>("expected");  // "runtime", "tmp" or "none"
    QTest::newRow("usable runtime folder") << QByteArray("private") << QByteArray("absent") << QByteArray("runtime");
    QTest::newRow("runtime unset: per-user folder created") << QByteArray("unset") << QByteArray("absent") << QByteArray("tmp");
    QTest::newRow("runtime relative") << QByteArray("relative") << QByteArray("absent") << QByteArray("tmp");
    QTest::newRow("runtime missing") << QByteArray("missing") << QByteArray("absent") << QByteArray("tmp");
    QTest::newRow("runtime open to others") << QByteArray("open") << QByteArray("absent") << QByteArray("tmp");
    QTest::newRow("runtime is a symbolic link to a private folder") << QByteArray("symlink") << QByteArray("absent") << QByteArray("tmp");
    QTest::newRow("runtime owned by someone else") << QByteArray("foreign") << QByteArray("absent") << QByteArray("tmp");
    QTest::newRow("per-user folder exists, mode narrowed") << QByteArray("unset") << QByteArray("open") << QByteArray("tmp");
    // The link is refused rather than followed, so no folder is returned even though its target is
    // private.
    QTest::newRow("per-user folder is a symbolic link: no folder") << QByteArray("unset") << QByteArray("symlink") << QByteArray("none");
    QTest::newRow("per-user folder is a file: no folder") << QByteArray("unset") << QByteArray("file") << QByteArray("none");
    QTest::newRow("per-user folder owned by someone else: no folder") << QByteArray("unset") << QByteArray("foreign") << QByteArray("none");
    // TMPDIR points at a folder that does not exist, so there is nowhere to create the per-user
    // folder.
    QTest::newRow("system temporary folder missing: no folder") << QByteArray("unset") << QByteArray("no-tmp") << QByteArray("none");
  }
  void userTemporaryFolder() {
    QFETCH(QByteArray, runtime);
    QFETCH(QByteArray, tmpUser);
    QFETCH(QByteArray, expected);
    // Rows that need chown to another user are skipped for an ordinary user instead of failing.
    if ((runtime == "foreign" || tmpUser == "foreign") && !IsRoot()) {
      QSKIP("giving a folder to another user needs root");
    }
    QTemporaryDir scratch;
    const QString run = scratch.filePath(QStringLiteral("run"));
    QString tmp = scratch.filePath(QStringLiteral("tmp"));
    // The per-user folder name carries the effective uid, so each user of one TMPDIR gets a
    // separate folder.
    const QString user_folder = tmp + QStringLiteral("/revizerar-") + QString::number(geteuid());
    const QString elsewhere = scratch.filePath(QStringLiteral("elsewhere"));
    // The link target is created private (0700), so the symbolic-link rows fail only because of
    // the link itself, not because of the target's mode.
    QVERIFY(QDir().mkpath(tmp) && ::mkdir(QFile::encodeName(elsewhere).constData(), 0700) == 0);

    // Starts as the absolute run path; "missing" and "symlink" keep it, "unset" empties it and
    // "relative" swaps in a path that does not start with a slash.
    std::optional<QByteArray> runtime_env = run.toUtf8();
    if (runtime == "unset") runtime_env.reset();
    if (runtime == "relative") runtime_env = QByteArray("run");
    if (runtime == "private" || runtime == "open" || runtime == "foreign") {
      // Created at 0700 first, so "open" and "foreign" each differ from a usable folder in exactly
      // one respect.
      QVERIFY(::mkdir(QFile::encodeName(run).constData(), 0700) == 0);
    }
    if (runtime == "open") QVERIFY(::chmod(QFile::encodeName(run).constData(), 0755) == 0);
    if (runtime == "foreign") QVERIFY(::chown(QFile::encodeName(run).constData(), kOtherUser, kOtherUser) == 0);
    if (runtime == "symlink") QVERIFY(QFile::link(elsewhere, run));

    // Made 0755 on purpose: the "open" row expects the function to narrow it to 0700, as checked
    // below.
    if (tmpUser == "open" || tmpUser == "foreign") QVERIFY(::mkdir(QFile::encodeName(user_folder).constData(), 0755) == 0);
    if (tmpUser == "foreign") QVERIFY(::chown(QFile::encodeName(user_folder).constData(), kOtherUser, kOtherUser) == 0);
    if (tmpUser == "symlink") QVERIFY(QFile::link(elsewhere, user_folder));
    if (tmpUser == "file") QVERIFY(WriteBytes(user_folder, "x"));
    // Set after user_folder was built, so user_folder still names a path under the old tmp.
    if (tmpUser == "no-tmp") tmp = scratch.filePath(QStringLiteral("no-such-tmp"));

    // An empty optional stands for the unset rows.
    ScopedEnv runtime_var("XDG_RUNTIME_DIR", runtime_env);
    ScopedEnv tmp_var("TMPDIR", tmp.toUtf8());
    const QString folder = PlatformInfo::UserTemporaryFolder();
    if (expected == "runtime") {
      // The returned folder ends with a slash, in both the runtime and the tmp case.
      QCOMPARE(folder, run + QLatin1Char('/'));
    } else if (expected == "tmp") {
      QCOMPARE(folder, user_folder + QLatin1Char('/'));
      // Must be a real directory, not a link to one, as well as mode 0700.
      QVERIFY(QFileInfo(user_folder).isDir() && !QFileInfo(user_folder).isSymLink());
      QCOMPARE(ModeOf(user_folder), mode_t(0700));
    } else {
      QCOMPARE(folder, QString());
    }
    // Nothing is ever put into the place a symbolic link points to.
    QVERIFY(QDir(elsewhere).isEmpty());
  }

  // The "Quendra" folder under the private temporary folder.
  void reportLogPath_data() {
    QTest::addColumn<QByteArray>("quendra");   // how <runtime>/Quendra is prepared
    QTest::addColumn<QByteArray>("expected");  // "quendra" or "none"
    QTest::newRow("created when missing") << QByteArray("absent") << QByteArray("quendra");
    QTest::newRow("existing folder reused") << QByteArray("existing") << QByteArray("quendra");
    QTest::newRow("symbolic link refused") << QByteArray("symlink") << QByteArray("none");
    QTest::newRow("a file in its place") << QByteArray("file") << QByteArray("none");
    QTest::newRow("someone else's folder refused") << QByteArray("foreign") << QByteArray("none");
  }
  void reportLogPath() {
    QFETCH(QByteArray, quendra);
    QFETCH(QByteArray, expected);
    if (quendra == "foreign" && !IsRoot()) QSKIP("giving a folder to another user needs root");
    QTemporaryDir runtime;  // QTemporaryDir makes its folder with mode 0700
    QTemporaryDir elsewhere;
    const QString folder = runtime.filePath(QStringLiteral("Quendra"));
    if (quendra == "existing" || quendra == "foreign") QVERIFY(QDir().mkdir(folder));
    // Old content is placed here; the write below must leave exactly "log", so the old bytes are
    // replaced, not appended to.
    if (quendra == "existing") QVERIFY(WriteBytes(folder + QStringLiteral("/tester.log"), "old"));
    if (quendra == "foreign") QVERIFY(::chown(QFile::encodeName(folder).constData(), kOtherUser, kOtherUser) == 0);
    if (quendra == "symlink") QVERIFY(QFile::link(elsewhere.path(), folder));
    if (quendra == "file") QVERIFY(WriteBytes(folder, "x"));

    ScopedEnv runtime_var("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    const QString path = MakeReportLogPath();
    if (expected == "none") {
      QCOMPARE(path, QString());
      // A refused place must not have been created through the link either.
      QVERIFY(QDir(elsewhere.path()).isEmpty());
      return;
    }
    QCOMPARE(path, folder + QStringLiteral("/tester.log"));
    QCOMPARE(ModeOf(folder), mode_t(0700));
    QVERIFY(WriteTextFileUtf8(path, QStringLiteral("log")));
    QCOMPARE(ReadAll(path), QByteArray("log"));
  }

  // With no runtime folder and a missing TMPDIR there is no private folder, so the path is empty,
  // and writing to an empty path must fail.
  void noPrivateFolderNoPath() {
    QTemporaryDir scratch;
    ScopedEnv runtime_var("XDG_RUNTIME_DIR", std::nullopt);
    ScopedEnv tmp_var("TMPDIR", scratch.filePath(QStringLiteral("missing")).toUtf8());
    QCOMPARE(MakeReportLogPath(), QString());
    QVERIFY(!WriteTextFileUtf8(MakeReportLogPath(), QStringLiteral("log")));
  }

  void utf8Bytes_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty log gives an empty file") << QString() << QByteArray();
    QTest::newRow("Cyrillic as two-byte sequences, no byte-order mark")
        << QStringLiteral("Отлично\r\n") << QByteArray("\xD0\x9E\xD1\x82\xD0\xBB\xD0\xB8\xD1\x87\xD0\xBD\xD0\xBE\r\n");
    QTest::newRow("outside the BMP: one four-byte sequence, not two surrogates")
        << QStringLiteral("a😀b") << QByteArray("a\xF0\x9F\x98\x80" "b");
    QTest::newRow("a NUL inside does not end the file")
        << QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b")) << QByteArray("a\0b", 3);
  }
  void utf8Bytes() {
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tester.log"));
    // If the new text were written without truncating, trailing 'o' bytes would survive and the
    // comparison below would fail; the empty-log row shows this most plainly.
    QVERIFY(WriteBytes(path, QByteArray(4096, 'o')));  // an older, longer file is replaced whole
    QVERIFY(WriteTextFileUtf8(path, text));
    QCOMPARE(ReadAll(path), bytes);
    // The result file must get the same bytes as the log file for the same text.
    QVERIFY(SaveResultFile(dir.filePath(QStringLiteral("result.txt")), text));
    QCOMPARE(ReadAll(dir.filePath(QStringLiteral("result.txt"))), bytes);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 2);  // no temporary file left behind
  }

  // A write that the system refuses half-way must not cost the user the file
  // that was there. The file size limit makes the real kernel refuse the write.
  void failedWriteKeepsTheOldFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tester-result.txt"));
    const QByteArray old_bytes(1000, 'k');
    QVERIFY(WriteBytes(path, old_bytes));

    // By default, going past the file size limit delivers SIGXFSZ, which ends the process;
    // ignored, the write just fails with EFBIG.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    QVERIFY(getrlimit(RLIMIT_FSIZE, &old_limit) == 0);
    rlimit limit = old_limit;
    // The old 1000-byte file fits under 2048 bytes, while the new 100000 ASCII characters, 100000
    // bytes in UTF-8, cannot.
    limit.rlim_cur = 2048;
    QVERIFY(setrlimit(RLIMIT_FSIZE, &limit) == 0);
    const bool written = SaveResultFile(path, QString(100000, QLatin1Char('n')));
    // The limit and handler are restored before the checks below, since a failing QVERIFY returns
    // at once and would leave them in place for later tests.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    QVERIFY(!written);
    QCOMPARE(ReadAll(path), old_bytes);
    // Only the original name is left, so no half-written temporary file is left beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("tester-result.txt")});
  }

  void unwritablePlaces() {
    QTemporaryDir dir;
    QVERIFY(!WriteTextFileUtf8(QString(), QStringLiteral("x")));
    // The parent folder "missing" is never created, so there is nowhere to write.
    QVERIFY(!WriteTextFileUtf8(dir.filePath(QStringLiteral("missing/tester.log")), QStringLiteral("x")));
    QVERIFY(!SaveResultFile(dir.path(), QStringLiteral("x")));  // a folder is not a file
  }

  // The archive's one entry, by Python's zipfile.
  void archiveRoundTrip_data() {
    QTest::addColumn<QByteArray>("log");
    QTest::newRow("empty log: valid archive, one empty entry") << QByteArray();
    QTest::newRow("Cyrillic and a character outside the BMP")
        << QStringLiteral("Старт 😀\r\n").toUtf8();
    QByteArray big;
    // Five thousand numbers of up to five digits, each followed by a space, give tens of kilobytes
    // of text.
    for (int i = 0; i < 5000; ++i) big += QByteArray::number(i * 7919 % 10007) + ' ';
    QTest::newRow("many blocks of 1024 bytes") << big;
  }
  void archiveRoundTrip() {
    QFETCH(QByteArray, log);
    QTemporaryDir dir;
    const QString log_path = dir.filePath(QStringLiteral("tester.log"));
    QVERIFY(WriteBytes(log_path, log));
    // An earlier archive with more bytes than the new one is replaced, not appended to.
    QVERIFY(WriteBytes(log_path + QStringLiteral(".zip"), QByteArray(300000, 'z')));

    // The packing is bracketed by two clock readings, so the stored stamp can be checked against
    // the range between them.
    const QDateTime before = QDateTime::currentDateTime();
    const QString archive = CreateReportArchive(log_path);
    const QDateTime after = QDateTime::currentDateTime();
    // The archive sits beside the log, named after it with ".zip" added.
    QCOMPARE(archive, log_path + QStringLiteral(".zip"));

    const QJsonObject zip = InspectZip(archive);
    QVERIFY2(zip.value(QStringLiteral("valid")).toBool(), qPrintable(QJsonDocument(zip).toJson()));
    const QJsonArray entries = zip.value(QStringLiteral("entries")).toArray();
    QCOMPARE(entries.size(), 1);
    const QJsonObject entry = entries[0].toObject();
    QCOMPARE(entry.value(QStringLiteral("name")).toString(), QStringLiteral("tester.log"));
    QCOMPARE(entry.value(QStringLiteral("compress_type")).toInt(), 8);  // deflate
    QCOMPARE(QByteArray::fromHex(entry.value(QStringLiteral("data_hex")).toString().toLatin1()), log);
    QCOMPARE(ReadAll(log_path), log);  // the log itself is untouched

    // Local time of packing, at two-second resolution. The test runs in a zone
    // far from UTC (see CMakeLists.txt), so a UTC stamp would be hours off.
    const QJsonArray t = entry.value(QStringLiteral("date_time")).toArray();
    // zipfile gives date_time as year, month, day, hour, minute, second; it is read here as local
    // time, like before and after.
    const QDateTime stamp(QDate(t[0].toInt(), t[1].toInt(), t[2].toInt()), QTime(t[3].toInt(), t[4].toInt(), t[5].toInt()));
    // Two seconds of slack on each side cover DOS time storing seconds halved, e.g. 59 seconds
    // stored as 29, read back as 58.
    QVERIFY2(stamp >= before.addSecs(-2) && stamp <= after.addSecs(2), qPrintable(stamp.toString(Qt::ISODate)));
  }

  void dosDateTime() {
    // Fields from high to low bits: years since 1980 (44) at bit 25, month at 21, day at 16, hour
    // at 11, minute at 5, and seconds halved in the low 5 bits, so 59 seconds becomes 29.
    QCOMPARE(DosDateTime(QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59))),
             uint32_t(((2024 - 1980) << 25) | (2 << 21) | (29 << 16) | (23 << 11) | (59 << 5) | 29));
    // A year before 1980 cannot be stored; the expected value has year field 0 with month 1 and
    // day 1.
    QCOMPARE(DosDateTime(QDateTime(QDate(1970, 1, 1), QTime(0, 0))), uint32_t((1 << 21) | (1 << 16)));
  }

  void archiveFailures() {
    QTemporaryDir dir;
    QCOMPARE(CreateReportArchive(dir.filePath(QStringLiteral("no-such.log"))), QString());
    // A failed archive of a missing log leaves no .zip file behind.
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("no-such.log.zip"))));
    QCOMPARE(CreateReportArchive(QString()), QString());
    // The archive's place is taken by a folder: it cannot be created.
    const QString log_path = dir.filePath(QStringLiteral("tester.log"));
    QVERIFY(WriteBytes(log_path, "log"));
    // A folder at the archive's path makes creating the archive fail.
    QVERIFY(QDir().mkdir(log_path + QStringLiteral(".zip")));
    QCOMPARE(CreateReportArchive(log_path), QString());
    // A failed archive leaves the log as it was.
    QCOMPARE(ReadAll(log_path), QByteArray("log"));
  }

  void archiveOfNonAsciiPath() {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Отчёт 😀"));
    QVERIFY(QDir().mkdir(folder));
    const QString log_path = folder + QStringLiteral("/tester.log");
    QVERIFY(WriteBytes(log_path, "x"));
    const QString archive = CreateReportArchive(log_path);
    QCOMPARE(archive, log_path + QStringLiteral(".zip"));
    const QJsonArray entries = InspectZip(archive).value(QStringLiteral("entries")).toArray();
    QCOMPARE(entries.size(), 1);
    // The entry is named by the file name only, without the non-ASCII folder path above it.
    QCOMPARE(entries[0].toObject().value(QStringLiteral("name")).toString(), QStringLiteral("tester.log"));
  }
};

// Builds a QCoreApplication, with no GUI, and runs each private slot as a test, the _data slots
// first giving rows to their tests.
QTEST_GUILESS_MAIN(FilesTest)
#include "delivery_files_test.moc"
