#pragma once

// Helpers of the SIP tests: a module that records what the call reports, and
// the echo-test server as a child process on a free loopback port.

#include "engine/module.h"
#include "platform/server_sockets.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <unistd.h>
#include <vector>

namespace sip_test {

// The identities and password of the echo-test calls in the tests.
inline const QString kCaller = QStringLiteral("echotest@127.0.0.1");
inline const QString kCallee = QStringLiteral("echotest_in@127.0.0.1");
inline const QString kPassword = QStringLiteral("Vex7Onid");

struct Line {
  QString text;
  int level;
};

// A module whose Run() does nothing: the owner through which a call or a
// transport under test reports its lines.
class RecordingModule : public Diagnostic::Module, public Diagnostic::ModuleListener {
 public:
  RecordingModule() : Diagnostic::Module(this) {}
  bool Run() override { return false; }
  void Stop() override {}
  bool Result() const override { return false; }
  QString Title() const override { return QStringLiteral("test"); }
  void OnLine(const QString& text, int level) override { lines.push_back({text, level}); }
  bool StopRequested() const override { return stop_requested; }

  int Count(const QString& needle) const {
    int count = 0;
    for (const Line& line : lines) count += line.text.contains(needle) ? 1 : 0;
    return count;
  }
  // The SIP-OUT blocks whose request line starts with `method`.
  QStringList Sent(const QString& method) const { return Blocks(QStringLiteral("SIP-OUT:\r\n") + method + u' '); }
  // The SIP-IN blocks whose first line starts with `start`.
  QStringList Received(const QString& start) const { return Blocks(QStringLiteral("SIP-IN:\r\n") + start); }

  std::vector<Line> lines;
  bool stop_requested = false;  // as a cancelled run's worker answers

 private:
  QStringList Blocks(const QString& prefix) const {
    QStringList blocks;
    for (const Line& line : lines) {
      if (line.text.startsWith(prefix)) blocks << line.text;
    }
    return blocks;
  }
};

inline QString EchoServerPath() { return QStringLiteral(REVIZERAR_BINARY_DIR "/tools/revizerar-echo-server"); }

// The echo-test server on 127.0.0.1 and a port of its own choosing, with a
// bounded life (--duration) in case a test never stops it.
class EchoServer {
 public:
  explicit EchoServer(const QStringList& extra_arguments, int duration_s = 60) {
    QStringList arguments = {QStringLiteral("--address"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                             QStringLiteral("0"), QStringLiteral("--duration"), QString::number(duration_s)};
    arguments += extra_arguments;
    process_.start(EchoServerPath(), arguments);
    if (!process_.waitForStarted(5000)) return;
    // The listening line comes once the sockets are bound.
    QByteArray out;
    for (int i = 0; i < 100 && !out.contains('\n'); ++i) {
      process_.waitForReadyRead(100);
      out += process_.readAllStandardOutput();
    }
    static const QRegularExpression pattern(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+) \\(UDP, TCP\\), RTP on "
                                                           "127\\.0\\.0\\.1:(\\d+)"));
    const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(out));
    if (match.hasMatch()) {
      port_ = static_cast<uint16_t>(match.captured(1).toUInt());
      rtp_port_ = static_cast<uint16_t>(match.captured(2).toUInt());
    }
  }
  ~EchoServer() { Stop(); }

  bool Ready() const { return port_ != 0; }
  uint16_t Port() const { return port_; }
  uint16_t RtpPort() const { return rtp_port_; }

  // Stops the server with SIGTERM (bounded wait, then kill) and returns its log.
  // The last requests of a call (the final INVITE, the BYE) may still wait in
  // the server's socket when the call returns, more so in the sanitizer
  // builds: the server is stopped only once its log has been quiet for 300 ms
  // (3 s at the most), so that it has handled all it was sent.
  QString Stop() {
    if (process_.state() != QProcess::NotRunning) {
      QElapsedTimer total;
      total.start();
      QElapsedTimer quiet;
      quiet.start();
      process_.setReadChannel(QProcess::StandardError);
      while (quiet.elapsed() < 300 && total.elapsed() < 3000) {
        process_.waitForReadyRead(50);
        const QByteArray more = process_.readAllStandardError();
        if (!more.isEmpty()) {
          log_ += QString::fromUtf8(more);
          quiet.restart();
        }
      }
      ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
      if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(2000);
      }
    }
    log_ += QString::fromUtf8(process_.readAllStandardError());
    return log_;
  }
  // The log so far, without stopping.
  QString Log() {
    log_ += QString::fromUtf8(process_.readAllStandardError());
    return log_;
  }
  // Waits at most `timeout_ms` for `needle` to show in the log.
  bool WaitForLog(const QString& needle, int timeout_ms = 3000) {
    for (int waited = 0; waited < timeout_ms; waited += 50) {
      if (Log().contains(needle)) return true;
      process_.waitForReadyRead(50);
    }
    return Log().contains(needle);
  }
  QProcess& Process() { return process_; }

 private:
  QProcess process_;
  uint16_t port_ = 0;
  uint16_t rtp_port_ = 0;
  QString log_;
};

