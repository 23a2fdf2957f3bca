// The console front end as a user or a script meets it: options, exit status,
// the running log file and the JSON summary.
#include "tests/support/echo_server_child.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QTest>

#include <csignal>

namespace {

struct CliRun {
  int status = -1;
  QByteArray out;
  QByteArray err;
};

CliRun RunCli(const QStringList& arguments, int timeout_ms = 60000) {
  QProcess process;
  process.start(QStringLiteral(REVIZERAR_CLI), arguments);
  CliRun run;
  if (!process.waitForFinished(timeout_ms)) {
    process.kill();
    process.waitForFinished();
    return run;
  }
  run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  run.out = process.readAllStandardOutput();
  run.err = process.readAllStandardError();
  return run;
}

}  // namespace

class CliTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void Usage_data();
  void Usage();
  void FailedCheckWritesLogAndJson();
  void CtrlCStopsAtTheNextCheckBoundary();
  void SipPasswordIsNeverShown();
};

void CliTest::Usage_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<int>("status");
  QTest::addColumn<QString>("says");
  QTest::newRow("help") << QStringList{"--help"} << 0 << "Usage: revizerar-cli";
  QTest::newRow("version from the version block") << QStringList{"--version"} << 0 << "revizerar-cli 1.0.0.1";
  QTest::newRow("unknown option") << QStringList{"--bogus"} << 64 << "unknown option: --bogus";
  QTest::newRow("unknown check") << QStringList{"--check", "nope"} << 64 << "unknown check: nope";
  QTest::newRow("option without its value") << QStringList{"--login"} << 64 << "option --login needs a value";
  QTest::newRow("empty log file name") << QStringList{"--log="} << 64 << "option --log needs a file name";
}

void CliTest::Usage() {
  QFETCH(QStringList, arguments);
  QFETCH(int, status);
  QFETCH(QString, says);
  const CliRun run = RunCli(arguments);
  QCOMPARE(run.status, status);
  QVERIFY2((run.out + run.err).contains(says.toUtf8()), (run.out + run.err).constData());
}

