#include "platform/icmp.h"

#include "platform/error_codes.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// ICMP message types and the raw socket's type filter (not taken from the
// kernel's headers: those clash with the C library's).
constexpr uint8_t kEchoReply = 0;
constexpr uint8_t kDestUnreachable = 3;
constexpr uint8_t kSourceQuench = 4;
constexpr uint8_t kEchoRequest = 8;
constexpr uint8_t kTimeExceeded = 11;
constexpr uint8_t kParameterProblem = 12;
constexpr int kIcmpFilterOption = 1;  // ICMP_FILTER on SOL_RAW: a bit set blocks that type

constexpr size_t kIcmpHeader = 8;
constexpr size_t kIpHeaderMin = 20;
constexpr size_t kReceiveBuffer = 65536;

using Clock = std::chrono::steady_clock;

std::atomic<bool> g_permission_denied{false};

uint16_t RandomU16() {
  uint16_t value = 0;
  if (getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
    value = static_cast<uint16_t>(getpid() * 2654435761u ^ static_cast<uint32_t>(Clock::now().time_since_epoch().count()));
  }
  return value;
}

// Sequence numbers are drawn from one process-wide counter, so that no two
// requests of this process in flight at about the same time share one, even
// across sockets.
uint16_t NextSequence() {
  static std::atomic<uint16_t> sequence{RandomU16()};
  return sequence.fetch_add(1, std::memory_order_relaxed);
}

uint16_t Load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t LoadAddress(const uint8_t* p) {
  uint32_t value;
  std::memcpy(&value, p, sizeof value);
  return value;  // stays in network order
}

uint16_t Checksum(const uint8_t* data, size_t size) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < size; i += 2) sum += Load16(data + i);
  if (size % 2 != 0) sum += static_cast<uint32_t>(data[size - 1]) << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// IP status of an ICMP answer.
uint32_t StatusOf(uint8_t type, uint8_t code) {
  switch (type) {
    case kEchoReply:
      return ErrorCode::kIpSuccess;
    case kTimeExceeded:
      return code == 1 ? ErrorCode::kIpTtlExpiredReassem : ErrorCode::kIpTtlExpiredTransit;
    case kParameterProblem:
      return ErrorCode::kIpParamProblem;
    case kSourceQuench:
      return ErrorCode::kIpSourceQuench;
    case kDestUnreachable:
      switch (code) {
        case 0:   // network
        case 6:   // network unknown
        case 9:   // network administratively prohibited
        case 11:  // network for this type of service
          return ErrorCode::kIpDestNetUnreachable;
        case 2:
          return ErrorCode::kIpDestProtUnreachable;
        case 3:
          return ErrorCode::kIpDestPortUnreachable;
        case 4:
          return ErrorCode::kIpPacketTooBig;
        case 5:
          return ErrorCode::kIpBadRoute;
        default:  // host, host unknown, isolated, prohibited, precedence
          return ErrorCode::kIpDestHostUnreachable;
      }
    default:
      return ErrorCode::kIpGeneralFailure;
  }
}

// Why a send failed, as an IP status where there is one.
uint32_t SendFailure(int error) {
  switch (error) {
    case ENETUNREACH:
      return ErrorCode::kIpDestNetUnreachable;
    case EHOSTUNREACH:
      return ErrorCode::kIpDestHostUnreachable;
    case EMSGSIZE:
      return ErrorCode::kIpPacketTooBig;
    case ENOBUFS:
    case ENOMEM:
      return ErrorCode::kIpNoResources;
    default:
      return static_cast<uint32_t>(error);
  }
}

bool IsPermissionError(uint32_t error) { return error == EPERM || error == EACCES; }

int64_t RealtimeNs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// One received datagram with what the kernel said about it.
struct Received {
  const uint8_t* data = nullptr;
  size_t size = 0;
  uint32_t from_be = 0;
  int ttl = -1;
  int64_t arrival_real_ns = -1;  // kernel receive time stamp, wall clock
  const sock_extended_err* error = nullptr;
  uint32_t offender_be = 0;
};

}  // namespace

