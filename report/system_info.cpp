/*
 * Turns facts about the computer into the short texts of a support report. The exported Get
 * functions read live values through PlatformInfo and the system locale and time zone. They pass
 * those values to pure formatting functions that take plain inputs and can be run against fixed
 * input. The Get functions here use the Linux formatters.
 */
#include "report/system_info.h"

#include "engine/text_format.h"

#include <QStringList>

#include <limits>

namespace SystemInfo {

namespace {

constexpr uint32_t kHomeServerSuite = 0x8000;
constexpr uint32_t kWorkstation = 1;

QString WindowsName(const WindowsVersion& v) {
  const bool workstation = v.productType == kWorkstation;
  if (v.major == 5) {
    if (v.minor == 0) return QStringLiteral("Windows 2K");
    if (v.minor == 2) {
      // Only a suite mask exactly equal to the home-server value matches, not one with further
      // bits set.
      if (v.suiteMask == kHomeServerSuite) return QStringLiteral("Windows Home Server");
      return workstation ? QStringLiteral("Windows XP x64") : QStringLiteral("Windows 2003 Server");
    }
    return QStringLiteral("Windows XP");
  }
  if (v.major == 6) {
    switch (v.minor) {
      case 0: return workstation ? QStringLiteral("Windows Vista") : QStringLiteral("Windows 2008 Server");
      case 1: return workstation ? QStringLiteral("Windows 7") : QStringLiteral("Windows 2008 Server RC2");
      case 2: return workstation ? QStringLiteral("Windows 8") : QStringLiteral("Windows 2012 server");
      case 3: return workstation ? QStringLiteral("Windows 8.1") : QStringLiteral("Windows 2012 server RC2");
      // Minor 4 names Windows 10 whatever the product type. Any other unlisted minor of 6 falls
      // back to the Vista name.
      case 4: return QStringLiteral("Windows 10");
      default: return QStringLiteral("Windows Vista");
    }
  }
  if (v.major == 10) return QStringLiteral("Windows 10");
  return QStringLiteral("Windows Unknown");
}

// One os-release value: quotes removed and backslash escapes resolved.
QString OsReleaseValue(QByteArray raw) {
  raw = raw.trimmed();
  // Quotes are removed only when the first and last characters are the same quote. Only double
  // quotes resolve escapes: "a \"b\"" gives a "b". A trailing lone backslash is kept.
  if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front()) {
    const bool escapes = raw.front() == '"';
    raw = raw.mid(1, raw.size() - 2);
    if (escapes) {
      QByteArray plain;
      for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
        plain += raw[i];
      }
      raw = plain;
    }
  }
  return QString::fromUtf8(raw);
}

int MegabytesOf(uint64_t bytes) {
  const float megabytes = static_cast<float>(bytes) * (1.0f / 1048576.0f);
  // float(INT_MAX) rounds up to 2^31, so any result at or above it is clamped instead of
  // overflowing the cast. Example: 3221225472 bytes give 3072.
  if (!(megabytes < static_cast<float>(std::numeric_limits<int>::max()))) return std::numeric_limits<int>::max();
  return static_cast<int>(megabytes);
}

int Clamped(int64_t value) {
  if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (value < 0) return 0;
  return static_cast<int>(value);
}

}  // namespace

QString WindowsOsName(const WindowsVersion& version) {
  QString name = WindowsName(version);
  if (!version.servicePack.isEmpty()) {
    QString pack = version.servicePack;
    pack.replace(QStringLiteral("Service Pack "), QStringLiteral("SP"));
    name += QLatin1Char(' ') + pack;
  }
  if (version.build != 0) name += QLatin1Char(' ') + QString::number(version.build);
  return name;
}

QString LinuxOsName(const QByteArray& osRelease, const QString& kernelRelease) {
  QString name, version, pretty;
  for (const QByteArray& raw_line : osRelease.split('\n')) {
    const QByteArray line = raw_line.trimmed();
    if (line.isEmpty() || line.startsWith('#')) continue;
    const qsizetype equals = line.indexOf('=');
    // Skips lines with no '=' and lines whose key would be empty. A key given twice keeps its last
    // value.
    if (equals <= 0) continue;
    const QByteArray key = line.left(equals);
    if (key == "NAME") name = OsReleaseValue(line.mid(equals + 1));
    else if (key == "VERSION") version = OsReleaseValue(line.mid(equals + 1));
    else if (key == "PRETTY_NAME") pretty = OsReleaseValue(line.mid(equals + 1));
  }
  QString text;
  // NAME wins over PRETTY_NAME even when both are present.
  if (!name.isEmpty()) {
    text = version.isEmpty() ? name : name + QLatin1Char(' ') + version;
  } else if (!pretty.isEmpty()) {
    text = pretty;
  } else {
    text = QStringLiteral("Linux");
  }
  if (!kernelRelease.isEmpty()) text += QLatin1Char(' ') + kernelRelease;
  return text;
}

