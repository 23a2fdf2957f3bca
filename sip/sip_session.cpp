/*
 * Implements the call's signalling socket. Connect() must succeed before Send(), Receive() or
 * Wait() are of use: it resolves the host, opens and connects to the first IPv4 address, and
 * records both ends' dotted addresses. Send() and Receive() retry a would-block, and Wait() polls
 * for events. Every failure passes through ReportSocketError(), which keeps the latest step and
 * code for LastErrorStep() and LastError().
 */
#include "sip/sip_session.h"

#include "engine/helpers.h"
#include "platform/resolver.h"

#include <chrono>
#include <thread>

namespace Diagnostic {

namespace {

// Sleeps come only between attempts, so three would-blocks cost two pauses, about 200 ms, before
// giving up.
constexpr int kIoAttempts = 3;
constexpr auto kIoRetryPause = std::chrono::milliseconds(100);

}  // namespace

SIPSession::SIPSession(Module* owner, QString server_host, bool udp, uint16_t server_port)
    : owner_(owner), server_host_(std::move(server_host)), server_port_(server_port), udp_(udp) {}

SIPSession::~SIPSession() { Close(); }

void SIPSession::ReportSocketError(const char16_t* step, uint32_t code) {
  last_error_step_ = QString::fromUtf16(step);
  last_error_ = code;
  ReportId(owner_, 0, 126, step, code, SystemErrorText(code));
}

bool SIPSession::Connect() {
  // The step names are those support knows from the Windows build's logs.
  if (const uint32_t error = SipSocket::Startup(); error != 0) {
    ReportSocketError(u"WSAStartup", error);
    return false;
  }
  const Ipv4Lookup lookup = LookupIPv4(server_host_);
  if (lookup.addresses_be.empty()) {
    ReportSocketError(u"gethostbyname", lookup.error);
    return false;
  }
  // The first address of the lookup is both the one connected to and the one GetServerAddress()
  // reports.
  server_address_ = DottedIPv4(lookup.addresses_be.front());
  if (const uint32_t error = socket_.Open(udp_); error != 0) {
    ReportSocketError(u"WSASocket", error);
    return false;
  }
  if (const uint32_t error = socket_.Connect(lookup.addresses_be.front(), server_port_, kConnectTimeoutMs);
      error != 0) {
    ReportSocketError(u"WSAConnect", error);
    // The socket is already open here, so it is closed before returning false.
    Close();
    return false;
  }
  uint32_t local_be = 0;
  if (const uint32_t error = socket_.LocalName(&local_be, &local_port_); error != 0) {
    ReportSocketError(u"getsockname", error);
    Close();
    return false;
  }
  local_address_ = DottedIPv4(local_be);
  return true;
}

void SIPSession::Close() { socket_.Close(); }

int SIPSession::Send(const char* bytes, int length) {
  for (int attempt = 1; attempt <= kIoAttempts; ++attempt) {
    // A negative length is sent as 0 bytes rather than cast to a huge size_t.
    const SipSocket::Io io = socket_.Send(bytes, static_cast<size_t>(length < 0 ? 0 : length));
    if (io.would_block) {
      if (attempt < kIoAttempts) std::this_thread::sleep_for(kIoRetryPause);
      continue;
    }
    if (io.error != 0) {
      ReportSocketError(u"WSASend", io.error);
      return 0;
    }
    return static_cast<int>(io.bytes);
  }
  // Every attempt would block: 0, the same as a failure, but with no report.
  return 0;
}

int SIPSession::Receive(char* buffer, int capacity) {
  for (int attempt = 1; attempt <= kIoAttempts; ++attempt) {
    const SipSocket::Io io = socket_.Receive(buffer, static_cast<size_t>(capacity < 0 ? 0 : capacity));
    if (io.would_block) {
      if (attempt < kIoAttempts) std::this_thread::sleep_for(kIoRetryPause);
      continue;
    }
    if (io.error != 0) {
      ReportSocketError(u"WSARecv", io.error);
      return 0;
    }
    return static_cast<int>(io.bytes);
  }
  return 0;
}

uint8_t SIPSession::Wait() {
  // A closed transport is how a polling caller is stopped: silently.
  if (!socket_.IsOpen()) return kError;
  const SipSocket::Event event = socket_.Wait(kWaitMs);
  if (event.wait_failed) {
    ReportSocketError(u"WSAWaitForMultipleEvents", event.error);
    return kError;
  }
  if (event.enumerate_failed) {
    ReportSocketError(u"WSAResetEvent", event.error);
    return kError;
  }
  // The error flag comes back alone, without the other flags of the same event.
  if (event.flags & kError) {
    ReportSocketError(u"event", event.error);
    return kError;
  }
  return event.flags;
}

}  // namespace Diagnostic
