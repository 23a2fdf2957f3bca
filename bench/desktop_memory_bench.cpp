// Resident memory of the desktop program: the real main window (offscreen)
// runs the whole check sequence once from its start panel, then repeats it
// through RestartCheck(), the result panel's "Повторить тест", in the same
// process. The checks run against the echo-test server started as a child on
// 127.0.0.1 and a free port, with the build's media engine and a PulseAudio
// daemon of the benchmark's own; SIP connection checks end after 300 ms and
// the media call after 1 s, and every ping goes to 127.0.0.1.
//
// It prints the peak (VmHWM) and current resident set after the full run and
// the resident set after each repeat, then the growth from repeat 2 to the
// last against the first run's own cost (the reference of the same run).
// Exits 1 when a run does not end, the peak passes 120 MB or the resident set
// grows by more than kGrowthSlackKb over the repeats.
//
//   desktop_memory_bench [repeats]        (default 20)
#include "app/main_frame.h"
#include "engine/check_settings.h"
#include "tests/support/pulse_daemon.h"
#include "tests/support/soak_run.h"
#include "ui/result_panel.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <algorithm>
#include <cstdlib>

namespace {

constexpr long kPeakLimitKb = 120 * 1024;
// The allocator and the sound server's client may still move the resident
// set by a little once the first runs have taken their buffers; more than
// this from repeat 2 to the last is growth.
constexpr long kGrowthSlackKb = 2048;
// What the allocator holds in use moves by some 80 KB from run to run (a
// log, results and SIP messages are made and freed); more than this from
// repeat 2 to the last is growth: 13 KB a repeat over 19 repeats.
constexpr long kHeapSlackBytes = 256 * 1024;
constexpr int kRunTimeoutMs = 90000;

// Waits for the window's end of a run, then lets its slide to the result
// panel end and draws the window, as a user would see it. False on time-out.
bool WaitForRun(MainFrame& frame) {
  QEventLoop loop;
  bool finished = false;
  const auto connection = QObject::connect(&frame, &MainFrame::RunFinished, &loop, [&] {
    finished = true;
    loop.quit();
  });
  QTimer::singleShot(kRunTimeoutMs, &loop, &QEventLoop::quit);
  loop.exec();
  QObject::disconnect(connection);
  if (!finished) return false;
  QEventLoop settle;
  QTimer::singleShot(MainFrame::kSlideMs * 2, &settle, &QEventLoop::quit);
  settle.exec();
  (void)frame.grab();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return frame.CurrentView() == MainFrame::View::kResult && !frame.ResultView()->Items().empty();
}

double Mb(long kb) { return kb / 1024.0; }

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int repeats = argc > 1 ? std::max(2, std::atoi(argv[1])) : 20;

  SoakOptions options;
  options.media_plugins = QStringLiteral(REVIZERAR_BINARY_DIR "/app/plugins");
  // A full run and the repeats, each well under ten seconds here.
  EchoServerChild server(QStringLiteral(REVIZERAR_ECHO_SERVER));
  server.DiscardLog();
  if (!server.Start(EchoServerChild::Listening(QStringLiteral("127.0.0.1"), 0, 60 + (repeats + 1) * 40))) {
    std::printf("the echo-test server did not start\n");
    return 1;
  }
  media_test::PulseDaemon sound;
  if (!sound.Ready()) {
    std::printf("the PulseAudio daemon did not start\n");
    return 1;
  }
  qputenv("PULSE_SERVER", sound.Server().toUtf8());
  Login() = QStringLiteral("demo@127.0.0.1");

  const ProcessFigures start = FiguresOf();
  MainFrame frame(MakeLoopbackRegistry(options, server.Port()));
  frame.show();
  QApplication::processEvents();

  frame.StartCheck();
  if (!WaitForRun(frame)) {
    std::printf("the full run did not end with results within %d s\n", kRunTimeoutMs / 1000);
    return 1;
  }
  const ProcessFigures full = FiguresOf();
  std::printf("before the window: RSS %.1f MB\n", Mb(start.rss_kb));
  std::printf("full run: %zu results; peak RSS %.1f MB, RSS now %.1f MB\n", frame.ResultView()->Items().size(),
              Mb(full.peak_rss_kb), Mb(full.rss_kb));

  ProcessFigures second;
  ProcessFigures last = full;
  MappingRss mappings = MappingsRss();
  MappingRss second_mappings;
  for (int repeat = 1; repeat <= repeats; ++repeat) {
    frame.RestartCheck();
    if (!WaitForRun(frame)) {
      std::printf("repeat %d did not end with results within %d s\n", repeat, kRunTimeoutMs / 1000);
      return 1;
    }
    const long previous_kb = last.rss_kb;
    last = FiguresOf();
    std::printf("repeat %2d: %zu results; RSS %.1f MB, heap in use %ld B, threads %d, fds %d\n", repeat,
                frame.ResultView()->Items().size(), Mb(last.rss_kb), last.heap_bytes, last.threads, last.fds);
    MappingRss now = MappingsRss();
    if (last.rss_kb - previous_kb > 1024) PrintGrownMappings(stdout, mappings, now);
    mappings = std::move(now);
    if (repeat == 2) {
      // The copy is kept to the end: taken before the figures here, so that
      // the heap in use counts it at repeat 2 as at the last repeat.
      second_mappings = mappings;
      second = FiguresOf();
    }
    std::fflush(stdout);
  }

  const long first_cost = full.rss_kb - start.rss_kb;
  const long growth = last.rss_kb - second.rss_kb;
  const long arena_growth = ArenaGrowthKb(second_mappings, mappings);
  const long heap_growth = last.heap_bytes - second.heap_bytes;
  const bool over_peak = last.peak_rss_kb > kPeakLimitKb;
  const bool grew = growth - arena_growth > kGrowthSlackKb || heap_growth > kHeapSlackBytes ||
                    last.fds > second.fds || last.threads > second.threads;
  std::printf("peak RSS over the full run and %d repeats: %.1f MB (limit %.0f MB): %s\n", repeats,
              Mb(last.peak_rss_kb), Mb(kPeakLimitKb), over_peak ? "OVER" : "within");
  std::printf("full run's cost %ld KiB; from repeat 2 to %d: RSS %+ld KiB (%.2f of the full run's cost), of it "
              "%+ld KiB in new or larger thread malloc arenas (slack for the rest %ld KiB); heap in use %+ld B "
              "(%+.0f B a repeat; slack %ld B); descriptors %+d, threads %+d: %s\n",
              first_cost, repeats, growth, first_cost > 0 ? double(growth) / double(first_cost) : 0.0, arena_growth,
              kGrowthSlackKb, heap_growth, double(heap_growth) / std::max(1, repeats - 2), kHeapSlackBytes, last.fds - second.fds, last.threads - second.threads,
              grew ? "GROWTH" : "no growth");
  return over_peak || grew ? 1 : 0;
}