struct IcmpEchoSocket::State {
  int fd = -1;
  IcmpSocketKind kind = IcmpSocketKind::kDatagram;
  uint16_t identifier = 0;  // raw sockets only; the kernel picks it for datagram sockets
  int ttl = 0;              // TTL currently set on the socket; 0 = the system default
  std::vector<uint8_t> packet;
  // Not cleared: the kernel writes what a datagram brings and only that is
  // read. Clearing 64 KiB took a fifth of a millisecond of every trace.
  std::unique_ptr<uint8_t[]> buffer = std::make_unique_for_overwrite<uint8_t[]>(kReceiveBuffer);
  alignas(cmsghdr) uint8_t control[512] = {};

  // The request in flight.
  uint32_t destination_be = 0;
  uint16_t sequence = 0;
  std::span<const uint8_t> data;

  ~State() {
    if (fd >= 0) close(fd);
  }

  // Reads one datagram (or one error queue entry); false when nothing is queued.
  bool Read(bool error_queue, Received* out) {
    *out = Received{};
    sockaddr_in from{};
    iovec iov{buffer.get(), kReceiveBuffer};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do {
      n = recvmsg(fd, &msg, MSG_DONTWAIT | (error_queue ? MSG_ERRQUEUE : 0));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      // A pending socket error (set by an ICMP error) is returned once by a
      // plain read; it is taken from the error queue instead, so skip it.
      return errno != EAGAIN && errno != EWOULDBLOCK && !error_queue;
    }
    out->data = buffer.get();
    out->size = (msg.msg_flags & MSG_TRUNC) != 0 ? 0 : static_cast<size_t>(n);
    out->from_be = msg.msg_namelen >= sizeof from ? from.sin_addr.s_addr : 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_IP && c->cmsg_type == IP_TTL && c->cmsg_len >= CMSG_LEN(sizeof(int))) {
        int ttl;
        std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
        out->ttl = ttl;
      } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_TIMESTAMPNS &&
                 c->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
        timespec stamp;
        std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
        out->arrival_real_ns = static_cast<int64_t>(stamp.tv_sec) * 1000000000 + stamp.tv_nsec;
      } else if (c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR &&
                 c->cmsg_len >= CMSG_LEN(sizeof(sock_extended_err) + sizeof(sockaddr_in))) {
        out->error = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(c));
        const auto* offender = reinterpret_cast<const sockaddr_in*>(SO_EE_OFFENDER(out->error));
        out->offender_be = offender->sin_family == AF_INET ? offender->sin_addr.s_addr : 0;
      }
    }
    if (error_queue && out->error == nullptr) out->size = 0;
    return true;
  }

  static void CopyEchoed(const uint8_t* echoed, size_t size, std::span<uint8_t> reply_data) {
    const size_t count = std::min(reply_data.size(), size);
    if (count != 0) std::memcpy(reply_data.data(), echoed, count);
  }

  bool DataMatches(const uint8_t* echoed, size_t size) const {
    return size == data.size() && (size == 0 || std::memcmp(echoed, data.data(), size) == 0);
  }

  // Fills `reply` when `in` answers the request in flight.
  bool Match(const Received& in, bool from_error_queue, IcmpEchoReply* reply, std::span<uint8_t> reply_data) const {
    if (kind == IcmpSocketKind::kDatagram) {
      if (from_error_queue) {
        // The kernel queued an ICMP error about one of our requests (it matched
        // the identifier); the payload is the quoted request from its header on.
        if (in.error == nullptr || in.error->ee_origin != SO_EE_ORIGIN_ICMP) return false;
        if (in.size < kIcmpHeader || in.data[0] != kEchoRequest) return false;
        if (Load16(in.data + 6) != sequence || in.from_be != destination_be) return false;
        reply->status = StatusOf(in.error->ee_type, in.error->ee_code);
        reply->address_be = in.offender_be;
      } else {
        // An echo reply with our identifier; the payload is the ICMP message.
        if (in.size < kIcmpHeader || in.data[0] != kEchoReply) return false;
        if (Load16(in.data + 6) != sequence || in.from_be != destination_be) return false;
        if (!DataMatches(in.data + kIcmpHeader, in.size - kIcmpHeader)) return false;
        reply->status = ErrorCode::kIpSuccess;
        reply->address_be = in.from_be;
        reply->data_size = static_cast<uint32_t>(in.size - kIcmpHeader);
        CopyEchoed(in.data + kIcmpHeader, in.size - kIcmpHeader, reply_data);
      }
      reply->ttl = in.ttl > 0 ? static_cast<uint8_t>(in.ttl) : 0;
      return true;
    }

    // Raw socket: every ICMP packet of the host arrives here, IP header first.
    if (from_error_queue || in.size < kIpHeaderMin || (in.data[0] >> 4) != 4) return false;
    const size_t ip_header = static_cast<size_t>(in.data[0] & 0x0F) * 4;
    if (ip_header < kIpHeaderMin || in.size < ip_header + kIcmpHeader || in.data[9] != IPPROTO_ICMP) return false;
    const uint8_t* icmp = in.data + ip_header;
    const size_t icmp_size = in.size - ip_header;
    if (Checksum(icmp, icmp_size) != 0) return false;
    const uint32_t source_be = LoadAddress(in.data + 12);
    const uint8_t type = icmp[0];
    if (type == kEchoReply) {
      if (Load16(icmp + 4) != identifier || Load16(icmp + 6) != sequence || source_be != destination_be) return false;
      if (!DataMatches(icmp + kIcmpHeader, icmp_size - kIcmpHeader)) return false;
      reply->data_size = static_cast<uint32_t>(icmp_size - kIcmpHeader);
      CopyEchoed(icmp + kIcmpHeader, icmp_size - kIcmpHeader, reply_data);
    } else if (type == kDestUnreachable || type == kSourceQuench || type == kTimeExceeded ||
               type == kParameterProblem) {
      // An error quotes the IP header and at least the first 8 bytes of the
      // packet it is about: it must be our request, to our destination.
      const uint8_t* quoted = icmp + kIcmpHeader;
      const size_t quoted_size = icmp_size - kIcmpHeader;
      if (quoted_size < kIpHeaderMin || (quoted[0] >> 4) != 4) return false;
      const size_t quoted_header = static_cast<size_t>(quoted[0] & 0x0F) * 4;
      if (quoted_header < kIpHeaderMin || quoted_size < quoted_header + kIcmpHeader) return false;
      if (quoted[9] != IPPROTO_ICMP || LoadAddress(quoted + 16) != destination_be) return false;
      const uint8_t* request = quoted + quoted_header;
      if (request[0] != kEchoRequest || Load16(request + 4) != identifier || Load16(request + 6) != sequence) {
        return false;
      }
    } else {
      return false;
    }
    reply->status = StatusOf(type, icmp[1]);
    reply->address_be = source_be;
    reply->ttl = in.data[8];
    return true;
  }
};

