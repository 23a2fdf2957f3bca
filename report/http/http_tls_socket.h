#pragma once

// CSecureHTTPEvtSyncSocket -> the TLS socket as the HTTP client drives it
// (Host line port hook).

#include "report/http/tls_socket.h"

#include <QByteArray>

// The TLS socket as the HTTP client uses it. Its send hook gives the Host line
// of a request head the port for every port but 80 ("Host: name:8080"); its
// pre-handshake hook does nothing, since the upload never goes through a proxy.
class CSecureHTTPEvtSyncSocket : public CSecureEvtSyncSocket {
 protected:
  bool OnPreHandshake() override;
  // Looks only at the first buffer of a write, the request head: the body may
  // hold any text, "Host:" lines included, and goes out unchanged.
  uint32_t OnSend(std::span<WriteBuffer> buffers) override;

 private:
  QByteArray head_copy_;
};
