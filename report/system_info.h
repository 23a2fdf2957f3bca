#pragma once

#include "platform/machine_info.h"

#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <cstdint>
#include <optional>
#include <vector>

// Texts that describe the computer for support. Each call asks the system
// afresh; nothing is cached and nothing fails towards the caller: what the
// system will not tell is left empty (or 0). Any thread; the send action calls
// them on its send thread (the result panel's, or the console's main thread).
namespace SystemInfo {

// The operating system: on Linux the os-release name and version followed by
// the kernel release ("Debian GNU/Linux 12 (bookworm) 6.1.0-18-amd64").
QString GetOsName();

// Two-letter ISO 639 code of the user's interface language ("ru"); empty when
// the language has no two-letter code.
QString GetLanguage();

// "%s (%+dm)": the current time zone's name (the daylight-saving name while
// daylight saving is in effect) and its current offset east of UTC in minutes.
QString GetTimeZone();

// Four lines joined by CR LF: "Processor: ...", "Memory: ...", "Counts: ...",
// "Network:" with one indented line per adapter.
QString GetHardware();

// --- The pure pieces of the above, for other platforms and for tests ---

// Windows version as the extended version query reports it.
struct WindowsVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;
  QString servicePack;      // "Service Pack 1"; empty when none
  uint32_t suiteMask = 0;   // 0x8000 is the home-server suite
  uint32_t productType = 0; // 1 is a workstation
};

// "Windows 7 SP1 7601": the name for the version numbers, the service pack with
// "Service Pack " shortened to "SP", and the build number when not zero.
QString WindowsOsName(const WindowsVersion& version);

// The os-release name and version (NAME and VERSION; PRETTY_NAME when NAME is
// missing; "Linux" when the file says nothing) and, after a space, the kernel
// release when there is one. Values may be quoted with " or ' and use
// backslash escapes; comment lines and malformed lines are skipped.
QString LinuxOsName(const QByteArray& osRelease, const QString& kernelRelease);

// Two-letter ISO 639 code of `locale`'s language; empty when it has none.
QString LanguageCode(const QLocale& locale);

// "%s (%+dm)" for `zone` at `moment`.
QString TimeZoneText(const QTimeZone& zone, const QDateTime& moment);

// Name of a Windows processor architecture code: 0 "x86", 5 "ARM", 6 "IA64",
// 9 "x64", 12 "arm64", anything else "Unknown".
QString WindowsArchitectureName(uint32_t code);

// Name of the architecture a Linux kernel reports (uname -m) in the same words:
// "x86_64" is "x64", "i686" is "x86", "aarch64" is "arm64"; one without a word
// of its own keeps the kernel's name, and an empty one is "Unknown".
QString LinuxArchitectureName(const QString& machine);

// "Memory: used %dMb, total %dMb, available %dMb" (bytes scaled by 2^-20 in
// single precision and truncated).
QString MemoryLine(const PlatformInfo::MemoryFigures& memory);

// "Network:" followed, for every adapter, by
// "\r\n\t%s (type:%d; flag:0x%04x; status:%d)" and its addresses, each after a
// space; an address whose flags are exactly the transient flag is left out.
// With no list at all: "Network:" alone.
QString NetworkText(const std::optional<std::vector<PlatformInfo::Adapter>>& adapters);

}  // namespace SystemInfo
