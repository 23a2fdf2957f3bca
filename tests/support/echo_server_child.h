#pragma once

// Our echo-test server as a child process of a test or a benchmark: started
// with the options the caller gives (address, port, time limit, faults to
// play), directly or through a launcher such as "ip netns exec NAME", and
// stopped with SIGTERM when done.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdint>

class EchoServerChild {
 public:
  // `server`: the echo-test server's program file.
  explicit EchoServerChild(QString server) : server_(std::move(server)) {}
  ~EchoServerChild() { Stop(); }
  EchoServerChild(const EchoServerChild&) = delete;
  EchoServerChild& operator=(const EchoServerChild&) = delete;

  // The options that put the server on `address`:`port` (0: a port of its
  // own choosing) with a bounded life of `duration_s` in case it is never
  // stopped.
  static QStringList Listening(const QString& address, uint16_t port, int duration_s) {
    return {QStringLiteral("--address"), address, QStringLiteral("--port"), QString::number(port),
            QStringLiteral("--duration"), QString::number(duration_s)};
  }

  // Its transaction log (standard error) goes nowhere: for long runs, whose
  // log this process would otherwise hold. Call before Start().
  void DiscardLog() { process_.setStandardErrorFile(QProcess::nullDevice()); }

  // Starts the server with `arguments`, or "launcher... server arguments..."
  // when `launcher` is given, and blocks until it prints its listening line,
  // 10 s at the most. True when it listens (false when, for example, its port
  // is taken); Port() then names its SIP port.
  bool Start(const QStringList& arguments, const QStringList& launcher = {});

  // Blocks until the server's transaction log holds `text`, `timeout_ms` at
  // the most. False on time-out, or when the log is discarded.
  bool WaitForLog(const QByteArray& text, int timeout_ms);

  uint16_t Port() const { return port_; }  // 0: it did not start
  long Pid() const { return static_cast<long>(process_.processId()); }
  bool Running() const { return process_.state() == QProcess::Running; }

  // SIGTERM, 5 s for it to end, then SIGKILL. Safe when it is not running.
  void Stop();

 private:
  QString server_;
  QProcess process_;
  uint16_t port_ = 0;
};
