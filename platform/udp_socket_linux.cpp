/*
 * Wraps Linux UDP sockets. Open prefers a dual-stack IPv6 socket with IPV6_V6ONLY cleared and
 * falls back to IPv4. Bind, SendTo and Receive convert between UdpEndpoint and sockaddr according
 * to that family. IPv4 peers on the dual-stack socket travel as IPv4-mapped IPv6 addresses: SendTo
 * builds them and Receive unwraps them, so callers only ever see plain IPv4. Waits use ppoll with
 * nanosecond time-outs. Open must come before Bind, which reads family_ to choose the address
 * form.
 */
#include "platform/udp_socket.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

// IPv4 is tried first; for IPv4, inet_pton writes 4 bytes at the start of the array, and the
// remaining bytes stay zero.
std::optional<UdpEndpoint> UdpEndpoint::FromNumeric(const std::string& host, uint16_t port) {
  UdpEndpoint endpoint;
  endpoint.port = port;
  if (inet_pton(AF_INET, host.c_str(), endpoint.address.data()) == 1) {
    endpoint.family = Family::kIPv4;
  } else if (inet_pton(AF_INET6, host.c_str(), endpoint.address.data()) == 1) {
    endpoint.family = Family::kIPv6;
  } else {
    return std::nullopt;
  }
  return endpoint;
}

UdpSocket::~UdpSocket() { Close(); }

uint32_t UdpSocket::Open() {
  // Opening twice does nothing and returns 0.
  if (fd_ >= 0) return 0;
  fd_ = ::socket(AF_INET6, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ >= 0) {
    family_ = UdpEndpoint::Family::kIPv6;
    int off = 0;
    ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    return 0;
  }
  // Any failure of the IPv6 socket leads to the IPv4 attempt; only when that fails too is an errno
  // returned, and it is the second one.
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return static_cast<uint32_t>(errno);
  family_ = UdpEndpoint::Family::kIPv4;
  return 0;
}

uint32_t UdpSocket::Bind(uint16_t port) {
  sockaddr_storage address{};
  socklen_t length = 0;
  // Any family but IPv6 binds in the IPv4 form; with kNone, fd_ is -1 and bind fails with EBADF.
  if (family_ == UdpEndpoint::Family::kIPv6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    v6->sin6_family = AF_INET6;
    v6->sin6_addr = in6addr_any;
    v6->sin6_port = htons(port);
    length = sizeof(sockaddr_in6);
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(INADDR_ANY);
    v4->sin_port = htons(port);
    length = sizeof(sockaddr_in);
  }
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0) return 0;
  return static_cast<uint32_t>(errno);
}

long UdpSocket::SendTo(const UdpEndpoint& to, const uint8_t* bytes, size_t length) {
  sockaddr_storage address{};
  socklen_t address_length = 0;
  // An IPv6 target, or an IPv4 one on the dual-stack socket, needs a sockaddr_in6; an IPv6 target
  // on an IPv4 socket gets -1.
  if (to.family == UdpEndpoint::Family::kIPv6 ||
      (to.family == UdpEndpoint::Family::kIPv4 && family_ == UdpEndpoint::Family::kIPv6)) {
    if (family_ != UdpEndpoint::Family::kIPv6) return -1;
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(to.port);
    if (to.family == UdpEndpoint::Family::kIPv4) {
      // The IPv4-mapped address ::ffff:a.b.c.d.
      v6->sin6_addr.s6_addr[10] = 0xff;
      v6->sin6_addr.s6_addr[11] = 0xff;
      std::memcpy(&v6->sin6_addr.s6_addr[12], to.address.data(), 4);
    } else {
      std::memcpy(&v6->sin6_addr, to.address.data(), 16);
    }
    address_length = sizeof(sockaddr_in6);
  } else if (to.family == UdpEndpoint::Family::kIPv4) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(to.port);
    std::memcpy(&v4->sin_addr, to.address.data(), 4);
    address_length = sizeof(sockaddr_in);
  } else {
    // A target of family kNone: nothing is sent.
    return -1;
  }
  return ::sendto(fd_, bytes, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address), address_length);
}

bool UdpSocket::WaitReadable(int64_t timeout_ns) {
  if (fd_ < 0) return false;
  if (timeout_ns < 0) timeout_ns = 0;
  // Splits nanoseconds for timespec: 1'500'000'000 ns gives 1 s and 500'000'000 ns. The clamp
  // above turns a negative time-out into a non-blocking check.
  const timespec timeout{static_cast<time_t>(timeout_ns / 1'000'000'000), static_cast<long>(timeout_ns % 1'000'000'000)};
  pollfd entry{fd_, POLLIN, 0};
  // With no signal mask, ppoll acts like poll with a finer time-out; an interrupted wait returns
  // -1, which gives false.
  const int ready = ::ppoll(&entry, 1, &timeout, nullptr);
  return ready > 0 && (entry.revents & POLLIN) != 0;
}

int UdpSocket::WaitEitherReadable(const UdpSocket& first, const UdpSocket& second, int64_t timeout_ns) {
  // With both closed there is nothing to poll, so 0 comes back at once instead of after the
  // time-out.
  if (first.fd_ < 0 && second.fd_ < 0) return 0;
  if (timeout_ns < 0) timeout_ns = 0;
  const timespec timeout{static_cast<time_t>(timeout_ns / 1'000'000'000), static_cast<long>(timeout_ns % 1'000'000'000)};
  // poll skips an entry whose descriptor is negative.
  pollfd entries[2] = {{first.fd_, POLLIN, 0}, {second.fd_, POLLIN, 0}};
  if (::ppoll(entries, 2, &timeout, nullptr) <= 0) return 0;
  // Example: only the second socket readable gives 2; both readable give 3.
  return ((entries[0].revents & POLLIN) != 0 ? 1 : 0) | ((entries[1].revents & POLLIN) != 0 ? 2 : 0);
}

long UdpSocket::Receive(uint8_t* buffer, size_t capacity) {
  if (fd_ < 0) return -1;
  return ::recv(fd_, buffer, capacity, 0);
}

long UdpSocket::Receive(uint8_t* buffer, size_t capacity, UdpEndpoint* from) {
  *from = UdpEndpoint{};
  if (fd_ < 0) return -1;
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  const long got = ::recvfrom(fd_, buffer, capacity, 0, reinterpret_cast<sockaddr*>(&address), &length);
  if (got < 0) return got;
  if (address.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    from->port = ntohs(v6->sin6_port);
    // A mapped sender is unwrapped to IPv4 from its last 4 bytes, the same form SendTo builds
    // again.
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
      from->family = UdpEndpoint::Family::kIPv4;
      std::memcpy(from->address.data(), &v6->sin6_addr.s6_addr[12], 4);
    } else {
      from->family = UdpEndpoint::Family::kIPv6;
      std::memcpy(from->address.data(), &v6->sin6_addr, 16);
    }
  } else if (address.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    from->family = UdpEndpoint::Family::kIPv4;
    from->port = ntohs(v4->sin_port);
    std::memcpy(from->address.data(), &v4->sin_addr, 4);
  }
  return got;
}

void UdpSocket::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  family_ = UdpEndpoint::Family::kNone;
}

std::vector<std::string> LocalIPv4Addresses() {
  std::vector<std::string> found;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return found;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    // Entries without an address, and IPv6 or link-layer entries, are skipped; an interface with
    // several IPv4 addresses appears once per address.
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr, text, sizeof text);
    found.emplace_back(text);
  }
  ::freeifaddrs(list);
  return found;
}
