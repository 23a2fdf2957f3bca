#include "platform/sip_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

uint32_t LastError() { return static_cast<uint32_t>(errno); }

// Whether an ICMP report ends the exchange. The kernel gives a connected
// datagram socket only its "hard" errors (port or protocol unreachable, an
// administratively filtered destination, a path MTU too small); the others
// (a net or host unreachable, a time exceeded) may pass and are left to the
// answer's time limit, as they were while the socket was connected.
bool IsHardIcmpError(const sock_extended_err& report) {
  if (report.ee_origin == SO_EE_ORIGIN_LOCAL) return true;
  if (report.ee_origin != SO_EE_ORIGIN_ICMP || report.ee_type != ICMP_DEST_UNREACH) return false;
  switch (report.ee_code) {
    case ICMP_NET_UNREACH:
    case ICMP_HOST_UNREACH:
    case ICMP_SR_FAILED:
    case ICMP_NET_UNR_TOS:
    case ICMP_HOST_UNR_TOS:
      return false;
    default:
      return true;
  }
}

}  // namespace

SipSocket::~SipSocket() { Close(); }

uint32_t SipSocket::Startup() { return 0; }

uint32_t SipSocket::Open(bool udp) {
  Close();
  const int fd = ::socket(AF_INET, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, udp ? IPPROTO_UDP : IPPROTO_TCP);
  if (fd < 0) return LastError();
  fd_ = fd;
  udp_ = udp;
  if (udp) {
    // The socket stays unconnected so that answers from any source reach it;
    // the ICMP errors a connected socket would get come through the error queue.
    const int on = 1;
    if (::setsockopt(fd_, IPPROTO_IP, IP_RECVERR, &on, sizeof on) < 0) {
      const uint32_t error = LastError();
      Close();
      return error;
    }
  }
  return 0;
}

uint32_t SipSocket::Connect(uint32_t address_be, uint16_t port, int timeout_ms) {
  if (fd_ < 0) return EBADF;
  // Non-blocking from here on: the handshake is bounded below, and the caller
  // polls for everything that follows.
  const int flags = ::fcntl(fd_, F_GETFL, 0);
  if (flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) < 0) return LastError();

  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr.s_addr = address_be;
  if (udp_) return BindTowards(address_be, port);
  int rc;
  do {
    rc = ::connect(fd_, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0 && errno != EINPROGRESS) return LastError();
  if (rc < 0) {
    pollfd entry{fd_, POLLOUT, 0};
    int ready;
    do {
      ready = ::poll(&entry, 1, timeout_ms);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return LastError();
    if (ready == 0) return ETIMEDOUT;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) < 0) return LastError();
    if (error != 0) return static_cast<uint32_t>(error);
  }
  want_writable_ = true;
  return 0;
}

uint32_t SipSocket::BindTowards(uint32_t address_be, uint16_t port) {
  // A throw-away connected socket asks the routing table which local address
  // reaches the server; ours is bound to it, so that Via, Contact and SDP name
  // the address the requests really leave from.
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr.s_addr = address_be;
  const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (probe < 0) return LastError();
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::connect(probe, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) < 0 ||
      ::getsockname(probe, reinterpret_cast<sockaddr*>(&local), &length) < 0) {
    const uint32_t error = LastError();
    ::close(probe);
    return error;
  }
  ::close(probe);
  local.sin_port = 0;
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) < 0) return LastError();
  peer_address_be_ = address_be;
  peer_port_ = port;
  want_writable_ = true;
  return 0;
}

uint32_t SipSocket::LocalName(uint32_t* address_be, uint16_t* port) const {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) < 0) return LastError();
  *address_be = local.sin_addr.s_addr;
  *port = ntohs(local.sin_port);
  return 0;
}

SipSocket::Io SipSocket::Send(const char* bytes, size_t length) {
  Io io;
  ssize_t sent;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(peer_port_);
  peer.sin_addr.s_addr = peer_address_be_;
  const bool to_peer = udp_ && peer_port_ != 0;
  do {
    sent = to_peer ? ::sendto(fd_, bytes, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&peer), sizeof peer)
                   : ::send(fd_, bytes, length, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent >= 0) {
    io.bytes = static_cast<size_t>(sent);
  } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
    io.would_block = true;
    want_writable_ = true;
  } else {
    io.error = LastError();
  }
  return io;
}

