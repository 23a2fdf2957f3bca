#pragma once

// CMapiService -> the mail hand-over: the report given to the user's mail
// client.

#include "report/report_header.h"

#include <QString>
#include <QStringList>

#include <cstdint>

// Hands one message to the user's mail client: the client's compose window
// opens filled with recipient, subject, body and attachments, and the user
// sends it. On this system the hand-over is the desktop's `xdg-email`, run
// directly with an argument list (never through a shell), found on PATH.
//
// Errors are thrown as Revizerar::Model::ESFException with one of the codes
// below or the program's exit status (1 bad arguments, 2 an attachment is
// missing, 3 no mail client known, 4 the client failed, 5 no permission).
// One object serves one message, on one thread (the send action's send
// thread, never the window thread): Send blocks until the program
// has handed the message over, at most the wait time; a program still running
// then (it may run the mail client itself, until its compose window closes)
// counts as handed over and is left running.
class CMapiService {
 public:
  // The mail program cannot be found or started.
  static constexpr int32_t kErrorNoMailProgram = -102;
  // No recipient address.
  static constexpr int32_t kErrorNoRecipient = -103;
  // The mail program ended by a signal.
  static constexpr int32_t kErrorCrashed = static_cast<int32_t>(0x80004005);  // E_FAIL

  static constexpr int kDefaultWaitMs = 30000;

  CMapiService();
  virtual ~CMapiService();
  CMapiService(const CMapiService&) = delete;
  CMapiService& operator=(const CMapiService&) = delete;

  // The address is used with surrounding blanks removed.
  void SetRecipientAddress(const QString& address);
  // The display name of the recipient. The desktop hand-over carries the
  // address alone, so the name is kept but not handed over.
  void SetRecipientName(const QString& name);
  void SetSubject(const QString& subject);
  void SetBody(const QString& body);
  // Adds `path` unless the list already holds the same text.
  void AddAttachment(const QString& path);
  const QStringList& Attachments() const { return attachments_; }
  // How long Send waits for the mail program, milliseconds.
  void SetWaitMs(int wait_ms) { wait_ms_ = wait_ms; }

  // Finds the mail program. Throws kErrorNoMailProgram when there is none.
  void Load();

  // The arguments Send hands to the mail program: "--utf8", "--to" and the
  // address, "--subject" and "--body" when not empty (the body with LF line
  // breaks), and "--attach" with each usable attachment once. An absolute
  // attachment is usable when a file exists there; a relative one is looked up
  // in the current folder and then in the program's folder. Throws
  // kErrorNoRecipient when the address is empty.
  QStringList Arguments() const;

  // Runs the mail program (Load first). Returns when it ended with status 0
  // or is still running at the end of the wait time; throws its exit status,
  // kErrorCrashed or kErrorNoMailProgram otherwise.
  void Send();

 private:
  QString program_;
  QString recipient_address_;
  QString recipient_name_;
  QString subject_;
  QString body_;
  QStringList attachments_;
  int wait_ms_ = kDefaultWaitMs;
};

// Mails the report to `recipient` through the user's mail client: subject from
// `info`, the report header (BuildReportHeader) as body, the attachments.
// True when the message was handed over (the program ended well or is still
// running at the end of the wait); false on any failure (no recipient, no
// mail program, the program failed), with no message shown.
// Attachments stay in place: the mail client reads them after the hand-over,
// when the user sends the message. The send action's send thread; blocks at
// most `wait_ms`.
bool MailReport(const ReportInfo& info, const QStringList& attachments, const QString& recipient,
                int wait_ms = CMapiService::kDefaultWaitMs);
