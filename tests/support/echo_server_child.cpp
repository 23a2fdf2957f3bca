/*
 * Runs the echo-test server as a child process, takes its SIP port from the first line it prints
 * on standard output, watches its standard error for log text, and ends it with SIGTERM and then
 * SIGKILL. Start() must come first: Port() stays 0 until a listening line is parsed, and
 * WaitForLog() reads the pipe Start() opened.
 */
#include "tests/support/echo_server_child.h"

#include <QRegularExpression>

bool EchoServerChild::Start(const QStringList& arguments, const QStringList& launcher) {
  port_ = 0;
  if (launcher.isEmpty()) {
    process_.start(server_, arguments);
  } else {
    process_.start(launcher.front(), launcher.mid(1) + QStringList{server_} + arguments);
  }
  if (!process_.waitForStarted(5000)) return false;
  QByteArray out;
  // At most 100 waits of 100 ms (10 s); it stops early once a newline arrives or the process
  // exits, and the read after the loop takes what the last wait brought.
  for (int i = 0; i < 100 && !out.contains('\n') && process_.state() == QProcess::Running; ++i) {
    process_.waitForReadyRead(100);
    out += process_.readAllStandardOutput();
  }
  out += process_.readAllStandardOutput();
  static const QRegularExpression listening(QStringLiteral("listening on [^ ]*:(\\d+) "));
  const QRegularExpressionMatch match = listening.match(QString::fromUtf8(out));
  if (!match.hasMatch()) return false;
  port_ = static_cast<uint16_t>(match.captured(1).toUInt());
  return true;
}

bool EchoServerChild::WaitForLog(const QByteArray& text, int timeout_ms) {
  // Standard error is drained as it is read, so text that an earlier call already consumed is not
  // found again.
  QByteArray seen;
  for (int waited = 0; waited < timeout_ms; waited += 100) {
    process_.waitForReadyRead(100);
    seen += process_.readAllStandardError();
    if (seen.contains(text)) return true;
  }
  return false;
}

void EchoServerChild::Stop() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.terminate();
  if (!process_.waitForFinished(5000)) {
    process_.kill();
    process_.waitForFinished(2000);
  }
}
