#include "report/mail_handover.h"

#include "engine/resources.h"
#include "engine/sf_exception.h"
#include "platform/child_process.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <exception>

namespace {

using Revizerar::Model::ESFException;

constexpr char16_t kMailProgram[] = u"xdg-email";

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

  // The hand-over is told (--utf8) that its arguments are UTF-8.
  const ChildRunResult run = RunChildProcess(program_, arguments, wait_ms_);
  switch (run.end) {
    case ChildEnd::kNotStarted:
      throw ESFException(kErrorNoMailProgram);
    case ChildEnd::kSignalled:
    case ChildEnd::kWaitFailed:
      throw ESFException(kErrorCrashed);
    case ChildEnd::kExited:
      if (run.exit_status != 0) throw ESFException(run.exit_status);
      return;
    case ChildEnd::kStillRunning:
      // When no mail client is running, the hand-over runs one itself and
      // stays until the user closes its compose window. The message is with
      // the user then: it counts as handed over, and the program is left
      // running.
      return;
  }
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
