/*
 * Answers each PlatformInfo query on Linux by reading small /proc and /sys text files and by
 * calling uname, sysconf, sysinfo, if_nameindex and getifaddrs. Every file read goes through
 * ReadSmallFile, which turns a failure into empty text, so the parsers fall back to 0, kOther or
 * kUnknown instead of failing. Adapters lists interfaces in index order first, then merges the
 * getifaddrs entries into them by name, and only after that reads each adapter's type and status
 * from /sys, once per adapter.
 */
#include "platform/machine_info.h"

#include <QFile>
#include <QFileInfo>

#include <map>

#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/sysinfo.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace PlatformInfo {

namespace {

// Reads a small text file of /proc or /sys whole; empty when it cannot be read.
QByteArray ReadSmallFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  // At most 1 MiB is read; anything past it is dropped.
  return file.read(1 << 20);
}

// Takes the first whitespace-separated field as a number, or 0 when it is missing or not a number;
// simplified turns tabs into spaces, so "2144\t0\t9223372036854775807\n" gives 2144.
int64_t FirstNumber(const QByteArray& text) {
  bool ok = false;
  const QByteArray first = text.simplified().split(' ').value(0);
  const int64_t value = first.toLongLong(&ok);
  return ok ? value : 0;
}

// Any other word, and the empty text of an unreadable file, gives kUnknown.
uint32_t StatusFromOperState(const QByteArray& text) {
  const QByteArray state = text.trimmed();
  if (state == "up") return AdapterStatus::kUp;
  if (state == "down") return AdapterStatus::kDown;
  if (state == "testing") return AdapterStatus::kTesting;
  if (state == "dormant") return AdapterStatus::kDormant;
  if (state == "notpresent") return AdapterStatus::kNotPresent;
  if (state == "lowerlayerdown") return AdapterStatus::kLowerLayerDown;
  return AdapterStatus::kUnknown;
}

// The ARP hardware type in /sys decides the type. An Ethernet-framed device counts as wireless
// when its /sys entry has a wireless or phy80211 node. An unreadable or non-numeric type gives
// kOther.
uint32_t TypeOf(const QString& name) {
  const QString sys = QStringLiteral("/sys/class/net/") + name;
  bool ok = false;
  const int arp_type = ReadSmallFile(sys + QStringLiteral("/type")).trimmed().toInt(&ok);
  if (!ok) return AdapterType::kOther;
  switch (arp_type) {
    case ARPHRD_ETHER:
      return QFileInfo::exists(sys + QStringLiteral("/wireless")) || QFileInfo::exists(sys + QStringLiteral("/phy80211"))
                 ? AdapterType::kWireless
                 : AdapterType::kEthernet;
    case ARPHRD_LOOPBACK: return AdapterType::kLoopback;
    case ARPHRD_PPP: return AdapterType::kPpp;
    case ARPHRD_NONE:
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE:
      return AdapterType::kTunnel;
    default: return AdapterType::kOther;
  }
}

}  // namespace

QByteArray OsReleaseText() {
  // The /etc file wins when both exist; at most 64 KiB of it is read.
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    QFile file(QString::fromLatin1(path));
    if (file.open(QIODevice::ReadOnly)) return file.read(1 << 16);
  }
  return {};
}

QString KernelRelease() {
  struct utsname names {};
  if (uname(&names) != 0) return {};
  return QString::fromUtf8(names.release);
}

QString MachineName() {
  struct utsname names {};
  if (uname(&names) != 0) return {};
  return QString::fromUtf8(names.machine);
}

int LogicalProcessorCount() {
  // sysconf gives -1 on failure, so the result is clamped to at least 1.
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? static_cast<int>(count) : 1;
}

