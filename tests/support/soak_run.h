#pragma once

// The soak: the whole check sequence run again and again in one process, the
// way the desktop program repeats a run, against the echo-test server started
// as a child process on loopback, with what the process holds (open file
// descriptors, threads, resident memory) taken after the first and the last
// run. Shared by the benchmarks (bench/soak, bench/desktop_memory_bench) and
// the sanitizer test.

#include "engine/check_registry.h"
#include "tests/support/echo_server_child.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <map>

struct ProcessFigures {
  int fds = -1;        // open file descriptors; -1 when /proc could not be read
  int threads = -1;    // threads of the process; -1 when unknown
  long rss_kb = -1;    // resident set, KiB; -1 when unknown
  long peak_rss_kb = -1;  // highest resident set of the process's life so far, KiB; -1 when unknown
  long heap_bytes = -1;  // bytes allocated with malloc and not freed; this process only, else -1
};

// Figures of process `pid` (0: this process) from /proc.
ProcessFigures FiguresOf(long pid = 0);

// Resident KiB of each mapping of this process, keyed by its start address,
// permissions and file ("[heap]", a library, or nothing for anonymous memory).
using MappingRss = std::map<QByteArray, long>;
MappingRss MappingsRss();

// Resident KiB gained from `before` to `after` by the malloc arenas of
// threads other than the main one: anonymous read-write mappings at a 64 MiB
// boundary, where glibc places them. An arena is made when threads meet in
// the allocator and keeps pages it has freed, so it shows as a step of the
// resident set at a random run, not as growth from run to run; what lives in
// it is counted in the heap in use.
long ArenaGrowthKb(const MappingRss& before, const MappingRss& after);

// Prints the mappings that took more than 256 KiB from `before` to `after`:
// where a step of the resident set went.
void PrintGrownMappings(std::FILE* out, const MappingRss& before, const MappingRss& after);

struct SoakOptions {
  int runs = 100;
  QString echo_server;          // path of revizerar-echo-server
  QStringList server_arguments;  // more options for it ("--never-answer" ...): soaks a failure path
  // SIP calls are ended with BYE this long after their start: the connection
  // checks soon after the answer, the media call once audio has gone both ways.
  uint32_t call_length_ms = 300;
  uint32_t media_call_length_ms = 1000;
  // Folder of the media engine plugin; empty: the program's own plugins/.
  QString media_plugins;
  // Runs a PulseAudio daemon of the soak's own (a null sink and source) for
  // the sound device check and the call's audio; off: the sound server of the
  // environment, if any.
  bool sound_server = false;
  std::FILE* out = stdout;      // progress and figures; null: quiet
};

struct SoakResult {
  QString error;  // empty when the server ran and every run finished
  int runs_finished = 0;
  ProcessFigures first, last;              // this process after the first and the last run
  // This process after run 10 (or the last, when fewer), once the allocator's
  // pools and the containers that are reused from run to run have their size.
  ProcessFigures settled;
  MappingRss settled_mappings, last_mappings;  // this process's mappings at the same moments
  ProcessFigures server_first, server_last;  // the echo-test server at the same moments
  // Per check name ("service", "route", "sip-tcp" ...): runs in which it ran and passed.
  std::map<QString, int> ran, passed;
  // The runs' paths, the checks in the order they ran (" service route ..."),
  // each with the number of runs that took it. A map, so that what the soak
  // keeps does not grow with the runs it measures.
  std::map<QString, int> sequences;
  QString first_run_progress;  // the level 1 lines of the first run, one a line
  double seconds = 0;          // wall time of all runs
};

// The checks of a run as the program has them, with the SIP checks calling
// the echo-test server at 127.0.0.1:`port` and ended after the options' call
// lengths, the media engine from the options' plugin folder, and every ping
// (service host, brand site, reference host) sent to 127.0.0.1.
CheckRegistry MakeLoopbackRegistry(const SoakOptions& options, uint16_t port);

// Runs the whole sequence `options.runs` times; blocks. Needs a
// QCoreApplication. Traffic goes to 127.0.0.1 only: the service host, the
// brand site and the reference host all point there, and the SIP checks call
// the echo-test server on a port of its own choosing.
SoakResult RunSoak(const SoakOptions& options);

// The figures as one line: "fds 12, threads 1, RSS 23456 KiB, heap 123456 B".
QString FiguresText(const ProcessFigures& figures);
