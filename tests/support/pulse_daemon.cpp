#include "tests/support/pulse_daemon.h"

#include <QFile>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>

namespace media_test {

PulseDaemon::PulseDaemon(bool with_devices) {
  if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty() || !dir_.isValid()) return;
  // The daemon's command line is kept in one script, which the demo runs too.
  process_.setProcessChannelMode(QProcess::MergedChannels);
  process_.start(QStringLiteral(REVIZERAR_SOURCE_DIR "/tests/support/private_pulse.sh"),
                 {dir_.path(), with_devices ? QStringLiteral("test") : QString()});
  if (!process_.waitForStarted(5000)) return;
  for (int i = 0; i < 100 && !QFile::exists(Socket()); ++i) QThread::msleep(50);
  ready_ = QFile::exists(Socket());
  if (ready_ && with_devices) {
    // Its null sink is not at a stream's latency for its first second or two.
    QProcess settled;
    settled.start(QStringLiteral(REVIZERAR_SOURCE_DIR "/tests/support/pulse_settled.sh"), {Socket()});
    ready_ = settled.waitForFinished(15000) && settled.exitStatus() == QProcess::NormalExit && settled.exitCode() == 0;
  }
}

PulseDaemon::~PulseDaemon() {
  if (process_.state() != QProcess::NotRunning) {
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
      process_.kill();
      process_.waitForFinished(2000);
    }
  }
}

}  // namespace media_test
