#include "platform/sip_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

uint32_t LastError() { return static_cast<uint32_t>(errno); }

}  // namespace

SipSocket::~SipSocket() { Close(); }

uint32_t SipSocket::Startup() { return 0; }

uint32_t SipSocket::Open(bool udp) {
  Close();
  const int fd = ::socket(AF_INET, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, udp ? IPPROTO_UDP : IPPROTO_TCP);
  if (fd < 0) return LastError();
  fd_ = fd;
  udp_ = udp;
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
  do {
    sent = ::send(fd_, bytes, length, MSG_NOSIGNAL);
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

void SipSocket::Close() {
  if (fd_ < 0) return;
  ::shutdown(fd_, SHUT_RDWR);
  ::close(fd_);
  fd_ = -1;
  want_writable_ = false;
}

SipSocket::ErrorKind SipSocket::Classify(uint32_t error) {
  if (error == ECONNREFUSED) return ErrorKind::kRefused;
  if (error == ETIMEDOUT) return ErrorKind::kTimedOut;
  return ErrorKind::kOther;
}
