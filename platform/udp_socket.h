#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// An IPv4 or IPv6 address with a port: where a datagram goes or came from.
struct UdpEndpoint {
  enum class Family : uint8_t { kNone, kIPv4, kIPv6 };

  Family family = Family::kNone;
  std::array<uint8_t, 16> address{};  // network byte order; IPv4 in the first 4 bytes
  uint16_t port = 0;                  // host byte order; 0 when none

  // A numeric IPv4 ("192.0.2.7") or IPv6 ("::1") address, never a name: no
  // lookup is made. Empty for any other text.
  static std::optional<UdpEndpoint> FromNumeric(const std::string& host, uint16_t port);
};

// One non-blocking UDP socket bound on every address of the machine, driven
// by polling: nothing but WaitReadable() ever blocks. Error codes are those of
// platform/error_codes.h (errno values on Linux), passed as they are. One
// thread owns the object; nothing is locked.
class UdpSocket {
 public:
  UdpSocket() = default;
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // Creates the socket: dual-stack IPv6, which serves an IPv4 or an IPv6 far
  // end, or IPv4 alone where the system has no IPv6. 0 or an error code.
  uint32_t Open();

  // Binds the open socket to `port` on every address. 0 or an error code
  // (EADDRINUSE when the port is taken, EACCES when it is not ours to take).
  uint32_t Bind(uint16_t port);

  // The family of the open socket: IPv6 for the dual-stack one.
  UdpEndpoint::Family Family() const { return family_; }

  // Sends one datagram to `to`. An IPv4 far end through the dual-stack socket
  // is sent to at its mapped address. Never raises a signal. Bytes sent, or -1
  // when nothing was sent (an IPv6 far end through an IPv4 socket included).
  long SendTo(const UdpEndpoint& to, const uint8_t* bytes, size_t length);

  // Waits at most `timeout_ns` nanoseconds for a datagram to arrive. True when
  // one is waiting; false on time-out, on an interrupted wait, or when the
  // socket is closed.
  bool WaitReadable(int64_t timeout_ns);
  // Waits the same way on two sockets at once (one that is closed is left
  // out). Bit 1 set when `first` has a datagram waiting, bit 2 for `second`;
  // 0 on time-out or an interrupted wait.
  static int WaitEitherReadable(const UdpSocket& first, const UdpSocket& second, int64_t timeout_ns);

  // Takes one waiting datagram into `buffer`, without waiting. Its length, or
  // -1 when none is waiting (or the queued error of an earlier send was taken
  // instead).
  long Receive(uint8_t* buffer, size_t capacity);
  // The same, with the sender in `from`; an IPv4 sender through the
  // dual-stack socket is given as IPv4, as it would be named to SendTo().
  long Receive(uint8_t* buffer, size_t capacity, UdpEndpoint* from);

  // Closes the socket. Safe when already closed.
  void Close();

  bool IsOpen() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  UdpEndpoint::Family family_ = UdpEndpoint::Family::kNone;
};

// The IPv4 addresses of this machine's interfaces, loopback ones included, in
// the order the system lists them, dotted ("192.0.2.7"); empty when the list
// cannot be read. Any thread; asks the system afresh on each call.
std::vector<std::string> LocalIPv4Addresses();
