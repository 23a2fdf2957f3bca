#pragma once

// A PulseAudio daemon of a test's own, for the media tests and the lab tests
// whose calls carry sound.

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

namespace media_test {

// A PulseAudio daemon of the test's own: a private socket and runtime
// folder, a null sink and a null source (or none with `with_devices` false),
// no D-Bus, bounded by the destructor. Usable as root (the CI runs as root).
class PulseDaemon {
 public:
  explicit PulseDaemon(bool with_devices = true) {
    if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty() || !dir_.isValid()) return;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), dir_.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.path());
    env.remove(QStringLiteral("PULSE_SERVER"));
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    QStringList arguments = {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                             QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
                             QStringLiteral("--disable-shm=yes"), QStringLiteral("-L"),
                             QStringLiteral("module-native-protocol-unix socket=%1 auth-anonymous=1").arg(Socket())};
    if (with_devices) {
      arguments << QStringLiteral("-L") << QStringLiteral("module-null-sink sink_name=test_sink")
                << QStringLiteral("-L") << QStringLiteral("module-null-source source_name=test_source");
    }
    process_.start(QStringLiteral("pulseaudio"), arguments);
    if (!process_.waitForStarted(5000)) return;
    for (int i = 0; i < 100 && !QFile::exists(Socket()); ++i) QThread::msleep(50);
    ready_ = QFile::exists(Socket());
  }
  ~PulseDaemon() {
    if (process_.state() != QProcess::NotRunning) {
      process_.terminate();
      if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(2000);
      }
    }
  }
  bool Ready() const { return ready_; }
  QString Socket() const { return dir_.filePath(QStringLiteral("native")); }
  QString Server() const { return QStringLiteral("unix:") + Socket(); }

 private:
  QTemporaryDir dir_{QStringLiteral("/tmp/rvz-media-pulse-XXXXXX")};
  QProcess process_;
  bool ready_ = false;
};

}  // namespace media_test
