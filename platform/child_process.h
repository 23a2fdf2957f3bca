#pragma once

#include <QString>
#include <QStringList>

// Runs another program directly, with an argument list (never through a
// shell, so no argument is ever interpreted), and waits a bounded time for it.

// How a run ended, as far as the caller waited for it.
enum class ChildEnd {
  kExited,          // the program ended by itself; exit_status holds its status
  kSignalled,       // the program was ended by a signal
  kStillRunning,    // the deadline passed first; the program is left running
  kNotStarted,      // the program could not be started (missing, not executable)
  kWaitFailed,      // the system refused to tell how the program is doing
};

struct ChildRunResult {
  ChildEnd end = ChildEnd::kNotStarted;
  // The program's exit status (0..255) when it ended by itself; -1 otherwise.
  int exit_status = -1;
  // The system's id of the started process; -1 when it was not started.
  qint64 process_id = -1;
};

// Starts `program` (a path, or a name looked up on PATH by the caller) with
// `arguments` passed as UTF-8, its input and output on the null device and
// its errors on ours, and waits until it ends, at most `deadline_ms`
// milliseconds (0: only a look right after the start). A program still running
// at the deadline is neither stopped nor lost: its end is collected in the
// background, so it never stays behind as a finished process nobody waited
// for. Any thread; blocks the calling thread for up to the deadline plus one
// polling interval (20 ms).
ChildRunResult RunChildProcess(const QString& program, const QStringList& arguments, int deadline_ms);
