#pragma once

#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

// A TCP client connection of any address family with bounded waits, under the
// TLS socket of the report upload. Every call returns with nothing left
// pending: a send or receive that times out has moved what it moved and no
// more, so no operation can complete later into memory the caller has given
// back. Error codes are those of platform/error_codes.h (errno values and the
// host-lookup codes on Linux).
//
// One thread drives the connection; Abort() alone may come from any thread.
class StreamSocket {
 public:
  struct Buffer {
    const char* data = nullptr;
    size_t length = 0;
  };

  struct Io {
    size_t bytes = 0;        // bytes moved
    uint32_t error = 0;      // 0, or why the call failed (bytes then says how far it got)
    bool timed_out = false;  // the time ran out before everything was moved
  };

  StreamSocket();
  ~StreamSocket();
  StreamSocket(const StreamSocket&) = delete;
  StreamSocket& operator=(const StreamSocket&) = delete;

  // Resolves `host` (international names in their ASCII form) and `port` for a
  // stream socket of any family, takes the first answer, and starts connecting
  // to it, waiting at most `timeout_ms` for the lookup and the connection
  // together (ETIMEDOUT when the lookup takes all of it; Abort() ends the
  // wait for the lookup too). Returns 0 when the
  // connection is up or still being made when the time ran out (Connected()
  // tells which), or the error: a lookup code, or the errno of the socket or of
  // the refused connection. A connection already open is closed first.
  uint32_t Connect(const QString& host, uint16_t port, uint32_t timeout_ms);

  // Waits at most `timeout_ms` for a connection still being made. True once it
  // is up; false on time-out or when it failed (*error then says why, 0 for a
  // time-out).
  bool WaitConnected(uint32_t timeout_ms, uint32_t* error);
  bool Connected() const { return connected_; }

  // Sends all `buffers` in order, waiting at most `timeout_ms` in all. Never
  // raises a signal when the peer has gone.
  Io Send(std::span<const Buffer> buffers, uint32_t timeout_ms);

  // Receives at most `capacity` bytes, waiting at most `timeout_ms` for the
  // first of them. Zero bytes without error: the peer ended the connection,
  // or (timed_out) nothing came in time.
  Io Receive(char* buffer, size_t capacity, uint32_t timeout_ms);

  // Closes the connection; safe when closed.
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

  // Makes every wait in progress and every later call fail at once with
  // ECANCELED, for good. Any thread.
  void Abort();
  bool Aborted() const { return aborted_.load(); }

 private:
  // Waits for `events` on the socket until the deadline (monotonic ms). 1 ready,
  // 0 time-out, -1 failure with *error set.
  int WaitFor(short events, int64_t deadline_ms, uint32_t* error);

  int fd_ = -1;
  int wake_fd_ = -1;
  bool connected_ = false;
  std::atomic<bool> aborted_{false};
};
