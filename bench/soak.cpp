// The whole check sequence run again and again in one process against the
// echo-test server on loopback, as a user repeating the test in the desktop
// program would; SIP calls are held for 300 ms instead of 18 s. It prints what
// the process (and the server) holds after the first and after the last run:
// open file descriptors and threads must not grow, nor resident memory beyond
// the allocator's noise.
//
//   soak [RUNS]     100 runs by default
#include "soak_run.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

namespace {

// Resident memory may move a little as the allocator settles; more than this
// over the runs is growth.
constexpr long kRssSlackKb = 2048;

void PrintRow(const char* name, const ProcessFigures& first, const ProcessFigures& last) {
  std::printf("%-28s %10d %10d %10d %10d %12ld %12ld %+10ld\n", name, first.fds, last.fds, first.threads, last.threads,
              first.rss_kb, last.rss_kb, last.rss_kb - first.rss_kb);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  SoakOptions options;
  options.runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
  options.echo_server = QStringLiteral(REVIZERAR_ECHO_SERVER);
  const SoakResult result = RunSoak(options);
  if (!result.error.isEmpty()) std::printf("soak stopped: %s\n", result.error.toUtf8().constData());
  if (result.runs_finished == 0) return 1;

  std::printf("\nProgress lines of the first run:\n%s\n", result.first_run_progress.toUtf8().constData());
  std::printf("%d runs in %.1f s (%.2f s a run)\n\n", result.runs_finished, result.seconds,
              result.seconds / result.runs_finished);
  std::printf("%-28s %10s %10s %10s %10s %12s %12s %10s\n", "after run", "fds first", "fds last", "thr first",
              "thr last", "RSS KiB 1st", "RSS KiB last", "RSS diff");
  PrintRow("this process", result.first, result.last);
  PrintRow("echo-test server", result.server_first, result.server_last);
  std::printf("\n%-10s %6s %6s\n", "check", "ran", "passed");
  for (const auto& [name, ran] : result.ran) {
    const auto passed = result.passed.find(name);
    std::printf("%-10s %6d %6d\n", name.toUtf8().constData(), ran, passed == result.passed.end() ? 0 : passed->second);
  }

  const bool fds_grew = result.last.fds > result.first.fds || result.server_last.fds > result.server_first.fds;
  const bool threads_grew = result.last.threads > result.first.threads;
  const bool rss_grew = result.last.rss_kb - result.first.rss_kb > kRssSlackKb ||
                        result.server_last.rss_kb - result.server_first.rss_kb > kRssSlackKb;
  std::printf("\nfile descriptors: %s; threads: %s; resident memory: %s (slack %ld KiB)\n",
              fds_grew ? "GROWTH" : "no growth", threads_grew ? "GROWTH" : "no growth",
              rss_grew ? "GROWTH" : "no growth", kRssSlackKb);
  return result.error.isEmpty() && !fds_grew && !threads_grew && !rss_grew ? 0 : 1;
}
