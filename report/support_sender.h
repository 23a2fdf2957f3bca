#pragma once

#include "report/mail_handover.h"
#include "report/report_header.h"

#include <QString>
#include <QStringList>

// The "send to support" action without its dialog: the caller (the result
// panel after the report dialog, or the console) passes the log text and the
// contact data.

// Which way the report went, or was last tried.
enum class SupportRoad {
  kNone,          // nothing was tried: the report log file could not be written
  kOverrideMail,  // mail to the support-mail override of the settings store
  kUpload,        // multipart upload to the brand's upload address
  kSupportMail,   // mail to the brand's support address after a failed upload
};

struct SupportSendOptions {
  // Replaces the brand's upload address (brand string 10002) when not empty.
  QString uploadUrl;
  // How long each mail hand-over may take, milliseconds.
  int mailWaitMs = CMapiService::kDefaultWaitMs;
};

struct SupportSendResult {
  SupportRoad road = SupportRoad::kNone;  // the last road tried
  bool delivered = false;                 // that road handed the report over
  bool overrideTried = false;             // the override mail was tried first (and failed when road is not it)
  bool uploadTried = false;               // the upload was tried (and failed when road is kSupportMail)
  QString logPath;                        // the report log file; empty when none could be had
  QString attachment;                     // the archive, or the log file when no archive was made; empty when none
  QStringList log;                        // the log of the send: what a road had to say beside its outcome
};

// Text of a road for logs and the console: "none", "override mail", "upload",
// "support mail".
QString SupportRoadName(SupportRoad road);

// The support-mail override of the settings store (organisation "Quendra",
// application "Revizerar", key "Account/xQdnCustomerSupportMail"), trimmed;
// empty when none is configured. Read only.
QString SupportMailOverride();

// Sends the report to support. Writes `logText` to the report log file
// (MakeReportLogPath), zips it (CreateReportArchive; the log file itself is
// attached when that fails), sets the subject to "tester-" + brand name, then:
//   1. mails it to the override address when one is configured; if handed
//      over, that is all;
//   2. otherwise (or when that mail failed) uploads it as a multipart form to
//      the upload address, with the contact data, the computer's texts and
//      the attachment as "talkwend_log";
//   3. when the upload fails, mails it to the brand's support address.
// The archive is deleted at the end unless it was handed to a mail client,
// which reads it only when the user sends the message; it stays then in the
// report folder until the next action replaces it. The report log file stays.
// Nothing is shown to the user. Blocks the calling thread during the upload
// (up to the request time-out) and each mail hand-over (up to mailWaitMs), so
// never the window thread: the result panel calls it on a send thread of its
// own, the console on its main thread.
SupportSendResult SendToSupport(const QString& logText, const ReportInfo& info,
                                const SupportSendOptions& options = {});
