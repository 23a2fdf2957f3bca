#pragma once

#include <QString>

#include <cstdint>

class QDateTime;

// Packs the report log file into a zip archive beside it, "<log path>.zip",
// with one deflated entry named by the log's file name ("tester.log") and
// stamped with the local time of packing. An archive of that name is replaced.
// Returns the archive path, or an empty text when anything failed (log file
// unreadable, archive not writable, a write or close refused); a half-written
// archive is then removed and the caller attaches the log file itself. Reads
// and compresses 1024 bytes at a time. Any thread; the send action calls it on
// its send thread.
QString CreateReportArchive(const QString& reportLogPath);

// The MS-DOS date and time of a local date and time (date in the high 16 bits,
// time in the low 16 bits, two-second resolution). Dates before 1980, which
// the format cannot hold, give 1980-01-01 00:00:00.
uint32_t DosDateTime(const QDateTime& local);
