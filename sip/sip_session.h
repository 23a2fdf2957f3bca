#pragma once

#include "engine/module.h"
#include "platform/sip_socket.h"

#include <QString>

#include <cstdint>

namespace Diagnostic {

inline constexpr uint16_t kSipPort = 5060;

// The signalling transport of the echo-test call: one IPv4 socket to the SIP
// server over TCP or UDP, polled in steps of 100 ms from the worker thread. It
// knows nothing of SIP. Every failure is reported once, as message 126 through
// the owning module, and shows to the caller only as false, 0 or the error flag.
class SIPSession {
 public:
  static constexpr uint8_t kReadable = SipSocket::kReadable;
  static constexpr uint8_t kWritable = SipSocket::kWritable;
  static constexpr uint8_t kClosed = SipSocket::kClosed;
  static constexpr uint8_t kError = SipSocket::kError;

  // Longest wait for a TCP handshake, milliseconds.
  static constexpr int kConnectTimeoutMs = 21000;
  // Longest single wait of Wait(), milliseconds.
  static constexpr int kWaitMs = 100;

  SIPSession(Module* owner, QString server_host, bool udp, uint16_t server_port = kSipPort);
  virtual ~SIPSession();
  SIPSession(const SIPSession&) = delete;
  SIPSession& operator=(const SIPSession&) = delete;

  // Resolves the server, opens the socket, connects and learns the local end.
  // On failure everything opened is closed again. Blocks for the lookup and,
  // over TCP, for the handshake (at most kConnectTimeoutMs).
  bool Connect();
  // Shuts the socket down and closes it. Safe when already closed.
  void Close();
  // One send of the whole buffer; the count sent, 0 on failure. A send that
  // would block is tried 3 times, 100 ms apart, then given up without a report.
  int Send(const char* bytes, int length);
  // One receive into the buffer; the count read, 0 on failure or when nothing
  // could be read. Would-block is handled as in Send().
  int Receive(char* buffer, int capacity);
  // Waits at most 100 ms: kReadable | kWritable | kClosed, kError alone, or 0
  // when nothing happened. A closed transport gives kError without a report.
  uint8_t Wait();

  QString GetLocalAddress() const { return local_address_; }
  // The dotted address the server's name resolved to; empty before Connect().
  QString GetServerAddress() const { return server_address_; }
  uint16_t GetServerPort() const { return server_port_; }
  uint16_t GetLocalPort() const { return local_port_; }
  bool IsUdp() const { return udp_; }
  // The step name and the error code of the latest failure reported; empty and 0 before any.
  QString LastErrorStep() const { return last_error_step_; }
  uint32_t LastError() const { return last_error_; }

 private:
  void ReportSocketError(const char16_t* step, uint32_t code);

  Module* owner_;
  QString server_host_;
  uint16_t server_port_;
  SipSocket socket_;
  bool udp_;
  QString local_address_;
  uint16_t local_port_ = 0;
  QString server_address_;
  QString last_error_step_;
  uint32_t last_error_ = 0;
};

}  // namespace Diagnostic