MemoryFigures Memory() {
  MemoryFigures figures;
  const long page = sysconf(_SC_PAGESIZE);
  // The second field of statm is resident pages: "5000 1200 ..." with 4096-byte pages gives
  // 4,915,200 bytes.
  const QList<QByteArray> statm = ReadSmallFile(QStringLiteral("/proc/self/statm")).simplified().split(' ');
  if (statm.size() >= 2 && page > 0) {
    figures.process_bytes = statm[1].toULongLong() * static_cast<uint64_t>(page);
  }
  struct sysinfo info {};
  if (sysinfo(&info) == 0) {
    // sysinfo counts in units of mem_unit; freeram is only the fallback when meminfo has no
    // MemAvailable line.
    figures.total_bytes = static_cast<uint64_t>(info.totalram) * info.mem_unit;
    figures.available_bytes = static_cast<uint64_t>(info.freeram) * info.mem_unit;
  }
  // The kernel's own estimate of what new work can use, page cache included.
  for (const QByteArray& line : ReadSmallFile(QStringLiteral("/proc/meminfo")).split('\n')) {
    if (line.startsWith("MemAvailable:")) {
      // mid(13) skips the 13 characters of "MemAvailable:"; the figure is in KiB, so "  812344 kB"
      // gives 831,840,256 bytes.
      figures.available_bytes = static_cast<uint64_t>(FirstNumber(line.mid(13))) * 1024;
      break;
    }
  }
  return figures;
}

SystemCounts Counts() {
  SystemCounts counts;
  counts.handles = FirstNumber(ReadSmallFile(QStringLiteral("/proc/sys/fs/file-nr")));
  if (DIR* proc = opendir("/proc")) {
    while (const dirent* entry = readdir(proc)) {
      const char* name = entry->d_name;
      // Only all-digit names count as processes; the empty-name guard and the digit test keep out
      // "." and "..".
      bool digits = *name != '\0';
      for (const char* c = name; *c != '\0'; ++c) digits = digits && *c >= '0' && *c <= '9';
      if (digits) ++counts.processes;
    }
    closedir(proc);
  }
  // The fourth field of loadavg is "running/total" over all scheduled threads.
  const QList<QByteArray> load = ReadSmallFile(QStringLiteral("/proc/loadavg")).simplified().split(' ');
  if (load.size() >= 4) {
    const qsizetype slash = load[3].indexOf('/');
    // "0.52 0.58 0.59 3/812 12345" gives 812 threads; text that is not a number leaves 0.
    if (slash >= 0) counts.threads = load[3].mid(slash + 1).toLongLong();
  }
  return counts;
}

std::optional<std::vector<Adapter>> Adapters() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;

  std::vector<Adapter> adapters;
  std::map<QString, size_t> index_of;
  // Returns the adapter of that name, appending one at first sight. Positions are stored rather
  // than references because emplace_back may reallocate the vector, so a returned reference holds
  // only until the next call.
  auto adapter_for = [&](const QString& name) -> Adapter& {
    const auto it = index_of.find(name);
    if (it != index_of.end()) return adapters[it->second];
    index_of.emplace(name, adapters.size());
    Adapter& adapter = adapters.emplace_back();
    adapter.name = name;
    return adapter;
  };

  // The system's order is the interface index order.
  if (struct if_nameindex* names = if_nameindex()) {
    for (const struct if_nameindex* n = names; n->if_index != 0 && n->if_name != nullptr; ++n) {
      adapter_for(QString::fromUtf8(n->if_name));
    }
    if_freenameindex(names);
  }
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_name == nullptr) continue;
    Adapter& adapter = adapter_for(QString::fromUtf8(entry->ifa_name));
    // Each entry of the same interface overwrites the flags, keeping the low 16 bits.
    adapter.flags = entry->ifa_flags & 0xFFFFu;
    // Entries that are not IPv4 still register the adapter and its flags above, but they add no
    // address.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) == nullptr) continue;
    // IPv4 addresses on this system are never transient.
    adapter.addresses.push_back({QString::fromLatin1(text), AddressFlag::kDnsEligible});
  }
  freeifaddrs(list);

  for (Adapter& adapter : adapters) {
    adapter.type = TypeOf(adapter.name);
    adapter.status = StatusFromOperState(ReadSmallFile(QStringLiteral("/sys/class/net/") + adapter.name + QStringLiteral("/operstate")));
  }
  return adapters;
}

}  // namespace PlatformInfo
