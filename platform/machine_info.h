#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// What the operating system tells about the computer and the user, for the
// support report. Every call asks the system afresh; none of them throws. Any
// thread.

namespace PlatformInfo {

// Contents of the os-release file (/etc/os-release, else /usr/lib/os-release);
// empty when neither can be read.
QByteArray OsReleaseText();

// The kernel's release text (uname -r); empty when the kernel does not say.
QString KernelRelease();

// The kernel's name of the machine architecture (uname -m: "x86_64",
// "aarch64", ...); empty when the kernel does not say.
QString MachineName();

// Logical processors online; at least 1.
int LogicalProcessorCount();

struct MemoryFigures {
  uint64_t process_bytes = 0;    // resident memory of this process; 0 when unknown
  uint64_t total_bytes = 0;      // physical memory of the system; 0 when unknown
  uint64_t available_bytes = 0;  // memory available for new work; 0 when unknown
};
MemoryFigures Memory();

struct SystemCounts {
  int64_t handles = 0;    // open file handles of the whole system; 0 when unknown
  int64_t processes = 0;  // processes of the whole system; 0 when unknown
  int64_t threads = 0;    // threads of the whole system; 0 when unknown
};
SystemCounts Counts();

// Adapter types, flags and status keep the numbers support reads from the
// Windows tool: interface types of the IANA ifType list, operational status of
// RFC 2863, unicast address flags of the adapter address list.
namespace AdapterType {
inline constexpr uint32_t kOther = 1;
inline constexpr uint32_t kEthernet = 6;
inline constexpr uint32_t kPpp = 23;
inline constexpr uint32_t kLoopback = 24;
inline constexpr uint32_t kWireless = 71;
inline constexpr uint32_t kTunnel = 131;
}  // namespace AdapterType

namespace AdapterStatus {
inline constexpr uint32_t kUp = 1;
inline constexpr uint32_t kDown = 2;
inline constexpr uint32_t kTesting = 3;
inline constexpr uint32_t kUnknown = 4;
inline constexpr uint32_t kDormant = 5;
inline constexpr uint32_t kNotPresent = 6;
inline constexpr uint32_t kLowerLayerDown = 7;
}  // namespace AdapterStatus

namespace AddressFlag {
inline constexpr uint32_t kDnsEligible = 1;
inline constexpr uint32_t kTransient = 2;
}  // namespace AddressFlag

struct AdapterAddress {
  QString text;        // the address as text ("192.0.2.7")
  uint32_t flags = 0;  // AddressFlag bits
  friend bool operator==(const AdapterAddress&, const AdapterAddress&) = default;
};

struct Adapter {
  QString name;         // the name the user knows the adapter by ("eth0")
  uint32_t type = 0;    // AdapterType
  uint32_t flags = 0;   // the system's interface flags (up, broadcast, loopback, running, ...)
  uint32_t status = 0;  // AdapterStatus
  std::vector<AdapterAddress> addresses;  // IPv4 unicast addresses, in the system's order
  friend bool operator==(const Adapter&, const Adapter&) = default;
};

// The network adapters in the system's order, each with its IPv4 unicast
// addresses; an adapter without one is listed too. Nothing when the system
// refuses the list.
std::optional<std::vector<Adapter>> Adapters();

}  // namespace PlatformInfo
