// revizerar-cli: the check engine in a terminal, for support staff, scripts and
// machines without a display.
#include "app/check_setup.h"
#include "app/cli_options.h"
#include "app/console_listener.h"
#include "app/run_report.h"
#include "engine/check_settings.h"
#include "engine/check_worker.h"
#include "engine/resources.h"
#include "platform/stop_signals.h"
#include "report/report_files.h"
#include "report/support_sender.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

#include <atomic>
#include <cstdio>

namespace {

// Exit statuses of the console itself; 64, 74 and 75 are the ones the usage text lists, and 70 is
// returned when the resource bundle is damaged.
constexpr int kExitUsage = 64;
constexpr int kExitSoftware = 70;
constexpr int kExitCannotWrite = 74;
constexpr int kExitSendFailed = 75;

// Shared with the interrupt handler, hence atomic: it holds the worker while a run is going and is
// null before and after the run.
std::atomic<CheckWorker*> g_worker{nullptr};
// Counts Ctrl+C presses; any count above zero later marks the run as cancelled.
std::atomic<int> g_interrupts{0};

// First Ctrl+C: stop at the next check boundary. Second: end at once.
void OnInterrupt(int) {
  // fetch_add returns the count before this press, so the first press sees 0, while the second and
  // every later press end the process.
  if (g_interrupts.fetch_add(1) >= 1) ExitFromHandler(130);
  static const char kNote[] = "\nStopping after the running check; Ctrl+C again ends at once.\n";
  WriteErrorFromHandler(kNote, sizeof kNote - 1);
  // A press when no run is going finds null and is only counted.
  if (CheckWorker* worker = g_worker.load()) worker->Cancel();
}

bool WriteJson(const QString& path, const QByteArray& bytes, QString* error) {
  // A path of "-" writes to standard output and returns true.
  if (path == QLatin1String("-")) {
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
    return true;
  }
  // Written beside the target and renamed over it, so an existing file is never
  // left cut short.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
    *error = file.errorString();
    return false;
  }
  return true;
}

// Only options given on the command line replace a setting; the rest keep what the brand strings
// and the login produced.
void ApplyOverrides(const CliOptions& o, CheckSettings& s) {
  if (o.serviceHost) s.serviceHost = *o.serviceHost;
  if (o.echoUri) s.echoUri = *o.echoUri;
  if (o.sipUser) s.sipUser = *o.sipUser;
  if (o.sipPassword) s.sipPassword = *o.sipPassword;
  if (o.brandSite) s.brandSite = *o.brandSite;
  if (o.referenceHost) s.referenceHost = *o.referenceHost;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("Quendra"));
  QCoreApplication::setApplicationName(QStringLiteral("Revizerar"));

  const QString bundle_error = DefaultBundleError();
  if (!bundle_error.isEmpty()) {
    std::fprintf(stderr, "revizerar-cli: the program's resources are damaged: %s\n", qPrintable(bundle_error));
    return kExitSoftware;
  }

  // mid(1) drops the program path.
  const CliParse parse = ParseCliArguments(QCoreApplication::arguments().mid(1));
  if (!parse.error.isEmpty()) {
    std::fprintf(stderr, "revizerar-cli: %s\n%s", parse.error.toLocal8Bit().constData(),
                 CliUsage().toLocal8Bit().constData());
    return kExitUsage;
  }
  const CliOptions& options = parse.options;
  if (options.help) {
    std::fputs(CliUsage().toLocal8Bit().constData(), stdout);
    return 0;
  }
  // Handled before --version, so --version prints the version text of the resources in effect
  // after the bundle has been tried.
  if (!options.language.isEmpty()) {
    // A missing or unusable bundle is no reason to stop: the built-in texts serve.
    QString error;
    if (!LoadProgramLanguageBundle(options.language, &error)) {
      std::fprintf(stderr, "revizerar-cli: %s; the built-in texts are used\n", error.toLocal8Bit().constData());
    }
  }
  if (options.version) {
    std::printf("revizerar-cli %s\n", Resources().VersionText().toUtf8().constData());
    return 0;
  }

  // Progress goes to stdout, unless the JSON does; then it goes to stderr.
  std::FILE* progress_out = options.jsonPath == QLatin1String("-") ? stderr : stdout;
  // The listener and the worker are built before the settings are prepared, since
  // PrepareSettingsFromLogin is given the worker.
  ConsoleListener listener(progress_out, options.verbose);
  CheckWorker worker(&listener, MakeCheckRegistry());

  Login() = options.login;
  CheckSettings settings = CheckSettings::FromBrandStrings();
  // Overrides come after the login's settings, so an explicit option wins over what the login's
  // domain resolved to.
  PrepareSettingsFromLogin(Login(), settings, &worker);
  ApplyOverrides(options, settings);

  // Published before the handler is installed, so the very first Ctrl+C can already reach the
  // worker.
  g_worker.store(&worker);
  HandleStopSignals(OnInterrupt);

  if (options.check) {
    worker.StartSingle(&settings, *options.check);
  } else {
    worker.Start(&settings);
  }
  // Blocks until the run ends, whether it finished or was cancelled at a check boundary.
  worker.Wait();
  // Cleared while the worker still exists, so the handler does not call Cancel on it after this
  // point.
  g_worker.store(nullptr);

  RunSummary summary;
  summary.login = options.login;
  summary.settings = settings;
  summary.sipPasswordOverridden = options.sipPassword.has_value();
  summary.checks = worker.Runs();
  summary.results = worker.Results();
  summary.mediaStatistics = worker.MediaStatistics();
  // Any Ctrl+C counted so far marks the summary as cancelled.
  summary.cancelled = g_interrupts.load() > 0;
  summary.version = Resources().VersionText();

  std::fprintf(progress_out, "\n%s", RunSummaryText(summary).toUtf8().constData());
  const QString hint = IcmpHint();
  if (!hint.isEmpty()) std::fprintf(progress_out, "%s\n", hint.toUtf8().constData());

  // The run's own status stands unless a later step fails; the steps go log, JSON, send, so a send
  // failure (75) replaces a write failure (74).
  int status = RunExitStatus(summary);
  QString error;
  if (!options.logPath.isEmpty() && !SaveResultFile(options.logPath, listener.Log())) {
    std::fprintf(stderr, "revizerar-cli: cannot write the log to %s\n", qPrintable(options.logPath));
    status = kExitCannotWrite;
  }
  if (!options.jsonPath.isEmpty() && !WriteJson(options.jsonPath, RunSummaryJson(summary), &error)) {
    std::fprintf(stderr, "revizerar-cli: cannot write the JSON to %s: %s\n", qPrintable(options.jsonPath),
                 qPrintable(error));
    status = kExitCannotWrite;
  }
  if (options.send) {
    ReportInfo info;
    info.realName = options.name;
    info.email = options.email;
    info.phone = options.phone;
    info.description = options.comment;
    SupportSendOptions send_options;
    send_options.uploadUrl = options.uploadUrl;
    std::fprintf(progress_out, "Sending the report to support...\n");
    std::fflush(progress_out);
    // The log is sent as the listener kept it, with CR LF line ends, not as it was printed.
    const SupportSendResult sent = SendToSupport(listener.Log(), info, send_options);
    for (const QString& line : sent.log) std::fprintf(progress_out, "%s\n", line.toUtf8().constData());
    std::fprintf(progress_out, "Report %s by %s.\n", sent.delivered ? "delivered" : "NOT delivered",
                 SupportRoadName(sent.road).toUtf8().constData());
    if (!sent.delivered) status = kExitSendFailed;
  }
  return status;
}
