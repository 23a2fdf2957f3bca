#include "app/console_listener.h"

namespace {

// Terminal lines end in a plain line feed; the texts' own CR LF pairs are folded.
QByteArray TerminalText(const QString& text) {
  QString folded = text;
  folded.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  folded.remove(QLatin1Char('\r'));
  while (folded.endsWith(QLatin1Char('\n'))) folded.chop(1);
  return folded.toUtf8();
}

}  // namespace

void ConsoleListener::OnLine(const QString& text, int level) {
  std::lock_guard lock(mutex_);
  log_ += text;
  log_ += QStringLiteral("\r\n");
  if (level != 0 || verbose_) {
    std::fprintf(out_, "%s\n", TerminalText(text).constData());
    std::fflush(out_);
  }
}

void ConsoleListener::OnProgress(int percent) {
  std::fprintf(out_, "[%3d%%]\n", percent);
  std::fflush(out_);
}

void ConsoleListener::OnFinished() {}

QString ConsoleListener::Log() const {
  std::lock_guard lock(mutex_);
  return log_;
}
