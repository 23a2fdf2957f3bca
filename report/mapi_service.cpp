#include "report/mapi_service.h"

#include "engine/resources.h"
#include "engine/sf_exception.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <exception>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

using Revizerar::Model::ESFException;

constexpr char16_t kMailProgram[] = u"xdg-email";
// How often a running hand-over is looked at, milliseconds.
constexpr unsigned long kPollMs = 20;

// Starts `program` with `arguments`, input and output on /dev/null, errors on
// ours. The process id, or -1 when it could not be started.
pid_t Spawn(const QString& program, const QStringList& arguments) {
  std::vector<QByteArray> texts{QFile::encodeName(program)};
  // The hand-over is told (--utf8) that its arguments are UTF-8.
  for (const QString& argument : arguments) texts.push_back(argument.toUtf8());
  std::vector<char*> argv;
  for (QByteArray& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

// Collects the exit of a hand-over left running, so it never stays a zombie.
// The program may run as long as the user keeps the compose window open.
void ReapLater(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// The full path of an attachment the mail client can read, or empty when
// there is no file for it.
QString UsableAttachment(const QString& path) {
  if (path.isEmpty()) return {};
  const QFileInfo given(path);
  if (given.isAbsolute()) return given.isFile() ? given.absoluteFilePath() : QString();
  for (const QString& folder : {QDir::currentPath(), QCoreApplication::applicationDirPath()}) {
    if (folder.isEmpty()) continue;
    const QFileInfo candidate(QDir(folder), path);
    if (candidate.isFile()) return QDir::cleanPath(candidate.absoluteFilePath());
  }
  return {};
}

}  // namespace

CMapiService::CMapiService() = default;
CMapiService::~CMapiService() = default;

void CMapiService::SetRecipientAddress(const QString& address) { recipient_address_ = address.trimmed(); }
void CMapiService::SetRecipientName(const QString& name) { recipient_name_ = name; }
void CMapiService::SetSubject(const QString& subject) { subject_ = subject; }
void CMapiService::SetBody(const QString& body) { body_ = body; }

void CMapiService::AddAttachment(const QString& path) {
  if (!attachments_.contains(path)) attachments_.append(path);
}

void CMapiService::Load() {
  program_ = QStandardPaths::findExecutable(QString::fromUtf16(kMailProgram));
  if (program_.isEmpty()) throw ESFException(kErrorNoMailProgram);
}

QStringList CMapiService::Arguments() const {
  if (recipient_address_.isEmpty()) throw ESFException(kErrorNoRecipient);
  // The address goes after "--to", never as a free argument, so an address
  // that begins with "-" cannot be taken for an option.
  QStringList arguments{QStringLiteral("--utf8"), QStringLiteral("--to"), recipient_address_};
  if (!subject_.isEmpty()) arguments << QStringLiteral("--subject") << subject_;
  if (!body_.isEmpty()) {
    // The hand-over turns each line break into CR LF itself; a CR of ours
    // would come out doubled.
    QString body = body_;
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    arguments << QStringLiteral("--body") << body;
  }
  QStringList usable;
  for (const QString& path : attachments_) {
    const QString full = UsableAttachment(path);
    if (full.isEmpty() || usable.contains(full)) continue;
    usable.append(full);
    arguments << QStringLiteral("--attach") << full;
  }
  return arguments;
}

void CMapiService::Send() {
  if (program_.isEmpty()) Load();
  const QStringList arguments = Arguments();

  const pid_t pid = Spawn(program_, arguments);
  if (pid < 0) throw ESFException(kErrorNoMailProgram);
  QElapsedTimer waited;
  waited.start();
  for (;;) {
    int status = 0;
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid) {
      if (!WIFEXITED(status)) throw ESFException(kErrorCrashed);
      if (WEXITSTATUS(status) != 0) throw ESFException(WEXITSTATUS(status));
      return;
    }
    if (ended < 0 && errno != EINTR) throw ESFException(kErrorCrashed);
    if (waited.elapsed() >= wait_ms_) break;
    QThread::msleep(kPollMs);
  }
  // When no mail client is running, the hand-over runs one itself and stays
  // until the user closes its compose window. The message is with the user
  // then: it counts as handed over, and the program is left running.
  ReapLater(pid);
}

bool MailReport(const ReportInfo& info, const QStringList& attachments, const QString& recipient, int wait_ms) {
  try {
    const QString body = BuildReportHeader(info);
    CMapiService service;
    if (recipient.trimmed().isEmpty()) throw ESFException(CMapiService::kErrorNoRecipient);
    service.SetRecipientAddress(recipient);
    service.SetSubject(info.subject);
    service.SetBody(body);
    service.SetWaitMs(wait_ms);
    service.Load();
    service.SetRecipientName(ResourceString(10004));
    for (const QString& path : attachments) service.AddAttachment(path);
    service.Send();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}
