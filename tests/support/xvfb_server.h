#pragma once

// An X server of the test's own (Xvfb) for a program that needs a real
// display: it takes the first free display number itself and says which, so
// tests side by side never meet, and it ends with the object. No
// authorisation file and no TCP: only this machine's programs reach it, by
// its socket.

#include <QProcess>
#include <QString>

class XvfbServer {
 public:
  // `screen`: width x height x depth of its one screen.
  explicit XvfbServer(const QString& screen = QStringLiteral("1024x768x24"));
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // False when Xvfb is missing or did not come up within 10 s.
  bool Ready() const { return !display_.isEmpty(); }
  // ":N", the value of DISPLAY for its clients.
  QString Display() const { return display_; }

 private:
  QProcess process_;
  QString display_;
};
