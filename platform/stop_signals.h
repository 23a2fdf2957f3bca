#pragma once

// SIGINT and SIGTERM as a descriptor a program's loop waits on, so no handler
// runs at an arbitrary point and a stop that arrives between two waits is kept.

// Blocks SIGINT and SIGTERM in the calling thread and answers a non-blocking
// descriptor that becomes readable when one of them arrives; -1 when none can
// be made. Call it first in main(), before any thread exists, so that every
// thread inherits the mask.
int OpenStopSignals();

// Takes every stop signal waiting on `fd`, so the descriptor is quiet again.
void DrainStopSignals(int fd);
