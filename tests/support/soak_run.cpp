#include "tests/support/soak_run.h"

#include "app/check_setup.h"
#include "engine/check_settings.h"
#include "engine/check_worker.h"
#include "media/media_devices.h"
#include "sip/sip_module.h"
#include "tests/support/pulse_daemon.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <dirent.h>
#include <malloc.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cctype>

namespace {

// The one address that pings, SIP calls, the login's domain and the site settings are all pointed
// at.
const QString kLoopback = QStringLiteral("127.0.0.1");

// Keeps what the desktop window keeps of a run: the running log (replaced at
// the next run) and, for the first run, the progress lines.
class SoakListener : public CheckWorkerListener {
 public:
  // Called before each run: the log starts empty every time, and progress lines are kept only
  // while keep_progress is true, which RunSoak passes for run 1 only, so first_run_progress holds
  // one run's lines rather than every run's.
  void BeginRun(bool keep_progress) {
    log_.clear();
    keep_progress_ = keep_progress;
  }
  // Every line goes to the log followed by CRLF; level 1 lines also go to progress, trimmed and
  // newline-ended, so " - Отлично\r\n" becomes "- Отлично\n".
  void OnLine(const QString& text, int level) override {
    log_ += text;
    log_ += QStringLiteral("\r\n");
    if (level == 1 && keep_progress_) progress_ += text.trimmed() + QLatin1Char('\n');
  }
  void StartIdleTimer() override {}
  void OnProgress(int) override {}
  // Counted atomically and read by RunSoak after Wait: after run n it must equal n, so a run that
  // ends without this call leaves it behind and stops the soak.
  void OnFinished() override { finished_.fetch_add(1); }

  int Finished() const { return finished_.load(); }
  const QString& Progress() const { return progress_; }

 private:
  QString log_;
  QString progress_;
  bool keep_progress_ = false;
  std::atomic<int> finished_{0};
};

// Counts the entries of a /proc fd folder, skipping "." and ".."; -1 when it cannot be opened.
// With self, opendir's own descriptor is listed too and is taken off: 5 numbered entries give 4.
int CountFds(const QByteArray& dir_path, bool self) {
  DIR* dir = opendir(dir_path.constData());
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return self ? count - 1 : count;  // our own listing's descriptor
}

}  // namespace

// pid 0 reads /proc/self and also takes malloc's bytes in use (uordblks), which exist only for
// this process; another pid leaves heap_bytes at -1. Fields missing from status stay -1, and an
// unreadable status still returns the fd count.
ProcessFigures FiguresOf(long pid) {
  const QByteArray base = pid == 0 ? QByteArray("/proc/self") : "/proc/" + QByteArray::number(pid);
  ProcessFigures figures;
  figures.fds = CountFds(base + "/fd", pid == 0);
  if (pid == 0) figures.heap_bytes = static_cast<long>(mallinfo2().uordblks);
  QFile status(QString::fromLatin1(base + "/status"));
  if (!status.open(QIODevice::ReadOnly)) return figures;
  for (const QByteArray& line : status.readAll().split('\n')) {
    // The text after the first colon, trimmed: "VmRSS:    23456 kB" gives "23456 kB", whose first
    // word is the KiB figure.
    const QByteArray value = line.mid(line.indexOf(':') + 1).trimmed();
    if (line.startsWith("Threads:")) figures.threads = value.toInt();
    if (line.startsWith("VmRSS:")) figures.rss_kb = value.split(' ').front().toLong();
    if (line.startsWith("VmHWM:")) figures.peak_rss_kb = value.split(' ').front().toLong();
  }
  return figures;
}

// A line not starting with an upper-case letter is a mapping header; its start address,
// permissions and sixth field (the path, empty for anonymous memory) form the key, and the "Rss:"
// line that follows gives that key's KiB. Header "7f0004000000-7f0008000000 rw-p 00000000 00:00 0"
// keys as "7f0004000000 rw-p ". An unreadable smaps gives an empty map.
MappingRss MappingsRss() {
  MappingRss rss;
  QFile smaps(QStringLiteral("/proc/self/smaps"));
  if (!smaps.open(QIODevice::ReadOnly)) return rss;
  QByteArray mapping;
  for (const QByteArray& line : smaps.readAll().split('\n')) {
    if (line.isEmpty()) continue;
    if (!std::isupper(static_cast<unsigned char>(line[0]))) {
      const QList<QByteArray> fields = line.simplified().split(' ');
      mapping = fields.value(0).split('-').value(0) + ' ' + fields.value(1) + ' ' + fields.value(5);
    } else if (line.startsWith("Rss:")) {
      rss[mapping] = line.mid(4).trimmed().split(' ').value(0).toLong();
    }
  }
  return rss;
}

