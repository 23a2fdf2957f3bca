// Wall time of our route trace against traceroute -I -q 3 (three ICMP echo
// probes a hop, as ours sends) to a host three kernel routers away, in
// network namespaces the program makes and removes (needs root). Both run as
// a program of their own started with "ip netns exec" in the client's
// namespace, with the same hosts file for their reverse lookups, and rounds
// alternate between the two so that both see the same machine load. The
// second scenario makes the middle router silent (it sends no time-exceeded
// answers); ours then waits its 1000 ms time-out for each of that hop's three
// probes, as the check must.
//
// Each program's start is also measured alone in the same rounds: ours loads
// Qt and its string table, which the real program has done long before its
// route check; traceroute prints its version. A program's trace is its whole
// run less its start in the same round, measured the same way for both; our
// trace program also reports the time of the check's Run() by itself, a
// cross-check of that difference.
//
// Target: our trace within 1.2 x traceroute's without silent routers. The
// whole programs are printed too: there a Qt program's start (some 5 ms more
// than a plain C program's here) is part of ours.
//
//   trace_bench [ROUNDS]          the benchmark
//   trace_bench --trace HOST      one trace of ours, printed with the time of
//                                 its Run(); exit status 0 when the
//                                 destination was reached
//   trace_bench --start-only      the program's start alone, for the baseline
#include "tests/support/netns_lab.h"
#include "probes/tracert.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace {

const QString kClient = QStringLiteral("client");
const QString kDestination = QStringLiteral("10.9.4.2");

class Printer : public Diagnostic::ModuleListener {
 public:
  void OnLine(const QString& text, int) override { std::printf("%s\n", text.toLocal8Bit().constData()); }
};

int TraceOnce(const char* host) {
  Printer printer;
  Diagnostic::Tracert trace(&printer, QString::fromLocal8Bit(host));
  // The program has its string table loaded before any check runs.
  (void)trace.Title();
  QElapsedTimer clock;
  clock.start();
  const bool reached = trace.Run();
  std::printf("trace_us %lld\n", clock.nsecsElapsed() / 1000);
  return reached ? 0 : 1;
}

// What starting the program costs without tracing: loading it and its string table.
int StartOnly() {
  Printer printer;
  Diagnostic::Tracert trace(&printer, QString());
  return trace.Title().isEmpty() ? 1 : 0;
}

// client - r1 - r2 - r3 - service, every link its own /24.
void BuildLab(NetnsLab& lab) {
  lab.AddHost(kClient);
  for (const char* router : {"r1", "r2", "r3"}) lab.AddRouter(QLatin1String(router));
  lab.AddHost(QStringLiteral("service"));
  lab.Connect(kClient, QStringLiteral("10.9.1.2/24"), QStringLiteral("r1"), QStringLiteral("10.9.1.1/24"));
  lab.Connect(QStringLiteral("r1"), QStringLiteral("10.9.2.1/24"), QStringLiteral("r2"), QStringLiteral("10.9.2.2/24"));
  lab.Connect(QStringLiteral("r2"), QStringLiteral("10.9.3.1/24"), QStringLiteral("r3"), QStringLiteral("10.9.3.2/24"));
  lab.Connect(QStringLiteral("r3"), QStringLiteral("10.9.4.1/24"), QStringLiteral("service"),
              QStringLiteral("10.9.4.2/24"));
  lab.Route(kClient, {QStringLiteral("default"), QStringLiteral("via"), QStringLiteral("10.9.1.1")});
  for (const char* net : {"10.9.3.0/24", "10.9.4.0/24"}) {
    lab.Route(QStringLiteral("r1"), {QLatin1String(net), QStringLiteral("via"), QStringLiteral("10.9.2.2")});
  }
  lab.Route(QStringLiteral("r2"), {QStringLiteral("10.9.1.0/24"), QStringLiteral("via"), QStringLiteral("10.9.2.1")});
  lab.Route(QStringLiteral("r2"), {QStringLiteral("10.9.4.0/24"), QStringLiteral("via"), QStringLiteral("10.9.3.2")});
  lab.Route(QStringLiteral("r3"), {QStringLiteral("default"), QStringLiteral("via"), QStringLiteral("10.9.3.1")});
  lab.Route(QStringLiteral("service"), {QStringLiteral("default"), QStringLiteral("via"), QStringLiteral("10.9.4.1")});
  lab.HostsFile(kClient, QStringLiteral("127.0.0.1 localhost\n"
                                        "10.9.1.1 r1.lab\n10.9.2.2 r2.lab\n10.9.3.2 r3.lab\n"
                                        "10.9.4.2 service.lab\n"));
}

struct Run {
  double wall_ms = -1;  // -1: the program failed or did not end
  QByteArray out;
};

Run Timed(const NetnsLab& lab, const QStringList& command) {
  QProcess process;
  QElapsedTimer clock;
  clock.start();
  process.start(QStringLiteral("ip"), lab.ExecArgs(kClient, command));
  process.closeWriteChannel();
  Run run;
  if (!process.waitForFinished(60000)) {
    process.kill();
    process.waitForFinished(5000);
    return run;
  }
  const double wall_ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
  run.out = process.readAllStandardOutput();
  if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) run.wall_ms = wall_ms;
  else std::fprintf(stderr, "%s failed:\n%s%s", qPrintable(command.front()), run.out.constData(),
                    process.readAllStandardError().constData());
  return run;
}

double Median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Lines that name the destination as a hop: traceroute's "N  name (addr) ...",
// ours "N\t...\tname [addr]".
bool Reached(const QByteArray& out) {
  for (const QByteArray& line : out.split('\n')) {
    if (line.contains("(" + kDestination.toLatin1() + ")") || line.endsWith("[" + kDestination.toLatin1() + "]")) {
      return true;
    }
  }
  return false;
}

