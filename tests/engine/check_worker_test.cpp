// The worker walked over scripted modules: the paths of the decision tree,
// progress, frames of the running log, durations and cancellation.
#include "engine/check_worker.h"
#include "engine/helpers.h"
#include "engine/resources.h"
#include "media/media_checks.h"
#include "sip/sip_checks.h"

#include <QTest>
#include <QThread>

#include <QFile>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>

namespace {

// One call to OnLine as the worker made it: the text and the level passed with it, kept in arrival
// order.
struct Line {
  QString text;
  int level;
};

// Records every worker callback under one mutex, because the worker calls it from its own thread
// while the test reads the vectors after Wait(). The events list keeps the order in which lines,
// progress and the end of a run arrived.
class RecordingListener : public CheckWorkerListener {
 public:
  void OnLine(const QString& text, int level) override {
    std::lock_guard lock(mutex);
    lines.push_back({text, level});
    events.push_back(QStringLiteral("line"));
  }
  void StartIdleTimer() override {}
  // Stores the limit together with lines.size() at that moment, so a test can check which log line
  // the limit comes just before.
  void OnCheckTimeLimit(uint32_t time_limit_ms) override {
    std::lock_guard lock(mutex);
    limits.push_back({time_limit_ms, lines.size()});
  }
  void OnProgress(int percent) override {
    std::lock_guard lock(mutex);
    progress.push_back(percent);
    events.push_back(QStringLiteral("progress"));
  }
  // The lock is released before on_finished runs. The handler may call back into the worker, and
  // std::mutex is not recursive, so any listener call that this causes on the same thread would
  // deadlock if the lock were still held.
  void OnFinished() override {
    {
      std::lock_guard lock(mutex);
      events.push_back(QStringLiteral("finished"));
    }
    if (on_finished) on_finished();
  }
  // Called on the worker thread after a run's end is recorded, as a window's
  // handler would be when it calls back into the worker.
  std::function<void()> on_finished;
  std::mutex mutex;
  std::vector<Line> lines;
  std::vector<std::pair<uint32_t, size_t>> limits;  // each time limit and the number of lines before it
  std::vector<int> progress;
  std::vector<QString> events;
};

// What a scripted module does when run.
struct Script {
  // Value returned by Run() and reported by Result(); false makes the check fail.
  bool outcome = true;
  bool cancel = false;  // asks the worker to stop while it runs
  // When set, Run() throws after the start time and the first log line are set, so the end time
  // stays unset and the result stays false.
  bool throws = false;
  int sleep_ms = 0;  // how long the check takes
  // Fake clock values handed to SetStartTime and SetEndTime; with the defaults a check lasts 250
  // ms (from 1000 to 1250).
  uint64_t start_ms = 1000;
  uint64_t end_ms = 1250;  // 0 leaves the end time unset
  // Returned by TimeLimitMs(); 0 means the check has no limit.
  uint32_t time_limit_ms = 0;
};

// Behaves wholly as its Script says and appends its name to a shared list each time it runs, so a
// test reads the path the worker took from that list.
class ScriptedModule : public Diagnostic::Module {
 public:
  // The worker is reached through a pointer to the harness's pointer, and it is read only when
  // Run() executes, not when the module is built.
  ScriptedModule(Diagnostic::ModuleListener* listener, QString name, Script script, CheckWorker** worker,
                 std::vector<QString>* ran)
      : Module(listener), name_(std::move(name)), script_(script), worker_(worker), ran_(ran) {}
  // The name is recorded and the start time set before any throw, sleep or cancel, so a failing or
  // cancelled check still counts as run and has a start. Cancel() is called from inside the check,
  // on the worker thread.
  bool Run() override {
    ran_->push_back(name_);
    SetStartTime(script_.start_ms);
    Diagnostic::ReportFormat(this, 0, u"ran %s", name_);
    if (script_.throws) throw std::runtime_error("scripted failure");
    if (script_.sleep_ms > 0) QThread::msleep(static_cast<unsigned long>(script_.sleep_ms));
    if (script_.cancel) (*worker_)->Cancel();
    if (script_.end_ms != 0) SetEndTime(script_.end_ms);
    result_ = script_.outcome;
    return result_;
  }
  // No-op: cancellation here goes through the worker, and the running check always finishes.
  void Stop() override {}
  bool Result() const override { return result_; }
  QString Title() const override { return QStringLiteral("title of ") + name_; }
  uint32_t TimeLimitMs() const override { return script_.time_limit_ms; }