// Only keys with a start that is a multiple of 64 MiB, no file and rw-p count. A mapping new in
// after counts whole; one also in before counts its difference, which is negative when pages went
// back: 4096 KiB before and 6144 after add 2048.
long ArenaGrowthKb(const MappingRss& before, const MappingRss& after) {
  long grown = 0;
  for (const auto& [mapping, kb] : after) {
    const QList<QByteArray> fields = mapping.split(' ');
    bool ok = false;
    const qulonglong start = fields.value(0).toULongLong(&ok, 16);
    if (!ok || start % (64ull << 20) != 0 || !fields.value(2).isEmpty() || fields.value(1) != "rw-p") continue;
    const auto old = before.find(mapping);
    grown += kb - (old == before.end() ? 0 : old->second);
  }
  return grown;
}

// Same difference as ArenaGrowthKb but over every mapping, printing only those above 256 KiB and
// marking ones absent from before with "(new)"; mappings gone from after are not shown.
void PrintGrownMappings(std::FILE* out, const MappingRss& before, const MappingRss& after) {
  for (const auto& [mapping, kb] : after) {
    const auto old = before.find(mapping);
    const long grown = kb - (old == before.end() ? 0 : old->second);
    if (grown > 256) {
      std::fprintf(out, "    %+6ld KiB  %s%s\n", grown, mapping.constData(), old == before.end() ? " (new)" : "");
    }
  }
}

// The heap part is added only when heap_bytes was taken, that is for this process.
QString FiguresText(const ProcessFigures& f) {
  QString text = QStringLiteral("fds %1, threads %2, RSS %3 KiB").arg(f.fds).arg(f.threads).arg(f.rss_kb);
  if (f.heap_bytes >= 0) text += QStringLiteral(", heap %1 B").arg(f.heap_bytes);
  return text;
}

// Starts from the program's own registry and replaces only the factories whose target matters
// here, so every other check runs as the program has it.
CheckRegistry MakeLoopbackRegistry(const SoakOptions& options, uint16_t port) {
  CheckRegistry registry = MakeCheckRegistry();
  const CheckRegistry::HostModuleFactory ping = registry.ping;
  // The old ping factory is copied into the lambda because registry.ping is overwritten; the host
  // it is asked for is ignored and loopback passed instead.
  registry.ping = [ping](Diagnostic::ModuleListener* listener, const QString&) { return ping(listener, kLoopback); };
  Diagnostic::SIPCallOptions call;
  call.port = port;
  call.call_length_ms = options.call_length_ms;
  // With an empty folder both the call's media engine and the audio check factory stay as
  // MakeCheckRegistry and SIPCallOptions have them.
  if (!options.media_plugins.isEmpty()) {
    const QString folder = options.media_plugins;
    call.create_media_engine = [folder] { return CreateMediaEngine(folder); };
    registry.audio = [folder](Diagnostic::ModuleListener* listener) {
      return std::make_shared<Diagnostic::MediaDevices>(listener, [folder] { return CreateMediaEngine(folder); });
    };
  }
  const uint32_t media_call_length_ms = options.media_call_length_ms;
  // The call options are captured by value and copied for each SIP check; a media call swaps in
  // media_call_length_ms, 1000 ms instead of 300 with the default options.
  registry.sip = [call, media_call_length_ms](Diagnostic::ModuleListener* listener, const QString& service_host,
                                              const QString& echo_uri, const QString& sip_user,
                                              const QString& sip_password, const QString& transport, bool media) {
    Diagnostic::SIPCallOptions sip_options = call;
    if (media) sip_options.call_length_ms = media_call_length_ms;
    return std::make_shared<Diagnostic::SIP>(listener, service_host, echo_uri, sip_user, sip_password, transport,
                                             media, sip_options);
  };
  return registry;
}

