/*
 * Parses the console's arguments into CliOptions and holds the usage text. Flags set booleans;
 * every other option is looked up in kValueOptions, whose member pointers say which field receives
 * its value, except --check, whose value is turned into a CheckId. The first unknown option,
 * missing value or bad check name stops parsing and is returned as the error, together with the
 * options read so far.
 */
#include "app/cli_options.h"

namespace {

// A value option and the field it fills: optional for overrides that stay unset unless given,
// plain for text fields; --check sets neither and is handled by name.
struct ValueOption {
  const char* name;
  std::optional<QString> CliOptions::*optional = nullptr;
  QString CliOptions::*plain = nullptr;
};

const ValueOption kValueOptions[] = {
    {"--login", nullptr, &CliOptions::login},
    {"--service-host", &CliOptions::serviceHost},
    {"--echo-uri", &CliOptions::echoUri},
    {"--sip-user", &CliOptions::sipUser},
    {"--sip-password", &CliOptions::sipPassword},
    {"--brand-site", &CliOptions::brandSite},
    {"--reference-host", &CliOptions::referenceHost},
    {"--log", nullptr, &CliOptions::logPath},
    {"--json", nullptr, &CliOptions::jsonPath},
    {"--name", nullptr, &CliOptions::name},
    {"--email", nullptr, &CliOptions::email},
    {"--phone", nullptr, &CliOptions::phone},
    {"--comment", nullptr, &CliOptions::comment},
    {"--upload-url", nullptr, &CliOptions::uploadUrl},
    {"--language", nullptr, &CliOptions::language},
    {"--check", nullptr, nullptr},
};

}  // namespace

QString CliUsage() {
  return QStringLiteral(
      "Usage: revizerar-cli [options]\n"
      "Runs the connection checks against the telephony service and prints their progress.\n"
      "\n"
      "  --login LOGIN           account login (login@domain); its domain is resolved and\n"
      "                          becomes the service host\n"
      "  --service-host HOST     host of the SIP server (pinged, traced, called)\n"
      "  --echo-uri URI          SIP address of the echo-test account\n"
      "  --sip-user USER         SIP user of the echo-test call\n"
      "  --sip-password PASS     SIP password of the echo-test call\n"
      "  --brand-site HOST       web site whose name the DNS check resolves and pings\n"
      "  --reference-host HOST   public host the Internet check pings\n"
      "  --check NAME            run one check alone: service, dns, internet, route, audio,\n"
      "                          sip-tcp, sip-udp, sip-call\n"
      "  --log FILE              write the running log (UTF-8)\n"
      "  --json FILE             write settings, checks and results as JSON (- for stdout)\n"
      "  --verbose               print every log line, not only the progress lines\n"
      "  --send                  send the report to support after the run, with\n"
      "  --name, --email, --phone, --comment TEXT   the contact data of the report\n"
      "  --upload-url URL        upload address for --send instead of the brand's\n"
      "  --language LNG          texts from the bundle revizerarLNG.rcc beside the program\n"
      "                          (three letters, for example ENU) instead of the built-in ones\n"
      "  --help, --version\n"
      "\n"
      "Exit status: 0 good, 1 satisfactory, 2 error, 3 cancelled, 64 bad usage,\n"
      "74 the log or JSON could not be written, 75 the report could not be sent.\n"
      "Ctrl+C stops at the end of the running check; a second Ctrl+C ends at once.\n");
}

CliParse ParseCliArguments(const QStringList& arguments) {
  CliParse parse;
  CliOptions& o = parse.options;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    QString arg = arguments[i];
    QString inline_value;
    bool has_inline = false;
    // Only "--" options take an inline value: "--log=run.txt" becomes arg "--log" with value
    // "run.txt", while "-h=x" stays whole and is unknown. A flag such as "--verbose=yes" drops its
    // inline part.
    if (arg.startsWith(QLatin1String("--"))) {
      const qsizetype eq = arg.indexOf(QLatin1Char('='));
      if (eq > 0) {
        inline_value = arg.mid(eq + 1);
        arg = arg.left(eq);
        has_inline = true;
      }
    }
    if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
      o.help = true;
      continue;
    }
    if (arg == QLatin1String("--version")) {
      o.version = true;
      continue;
    }
    if (arg == QLatin1String("--verbose")) {
      o.verbose = true;
      continue;
    }
    if (arg == QLatin1String("--send")) {
      o.send = true;
      continue;
    }
    const ValueOption* option = nullptr;
    // A linear search over the table; the names are distinct, so at most one entry matches.
    for (const ValueOption& candidate : kValueOptions) {
      if (arg == QLatin1String(candidate.name)) option = &candidate;
    }
    if (option == nullptr) {
      // Reports the argument as written, inline value included; a bare word that is no option also
      // ends here.
      parse.error = QStringLiteral("unknown option: ") + arguments[i];
      return parse;
    }
    QString value;
    if (has_inline) {
      value = inline_value;
    } else if (i + 1 < arguments.size()) {
      value = arguments[++i];
    } else {
      parse.error = QStringLiteral("option %1 needs a value").arg(arg);
      return parse;
    }
    // Every other option accepts an empty value, but for these two an empty path would mean the
    // file is not written at all.
    if ((arg == QLatin1String("--log") || arg == QLatin1String("--json")) && value.isEmpty()) {
      parse.error = QStringLiteral("option %1 needs a file name").arg(arg);
      return parse;
    }
    if (arg == QLatin1String("--check")) {
      o.check = CheckIdFromName(value);
      if (!o.check) {
        parse.error = QStringLiteral("unknown check: %1 (service, dns, internet, route, audio, sip-tcp, sip-udp, "
                                     "sip-call)")
                          .arg(value);
        return parse;
      }
    } else if (option->optional != nullptr) {
      // Assigns through the member pointer, so "--service-host=" still counts as given, and its
      // empty text later replaces the setting.
      o.*(option->optional) = value;
    } else {
      o.*(option->plain) = value;
    }
  }
  // Flags do not end parsing: "--help --bogus" still returns the unknown-option error.
  return parse;
}
