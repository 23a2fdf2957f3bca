// Keeps CONCURRENT echo-test calls going with SIPp as the caller (digest
// answer, a G.711 recording played as RTP, BYE after CALL_MS) until CALLS
// calls have been made, first against our echo-test server, then against a
// SIPp user agent server with -rtp_echo, all on loopback. Prints for each
// server the calls completed and failed, the most calls held at once, the
// RTP packets echoed per call (our server counts them; SIPp does not) and
// the CPU time the server used, then the ratio of the two CPU times.
//
//   echo_server_load [CONCURRENT] [CALLS] [CALL_MS]     (default 500 1000 10000)
#include "tests/support/loopback_socket.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {

const QString kUacScenario = QStringLiteral(REVIZERAR_SOURCE_DIR "/bench/echo_server_load_uac.xml");
const QString kUasScenario = QStringLiteral(REVIZERAR_SOURCE_DIR "/tests/sip/sipp_uas_digest.xml");
const QString kEchoServer = QStringLiteral(REVIZERAR_BINARY_DIR "/tools/revizerar-echo-server");

// A UDP port on 127.0.0.1 with the three after it free as well (SIPp takes
// its media port and the next ones).
uint16_t FreePorts() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const uint16_t probe_port = loopback::FreeDatagramPort();
    if (probe_port == 0) continue;
    const uint16_t base = static_cast<uint16_t>(probe_port & ~3);
    if (base < 1024 || base > 65000) continue;
    bool free = true;
    for (uint16_t port = base; port < base + 4 && free; ++port) {
      DatagramPort socket;
      free = socket.Bind(loopback::At(port)) == 0;
    }
    if (free) return base;
  }
  return 0;
}

// CPU time (user and system) of a running process, seconds.
double CpuSeconds(qint64 pid) {
  QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!file.open(QIODevice::ReadOnly)) return -1;
  const QByteArray text = file.readAll();
  const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
  return static_cast<double>(fields.value(11).toLong() + fields.value(12).toLong()) /
         static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct Outcome {
  bool ran = false;
  long completed = 0;
  long failed = 0;
  long peak = 0;
  long echoed = -1;  // -1: not counted
  double cpu_s = 0;
  QString counters;  // our server's last line: what it echoed and dropped, by reason
};

// The SIPp caller against a server at `port`; fills the call counts from its statistics file.
bool RunCaller(uint16_t port, int concurrent, int calls, int call_ms, const QString& directory, Outcome* outcome) {
  const uint16_t media = FreePorts();
  const QString statistics = directory + QStringLiteral("/uac_%1.csv").arg(port);
  const int rate = std::max(1, concurrent * 1000 / call_ms + 1);
  QProcess uac;
  uac.setStandardOutputFile(directory + QStringLiteral("/uac_%1.out").arg(port));
  uac.setStandardErrorFile(directory + QStringLiteral("/uac_%1.err").arg(port));
  uac.start(QStringLiteral("sipp"),
            {QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("-sf"), kUacScenario, QStringLiteral("-s"),
             QStringLiteral("echotest_in"), QStringLiteral("-au"), QStringLiteral("echotest@127.0.0.1"),
             QStringLiteral("-ap"), QStringLiteral("Vex7Onid"), QStringLiteral("-i"), QStringLiteral("127.0.0.1"),
             QStringLiteral("-mi"), QStringLiteral("127.0.0.1"), QStringLiteral("-mp"), QString::number(media),
             QStringLiteral("-l"), QString::number(concurrent), QStringLiteral("-r"), QString::number(rate),
             QStringLiteral("-m"), QString::number(calls), QStringLiteral("-d"), QString::number(call_ms),
             QStringLiteral("-timeout"), QStringLiteral("%1s").arg(call_ms / 1000 * (calls / concurrent + 3) + 60),
             QStringLiteral("-timeout_error"), QStringLiteral("-nostdin"), QStringLiteral("-trace_stat"),
             QStringLiteral("-stf"), statistics, QStringLiteral("-fd"), QStringLiteral("1")});
  if (!uac.waitForStarted(5000)) return false;
  uac.waitForFinished(-1);

  QFile file(statistics);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QList<QByteArray> lines = file.readAll().split('\n');
  if (lines.size() < 2) return false;
  const QList<QByteArray> header = lines[0].split(';');
  const qsizetype completed_at = header.indexOf("SuccessfulCall(C)");
  const qsizetype failed_at = header.indexOf("FailedCall(C)");
  const qsizetype current_at = header.indexOf("CurrentCall");
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QList<QByteArray> fields = lines[i].split(';');
    if (fields.size() <= std::max({completed_at, failed_at, current_at})) continue;
    outcome->completed = fields[completed_at].toLong();
    outcome->failed = fields[failed_at].toLong();
    outcome->peak = std::max(outcome->peak, fields[current_at].toLong());
  }
  outcome->ran = true;
  return true;
}

