/*
 * Assembles the CR LF terminated header of a support report from the contact data and the
 * computer's texts. The one-argument overload gathers those texts from the resources and
 * SystemInfo. It then hands them to the two-argument overload, which only concatenates.
 */
#include "report/report_header.h"

#include "engine/resources.h"
#include "report/system_info.h"

QString BuildReportHeader(const ReportInfo& info, const ReportHeaderTexts& texts) {
  QString header;
  if (!info.email.isEmpty() || !info.phone.isEmpty()) {
    header += QStringLiteral("From: ") + info.email;
    // With a phone but no e-mail, the line reads "From:  12345" with two spaces, because the empty
    // address is still written.
    if (!info.phone.isEmpty()) header += QLatin1Char(' ') + info.phone;
    header += QStringLiteral("\r\n");
  }
  if (!info.description.isEmpty()) header += info.description + QStringLiteral("\r\n\r\n");
  header += QStringLiteral("Version: ") + texts.version + QStringLiteral("\r\n");
  header += QStringLiteral("Time zone: ") + texts.timeZone + QStringLiteral("\r\n");
  header += QStringLiteral("Version: ") + texts.version + QStringLiteral("\r\n");
  header += QStringLiteral("OS: ") + texts.osName + QStringLiteral("\r\n");
  header += QStringLiteral("Lang: ") + texts.language + QStringLiteral("\r\n");
  header += QStringLiteral("Time zone: ") + texts.timeZone + QStringLiteral("\r\n");
  header += texts.hardware + QStringLiteral("\r\n");
  header += QStringLiteral("Customer: ") + texts.brand + QStringLiteral("\r\n");
  return header;
}

QString BuildReportHeader(const ReportInfo& info) {
  ReportHeaderTexts texts;
  texts.version = Resources().VersionText();
  texts.timeZone = SystemInfo::GetTimeZone();
  texts.osName = SystemInfo::GetOsName();
  texts.language = SystemInfo::GetLanguage();
  texts.hardware = SystemInfo::GetHardware();
  // This is the same string id that support_sender uses for the brand name.
  texts.brand = ResourceString(10005);
  return BuildReportHeader(info, texts);
}
