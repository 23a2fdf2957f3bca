// Starts the real program under Xvfb in both languages, runs it against the
// echo-test server on 127.0.0.12 with a sound server of its own (null
// devices, so the run's pictures show what a healthy machine gets) and against
// a server that refuses the SIP login, and keeps a PNG of each panel and
// dialog under screenshots/ in the build tree (the README shows copies).
#include "tests/support/echo_server_child.h"
#include "tests/support/pulse_daemon.h"
#include "tests/support/xvfb_server.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>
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
  QTest::addColumn<QString>("variant");
  QTest::addColumn<QStringList>("server_options");
  QTest::addColumn<QString>("suffix");
  QTest::newRow("Russian, the program's own") << QStringList{} << QString() << QStringList{} << "RUS";
  QTest::newRow("English by -t=1033") << QStringList{"-t=1033"} << QString() << QStringList{} << "ENU";
  // A server that refuses every answer to its challenge: the SIP checks fail
  // and leave recommendations, so the balloon and the recommendations window
  // are in the pictures too.
  QTest::newRow("Russian, SIP refused") << QStringList{} << "fault" << QStringList{"--challenge-forever"} << "fault-RUS";
  QTest::newRow("English, SIP refused") << QStringList{"-t=1033"} << "fault" << QStringList{"--challenge-forever"}
                                        << "fault-ENU";
  // A server that takes 6 % of the caller's sound as lost on its way there:
  // the path strip and the call chart show the loss on the uplink alone.
  QTest::newRow("Russian, loss on the way to the server")
      << QStringList{} << "uplink-loss" << QStringList{"--lose-received-percent", "6"} << "uplink-loss-RUS";
  QTest::newRow("English, loss on the way to the server")
      << QStringList{"-t=1033"} << "uplink-loss" << QStringList{"--lose-received-percent", "6"} << "uplink-loss-ENU";
}

void ScreenshotsTest::Panels() {
  QFETCH(QStringList, arguments);
  QFETCH(QString, variant);
  QFETCH(QStringList, server_options);
  QFETCH(QString, suffix);
  if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
    QSKIP("Xvfb is not installed (Debian package xvfb)");
  }
  EchoServerChild server(QStringLiteral(REVIZERAR_ECHO_SERVER));
  if (!server.Start(kServerOptions + server_options)) QSKIP("port 5060 on 127.0.0.12 is taken");
  media_test::PulseDaemon pulse;

  const QDir dir(QStringLiteral(REVIZERAR_BINARY_DIR "/screenshots"));
  QVERIFY(dir.mkpath(QStringLiteral(".")));
  // The refused login ends the run within a second: no progress picture then.
  const bool call = variant != "fault";
  QStringList names{"start", "result", "report-dialog", "save-dialog", "result-send-failed"};
  if (call) names << "progress" << "call-chart";
  if (!variant.isEmpty()) names << "result-balloon" << "recommendations";
  for (const char* name : {"progress", "result-balloon", "recommendations", "call-chart"}) {
    QFile::remove(dir.filePath(QString::fromLatin1(name) + '-' + suffix + ".png"));
  }
  for (const QString& name : names) QFile::remove(dir.filePath(name + '-' + suffix + ".png"));

  const XvfbServer x_server;
  QVERIFY2(x_server.Ready(), "Xvfb did not start");
  QProcess program;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("QT_QPA_PLATFORM");  // the real X server of Xvfb
  env.remove("XAUTHORITY");
  env.insert("DISPLAY", x_server.Display());
  env.insert("REVIZERAR_SCREENSHOTS", dir.absolutePath());
  if (pulse.Ready()) env.insert("PULSE_SERVER", pulse.Server());
  env.insert("REVIZERAR_SCREENSHOTS_LOGIN", "demo@127.0.0.12");
  if (!variant.isEmpty()) env.insert("REVIZERAR_SCREENSHOTS_VARIANT", variant);
  program.setProcessEnvironment(env);
  program.setProcessChannelMode(QProcess::ForwardedChannels);
  // The save dialog opens in the working folder: an empty one of the test's
  // own, not the build tree.
  QTemporaryDir documents;
  QVERIFY(documents.isValid());
  program.setWorkingDirectory(documents.path());
  program.start(QStringLiteral(REVIZERAR_GUI), arguments);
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
    const QString path = dir.filePath(name + '-' + suffix + ".png");
    const QImage image(path);
    QVERIFY2(!image.isNull(), qPrintable(path));
    // The main window's pictures are its 600 x 460; dialogs and the
    // recommendations window have their own size, the balloon's picture may
    // reach beyond the window.
    if (name == "start" || name == "progress" || (name.startsWith("result") && name != "result-balloon")) {
      QCOMPARE(image.size(), QSize(600, 460));
    }
    // Not a blank picture: a white background and dark text are both there.
    bool white = false;
    bool dark = false;
    for (int y = 2; y < image.height() && !(dark && white); y += 2) {
      for (int x = 0; x < image.width() && !(dark && white); x += 2) {
        const int lightness = image.pixelColor(x, y).lightness();
        dark = dark || lightness < 60;
        white = white || lightness == 255;
      }
    }
    QVERIFY2(dark && white, qPrintable(path));
  }
}

QTEST_GUILESS_MAIN(ScreenshotsTest)
#include "screenshots_test.moc"