std::unique_ptr<IcmpEchoSocket> IcmpEchoSocket::Open(uint32_t* error) {
  uint32_t datagram_error = 0;
  if (auto socket = Open(IcmpSocketKind::kDatagram, &datagram_error)) return socket;
  uint32_t raw_error = 0;
  if (auto socket = Open(IcmpSocketKind::kRaw, &raw_error)) return socket;
  if (IsPermissionError(raw_error) || IsPermissionError(datagram_error)) g_permission_denied.store(true);
  if (error != nullptr) *error = raw_error;
  return nullptr;
}

std::unique_ptr<IcmpEchoSocket> IcmpEchoSocket::Open(IcmpSocketKind kind, uint32_t* error) {
  const int type = kind == IcmpSocketKind::kDatagram ? SOCK_DGRAM : SOCK_RAW;
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) {
    if (error != nullptr) *error = static_cast<uint32_t>(errno);
    return nullptr;
  }
  auto state = std::make_unique<State>();
  state->fd = fd;
  state->kind = kind;
  const int on = 1;
  // Kernel receive time stamps let the round trip leave out how long this
  // thread took to wake up.
  setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  if (kind == IcmpSocketKind::kDatagram) {
    // ICMP errors about our requests come through the error queue.
    setsockopt(fd, SOL_IP, IP_RECVERR, &on, sizeof on);
    setsockopt(fd, SOL_IP, IP_RECVTTL, &on, sizeof on);
  } else {
    state->identifier = RandomU16();
    const uint32_t wanted = 1u << kEchoReply | 1u << kDestUnreachable | 1u << kSourceQuench |
                            1u << kTimeExceeded | 1u << kParameterProblem;
    const uint32_t blocked = ~wanted;
    setsockopt(fd, SOL_RAW, kIcmpFilterOption, &blocked, sizeof blocked);
  }
  return std::unique_ptr<IcmpEchoSocket>(new IcmpEchoSocket(std::move(state)));
}

