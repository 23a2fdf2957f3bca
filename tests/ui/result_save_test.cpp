// The save button against places that cannot take the file: a folder on a
// read-only disk and a small disk that is full (where a buffered write once
// put an empty file in place of the user's), both tmpfs mounts in a mount
// namespace of the test's own (as root; without root, a folder closed by its
// mode stands in for the first and the full disk is skipped). The user is
// told why and that the results are still there, an older file of the same
// name keeps its bytes, and the panel keeps its log for the next try.
#include "engine/check_settings.h"
#include "result_test_host.h"

#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <memory>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using result_test::ChooseAndAccept;
using result_test::Item;
using result_test::OnNextModal;
using result_test::TestHost;

namespace {

const QByteArray kOldFile = "результаты прошлой проверки\r\n";

struct Places {
  std::unique_ptr<QTemporaryDir> dir;
  QString read_only;   // a folder no file can be written into
  QString full;        // a folder on a disk without room; empty without root
  QStringList mounts;  // to unmount before the folder goes
  QString error;       // why the places could not be made
};
Places g_places;

QString ErrnoText(const char* what) { return QStringLiteral("%1: %2").arg(what, std::strerror(errno)); }

bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Before the application starts a thread: unshare() wants a process of one.
void MakePlaces() {
  g_places.dir = std::make_unique<QTemporaryDir>();
  if (!g_places.dir->isValid()) {
    g_places.error = QStringLiteral("no temporary folder");
    return;
  }
  g_places.read_only = g_places.dir->filePath(QStringLiteral("read-only"));
  g_places.full = g_places.dir->filePath(QStringLiteral("full"));
  for (const QString& folder : {g_places.read_only, g_places.full}) ::mkdir(QFile::encodeName(folder).constData(), 0755);
  if (::geteuid() != 0) {
    // A folder closed by its mode; root would write there all the same.
    WriteFile(g_places.read_only + QStringLiteral("/tester-result.txt"), kOldFile);
    ::chmod(QFile::encodeName(g_places.read_only).constData(), 0555);
    g_places.full.clear();
    return;
  }
  if (::unshare(CLONE_NEWNS) != 0) {
    g_places.error = ErrnoText("unshare(CLONE_NEWNS)");
    return;
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    g_places.error = ErrnoText("mount private");
    return;
  }
  for (const QString& folder : {g_places.read_only, g_places.full}) {
    if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=64k,mode=0755") != 0) {
      g_places.error = ErrnoText("mount tmpfs");
      return;
    }
    g_places.mounts << folder;
    WriteFile(folder + QStringLiteral("/tester-result.txt"), kOldFile);
  }
  if (::mount(nullptr, QFile::encodeName(g_places.read_only).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) !=
      0) {
    g_places.error = ErrnoText("remount read-only");
    return;
  }
  // Fill the small disk to its last block.
  QFile filler(g_places.full + QStringLiteral("/filler"));
  if (filler.open(QIODevice::WriteOnly)) {
    const QByteArray block(1024, 'x');
    while (filler.write(block) == block.size() && filler.flush()) {
    }
  }
}

void RemovePlaces() {
  for (const QString& folder : g_places.mounts) ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
  if (!g_places.read_only.isEmpty()) ::chmod(QFile::encodeName(g_places.read_only).constData(), 0755);
  g_places.dir.reset();
}

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

}  // namespace

class ResultSaveTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase() {
    if (!g_places.error.isEmpty()) QSKIP(qPrintable(g_places.error));
    Login() = QStringLiteral("demo@127.0.0.1");
  }
  void cleanupTestCase() { RemovePlaces(); }
  void SaveThatCannotBeDoneSaysWhy_data();
  void SaveThatCannotBeDoneSaysWhy();
};

void ResultSaveTest::SaveThatCannotBeDoneSaysWhy_data() {
  QTest::addColumn<QString>("folder");
  QTest::addColumn<QString>("reason");
  QTest::newRow("read-only folder") << g_places.read_only << QStringLiteral("В эту папку нельзя записывать.");
  QTest::newRow("full disk") << g_places.full << QStringLiteral("На диске не хватает места для файла.");
}

void ResultSaveTest::SaveThatCannotBeDoneSaysWhy() {
  QFETCH(QString, folder);
  QFETCH(QString, reason);
  if (folder.isEmpty()) QSKIP("a full disk needs a tmpfs mount, which needs root");
  TestHost host;
  // A log larger than what the full disk has left.
  const QString log = QStringLiteral("-------- Старт \"Проверка доступности сервера\" --------\r\n") +
                      QString(8000, QLatin1Char('x')) + QStringLiteral("\r\n");
  host.Panel().SetResults({Item(Rating::Error, QStringLiteral("Подключение SIP UDP"), {}, QStringLiteral("Откройте 5060."))},
                          log);
  const QString log_before = host.Panel().LogText();
  for (const QString& name : {QStringLiteral("tester-result.txt"), QStringLiteral("new-name.txt")}) {
    const QString chosen = folder + QLatin1Char('/') + name;
    QString message;
    auto catch_warning = [&message] {
      OnNextModal<QMessageBox>([&message](QMessageBox* box) {
        message = box->text();
        box->accept();
      });
    };
    OnNextModal<QFileDialog>([&](QFileDialog* dialog) {
      if (QFile::exists(chosen)) {
        // An existing file brings the overwrite question first: yes.
        OnNextModal<QMessageBox>([&](QMessageBox* question) {
          catch_warning();
          question->button(QMessageBox::Yes)->click();
        });
      } else {
        catch_warning();
      }
      ChooseAndAccept(dialog, chosen);
    });
    QTest::mouseClick(&host.Panel().SaveButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!message.isEmpty(), 10000);
    // Which file, why, and that nothing is lost.
    QVERIFY2(message.contains(chosen), qPrintable(message));
    QVERIFY2(message.contains(reason), qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("Результаты проверки не потеряны: сохраните их в другую папку.")),
             qPrintable(message));
    QCOMPARE(ReadAll(folder + QStringLiteral("/tester-result.txt")), kOldFile);
    QVERIFY(!QFile::exists(folder + QStringLiteral("/new-name.txt")));
    QCOMPARE(host.Panel().LogText(), log_before);
  }
}

int main(int argc, char** argv) {
  MakePlaces();
  QApplication app(argc, argv);
  ResultSaveTest test;
  const int failed = QTest::qExec(&test, argc, argv);
  RemovePlaces();
  return failed;
}

#include "result_save_test.moc"
