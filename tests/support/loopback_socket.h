#pragma once

// A socket on 127.0.0.1 and a free port, for tests and benchmarks that play a
// peer on loopback.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace loopback {

// A socket of `type` (SOCK_DGRAM, SOCK_STREAM, optionally with flags) bound
// to 127.0.0.1 and a port the kernel chose, written to `*port`; -1 on failure.
inline int BoundSocket(int type, uint16_t* port) {
  const int fd = ::socket(AF_INET, type, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

}  // namespace loopback
