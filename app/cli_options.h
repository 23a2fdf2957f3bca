#pragma once

#include "engine/check_node.h"

#include <QString>
#include <QStringList>

#include <optional>

// What the console was asked to do.
struct CliOptions {
  QString login;
  // Overrides of the run settings; applied after the login's domain is resolved.
  std::optional<QString> serviceHost, echoUri, sipUser, sipPassword, brandSite, referenceHost;
  std::optional<CheckId> check;  // one check alone
  QString logPath;               // running log, UTF-8 without BOM
  QString jsonPath;              // results as JSON; "-" for standard output
  bool verbose = false;
  bool send = false;             // send the report to support after the run
  QString name, email, phone, comment;
  QString uploadUrl;             // replaces the brand's upload address for this run
  QString language;              // three-letter abbreviation of a bundle beside the program ("ENU")
  bool help = false;
  bool version = false;
};

struct CliParse {
  CliOptions options;
  QString error;  // empty when the arguments were understood
};

CliParse ParseCliArguments(const QStringList& arguments);
QString CliUsage();
