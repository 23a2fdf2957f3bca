#pragma once

// Loopback addresses and free ports, for tests and benchmarks that play a
// peer on 127.0.0.1 through the platform's sockets.

#include "platform/server_sockets.h"

#include <cstdint>

namespace loopback {

constexpr uint32_t kAddress = 0x7f000001;  // 127.0.0.1

// 127.0.0.1 and `port`.
inline Ipv4Endpoint At(uint16_t port) { return Ipv4Endpoint{kAddress, port}; }

// A UDP port on 127.0.0.1 where nothing is bound now (bound and closed
// again at once); 0 on failure.
inline uint16_t FreeDatagramPort() {
  DatagramPort socket;
  if (socket.Bind(At(0)) != 0) return 0;
  return socket.LocalPort();
}

// A TCP port on 127.0.0.1 where nothing listens now; 0 on failure.
inline uint16_t FreeStreamPort() {
  StreamListener listener;
  if (listener.Listen(At(0), 1) != 0) return 0;
  return listener.LocalPort();
}

}  // namespace loopback