QString LanguageCode(const QLocale& locale) {
  const QString code = QLocale::languageToCode(locale.language(), QLocale::ISO639Part1);
  // Anything but two lowercase ASCII letters yields an empty text, including the empty code of a
  // language with no two-letter form.
  if (code.size() != 2) return {};
  for (const QChar c : code) {
    if (c < QLatin1Char('a') || c > QLatin1Char('z')) return {};
  }
  return code;
}

QString TimeZoneText(const QTimeZone& zone, const QDateTime& moment) {
  // An invalid zone still yields the format, with an empty name and a zero offset.
  if (!zone.isValid()) return Format(u"%s (%+dm)", QString(), 0);
  QString name = zone.displayName(moment, QTimeZone::LongName);
  if (name.isEmpty()) name = zone.abbreviation(moment);
  // Seconds are divided by 60 with truncation toward zero: 19800 s east gives 330, and -12600 s
  // gives -210.
  return Format(u"%s (%+dm)", name, zone.offsetFromUtc(moment) / 60);
}

QString WindowsArchitectureName(uint32_t code) {
  switch (code) {
    case 0: return QStringLiteral("x86");
    case 5: return QStringLiteral("ARM");
    case 6: return QStringLiteral("IA64");
    case 9: return QStringLiteral("x64");
    case 12: return QStringLiteral("arm64");
    default: return QStringLiteral("Unknown");
  }
}

QString LinuxArchitectureName(const QString& machine) {
  if (machine.isEmpty()) return QStringLiteral("Unknown");
  // These names are checked before the generic "arm" prefix, so "arm64" keeps its own word while
  // "armv7l" becomes "ARM". An unlisted name such as "riscv64" is returned unchanged.
  if (machine == u"x86_64" || machine == u"amd64") return QStringLiteral("x64");
  if (machine == u"i386" || machine == u"i486" || machine == u"i586" || machine == u"i686") return QStringLiteral("x86");
  if (machine == u"ia64") return QStringLiteral("IA64");
  if (machine == u"aarch64" || machine == u"arm64") return QStringLiteral("arm64");
  if (machine.startsWith(u"arm")) return QStringLiteral("ARM");
  return machine;
}

QString MemoryLine(const PlatformInfo::MemoryFigures& memory) {
  return Format(u"Memory: used %dMb, total %dMb, available %dMb", MegabytesOf(memory.process_bytes),
                MegabytesOf(memory.total_bytes), MegabytesOf(memory.available_bytes));
}

QString NetworkText(const std::optional<std::vector<PlatformInfo::Adapter>>& adapters) {
  QString text = QStringLiteral("Network:");
  if (!adapters) return text;
  for (const PlatformInfo::Adapter& adapter : *adapters) {
    text += Format(u"\r\n\t%s (type:%d; flag:0x%04x; status:%d)", adapter.name, adapter.type, adapter.flags,
                   adapter.status);
    for (const PlatformInfo::AdapterAddress& address : adapter.addresses) {
      // The flag test is equality, so an address with the transient flag plus any other flag is
      // still listed.
      if (address.flags == PlatformInfo::AddressFlag::kTransient || address.text.isEmpty()) continue;
      text += QLatin1Char(' ') + address.text;
    }
  }
  return text;
}

QString GetOsName() { return LinuxOsName(PlatformInfo::OsReleaseText(), PlatformInfo::KernelRelease()); }

QString GetLanguage() {
  const QStringList languages = QLocale::system().uiLanguages();
  // The first interface language is preferred over the locale's own language. The system locale is
  // used only when that list is empty.
  return LanguageCode(languages.isEmpty() ? QLocale::system() : QLocale(languages.front()));
}

QString GetTimeZone() { return TimeZoneText(QTimeZone::systemTimeZone(), QDateTime::currentDateTime()); }

QString GetHardware() {
  const QString processor = Format(u"Processor: %s %d core", LinuxArchitectureName(PlatformInfo::MachineName()),
                                   PlatformInfo::LogicalProcessorCount());
  const PlatformInfo::SystemCounts counts = PlatformInfo::Counts();
  // The counts arrive as 64-bit values and are clamped into the int range, with negatives set to
  // 0, before formatting.
  const QString count_line = Format(u"Counts: handle %d, process %d, thread %d", Clamped(counts.handles),
                                    Clamped(counts.processes), Clamped(counts.threads));
  return Format(u"%s\r\n%s\r\n%s\r\n%s", processor, MemoryLine(PlatformInfo::Memory()), count_line,
                NetworkText(PlatformInfo::Adapters()));
}

}  // namespace SystemInfo
