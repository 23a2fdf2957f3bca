#pragma once

// What the SIP lab tests share: the programs they run, the names of the lab's
// three nodes (the console's client, the kernel router between, the service
// with its servers), the console's run in the client namespace and the end of
// a server started in the lab. The programs' paths come from the build
// (REVIZERAR_CLI, REVIZERAR_ECHO_SERVER).

#include "tests/support/netns_lab.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace sip_lab {

inline const QString kCli = QStringLiteral(REVIZERAR_CLI);
inline const QString kEchoServer = QStringLiteral(REVIZERAR_ECHO_SERVER);
inline const QString kClient = QStringLiteral("client");
inline const QString kRouter = QStringLiteral("r");
inline const QString kService = QStringLiteral("service");

// Runs `launcher` (empty, or a command such as "env NAME=VALUE" that starts
// the console) with the console, "--json `json`" and `arguments` in the
// client namespace, waiting at most `timeout_ms`. Returns the console's JSON
// document; empty, with a warning of what the console printed, when it wrote
// none.
inline QJsonObject RunConsole(const NetnsLab& lab, const QString& json, const QStringList& launcher,
                              const QStringList& arguments, int timeout_ms) {
  QFile::remove(json);
  const NetnsLab::Output output =
      lab.Exec(kClient, launcher + QStringList{kCli, QStringLiteral("--json"), json} + arguments, false, timeout_ms);
  QFile file(json);
  if (!file.open(QIODevice::ReadOnly)) {
    qWarning("console wrote no JSON: %s %s", output.out.constData(), output.err.constData());
    return {};
  }
  return QJsonDocument::fromJson(file.readAll()).object();
}

// Ends a server started in the lab when it still runs: asked to end, killed
// after 5 s.
inline void Stop(QProcess& process) {
  if (process.state() == QProcess::NotRunning) return;
  process.terminate();
  if (!process.waitForFinished(5000)) process.kill();
  process.waitForFinished(2000);
}

}  // namespace sip_lab
