// The console's "--send": after its run, revizerar-cli sends the running log
// with the contact data of its options, to the address of --upload-url. The
// receiver is the Python peer on loopback (delivery_peer.py); the mail road
// goes to the recording xdg-email stand-in, since the real program opens a
// desktop mail client (delivery_support.h).

#include "delivery_support.h"

#include <QProcessEnvironment>
#include <QTest>

using delivery_test::MailStandIn;
using delivery_test::ReadAll;
using delivery_test::UploadPeer;

namespace {

struct CliRun {
  int status = -1;
  QByteArray out;
};

}  // namespace

class CliSendTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir home_;

  // Runs the console for one quick check that fails without asking anyone
  // (a name under .invalid never resolves), then sends, as a user of our own.
  CliRun Run(const QStringList& send_arguments, const QString& path_variable) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home_.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home_.filePath(QStringLiteral(".config")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), RuntimeDir());
    environment.insert(QStringLiteral("PATH"), path_variable);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(REVIZERAR_CLI),
                  QStringList{QStringLiteral("--check"), QStringLiteral("dns"), QStringLiteral("--brand-site"),
                              QStringLiteral("nowhere.invalid"), QStringLiteral("--log"), RunLog()} +
                      send_arguments);
    CliRun run;
    if (!process.waitForFinished(60000)) {
      process.kill();
      process.waitForFinished(5000);
      return run;
    }
    run.out = process.readAll();
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
  }

  QString RuntimeDir() const { return home_.filePath(QStringLiteral("run")); }
  QString RunLog() const { return home_.filePath(QStringLiteral("run.log")); }

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY(home_.isValid());
    QVERIFY(QDir().mkdir(RuntimeDir()));
    QVERIFY(QFile::setPermissions(RuntimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  }

  void sendUploadsTheRunWithTheContactData() {
    MailStandIn stand_in;  // a failed upload must not reach a real mail client
    UploadPeer peer(QStringLiteral("ok"), home_.path());
    QVERIFY(peer.Port() > 0);
    const CliRun run =
        Run({QStringLiteral("--send"), QStringLiteral("--name"), QStringLiteral("Иван Петров"), QStringLiteral("--email"),
             QStringLiteral("ivan@example.com"), QStringLiteral("--phone"), QStringLiteral("+7 900 000"),
             QStringLiteral("--comment"), QStringLiteral("Звук пропадает"), QStringLiteral("--upload-url"), peer.Url()},
            qEnvironmentVariable("PATH"));
    // The check's own rating decides the status; the delivery does not change it.
    QCOMPARE(run.status, 2);
    QVERIFY2(run.out.contains("Report delivered by upload."), run.out.constData());
    QCOMPARE(stand_in.Calls().size(), 0);

    const QList<QJsonObject> requests = peer.Requests();
    QCOMPARE(requests.size(), 1);
    const QJsonObject fields = requests[0].value(QStringLiteral("fields")).toObject();
    QCOMPARE(fields.value(QStringLiteral("realName")).toString(), QStringLiteral("Иван Петров"));
    QCOMPARE(fields.value(QStringLiteral("email")).toString(), QStringLiteral("ivan@example.com"));
    QCOMPARE(fields.value(QStringLiteral("description")).toString(),
             QStringLiteral("Звук пропадает\r\nPhone: +7 900 000"));
    QVERIFY(fields.value(QStringLiteral("subject")).toString().startsWith(QStringLiteral("tester-")));

    // The archive holds exactly the running log the console wrote with --log.
    const QJsonArray files = requests[0].value(QStringLiteral("files")).toArray();
    QCOMPARE(files.size(), 1);
    const QJsonArray entries = files[0].toObject().value(QStringLiteral("zip")).toObject().value(QStringLiteral("entries")).toArray();
    QCOMPARE(entries.size(), 1);
    const QByteArray log = ReadAll(RunLog());
    QVERIFY(log.contains("nowhere.invalid"));
    QCOMPARE(QByteArray::fromHex(entries[0].toObject().value(QStringLiteral("data_hex")).toString().toLatin1()), log);
    QCOMPARE(ReadAll(RuntimeDir() + QStringLiteral("/Quendra/tester.log")), log);
  }

  void failedUploadGoesToTheMailStandIn() {
    MailStandIn stand_in;
    UploadPeer peer(QStringLiteral("error"), home_.path());
    QVERIFY(peer.Port() > 0);
    const CliRun run = Run({QStringLiteral("--send"), QStringLiteral("--upload-url"), peer.Url()},
                           qEnvironmentVariable("PATH"));
    QCOMPARE(run.status, 2);
    QVERIFY2(run.out.contains("Report delivered by support mail."), run.out.constData());
    QCOMPARE(peer.Requests().size(), 1);
    QCOMPARE(stand_in.Calls().size(), 1);
  }

  void undeliveredReportEndsWithStatus75() {
    // A failing upload and no mail program at all.
    UploadPeer peer(QStringLiteral("error"), home_.path());
    QVERIFY(peer.Port() > 0);
    QTemporaryDir empty_bin;
    const CliRun run = Run({QStringLiteral("--send"), QStringLiteral("--upload-url"), peer.Url()}, empty_bin.path());
    QCOMPARE(run.status, 75);
    QVERIFY2(run.out.contains("Report NOT delivered by support mail."), run.out.constData());
    QCOMPARE(peer.Requests().size(), 1);
  }
};

QTEST_GUILESS_MAIN(CliSendTest)
#include "delivery_cli_test.moc"