double Min(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

// The time ours reports for its Run() alone, in ms.
double TraceMs(const QByteArray& out) {
  for (const QByteArray& line : out.split('\n')) {
    if (line.startsWith("trace_us ")) return line.mid(9).toDouble() / 1000;
  }
  return -1;
}

bool Scenario(const NetnsLab& lab, const char* name, int rounds, double target_ratio) {
  const QString self = QCoreApplication::applicationFilePath();
  const QStringList ours = {self, QStringLiteral("--trace"), kDestination};
  const QStringList ours_start = {self, QStringLiteral("--start-only")};
  // Its own probe size (60 bytes; ours are 540): given ours, it loses some
  // answers of its bursts here and ends sooner for it.
  const QStringList reference = {QStringLiteral("traceroute"), QStringLiteral("-I"), QStringLiteral("-q"),
                                 QStringLiteral("3"), kDestination};
  const QStringList reference_start = {QStringLiteral("traceroute"), QStringLiteral("--version")};
  std::vector<double> our_ms, our_start_ms, our_trace_ms, reference_ms, reference_start_ms;
  QByteArray our_last, reference_last;
  for (int round = 0; round < rounds; ++round) {
    const Run a = Timed(lab, ours);
    const Run b = Timed(lab, reference);
    const Run c = Timed(lab, ours_start);
    const Run d = Timed(lab, reference_start);
    if (a.wall_ms < 0 || b.wall_ms < 0 || c.wall_ms < 0 || d.wall_ms < 0 || !Reached(a.out) || !Reached(b.out)) {
      std::fprintf(stderr, "%s: round %d did not reach %s\nours:\n%s\ntraceroute:\n%s\n", name, round,
                   qPrintable(kDestination), a.out.constData(), b.out.constData());
      return false;
    }
    our_ms.push_back(a.wall_ms);
    our_trace_ms.push_back(TraceMs(a.out));
    reference_ms.push_back(b.wall_ms);
    our_start_ms.push_back(c.wall_ms);
    reference_start_ms.push_back(d.wall_ms);
    our_last = a.out;
    reference_last = b.out;
  }
  // A program's own trace: its whole run less its start alone in the same
  // round. The start is paid once when the desktop program opens, not at
  // each trace, and for a Qt program it is mostly the loader binding Qt Core
  // and ICU.
  std::vector<double> our_own_ms, reference_own_ms;
  for (size_t i = 0; i < our_ms.size(); ++i) {
    our_own_ms.push_back(our_ms[i] - our_start_ms[i]);
    reference_own_ms.push_back(reference_ms[i] - reference_start_ms[i]);
  }
  // The machine is shared: medians and the quickest round are both shown.
  std::printf("\n== %s, %d rounds\n-- ours, last round:\n%s-- traceroute -I -q 3, last round:\n%s", name, rounds,
              our_last.constData(), reference_last.constData());
  std::printf("%-34s %9s %11s %7s | %9s %11s %7s\n", "wall time, ms", "ours", "traceroute", "ratio", "ours",
              "traceroute", "ratio");
  std::printf("%-34s %29s | %29s\n", "", "median of rounds", "quickest round");
  const auto row = [](const char* label, double a, double b, double c, double d) {
    std::printf("%-34s %9.1f %11.1f %7.2f | %9.1f %11.1f %7.2f\n", label, a, b, a / b, c, d, c / d);
  };
  row("whole program", Median(our_ms), Median(reference_ms), Min(our_ms), Min(reference_ms));
  row("program start alone", Median(our_start_ms), Median(reference_start_ms), Min(our_start_ms),
      Min(reference_start_ms));
  // Right: the quickest whole run less the quickest start (the quickest of
  // the differences would be the noisiest pair).
  row("the trace (whole less start)", Median(our_own_ms), Median(reference_own_ms), Min(our_ms) - Min(our_start_ms),
      Min(reference_ms) - Min(reference_start_ms));
  std::printf("%-34s %9.1f %11s %7s | %9.1f\n", "ours: the check's Run() alone", Median(our_trace_ms), "", "",
              Min(our_trace_ms));
  if (target_ratio > 0) {
    const double trace = Median(our_own_ms) / Median(reference_own_ms);
    const double whole = Median(our_ms) / Median(reference_ms);
    std::printf("target <= %.1f x for the trace: %.2f (%s); whole program with its start %.2f\n", target_ratio,
                trace, trace <= target_ratio ? "met" : "NOT met", whole);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--trace") == 0) return TraceOnce(argv[2]);
  if (argc == 2 && std::strcmp(argv[1], "--start-only") == 0) return StartOnly();
  QCoreApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  if (geteuid() != 0) {
    std::fprintf(stderr, "trace_bench needs root (network namespaces)\n");
    return 2;
  }
  NetnsLab lab(QStringLiteral("tracebench"));
  BuildLab(lab);
  if (!lab.Ok()) {
    std::fprintf(stderr, "lab: %s\n", qPrintable(lab.Error()));
    return 1;
  }
  bool ok = Scenario(lab, "three routers, all answering", rounds, 1.2);
  // The middle router keeps forwarding but never says that a TTL expired.
  lab.Nft(QStringLiteral("r2"), QStringLiteral("table ip silent {\n chain out {\n"
                                               "  type filter hook output priority 0;\n"
                                               "  icmp type time-exceeded drop\n }\n}\n"));
  if (!lab.Ok()) {
    std::fprintf(stderr, "lab: %s\n", qPrintable(lab.Error()));
    return 1;
  }
  ok = Scenario(lab, "three routers, the second silent", std::max(1, rounds / 3), 0) && ok;
  return ok ? 0 : 1;
}
