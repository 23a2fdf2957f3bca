#pragma once

// Kamailio as a provider's SIP edge in front of the echo-test account, for
// the SIP tests (configuration: tests/sip/kamailio_edge.cfg).

#include "sip_test_support.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <csignal>
#include <unistd.h>

namespace sip_test {

// Kamailio on 127.0.0.1, UDP and TCP on one free port: with
// tests/sip/kamailio_edge.cfg in front of `target` ("sip:host:port"), or
// with another configuration `config` (`target` then empty). Its log (stderr) is
// read as it comes; the destructor stops it (SIGTERM, then kill), which ends
// its worker processes too.
class KamailioEdge {
 public:
  KamailioEdge(const QString& target, const QStringList& defines,
               const QString& config = QStringLiteral(REVIZERAR_SOURCE_DIR "/tests/sip/kamailio_edge.cfg"))
      : port_(sip_test::FreePort()) {
    if (port_ == 0 || !dir_.isValid()) return;
    QStringList arguments = {
        QStringLiteral("-f"), config,
        QStringLiteral("-DD"), QStringLiteral("-E"),
        QStringLiteral("-l"), QStringLiteral("udp:127.0.0.1:%1").arg(port_),
        QStringLiteral("-l"), QStringLiteral("tcp:127.0.0.1:%1").arg(port_),
        QStringLiteral("-P"), dir_.filePath(QStringLiteral("kamailio.pid")),
        QStringLiteral("-Y"), dir_.path(), QStringLiteral("-w"), dir_.path(),
        QStringLiteral("-m"), QStringLiteral("32"), QStringLiteral("-M"), QStringLiteral("4")};
    if (!target.isEmpty()) {
      arguments << QStringLiteral("-A") << QStringLiteral("EDGE_TARGET=\"%1\"").arg(target) << QStringLiteral("-A")
                << QStringLiteral("EDGE_PASSWORD=\"%1\"").arg(kPassword);
    }
    for (const QString& define : defines) arguments << QStringLiteral("-A") << define;
    process_.setProcessChannelMode(QProcess::MergedChannels);
    // A process group of its own, so that Stop() reaches every worker it
    // forks, also one that outlives the main process.
    process_.setChildProcessModifier([] { ::setpgid(0, 0); });
    process_.start(QStringLiteral("kamailio"), arguments);
    if (!process_.waitForStarted(5000)) return;
    for (int i = 0; i < 100 && !(sip_test::Bound(port_, true) && sip_test::Bound(port_, false)); ++i) {
      if (process_.waitForFinished(50)) break;
    }
    ready_ = sip_test::Bound(port_, true) && sip_test::Bound(port_, false);
  }
  ~KamailioEdge() { Stop(); }

  bool Ready() const { return ready_; }
  uint16_t Port() const { return port_; }
  QString Log() {
    log_ += QString::fromUtf8(process_.readAll());
    return log_;
  }
  // Stops the edge once its log has been quiet for 300 ms (3 s at the most),
  // so that it has handled all it was sent; returns the log.
  QString Stop() {
    if (process_.state() != QProcess::NotRunning) {
      QElapsedTimer total;
      total.start();
      qsizetype seen = Log().size();
      QElapsedTimer quiet;
      quiet.start();
      while (quiet.elapsed() < 300 && total.elapsed() < 3000) {
        process_.waitForReadyRead(50);
        if (Log().size() != seen) {
          seen = log_.size();
          quiet.restart();
        }
      }
      const pid_t group = static_cast<pid_t>(process_.processId());
      ::kill(-group, SIGTERM);
      if (!process_.waitForFinished(5000)) process_.kill();
      process_.waitForFinished(2000);
      // Workers still there after the main process ended are not waited for.
      ::kill(-group, SIGKILL);
    }
    return Log();
  }

 private:
  uint16_t port_;
  QTemporaryDir dir_;
  QProcess process_;
  QString log_;
  bool ready_ = false;
};

}  // namespace sip_test