void CliTest::FailedCheckWritesLogAndJson() {
  QTemporaryDir dir;
  const QString log = dir.filePath(QStringLiteral("tester.log"));
  // The brand site lies under .invalid: it cannot resolve, and nothing is asked of a DNS server.
  const CliRun run = RunCli({"--check", "dns", "--brand-site", "nowhere.invalid", "--log", log, "--json", "-"});
  QCOMPARE(run.status, 2);

  QJsonParseError error;
  const QJsonDocument json = QJsonDocument::fromJson(run.out, &error);
  QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
  const QJsonObject root = json.object();
  QCOMPARE(root["settings"].toObject()["brandSite"].toString(), QStringLiteral("nowhere.invalid"));
  QCOMPARE(root["checks"].toArray().size(), 1);
  QCOMPARE(root["checks"].toArray()[0].toObject()["name"].toString(), QStringLiteral("dns"));
  QCOMPARE(root["checks"].toArray()[0].toObject()["result"].toBool(), false);
  const QJsonArray results = root["results"].toArray();
  QCOMPARE(results.size(), 1);
  QCOMPARE(results[0].toObject()["rating"].toString(), QStringLiteral("error"));
  QCOMPARE(results[0].toObject()["code"].toInt(), 3);
  QCOMPARE(root["overall"].toObject()["rating"].toString(), QStringLiteral("error"));
  QCOMPARE(root["overall"].toObject()["word"].toString(), QStringLiteral("Ошибка"));
  QVERIFY(!root["cancelled"].toBool());

  // With the JSON on stdout, the progress lines go to stderr.
  QVERIFY(run.err.contains("Проверка доступности сервера"));

  QFile file(log);
  QVERIFY(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  QVERIFY(bytes.startsWith("CustomerId: Kestrune\r\nПроверка доступности сервера\r\n\r\n-------- Старт"));
  QVERIFY(!bytes.startsWith("\xEF\xBB\xBF"));
  QVERIFY(bytes.endsWith(" - Ошибка\r\n\r\n"));
  // Every line ends in CR LF.
  QCOMPARE(bytes.count("\n"), bytes.count("\r\n"));
}

void CliTest::CtrlCStopsAtTheNextCheckBoundary() {
  // A SIP server that takes every request and never answers holds the TCP
  // check for its 3 s time-out: time enough to press Ctrl+C during it.
  EchoServerChild server(QStringLiteral(REVIZERAR_ECHO_SERVER));
  if (!server.Start(EchoServerChild::Listening(QStringLiteral("127.0.0.1"), 5060, 60) + QStringList{"--never-answer"})) {
    QSKIP("port 5060 on loopback is taken");
  }
  QTemporaryDir dir;
  QProcess cli;
  cli.start(QStringLiteral(REVIZERAR_CLI), {"--service-host", "127.0.0.1", "--json", dir.filePath("r.json")});
  QByteArray seen;
  QElapsedTimer timer;
  timer.start();
  while (!seen.contains("Проверка подключения SIP TCP") && timer.elapsed() < 30000) {
    cli.waitForReadyRead(200);
    seen += cli.readAllStandardOutput();
  }
  QVERIFY2(seen.contains("Проверка подключения SIP TCP"), seen.constData());
  // A process id of 0 would signal our own process group.
  QVERIFY(cli.processId() > 0);
  ::kill(static_cast<pid_t>(cli.processId()), SIGINT);
  QVERIFY(cli.waitForFinished(15000));
  seen += cli.readAllStandardOutput();

  QCOMPARE(cli.exitCode(), 3);
  QVERIFY2(seen.contains("Timeout: 3000ms") || seen.contains(" - Ошибка"), seen.constData());
  QFile file(dir.filePath("r.json"));
  QVERIFY(file.open(QIODevice::ReadOnly));
  const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
  QVERIFY(root["cancelled"].toBool());
  // The TCP check ran to its end; the UDP connection and call were not reached.
  const QJsonArray checks = root["checks"].toArray();
  QCOMPARE(checks.last().toObject()["name"].toString(), QStringLiteral("sip-tcp"));
  QStringList interrupted;
  for (const QJsonValue& item : root["results"].toArray()) {
    if (item.toObject()["rating"].toString() == QLatin1String("interrupted")) {
      interrupted << item.toObject()["title"].toString();
    }
  }
  QCOMPARE(interrupted, QStringList({"Подключение SIP UDP", "Прохождение медиапотоков SIP UDP"}));

  // A second Ctrl+C ends the program at once, in the middle of a check: the
  // silent server holds the TCP check for 3 s.
  QProcess again;
  again.start(QStringLiteral(REVIZERAR_CLI), {"--check", "sip-tcp", "--service-host", "127.0.0.1"});
  QByteArray title;
  timer.restart();
  while (!title.contains("SIP TCP") && timer.elapsed() < 10000) {
    again.waitForReadyRead(200);
    title += again.readAllStandardOutput();
  }
  QVERIFY2(title.contains("SIP TCP"), title.constData());
  const auto pid = static_cast<pid_t>(again.processId());
  QVERIFY(pid > 0);
  ::kill(pid, SIGINT);
  QTest::qWait(100);
  ::kill(pid, SIGINT);
  QVERIFY(again.waitForFinished(2000));
  QVERIFY2(timer.elapsed() < 2900, "ended before the check's own time-out");
  QCOMPARE(again.exitCode(), 130);
  server.Stop();
}

// The SIP password of a call that really authenticates against our echo-test
// server shows nowhere: not on the terminal (verbose, with every SIP message),
// not in the log file, not in the JSON, which says only that it was given.
void CliTest::SipPasswordIsNeverShown() {
  const QByteArray password = "Qz8-secret-pw";
  EchoServerChild server(QStringLiteral(REVIZERAR_ECHO_SERVER));
  if (!server.Start(EchoServerChild::Listening(QStringLiteral("127.0.0.16"), 5060, 60) +
                    QStringList{"--password", QString::fromUtf8(password)})) {
    QSKIP("port 5060 on 127.0.0.16 is taken");
  }
  QTemporaryDir dir;
  const QString log = dir.filePath(QStringLiteral("tester.log"));
  const QString json = dir.filePath(QStringLiteral("r.json"));
  const CliRun run = RunCli({"--check", "sip-tcp", "--service-host", "127.0.0.16", "--echo-uri", "echotest@127.0.0.16",
                             "--sip-user", "echotest_in@127.0.0.16", "--sip-password", QString::fromUtf8(password),
                             "--verbose", "--log", log, "--json", json});
  server.Stop();
  QCOMPARE(run.status, 0);  // the digest answer was right: the password was used
  QVERIFY(run.out.contains("SIP-OUT:"));
  QVERIFY(run.out.contains("Authorization: Digest"));
  QFile log_file(log);
  QVERIFY(log_file.open(QIODevice::ReadOnly));
  QFile json_file(json);
  QVERIFY(json_file.open(QIODevice::ReadOnly));
  const QByteArray json_bytes = json_file.readAll();
  for (const QByteArray& shown : {run.out, run.err, log_file.readAll(), json_bytes}) {
    QVERIFY2(!shown.contains(password), shown.constData());
  }
  const QJsonObject settings = QJsonDocument::fromJson(json_bytes).object()["settings"].toObject();
  QVERIFY(!settings.contains(QStringLiteral("sipPassword")));
  QCOMPARE(settings["sipPasswordOverridden"].toBool(), true);
}

QTEST_GUILESS_MAIN(CliTest)
#include "cli_test.moc"
