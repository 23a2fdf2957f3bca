#pragma once

#include <QString>

// The two files the check log is written to: the report log file under the
// user's private temporary folder (zipped and sent to support), and the result
// file the user chooses. Both hold the log text as UTF-8 without byte-order
// mark.

// Folder of the report log under the user's temporary folder, and the file's name.
inline constexpr char16_t kReportFolderName[] = u"Quendra";
inline constexpr char16_t kReportLogFileName[] = u"tester.log";

// What the save dialog offers for the result file: the initial name, the
// extension added to a name without one, and the one file type entry (its
// label and pattern are the same text).
inline constexpr char16_t kResultFileDefaultName[] = u"tester-result";
inline constexpr char16_t kResultFileDefaultExtension[] = u"txt";
inline constexpr char16_t kResultFileFilter[] = u"*.txt";

// Full path of the report log file: "<temporary folder>/Quendra/tester.log",
// where the temporary folder is the user's private one
// (PlatformInfo::UserTemporaryFolder). Creates the "Quendra" folder with mode
// 0700 when missing. When the folder cannot be created because its parent is
// missing, the log goes straight into the temporary folder. Empty when there is
// no private place for the log: no private temporary folder, or a "Quendra"
// that is a symbolic link, not a folder, or someone else's. Any thread; the
// send action calls it on its send thread.
QString MakeReportLogPath();

// Writes `text` to `path` as UTF-8 without byte-order mark, creating the file
// or replacing it. The bytes go to a temporary file beside it that takes the
// file's place only once everything is written, so a failure (full disk,
// missing folder, no permission) leaves an existing file as it was. A symbolic
// link at `path` is followed: its target is replaced. True when the whole text
// is in place. Any thread.
bool WriteTextFileUtf8(const QString& path, const QString& text);

// The writing half of the result panel's "save to file" action: writes the
// panel's log text to the path the user chose (the save dialog adds the default
// extension; this writes the path exactly as given). False when nothing could
// be written; no message is shown and the user's existing file is unchanged.
bool SaveResultFile(const QString& path, const QString& logText);