Outcome RunOurServer(int concurrent, int calls, int call_ms, const QString& directory) {
  Outcome outcome;
  QProcess server;
  const QString log = directory + QStringLiteral("/echo_server.log");
  server.setStandardErrorFile(log);
  server.start(kEchoServer, {QStringLiteral("--address"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                             QStringLiteral("0"), QStringLiteral("--max-calls"), QString::number(concurrent * 2)});
  if (!server.waitForStarted(5000)) return outcome;
  QByteArray out;
  for (int i = 0; i < 50 && !out.contains('\n'); ++i) {
    server.waitForReadyRead(100);
    out += server.readAllStandardOutput();
  }
  static const QRegularExpression pattern(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+) "));
  const uint16_t port = static_cast<uint16_t>(pattern.match(QString::fromUtf8(out)).captured(1).toUInt());
  if (port != 0) RunCaller(port, concurrent, calls, call_ms, directory, &outcome);
  outcome.cpu_s = CpuSeconds(server.processId());
  server.terminate();
  server.waitForFinished(5000);
  QFile file(log);
  if (file.open(QIODevice::ReadOnly)) {
    static const QRegularExpression echoed(QStringLiteral("stopped; (RTP packets echoed: (\\d+);.*)"));
    const QRegularExpressionMatch match = echoed.match(QString::fromUtf8(file.readAll()));
    if (match.hasMatch()) {
      outcome.echoed = match.captured(2).toLong();
      outcome.counters = match.captured(1);
    }
  }
  return outcome;
}

Outcome RunSippServer(int concurrent, int calls, int call_ms, const QString& directory) {
  Outcome outcome;
  const uint16_t port = FreePorts();
  const uint16_t media = FreePorts();
  QProcess uas;
  uas.setStandardOutputFile(directory + QStringLiteral("/uas.out"));
  uas.setStandardErrorFile(directory + QStringLiteral("/uas.err"));
  uas.start(QStringLiteral("sipp"),
            {QStringLiteral("-sf"), kUasScenario, QStringLiteral("-i"), QStringLiteral("127.0.0.1"),
             QStringLiteral("-p"), QString::number(port), QStringLiteral("-mi"), QStringLiteral("127.0.0.1"),
             QStringLiteral("-mp"), QString::number(media), QStringLiteral("-rtp_echo"), QStringLiteral("-nostdin")});
  if (!uas.waitForStarted(5000)) return outcome;
  ::usleep(500000);  // SIPp binds its sockets
  RunCaller(port, concurrent, calls, call_ms, directory, &outcome);
  outcome.cpu_s = CpuSeconds(uas.processId());
  uas.terminate();
  if (!uas.waitForFinished(5000)) {
    uas.kill();
    uas.waitForFinished(2000);
  }
  return outcome;
}

void Print(const char* name, const Outcome& outcome) {
  if (!outcome.ran) {
    std::printf("%-28s did not run (see the files of the run)\n", name);
    return;
  }
  char echoed[32] = "not counted";
  if (outcome.echoed >= 0 && outcome.completed > 0) {
    std::snprintf(echoed, sizeof echoed, "%.1f", static_cast<double>(outcome.echoed) / static_cast<double>(outcome.completed));
  }
  std::printf("%-28s %10ld %8ld %6ld %18s %12.2f\n", name, outcome.completed, outcome.failed, outcome.peak, echoed,
              outcome.cpu_s);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList arguments = app.arguments();
  const int concurrent = arguments.value(1, QStringLiteral("500")).toInt();
  const int calls = arguments.value(2, QString::number(concurrent * 2)).toInt();
  const int call_ms = arguments.value(3, QStringLiteral("10000")).toInt();
  if (concurrent <= 0 || calls <= 0 || call_ms < 1000) {
    std::fprintf(stderr, "usage: echo_server_load [CONCURRENT] [CALLS] [CALL_MS>=1000]\n");
    return 2;
  }
  if (QStandardPaths::findExecutable(QStringLiteral("sipp")).isEmpty()) {
    std::fprintf(stderr, "echo_server_load: sipp is not installed (Debian package sip-tester)\n");
    return 2;
  }
  QTemporaryDir directory;
  std::printf("%d concurrent calls, %d calls, %d ms each, G.711 (30 ms packets) from SIPp; logs in %s\n",
              concurrent, calls, call_ms, qPrintable(directory.path()));
  std::fflush(stdout);
  const Outcome ours = RunOurServer(concurrent, calls, call_ms, directory.path());
  const Outcome sipp = RunSippServer(concurrent, calls, call_ms, directory.path());
  std::printf("%-28s %10s %8s %6s %18s %12s\n", "server", "completed", "failed", "peak", "RTP echoed/call",
              "CPU s");
  Print("revizerar-echo-server", ours);
  Print("SIPp UAS -rtp_echo", sipp);
  if (!ours.counters.isEmpty()) std::printf("revizerar-echo-server: %s\n", qPrintable(ours.counters));
  if (ours.ran && sipp.ran && sipp.cpu_s > 0) {
    std::printf("CPU time ours / SIPp UAS: %.2f\n", ours.cpu_s / sipp.cpu_s);
  }
  const bool sound = ours.ran && sipp.ran && ours.failed == 0;
  // The logs of a run that went wrong stay for a look; their folder was printed.
  directory.setAutoRemove(sound);
  return sound ? 0 : 1;
}