IcmpEchoSocket::IcmpEchoSocket(std::unique_ptr<State> state) : state_(std::move(state)) {}

IcmpEchoSocket::~IcmpEchoSocket() = default;

IcmpSocketKind IcmpEchoSocket::Kind() const { return state_->kind; }

IcmpEchoReply IcmpEchoSocket::Echo(uint32_t destination_be, std::span<const uint8_t> data, int ttl,
                                   uint32_t timeout_ms, std::span<uint8_t> reply_data) {
  State& s = *state_;
  IcmpEchoReply reply;
  if (ttl < 0 || ttl > 255) {
    reply.status = ErrorCode::kIpBadOption;
    return reply;
  }
  if (ttl != s.ttl) {
    const int value = ttl == 0 ? -1 : ttl;  // -1 puts the system default back
    if (setsockopt(s.fd, SOL_IP, IP_TTL, &value, sizeof value) != 0) {
      reply.status = ErrorCode::kIpBadOption;
      return reply;
    }
    s.ttl = ttl;
  }

  s.destination_be = destination_be;
  s.sequence = NextSequence();
  s.data = data;
  s.packet.assign(kIcmpHeader + data.size(), 0);
  s.packet[0] = kEchoRequest;
  s.packet[4] = static_cast<uint8_t>(s.identifier >> 8);
  s.packet[5] = static_cast<uint8_t>(s.identifier);
  s.packet[6] = static_cast<uint8_t>(s.sequence >> 8);
  s.packet[7] = static_cast<uint8_t>(s.sequence);
  if (!data.empty()) std::memcpy(s.packet.data() + kIcmpHeader, data.data(), data.size());
  if (s.kind == IcmpSocketKind::kRaw) {
    const uint16_t sum = Checksum(s.packet.data(), s.packet.size());
    s.packet[2] = static_cast<uint8_t>(sum >> 8);
    s.packet[3] = static_cast<uint8_t>(sum);
  }

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = destination_be;
  const Clock::time_point sent_at = Clock::now();
  const int64_t sent_real_ns = RealtimeNs();
  ssize_t n;
  do {
    n = sendto(s.fd, s.packet.data(), s.packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    reply.status = SendFailure(errno);
    return reply;
  }

  const Clock::time_point deadline = sent_at + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) break;
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count();
    const timespec wait{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
    pollfd pfd{s.fd, POLLIN, 0};
    const int ready = ppoll(&pfd, 1, &wait, nullptr);
    if (ready < 0 && errno != EINTR) {
      reply.status = ErrorCode::kIpGeneralFailure;
      return reply;
    }
    if (ready <= 0) continue;

    for (const bool error_queue : {true, false}) {
      if (error_queue && (pfd.revents & POLLERR) == 0) continue;
      if (!error_queue && (pfd.revents & POLLIN) == 0) continue;
      Received in;
      // Bounded, so that a socket that keeps failing cannot hold the thread
      // past the time-out.
      for (int reads = 0; reads < 256 && s.Read(error_queue, &in); ++reads) {
        const Clock::time_point read_at = Clock::now();
        const int64_t read_real_ns = RealtimeNs();
        if (in.data == nullptr || !s.Match(in, error_queue, &reply, reply_data)) continue;
        // The round trip runs on the monotonic clock; the kernel's wall-clock
        // stamp of the arrival only takes off the short time the answer waited
        // for this thread, and only when the two agree.
        int64_t round_trip_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(read_at - sent_at).count();
        if (in.arrival_real_ns > 0) {
          const int64_t waited = read_real_ns - in.arrival_real_ns;
          if (waited >= 0 && waited < round_trip_ns && in.arrival_real_ns >= sent_real_ns) round_trip_ns -= waited;
        }
        reply.answered = true;
        reply.round_trip_us = static_cast<uint32_t>(std::min<int64_t>(round_trip_ns / 1000, UINT32_MAX));
        return reply;
      }
    }
    if ((pfd.revents & POLLERR) != 0) {
      // An error that is in no queue (a raw socket's pending error): clear it.
      int pending = 0;
      socklen_t size = sizeof pending;
      getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &pending, &size);
    }
  }
  reply.answered = false;
  reply.status = ErrorCode::kIpReqTimedOut;
  reply.address_be = 0;
  reply.data_size = 0;
  reply.ttl = 0;
  return reply;
}

bool IcmpPermissionDenied() { return g_permission_denied.load(); }