// At least one run is made even when runs is 0 or negative. The server's third Listening value
// grows by 40 a run over a base of 60: 100 runs give 4060.
SoakResult RunSoak(const SoakOptions& options) {
  SoakResult result;
  const int runs = std::max(1, options.runs);
  // A run calls three times; a call lasts well under two seconds here, or
  // about ten when the server never answers.
  EchoServerChild server(options.echo_server);
  server.DiscardLog();
  if (!server.Start(EchoServerChild::Listening(kLoopback, 0, 60 + runs * 40) + options.server_arguments)) {
    result.error = QStringLiteral("the echo-test server did not start: ") + options.echo_server;
    return result;
  }

  // Held only when asked for and ended when RunSoak returns; PULSE_SERVER is set in this process's
  // environment so sound clients started here reach the private daemon, and it is not restored.
  std::unique_ptr<media_test::PulseDaemon> sound;
  if (options.sound_server) {
    sound = std::make_unique<media_test::PulseDaemon>();
    if (!sound->Ready()) {
      result.error = QStringLiteral("the PulseAudio daemon did not start");
      return result;
    }
    qputenv("PULSE_SERVER", sound->Server().toUtf8());
  }

  // The port the server chose is read only after Start has succeeded.
  CheckRegistry registry = MakeLoopbackRegistry(options, server.Port());

  SoakListener listener;
  CheckWorker worker(&listener, std::move(registry));
  CheckSettings settings = CheckSettings::FromBrandStrings();
  PrepareSettingsFromLogin(QStringLiteral("demo@") + kLoopback, settings, &worker);
  // Set after PrepareSettingsFromLogin so both point at loopback whatever the login's preparation
  // gave them.
  settings.brandSite = kLoopback;
  settings.referenceHost = kLoopback;

  QElapsedTimer clock;
  clock.start();
  // One worker and one settings object serve every run, as the desktop program repeats a run.
  for (int run = 1; run <= runs; ++run) {
    QElapsedTimer run_clock;
    run_clock.start();
    listener.BeginRun(run == 1);
    worker.Start(&settings);
    worker.Wait();
    // The finished count must match the run number; on a mismatch the loop stops and runs_finished
    // keeps the previous run's count.
    if (listener.Finished() != run) {
      result.error = QStringLiteral("run %1 ended without its end report").arg(run);
      break;
    }
    ++result.runs_finished;
    QString checks, path;
    // path lists the checks in the order they ran, such as " service route sip-tcp", so runs
    // taking the same order add to one entry of sequences.
    for (const CheckRun& check : worker.Runs()) {
      const QString name = CheckName(check.id);
      path += QLatin1Char(' ') + name;
      ++result.ran[name];
      if (check.result) ++result.passed[name];
      checks += QStringLiteral(" %1 %2").arg(name, check.result ? QStringLiteral("ok") : QStringLiteral("failed"));
    }
    ++result.sequences[path];
    if (run == 1) {
      result.first = FiguresOf();
      result.server_first = FiguresOf(server.Pid());
    }
    // With fewer than 10 runs, settled is taken at the last run: for runs 3, settled and last are
    // both from run 3.
    if (run == std::min(runs, 10)) {
      // The list of mappings is kept to the end: it is made before the
      // figures here and after them at the last run, so that both heap
      // figures hold it.
      result.settled_mappings = MappingsRss();
      result.settled = FiguresOf();
    }
    if (run == runs) {
      result.last = FiguresOf();
      result.last_mappings = MappingsRss();
      result.server_last = FiguresOf(server.Pid());
    }
    // Prints at run 1, every tenth and the last: with 25 runs at 1, 10, 20 and 25. The figures
    // here are taken again, after any snapshots above.
    if (options.out != nullptr && (run == 1 || run % 10 == 0 || run == runs)) {
      std::fprintf(options.out, "run %d/%d, %.1f s:%s; %s\n", run, runs, run_clock.elapsed() / 1000.0,
                   checks.toUtf8().constData(), FiguresText(FiguresOf()).toUtf8().constData());
      std::fflush(options.out);
    }
    // Checked after every run, so a server that ended stops the soak with the finished runs still
    // counted.
    if (!server.Running()) {
      result.error = QStringLiteral("the echo-test server ended during run %1").arg(run);
      break;
    }
  }
  // Wall time of the whole loop, including a loop broken off by an error.
  result.seconds = clock.elapsed() / 1000.0;
  result.first_run_progress = listener.Progress();
  return result;
}
