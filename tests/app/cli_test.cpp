// The console front end as a user or a script meets it: options, exit status,
// the running log file and the JSON summary.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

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

QTEST_GUILESS_MAIN(CliTest)
#include "cli_test.moc"
