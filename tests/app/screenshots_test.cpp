// Starts the real program under Xvfb in both languages, runs it against the
// echo-test server on 127.0.0.12 with a sound server of its own (null
// devices, so the run's pictures show what a healthy machine gets), and keeps a PNG of each panel under
// screenshots/ in the build tree (the README shows copies of them).
#include "tests/support/echo_server_child.h"
#include "tests/support/pulse_daemon.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QStandardPaths>
#include <QTest>

// The echo-test server on the login's address and the SIP port the checks call.
const QStringList kServerOptions = EchoServerChild::Listening(QStringLiteral("127.0.0.12"), 5060, 150);

class ScreenshotsTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void Panels_data();
  void Panels();
};

void ScreenshotsTest::Panels_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<QString>("language");
  QTest::newRow("Russian, the program's own") << QStringList{} << "RUS";
  QTest::newRow("English by -t=1033") << QStringList{"-t=1033"} << "ENU";
}

void ScreenshotsTest::Panels() {
  QFETCH(QStringList, arguments);
  QFETCH(QString, language);
  const QString xvfb_run = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
  if (xvfb_run.isEmpty()) QSKIP("xvfb-run is not installed (Debian package xvfb)");
  EchoServerChild server(QStringLiteral(REVIZERAR_ECHO_SERVER));
  if (!server.Start(kServerOptions)) QSKIP("port 5060 on 127.0.0.12 is taken");
  media_test::PulseDaemon pulse;

  const QDir dir(QStringLiteral(REVIZERAR_BINARY_DIR "/screenshots"));
  QVERIFY(dir.mkpath(QStringLiteral(".")));
  const QStringList names{"start", "progress", "finished"};
  for (const QString& name : names) QFile::remove(dir.filePath(name + '-' + language + ".png"));

  QProcess program;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("QT_QPA_PLATFORM");  // the real X server of Xvfb
  env.insert("REVIZERAR_SCREENSHOTS", dir.absolutePath());
  if (pulse.Ready()) env.insert("PULSE_SERVER", pulse.Server());
  env.insert("REVIZERAR_SCREENSHOTS_LOGIN", "demo@127.0.0.12");
  program.setProcessEnvironment(env);
  program.setProcessChannelMode(QProcess::ForwardedChannels);
  program.start(xvfb_run, QStringList{"-a", "-s", "-screen 0 1024x768x24", REVIZERAR_GUI} + arguments);
  QVERIFY(program.waitForStarted());
  const bool ended = program.waitForFinished(150000);
  if (!ended) {
    program.terminate();
    if (!program.waitForFinished(5000)) program.kill();
    program.waitForFinished();
  }
  QVERIFY2(ended, "the program did not end after its tour");
  QCOMPARE(program.exitCode(), 1);  // closed like a user closes it

  for (const QString& name : names) {
    const QString path = dir.filePath(name + '-' + language + ".png");
    const QImage image(path);
    QVERIFY2(!image.isNull(), qPrintable(path));
    QCOMPARE(image.size(), QSize(600, 460));
    // Not a blank picture: the panel's white and the text's black are both there.
    QCOMPARE(image.pixelColor(2, 2), QColor(Qt::white));
    bool dark = false;
    for (int y = 20; y < 460 && !dark; y += 2) {
      for (int x = 0; x < 600 && !dark; x += 2) dark = image.pixelColor(x, y).lightness() < 60;
    }
    QVERIFY2(dark, qPrintable(path));
  }
}

QTEST_GUILESS_MAIN(ScreenshotsTest)
#include "screenshots_test.moc"