 private:
  QString name_;
  Script script_;
  CheckWorker** worker_;
  std::vector<QString>* ran_;
  bool result_ = false;
};

// Runs the worker over scripted modules named service, dns, internet, route,
// audio, tcp, udp and call; modules without a script pass.
struct Harness {
  // The three ping hosts are set to module names, so the ping factory can use the host it receives
  // as the script name: service, dns or internet.
  explicit Harness(std::map<QString, Script> scripts) : scripts_(std::move(scripts)) {
    settings.serviceHost = QStringLiteral("service");
    settings.brandSite = QStringLiteral("dns");
    settings.referenceHost = QStringLiteral("internet");
    // The program's evaluators of the SIP and sound device nodes, scripted modules.
    CheckRegistry registry;
    // The real registration supplies the evaluators; the factory fields assigned after it decide
    // which modules are built.
    RegisterSipChecks(registry);
    RegisterMediaChecks(registry);
    registry.ping = [this](Diagnostic::ModuleListener* l, const QString& host) { return Make(l, host); };
    registry.trace = [this](Diagnostic::ModuleListener* l, const QString&) { return Make(l, QStringLiteral("route")); };
    registry.audio = [this](Diagnostic::ModuleListener* l) { return Make(l, QStringLiteral("audio")); };
    // Picks the script from the arguments: transport "TCP" gives tcp; otherwise media selects
    // call, and no media gives udp.
    registry.sip = [this](Diagnostic::ModuleListener* l, const QString&, const QString&, const QString&,
                          const QString&, const QString& transport, bool media) {
      return Make(l, transport == QLatin1String("TCP") ? QStringLiteral("tcp")
                     : media                           ? QStringLiteral("call")
                                                       : QStringLiteral("udp"));
    };
    worker = std::make_unique<CheckWorker>(&listener, registry);
    // Modules hold &worker_ptr, so this raw pointer must be set before Run() for a scripted
    // Cancel() to reach the worker.
    worker_ptr = worker.get();
  }
  // Called by the worker for each module it builds. It counts each build in built and falls back
  // to a passing default Script when a name has no entry, so changing scripts_ between runs
  // changes the next run's modules.
  std::shared_ptr<Diagnostic::Module> Make(Diagnostic::ModuleListener* l, const QString& name) {
    ++built;
    const auto it = scripts_.find(name);
    return std::make_shared<ScriptedModule>(l, name, it == scripts_.end() ? Script{} : it->second, &worker_ptr, &ran);
  }
  // Blocks the test thread until the worker thread has finished the whole run, so the listener's
  // vectors are complete when read.
  void Run() {
    worker->Start(&settings);
    worker->Wait();
  }
  // Titles of the results rated Interrupted, in the worker's result order.
  QStringList InterruptedTitles() const {
    QStringList titles;
    for (const auto& item : worker->Results()) {
      if (item->rating == Rating::Interrupted) titles << item->title;
    }
    return titles;
  }

  std::map<QString, Script> scripts_;
  CheckSettings settings;
  RecordingListener listener;
  std::unique_ptr<CheckWorker> worker;
  CheckWorker* worker_ptr = nullptr;
  std::vector<QString> ran;
  int built = 0;
};

// Aggregate initialisation sets only the first member, outcome, to false; the rest keep their
// defaults.
Script Fails() { return Script{false}; }
// Outcome lets a cancelling check also pass or fail, which decides the branches whose checks are
// then marked interrupted.
Script Cancels(bool outcome = true) {
  Script s;
  s.outcome = outcome;
  s.cancel = true;
  return s;
}

}  // namespace

class CheckWorkerTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void Paths_data();
  void Paths();
  void CancelStopsAtTheNextBoundary_data();
  void CancelStopsAtTheNextBoundary();
  void CancelRightAfterStartIsNotLost();
  void CallsFromTheWorkerThreadItself();
  void FramesEveryCheckInTheRunningLog();
  void EscapingExceptionEndsTheRunNormally();
  void SingleCheckRunsAlone();
  void IncompleteRegistryRefused();
  void DurationTexts_data();
  void DurationTexts();
};

// Each row gives the modules scripted to fail, the modules the worker runs in order, and the
// percent passed to OnProgress after each of them.
void CheckWorkerTest::Paths_data() {
  QTest::addColumn<QStringList>("failing");
  QTest::addColumn<QStringList>("expected");
  QTest::addColumn<QList<int>>("progress");
  using L = QStringList;
  QTest::newRow("healthy network: five checks")
      << L{} << L{"service", "route", "audio", "tcp", "call"} << QList<int>{12, 30, 47, 73, 100};
  // With the service, DNS and Internet checks all failing, the run stops after three checks, so
  // progress ends at 37 and never reaches 100.
  QTest::newRow("nothing reachable: three checks, ends at 37")
      << L{"service", "dns", "internet"} << L{"service", "dns", "internet"} << QList<int>{12, 25, 37};
  QTest::newRow("service down but the brand site resolves")
      << L{"service"} << L{"service", "dns", "route", "audio", "tcp", "call"} << QList<int>{12, 25, 40, 55, 77, 100};
  QTest::newRow("only the reference host answers")
      << L{"service", "dns"} << L{"service", "dns", "internet", "route", "audio", "tcp", "call"}
      << QList<int>{12, 25, 37, 50, 62, 81, 100};
  QTest::newRow("route failure does not change the path")
      << L{"route"} << L{"service", "route", "audio", "tcp", "call"} << QList<int>{12, 30, 47, 73, 100};
  QTest::newRow("audio failing leads to TCP, UDP connect, then the call")
      << L{"audio"} << L{"service", "route", "audio", "tcp", "udp", "call"} << QList<int>{12, 30, 47, 65, 82, 100};
  // Failing audio adds the UDP connect after TCP; when that fails too, the call is skipped and
  // progress stops at 82.
  QTest::newRow("audio and UDP connect failing: no call")
      << L{"audio", "udp"} << L{"service", "route", "audio", "tcp", "udp"} << QList<int>{12, 30, 47, 65, 82};
  // After good audio, a failing TCP check changes nothing: path and progress match the healthy
  // row.
  QTest::newRow("TCP failing after good audio still places the call")
      << L{"tcp"} << L{"service", "route", "audio", "tcp", "call"} << QList<int>{12, 30, 47, 73, 100};
}

void CheckWorkerTest::Paths() {
  QFETCH(QStringList, failing);
  QFETCH(QStringList, expected);
  QFETCH(QList<int>, progress);
  std::map<QString, Script> scripts;
  // Each listed name gets a check that returns false; all other modules take the passing default
  // from Harness::Make.
  for (const QString& name : failing) scripts[name] = Fails();
  Harness h(scripts);
  h.Run();
  QCOMPARE(QStringList(h.ran.begin(), h.ran.end()), expected);
  QCOMPARE(QList<int>(h.listener.progress.begin(), h.listener.progress.end()), progress);
  // All eight modules exist before the first check runs, whatever path is taken.
  QCOMPARE(h.built, 8);
  // Finished must be the last event and appear exactly once, so no line or progress arrives after
  // the run's end.
  QCOMPARE(h.listener.events.back(), QStringLiteral("finished"));
  QCOMPARE(std::count(h.listener.events.begin(), h.listener.events.end(), QStringLiteral("finished")), 1);
}

