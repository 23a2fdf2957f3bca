#pragma once

#include <cstddef>

// SIGINT and SIGTERM, the requests to stop a program, in the two forms its
// front ends need: a descriptor that a program's loop waits on (the desktop
// program, the echo-test server), so no handler runs at an arbitrary point and
// a stop that arrives between two waits is kept; or a handler for a program
// with no loop of its own to wait in (the console, which waits on its worker).

// Blocks SIGINT and SIGTERM in the calling thread and answers a non-blocking
// descriptor that becomes readable when one of them arrives; -1 when none can
// be made. Call it first in main(), before any thread exists, so that every
// thread inherits the mask.
int OpenStopSignals();

// Takes every stop signal waiting on `fd`, so the descriptor is quiet again.
void DrainStopSignals(int fd);

// Gives the descriptor of OpenStopSignals() back. Safe with -1.
void CloseStopSignals(int fd);

// Runs `handler` on every SIGINT and SIGTERM, in whichever thread the signal
// lands, interrupting it at an arbitrary point: the handler may only use
// async-signal-safe calls and lock-free atomics. The signal's number is passed.
// Call it from the main thread; it does not block.
void HandleStopSignals(void (*handler)(int signal_number));

// What a stop handler may do besides lock-free atomics, safe at any point:
// write `length` bytes of `text` to the error output (unbuffered; a failure
// is ignored), and end the process at once with `code`, running no exit
// handlers and flushing no streams.
void WriteErrorFromHandler(const char* text, size_t length);
[[noreturn]] void ExitFromHandler(int code);