SipSocket::Io SipSocket::Receive(char* buffer, size_t capacity) {
  Io io;
  ssize_t received;
  do {
    received = ::recv(fd_, buffer, capacity, 0);
  } while (received < 0 && errno == EINTR);
  if (received >= 0) {
    io.bytes = static_cast<size_t>(received);
  } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
    io.would_block = true;
  } else {
    io.error = LastError();
  }
  return io;
}

SipSocket::Event SipSocket::Wait(int timeout_ms) {
  Event event;
  pollfd entry{fd_, static_cast<short>(POLLIN | POLLRDHUP | (want_writable_ ? POLLOUT : 0)), 0};
  const int ready = ::poll(&entry, 1, timeout_ms);
  if (ready < 0) {
    // A signal that cuts the wait short is a wait in which nothing happened.
    if (errno == EINTR) return event;
    event.wait_failed = true;
    event.error = LastError();
    return event;
  }
  if (ready == 0) return event;
  if (entry.revents & POLLNVAL) {
    event.wait_failed = true;
    event.error = EBADF;
    return event;
  }
  if (entry.revents & POLLERR) {
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) < 0) {
      event.enumerate_failed = true;
      event.error = LastError();
      return event;
    }
    if (udp_) error = static_cast<int>(TakeQueuedErrors(static_cast<uint32_t>(error)));
    // A datagram socket's error is cleared by reading it; report it once.
    if (error != 0) {
      event.flags = kError;
      event.error = static_cast<uint32_t>(error);
      return event;
    }
  }
  if (entry.revents & POLLIN) event.flags |= kReadable;
  if (entry.revents & POLLOUT) {
    event.flags |= kWritable;
    want_writable_ = false;
  }
  if (entry.revents & (POLLRDHUP | POLLHUP)) event.flags |= kClosed;
  return event;
}

uint32_t SipSocket::TakeQueuedErrors(uint32_t pending) {
  // Every queued report is read, so that the wait does not wake for it again;
  // the first hard one about a datagram to the server is the error.
  uint32_t hard = 0;
  bool queued = false;
  for (int i = 0; i < 64; ++i) {
    char data[512];
    char control[512];
    sockaddr_in offender{};
    iovec vector{data, sizeof data};
    msghdr header{};
    header.msg_name = &offender;
    header.msg_namelen = sizeof offender;
    header.msg_iov = &vector;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    if (::recvmsg(fd_, &header, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) break;
    queued = true;
    for (cmsghdr* item = CMSG_FIRSTHDR(&header); item != nullptr; item = CMSG_NXTHDR(&header, item)) {
      if (item->cmsg_level != IPPROTO_IP || item->cmsg_type != IP_RECVERR) continue;
      sock_extended_err report{};
      std::memcpy(&report, CMSG_DATA(item), sizeof report);
      const bool about_server = header.msg_namelen >= sizeof offender &&
                                offender.sin_addr.s_addr == peer_address_be_ && ntohs(offender.sin_port) == peer_port_;
      if (hard == 0 && IsHardIcmpError(report) && (about_server || report.ee_origin == SO_EE_ORIGIN_LOCAL)) {
        hard = report.ee_errno;
      }
    }
  }
  // An error that came without a queued report is not one of the above: kept.
  return queued ? hard : pending;
}

void SipSocket::Close() {
  if (fd_ < 0) return;
  ::shutdown(fd_, SHUT_RDWR);
  ::close(fd_);
  fd_ = -1;
  want_writable_ = false;
  peer_address_be_ = 0;
  peer_port_ = 0;
}

SipSocket::ErrorKind SipSocket::Classify(uint32_t error) {
  if (error == ECONNREFUSED) return ErrorKind::kRefused;
  if (error == ETIMEDOUT) return ErrorKind::kTimedOut;
  return ErrorKind::kOther;
}
