#pragma once

// The echo-test server as a child process on loopback, for the window tests.
#include <QProcess>
#include <QStringList>

class EchoServerProcess {
 public:
  // Starts it on 127.0.0.12:5060 with `extra` options and a time limit of its
  // own; false when it did not come up (the port is taken).
  bool Start(const QStringList& extra = {}) {
    process_.start(QStringLiteral(REVIZERAR_ECHO_SERVER),
                   QStringList{"--address", "127.0.0.12", "--port", "5060", "--duration", "150"} + extra);
    if (!process_.waitForStarted(5000)) return false;
    if (!process_.waitForReadyRead(5000) || !process_.readAllStandardOutput().contains("listening on")) return false;
    return true;
  }
  // Waits until the server's transaction log holds `text`.
  bool WaitForLog(const QByteArray& text, int timeout_ms) {
    QByteArray seen;
    for (int waited = 0; waited < timeout_ms; waited += 100) {
      process_.waitForReadyRead(100);
      seen += process_.readAllStandardError();
      if (seen.contains(text)) return true;
    }
    return false;
  }
  ~EchoServerProcess() {
    if (process_.state() != QProcess::NotRunning) {
      process_.terminate();
      if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished();
      }
    }
  }

 private:
  QProcess process_;
};
