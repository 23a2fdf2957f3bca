#pragma once

// A PulseAudio daemon of a test's own, for the media tests, the lab tests
// whose calls carry sound and the desktop program's tests and benchmark.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace media_test {

// A PulseAudio daemon of the test's own: a private socket and runtime
// folder, a null sink and a null source (or none with `with_devices` false),
// no D-Bus, bounded by the destructor. Usable as root (the CI runs as root).
// The constructor blocks until the daemon's socket exists, 5 s at the most.
class PulseDaemon {
 public:
  explicit PulseDaemon(bool with_devices = true);
  ~PulseDaemon();
  PulseDaemon(const PulseDaemon&) = delete;
  PulseDaemon& operator=(const PulseDaemon&) = delete;

  bool Ready() const { return ready_; }
  QString Socket() const { return dir_.filePath(QStringLiteral("native")); }
  QString Server() const { return QStringLiteral("unix:") + Socket(); }

 private:
  QTemporaryDir dir_{QStringLiteral("/tmp/rvz-media-pulse-XXXXXX")};
  QProcess process_;
  bool ready_ = false;
};

}  // namespace media_test
