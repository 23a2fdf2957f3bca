/*
 * Starts Xvfb with -displayfd so it chooses a free display and writes its number, waits up to 10 s
 * for that line, and keeps ":N" only when the line is complete and parses as a number. The
 * destructor terminates the process and kills it after 5 s.
 */
#include "tests/support/xvfb_server.h"

#include <QElapsedTimer>
#include <QStandardPaths>

XvfbServer::XvfbServer(const QString& screen) {
  const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
  if (program.isEmpty()) return;
  // -displayfd: it picks a free display and writes its number to standard
  // output once it takes connections.
  process_.setProcessChannelMode(QProcess::SeparateChannels);
  process_.setStandardErrorFile(QProcess::nullDevice());
  process_.start(program, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                           QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"), screen});
  if (!process_.waitForStarted(5000)) return;
  QByteArray out;
  QElapsedTimer timer;
  timer.start();
  // Stops at a full line, at 10 s, or when Xvfb exits; each wait lasts at most 100 ms, so an early
  // exit is noticed soon.
  while (!out.contains('\n') && timer.elapsed() < 10000 && process_.state() == QProcess::Running) {
    process_.waitForReadyRead(100);
    out += process_.readAllStandardOutput();
  }
  bool number = false;
  const int display = QString::fromLatin1(out).trimmed().toInt(&number);
  // Without the newline the number is not trusted: "1" may still become "12\n".
  if (out.contains('\n') && number) display_ = QStringLiteral(":%1").arg(display);
}

XvfbServer::~XvfbServer() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.terminate();
  if (!process_.waitForFinished(5000)) {
    process_.kill();
    process_.waitForFinished(2000);
  }
}
