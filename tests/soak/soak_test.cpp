// Ten runs of the whole check sequence in one process, the way the desktop
// program repeats a run: every run must finish with the same checks passing,
// and the process must hold no more descriptors or threads after the tenth
// run than after the first (nor the echo-test server more descriptors).
#include "tests/support/soak_run.h"

#include "platform/icmp.h"

#include <QtTest>

class SoakTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void TenRunsHoldNothingMore();
};

void SoakTest::TenRunsHoldNothingMore() {
  uint32_t error = 0;
  if (!IcmpEchoSocket::Open(&error)) QSKIP("ICMP sockets are not allowed here: the sequence would stop after the pings");
  if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty()) QSKIP("no pulseaudio for the sound devices");

  SoakOptions options;
  options.runs = 10;
  options.echo_server = QStringLiteral(REVIZERAR_ECHO_SERVER);
  options.out = nullptr;
  options.media_plugins = QStringLiteral(REVIZERAR_BINARY_DIR "/app/plugins");
  options.sound_server = true;
  const SoakResult result = RunSoak(options);
  QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
  QCOMPARE(result.runs_finished, 10);

  // The service answers and the sound server has devices, so every run takes
  // the same path, the whole sequence: pings, route, sound devices, SIP TCP
  // and the UDP media call. The pings, the route, the devices and the SIP TCP
  // connection pass every time; the media call's outcome depends on audio
  // flowing within its second on a loaded machine, so it only has to run.
  QCOMPARE(result.sequences.size(), size_t(1));
  QCOMPARE(result.sequences.begin()->first, QStringLiteral(" service route audio sip-tcp sip-call"));
  for (const char* check : {"service", "route", "audio", "sip-tcp"}) {
    QCOMPARE(result.ran.at(QString::fromLatin1(check)), 10);
    QCOMPARE(result.passed.at(QString::fromLatin1(check)), 10);
  }
  QCOMPARE(result.ran.at(QStringLiteral("sip-call")), 10);

  QVERIFY(result.first.fds > 0 && result.first.threads > 0);
  QCOMPARE(result.last.fds, result.first.fds);
  // A thread that the last run's sound or lookup let go may still be on its
  // way out when the figures are taken (the sanitizer builds are slow): a
  // held thread stays, one that is ending is gone within a few seconds.
  int threads = result.last.threads;
  for (int i = 0; i < 50 && threads > result.first.threads; ++i) {
    QThread::msleep(100);
    threads = FiguresOf().threads;
  }
  // The first figures may likewise hold a thread of the first run that is
  // still ending; what must not happen is a thread more at the end.
  QVERIFY2(threads <= result.first.threads,
           qPrintable(QStringLiteral("threads %1 after the last run, %2 after the first").arg(threads).arg(result.first.threads)));
  QVERIFY(result.server_first.fds > 0);
  QCOMPARE(result.server_last.fds, result.server_first.fds);
}

QTEST_GUILESS_MAIN(SoakTest)
#include "soak_test.moc"
