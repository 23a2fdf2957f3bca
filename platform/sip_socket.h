#pragma once

#include <cstddef>
#include <cstdint>

// One IPv4 socket, UDP or TCP, for the SIP signalling of the echo-test call,
// talking to one server. It is driven by polling: after Connect() the socket never
// blocks, and Wait() tells what happened within a bounded time. Error codes are
// those of platform/error_codes.h (errno values on Linux), passed as they are.
// One thread owns the object; nothing is locked.
class SipSocket {
 public:
  // What Wait() saw. Closed and error follow the meaning of a network event:
  // the peer ended the connection, or the socket holds a pending error.
  static constexpr uint8_t kReadable = 1;
  static constexpr uint8_t kWritable = 2;
  static constexpr uint8_t kClosed = 4;
  static constexpr uint8_t kError = 8;

  struct Io {
    size_t bytes = 0;          // bytes moved; 0 on failure
    uint32_t error = 0;        // 0, or the error code when the call failed
    bool would_block = false;  // nothing could be moved now; try again later
  };

  struct Event {
    uint8_t flags = 0;    // kReadable | kWritable | kClosed, or kError alone; 0 on time-out
    uint32_t error = 0;   // with kError: the pending error of the socket
    bool wait_failed = false;       // the wait itself failed (error says why)
    bool enumerate_failed = false;  // reading what happened failed (error says why)
  };

  SipSocket() = default;
  ~SipSocket();
  SipSocket(const SipSocket&) = delete;
  SipSocket& operator=(const SipSocket&) = delete;

  // What an error code of these sockets means for a diagnosis.
  enum class ErrorKind {
    kRefused,   // connection refused: a TCP reset to the handshake, or ICMP port unreachable over UDP
    kTimedOut,  // the handshake got no answer in time
    kOther,
  };
  static ErrorKind Classify(uint32_t error);

  // Starts the system's socket layer for this process; 0 or an error code.
  static uint32_t Startup();

  // Creates an IPv4 datagram (UDP) or stream (TCP) socket; 0 or an error code.
  uint32_t Open(bool udp);

  // Connects to `address_be` (network byte order) and `port`. For UDP this
  // sends nothing: it binds the socket to the local address that routes to the
  // server and makes the server where every send goes, while datagrams are
  // received from any source, since a server may answer from another address
  // or port than the one it was sent to. ICMP errors about datagrams to the
  // server that a connected socket would report still end in kError. For TCP
  // it waits at most `timeout_ms` for the handshake (ETIMEDOUT after that).
  // 0 or an error code.
  uint32_t Connect(uint32_t address_be, uint16_t port, int timeout_ms);

  // Local address (network byte order) and port of the connected socket.
  uint32_t LocalName(uint32_t* address_be, uint16_t* port) const;

  // One send or receive call on the whole buffer; no loop over partial writes.
  // Sending never raises a signal when the peer has gone.
  Io Send(const char* bytes, size_t length);
  Io Receive(char* buffer, size_t capacity);

  // Waits at most `timeout_ms` for something to happen on the socket. Writable
  // is reported once after Connect() and again only after a send would have
  // blocked, as a network event reports it; readable and closed while they last.
  Event Wait(int timeout_ms);

  // Shuts the socket down both ways and closes it. Safe when already closed.
  void Close();

  bool IsOpen() const { return fd_ >= 0; }

 private:
  uint32_t BindTowards(uint32_t address_be, uint16_t port);
  // Drains the error queue of the datagram socket; the error to report, or 0.
  uint32_t TakeQueuedErrors(uint32_t pending);

  int fd_ = -1;
  bool udp_ = false;
  uint32_t peer_address_be_ = 0;  // UDP: where sends go
  uint16_t peer_port_ = 0;
  bool want_writable_ = false;
};
