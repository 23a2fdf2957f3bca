// The whole check sequence run again and again in one process against the
// echo-test server on loopback, as a user repeating the test in the desktop
// program would, with the build's media engine and a PulseAudio daemon of its
// own; the SIP connection checks are ended after 300 ms and the media call
// after 1 s instead of 18 s. It prints what the process (and the server)
// holds after the first, the tenth and the last run: open file descriptors
// and threads must not grow, nor memory beyond the allocator's noise once the
// first runs have taken their buffers.
//
//   soak [RUNS [SERVER OPTION...]]   100 runs by default; options for the
//                                    echo-test server make it misbehave
//                                    (--never-answer, --challenge-forever ...)
#include "tests/support/soak_run.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

namespace {

// Resident memory may move a little as the allocator settles; more than this
// over the runs is growth.
constexpr long kRssSlackKb = 2048;
// The heap in use settles over the first runs and then stays within a few
// kilobytes (a run allocates and frees some megabytes); more than this from
// run 10 to the last is growth: 160 bytes a run over 100 runs.
constexpr long kHeapSlackBytes = 16384;

void PrintRow(const char* name, const ProcessFigures& first, const ProcessFigures& last) {
  std::printf("%-18s %9d %9d %9d %9d %12ld %12ld %+9ld", name, first.fds, last.fds, first.threads, last.threads,
              first.rss_kb, last.rss_kb, last.rss_kb - first.rss_kb);
  if (first.heap_bytes >= 0) {
    std::printf(" %12ld %12ld %+9ld", first.heap_bytes, last.heap_bytes, last.heap_bytes - first.heap_bytes);
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  SoakOptions options;
  options.runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
  options.echo_server = QStringLiteral(REVIZERAR_ECHO_SERVER);
  options.server_arguments = QCoreApplication::arguments().mid(2);
  options.media_plugins = QStringLiteral(REVIZERAR_BINARY_DIR "/app/plugins");
  options.sound_server = true;
  const SoakResult result = RunSoak(options);
  if (!result.error.isEmpty()) std::printf("soak stopped: %s\n", result.error.toUtf8().constData());
  if (result.runs_finished == 0) return 1;

  std::printf("\nProgress lines of the first run:\n%s\n", result.first_run_progress.toUtf8().constData());
  std::printf("%d runs in %.1f s (%.2f s a run)\n\n", result.runs_finished, result.seconds,
              result.seconds / result.runs_finished);
  std::printf("%-18s %9s %9s %9s %9s %12s %12s %9s %12s %12s %9s\n", "after run", "fds 1st", "fds last", "thr 1st",
              "thr last", "RSS KiB 1st", "RSS KiB last", "diff", "heap B 1st", "heap B last", "diff");
  PrintRow("this process", result.first, result.last);
  PrintRow("  from run 10", result.settled, result.last);
  PrintRow("echo-test server", result.server_first, result.server_last);
  std::printf("\n%-10s %6s %6s\n", "check", "ran", "passed");
  for (const auto& [name, ran] : result.ran) {
    const auto passed = result.passed.find(name);
    std::printf("%-10s %6d %6d\n", name.toUtf8().constData(), ran, passed == result.passed.end() ? 0 : passed->second);
  }

  const bool fds_grew = result.last.fds > result.first.fds || result.server_last.fds > result.server_first.fds;
  const bool threads_grew = result.last.threads > result.first.threads;
  const bool heap_grew = result.last.heap_bytes - result.settled.heap_bytes > kHeapSlackBytes;
  // The sound server's client and the audio devices take their buffers in
  // the first runs: this process is judged from run 10 on. A worker thread's
  // malloc arena made at some later run is a one-off step of the resident
  // set, not growth; what lives in it is judged with the heap in use.
  const long rss_growth = result.last.rss_kb - result.settled.rss_kb;
  const long arena_growth = ArenaGrowthKb(result.settled_mappings, result.last_mappings);
  const bool rss_grew = rss_growth - arena_growth > kRssSlackKb ||
                        result.server_last.rss_kb - result.server_first.rss_kb > kRssSlackKb;
  if (rss_growth > 1024) {
    std::printf("\nmappings of this process that grew from run 10:\n");
    PrintGrownMappings(stdout, result.settled_mappings, result.last_mappings);
  }
  std::printf("\nfile descriptors: %s; threads: %s; resident memory from run 10: %+ld KiB, of it %+ld KiB in new or "
              "larger thread malloc arenas: %s (slack for the rest %ld KiB); heap from run 10: %s (slack %ld B)\n",
              fds_grew ? "GROWTH" : "no growth", threads_grew ? "GROWTH" : "no growth", rss_growth, arena_growth,
              rss_grew ? "GROWTH" : "no growth", kRssSlackKb, heap_grew ? "GROWTH" : "no growth", kHeapSlackBytes);
  return result.error.isEmpty() && !fds_grew && !threads_grew && !rss_grew && !heap_grew ? 0 : 1;
}
