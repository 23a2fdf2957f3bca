#pragma once

#include <QString>

// The contact data of a support report, as the report dialog returns it. Every
// field may be empty.
struct ReportInfo {
  QString subject;      // set by the send action to "tester-" + brand name
  QString realName;     // the user's name
  QString email;        // the user's e-mail address
  QString phone;        // the user's telephone number
  QString description;  // the user's comment on the problem
};

// The text block at the head of the support mail: the "From: " line (only with
// an e-mail or a phone), the description, the version, time zone, OS, language
// and hardware lines, and the brand. Lines end in CR LF; the "Version: " and
// "Time zone: " lines occur twice, where support's tools expect them. Throws
// Revizerar::Model::ESFException when the resources have no version block.
QString BuildReportHeader(const ReportInfo& info);

// The same block with the computer's texts given instead of asked for.
struct ReportHeaderTexts {
  QString version;
  QString timeZone;
  QString osName;
  QString language;
  QString hardware;
  QString brand;
};
QString BuildReportHeader(const ReportInfo& info, const ReportHeaderTexts& texts);