// A port free for both UDP and TCP on loopback (bound and closed again).
inline uint16_t FreePort() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    DatagramPort udp;
    if (udp.Bind(Ipv4Endpoint{0x7f000001, 0}) != 0) continue;
    StreamListener tcp;
    if (tcp.Listen(Ipv4Endpoint{0x7f000001, udp.LocalPort()}, 1) == 0) return udp.LocalPort();
  }
  return 0;
}

// True once a socket is bound to `port` on 127.0.0.1: UDP in /proc/net/udp,
// or a listening TCP socket in /proc/net/tcp.
inline bool Bound(uint16_t port, bool udp) {
  QFile table(udp ? QStringLiteral("/proc/net/udp") : QStringLiteral("/proc/net/tcp"));
  if (!table.open(QIODevice::ReadOnly)) return false;
  const QByteArray local = "0100007F:" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
  for (const QByteArray& line : table.readAll().split('\n')) {
    const QList<QByteArray> fields = line.simplified().split(' ');
    if (fields.size() > 3 && fields[1] == local && (udp || fields[3] == "0A")) return true;
  }
  return false;
}

// SIPp as the echo-test account on 127.0.0.1:`port` for one call, playing
// the scenario file `scenario` (under tests/sip) with its media on
// `media_port`, bounded to 20 s; `extra` arguments are added (-rtp_echo).
class SippUas {
 public:
  SippUas(const QString& scenario, uint16_t port, uint16_t media_port, bool udp, const QStringList& extra = {})
      : port_(port), udp_(udp) {
    if (!work_.isValid()) return;
    process_.setWorkingDirectory(work_.path());
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(QStringLiteral("sipp"),
                   QStringList{QStringLiteral("-sf"), QStringLiteral(REVIZERAR_SOURCE_DIR "/tests/sip/") + scenario,
                               QStringLiteral("-i"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                               QString::number(port), QStringLiteral("-mi"), QStringLiteral("127.0.0.1"),
                               QStringLiteral("-mp"), QString::number(media_port), QStringLiteral("-t"),
                               udp ? QStringLiteral("u1") : QStringLiteral("t1"), QStringLiteral("-m"),
                               QStringLiteral("1"), QStringLiteral("-timeout"), QStringLiteral("20s"),
                               QStringLiteral("-timeout_error"), QStringLiteral("-nostdin"),
                               QStringLiteral("-trace_err"), QStringLiteral("-error_file"), ErrorFile()} +
                       extra);
    if (!process_.waitForStarted(5000)) return;
    for (int i = 0; i < 100 && !Bound(port, udp); ++i) QTest::qWait(50);
  }
  ~SippUas() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(2000);
    }
  }

  bool Ready() const { return Bound(port_, udp_); }
  // Waits at most 10 s for SIPp to end its call; true when it ended well.
  // `diagnostics` gets the end of its output and of its error file.
  bool Finish(QByteArray* diagnostics) {
    const bool finished = process_.waitForFinished(10000);
    if (!finished) {
      process_.kill();
      process_.waitForFinished(2000);
    }
    *diagnostics = process_.readAll().right(2000);
    QFile errors(ErrorFile());
    if (errors.open(QIODevice::ReadOnly)) *diagnostics += "\n" + errors.readAll().right(2000);
    return finished && process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
  }

 private:
  QString ErrorFile() const { return work_.filePath(QStringLiteral("errors.log")); }

  QTemporaryDir work_;
  QProcess process_;
  uint16_t port_;
  bool udp_;
};

inline int CountLines(const QString& log, const QString& needle) {
  int count = 0;
  for (const QString& line : log.split(u'\n')) count += line.contains(needle) ? 1 : 0;
  return count;
}

}  // namespace sip_test