// Each row gives the module that calls Cancel(), the modules that fail, the modules that ran, and
// the resource ids whose strings should be the interrupted results' titles, in order.
void CheckWorkerTest::CancelStopsAtTheNextBoundary_data() {
  QTest::addColumn<QString>("cancelIn");
  QTest::addColumn<QStringList>("failing");
  QTest::addColumn<QStringList>("ran");
  QTest::addColumn<QList<int>>("interrupted");
  using L = QStringList;
  QTest::newRow("during service: the rest of the ok path")
      << "service" << L{} << L{"service"} << QList<int>{1068, 1030, 1061};
  QTest::newRow("during route: route is logged, then audio, TCP-a and call")
      << "route" << L{} << L{"service", "route"} << QList<int>{1068, 1030, 1061};
  QTest::newRow("during a failing service check: DNS, Internet along ok links")
      << "service" << L{"service"} << L{"service"} << QList<int>{1055, 1068, 1030, 1061};
  QTest::newRow("during audio") << "audio" << L{} << L{"service", "route", "audio"} << QList<int>{1030, 1061};
  QTest::newRow("during failing audio: TCP-b, then UDP connect and call")
      << "audio" << L{"audio"} << L{"service", "route", "audio"} << QList<int>{1030, 1031, 1061};
  // A cancel during the last check of the path leaves nothing unrun, so no result is interrupted.
  QTest::newRow("during the last check: nothing added")
      << "call" << L{} << L{"service", "route", "audio", "tcp", "call"} << QList<int>{};
}

void CheckWorkerTest::CancelStopsAtTheNextBoundary() {
  QFETCH(QString, cancelIn);
  QFETCH(QStringList, failing);
  QFETCH(QStringList, ran);
  QFETCH(QList<int>, interrupted);
  std::map<QString, Script> scripts;
  for (const QString& name : failing) scripts[name] = Fails();
  // The cancelling module keeps the outcome the failing list gives it, so the cancel is the only
  // difference from the matching Paths row.
  scripts[cancelIn] = Cancels(!failing.contains(cancelIn));
  Harness h(scripts);
  h.Run();
  QCOMPARE(QStringList(h.ran.begin(), h.ran.end()), ran);
  QStringList titles;
  // Ids are turned into titles through ResourceString, so the comparison follows the resource
  // text.
  for (int id : interrupted) titles << ResourceString(static_cast<uint16_t>(id));
  QCOMPARE(h.InterruptedTitles(), titles);
  // The interrupted check itself is logged with its duration and rating.
  QCOMPARE(h.listener.progress.size(), static_cast<size_t>(ran.size()));
  QCOMPARE(h.listener.events.back(), QStringLiteral("finished"));
}

void CheckWorkerTest::CancelRightAfterStartIsNotLost() {
  // The first check takes long enough that Cancel() lands while the thread is
  // starting or inside it; either way the run must stop after that check.
  Script slow;
  // 300 ms gives Cancel(), issued right after Start(), time to land before the first check ends.
  slow.sleep_ms = 300;
  Harness h({{QStringLiteral("service"), slow}});
  h.worker->Start(&h.settings);
  h.worker->Cancel();
  h.worker->Wait();
  // The running check always completes; nothing after it runs.
  QCOMPARE(h.ran.size(), size_t{1});
  // The same three titles as in the row for a cancel during a passing service check.
  QCOMPARE(h.InterruptedTitles(), QStringList({ResourceString(1068), ResourceString(1030), ResourceString(1061)}));
  QCOMPARE(h.listener.events.back(), QStringLiteral("finished"));
}

namespace {

// Threads of this process, from the kernel's count.
int ThreadCount() {
  // Reads the Threads field of /proc/self/status, a Linux interface; returns -1 when the file
  // cannot be opened or has no such field.
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    // mid(8) skips the eight characters of "Threads:" before parsing the count.
    if (line.startsWith("Threads:")) return line.mid(8).trimmed().toInt();
  }
  return -1;
}

}  // namespace

