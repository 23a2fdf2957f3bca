/*
 * Sends a support report by up to three roads in a fixed order, stopping at the first that
 * succeeds: a mail to an address from the settings store, then a multipart upload, then a mail to
 * the brand's support address. The log text is first written to the report log file and zipped.
 * Every road uses the same single attachment, which is the archive, or the log itself when zipping
 * fails. SupportSendResult records which roads were tried, the last one, and the upload's notes.
 */
#include "report/support_sender.h"

#include "engine/resources.h"
#include "engine/text_format.h"
#include "report/http/multipart_form.h"
#include "report/report_archive.h"
#include "report/report_files.h"
#include "report/system_info.h"

#include <QFile>
#include <QSettings>

namespace {

constexpr uint16_t kUploadUrlId = 10002;
constexpr uint16_t kSupportMailId = 10003;
constexpr uint16_t kBrandNameId = 10005;

// Posts the report with its attachment; true when the server took it. Every
// failure, thrown or returned, is a failed upload.
bool Upload(const ReportInfo& report, const QString& attachment, const QString& url_override, QStringList* log) {
  // Any exception from the form or the resource lookups becomes a failed upload. In that case the
  // form's notes are not added to the log.
  try {
    CHttpFormMultipart form;
    const QString url = url_override.isEmpty() ? ResourceString(kUploadUrlId) : url_override;
    if (url.isEmpty()) return false;
    form.SetUrl(url);
    if (!report.subject.isEmpty()) form.AddField(QStringLiteral("subject"), report.subject);
    if (!report.description.isEmpty()) {
      // The phone travels inside the description, so with no description the phone is not
      // uploaded.
      form.AddField(QStringLiteral("description"), report.phone.isEmpty()
                                                       ? report.description
                                                       : report.description + QStringLiteral("\r\nPhone: ") + report.phone);
    }
    if (!report.email.isEmpty()) form.AddField(QStringLiteral("email"), report.email);
    if (!report.realName.isEmpty()) form.AddField(QStringLiteral("realName"), report.realName);
    form.AddField(QStringLiteral("talkwend_version"), Resources().VersionText());
    form.AddField(QStringLiteral("user_os"), SystemInfo::GetOsName());
    form.AddField(QStringLiteral("user_lang"), SystemInfo::GetLanguage());
    form.AddField(QStringLiteral("user_timezone"), SystemInfo::GetTimeZone());
    form.AddField(QStringLiteral("hardware"), SystemInfo::GetHardware());
    form.AddField(QStringLiteral("customer_id"), ResourceString(kBrandNameId));
    if (!attachment.isEmpty()) form.Files().Set(QStringLiteral("talkwend_log"), attachment);
    const bool sent = form.Send();
    *log += form.Notes();
    return sent;
  } catch (...) {
    return false;
  }
}

}  // namespace

QString SupportRoadName(SupportRoad road) {
  switch (road) {
    case SupportRoad::kOverrideMail: return QStringLiteral("override mail");
    case SupportRoad::kUpload: return QStringLiteral("upload");
    case SupportRoad::kSupportMail: return QStringLiteral("support mail");
    case SupportRoad::kNone: break;
  }
  // This is reached for kNone and for any value outside the enumeration.
  return QStringLiteral("none");
}

QString SupportMailOverride() {
  const QSettings settings(QStringLiteral("Quendra"), QStringLiteral("Revizerar"));
  // Trimming makes a value of only spaces count as no override.
  return settings.value(QStringLiteral("Account/xQdnCustomerSupportMail")).toString().trimmed();
}

SupportSendResult SendToSupport(const QString& logText, const ReportInfo& info, const SupportSendOptions& options) {
  SupportSendResult result;
  const QString log_path = MakeReportLogPath();
  // Without a log file nothing is tried, and the result keeps road kNone and empty paths.
  if (log_path.isEmpty() || !WriteTextFileUtf8(log_path, logText)) return result;
  result.logPath = log_path;

  const QString archive = CreateReportArchive(log_path);
  result.attachment = archive.isEmpty() ? log_path : archive;

  ReportInfo report = info;
  report.subject = Format(u"tester-%s", ResourceString(kBrandNameId));
  const QStringList attachments{result.attachment};

  // Tracks whether the last mail attempt handed the attachment over. This decides below whether
  // the archive may be deleted.
  bool handed_to_mail = false;
  const QString override_address = SupportMailOverride();
  if (!override_address.isEmpty()) {
    result.overrideTried = true;
    result.road = SupportRoad::kOverrideMail;
    handed_to_mail = MailReport(report, attachments, override_address, options.mailWaitMs);
    result.delivered = handed_to_mail;
  }
  if (!result.delivered) {
    result.uploadTried = true;
    result.road = SupportRoad::kUpload;
    result.delivered = Upload(report, result.attachment, options.uploadUrl, &result.log);
  }
  if (!result.delivered) {
    result.road = SupportRoad::kSupportMail;
    handed_to_mail = MailReport(report, attachments, ResourceString(kSupportMailId), options.mailWaitMs);
    result.delivered = handed_to_mail;
  }

  // When no archive was made, the attachment is the log file itself, and it is kept.
  if (result.attachment != log_path && !handed_to_mail) QFile::remove(result.attachment);
  return result;
}