// A window's handlers call Start(), Wait() or destroy the worker from inside
// its own listener calls. None may abort the process: a start is queued and
// runs on the same thread after the current run, a wait returns at once, and
// destruction lets the thread end without touching the worker again.
void CheckWorkerTest::CallsFromTheWorkerThreadItself() {
  {
    Harness h({});
    int finished = 0;
    // Only the first end re-enters the worker: it waits, queues a single audio check and waits
    // again. The second end, from that queued check, does nothing, so finished stops at 2.
    h.listener.on_finished = [&] {
      if (++finished == 1) {
        h.worker->Wait();
        h.worker->StartSingle(&h.settings, CheckId::Audio);
        h.worker->Wait();
      }
    };
    h.Run();
    QCOMPARE(finished, 2);
    QCOMPARE(h.ran.back(), QStringLiteral("audio"));
    QCOMPARE(h.ran.size(), size_t{6});  // service, route, audio, tcp, call; then audio alone
    // After the single run, Runs() holds only the audio check's record, so a new start replaces
    // the previous run's records.
    QCOMPARE(h.worker->Runs().size(), size_t{1});
  }
  {
    // Counted before the Harness is built, so the worker's thread is not included; the count must
    // return to this value once that thread has been let go.
    const int threads_before = ThreadCount();
    Harness h({});
    std::atomic<bool> destroyed{false};
    h.listener.on_finished = [&] {
      // Destroys the worker from inside its own OnFinished call; destroyed is atomic because it is
      // set on the worker thread while the test thread polls it.
      h.worker.reset();
      destroyed = true;
    };
    h.worker->Start(&h.settings);
    QTRY_VERIFY_WITH_TIMEOUT(destroyed.load(), 10000);
    // The let-go thread ends by itself.
    QTRY_COMPARE_WITH_TIMEOUT(ThreadCount(), threads_before, 5000);
    // The whole healthy path of five checks ran before the worker was destroyed.
    QCOMPARE(h.ran.size(), size_t{5});
  }
}

void CheckWorkerTest::FramesEveryCheckInTheRunningLog() {
  // An end_ms of 0 leaves the route check without an end time; the log then shows a zero duration
  // for it.
  Script no_end;
  no_end.end_ms = 0;
  Script long_run;
  long_run.start_ms = 1'000'000;
  // 3,723,004 ms is 1 h 2 min 3.004 s, which the log writes as 1:02:03.004 and Runs() reports
  // unchanged as duration_ms.
  long_run.end_ms = 1'000'000 + 3'723'004;
  long_run.time_limit_ms = 18000;
  Harness h({{QStringLiteral("service"), long_run}, {QStringLiteral("route"), no_end}});
  h.Run();
  const auto& lines = h.listener.lines;
  QVERIFY(lines.size() > 14);
  QCOMPARE(lines[0].text, QStringLiteral("CustomerId: Kestrune"));
  QCOMPARE(lines[0].level, 0);
  // After the first line, each check writes six lines: its title at level 1, an empty line, the
  // opening frame, its own output, the duration frame, and its rating at level 1.
  const std::vector<Line> expected = {
      {QStringLiteral("title of service"), 1},
      {QString(), 0},
      {QStringLiteral("-------- Старт \"title of service\" --------\r\n"), 0},
      {QStringLiteral("ran service"), 0},
      {QStringLiteral("-------- Длительность: 1:02:03.004 --------"), 0},
      {QStringLiteral(" - Отлично\r\n"), 1},
      {QStringLiteral("title of route"), 1},
      {QString(), 0},
      {QStringLiteral("-------- Старт \"title of route\" --------\r\n"), 0},
      {QStringLiteral("ran route"), 0},
      {QStringLiteral("-------- Длительность: 00:00.000 --------"), 0},
      {QStringLiteral(" - Отлично\r\n"), 1},
  };
  for (size_t i = 0; i < expected.size(); ++i) {
    // lines[0] is the customer line checked above, hence the offset of one.
    QCOMPARE(lines[i + 1].text, expected[i].text);
    QCOMPARE(lines[i + 1].level, expected[i].level);
  }
  QCOMPARE(h.worker->Runs().front().duration_ms, 3'723'004u);
  // Each check's time limit comes just before its opening line, so that the
  // window shows it with that check: 18 s for the service, none for the route.
  const auto& limits = h.listener.limits;
  QCOMPARE(limits.size(), h.worker->Runs().size());
  // Three lines come before the service's limit: the customer line, its title and the empty line.
  // For the route the count is 1 + 6 + 2 = 9.
  QCOMPARE(limits[0], std::make_pair(18000u, size_t(3)));
  QCOMPARE(limits[1], std::make_pair(0u, size_t(9)));
  for (const auto& [limit, before] : limits) QVERIFY(lines[before].text.startsWith(QStringLiteral("-------- Старт")));
}

void CheckWorkerTest::EscapingExceptionEndsTheRunNormally() {
  Script throws;
  throws.throws = true;
  Harness h({{QStringLiteral("route"), throws}});
  h.Run();
  // The worker reports the escaped exception's message as the last log line, at level 1, and still
  // ends the run with finished.
  const Line& last = h.listener.lines.back();
  QCOMPARE(last.level, 1);
  QVERIFY2(last.text.contains(QLatin1String("scripted failure")), qPrintable(last.text));
  QCOMPARE(h.listener.events.back(), QStringLiteral("finished"));
  // A later run on the same worker works.
  h.ran.clear();
  // Clearing the scripts makes every module built for the second run pass, since Make is consulted
  // again on each run; five checks then run, as on the healthy path.
  h.scripts_.clear();
  h.Run();
  QCOMPARE(h.ran.size(), size_t{5});
}

void CheckWorkerTest::SingleCheckRunsAlone() {
  Harness h({{QStringLiteral("udp"), Fails()}});
  // StartSingle runs only the module for the given check id, so progress is reported once, at 100.
  h.worker->StartSingle(&h.settings, CheckId::SipUdpConnect);
  h.worker->Wait();
  QCOMPARE(QStringList(h.ran.begin(), h.ran.end()), QStringList{QStringLiteral("udp")});
  QCOMPARE(h.listener.progress, std::vector<int>{100});
  QCOMPARE(h.worker->Results().size(), size_t{1});
  // The failing UDP script yields an Error rating and the recommendation stored under resource id
  // 1040.
  QCOMPARE(h.worker->Results().front()->rating, Rating::Error);
  QCOMPARE(h.worker->Results().front()->recommendation, ResourceString(1040));
}

void CheckWorkerTest::IncompleteRegistryRefused() {
  RecordingListener listener;
  CheckRegistry registry;
  registry.ping = [](Diagnostic::ModuleListener*, const QString&) { return std::shared_ptr<Diagnostic::Module>(); };
  // Only ping is set, so Start() must throw and name the missing factories in the order trace,
  // audio, sip.
  CheckWorker worker(&listener, registry);  // trace, audio and SIP missing
  CheckSettings settings;
  try {
    worker.Start(&settings);
    QFAIL("a registry without factories started a run");
  } catch (const std::logic_error& e) {
    QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("check registry without factories: trace, audio, sip"));
  }
  // Wait() after a refused start returns without a run: no run is recorded and no progress is
  // reported.
  worker.Wait();
  QVERIFY(worker.Runs().empty());
  QVERIFY(listener.progress.empty());
}

void CheckWorkerTest::DurationTexts_data() {
  QTest::addColumn<uint>("ms");
  QTest::addColumn<QString>("text");
  QTest::newRow("zero") << 0u << "00:00.000";
  QTest::newRow("seconds and fraction") << 10234u << "00:10.234";
  QTest::newRow("just under a minute") << 59999u << "00:59.999";
  // Below an hour the form is MM:SS.mmm; from one hour on it becomes H:MM:SS.mmm, with the hours
  // unpadded.
  QTest::newRow("hours switch the form") << 3723004u << "1:02:03.004";
  QTest::newRow("exactly one hour") << 3600000u << "1:00:00.000";
  // 4,294,967,295 ms is 1193 h (4,294,800,000 ms) plus 167,295 ms, that is 2 min 47.295 s; the
  // hours keep growing, with no day field.
  QTest::newRow("largest 32-bit value") << 4294967295u << "1193:02:47.295";
}

void CheckWorkerTest::DurationTexts() {
  QFETCH(uint, ms);
  QFETCH(QString, text);
  QCOMPARE(DurationText(ms), text);
}

QTEST_GUILESS_MAIN(CheckWorkerTest)
#include "check_worker_test.moc"
