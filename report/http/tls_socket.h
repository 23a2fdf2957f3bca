#pragma once

// CSecureEvtSyncSocket -> the TLS socket: a blocking stream socket with TLS
// switched on by request, under the upload's HTTP client.

#include "platform/stream_socket.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

struct ssl_ctx_st;
struct ssl_st;
struct bio_st;

// The stream socket under the upload's HTTP client: blocking connect, write
// and read calls, each wait bounded by the time-out, with TLS switched on by
// the port alone (443 and 9100).
//
// Server certificates are judged leniently: an untrusted or self-signed root,
// an unknown revocation status and a host name that does not match are
// accepted; an expired, not yet valid, badly signed or otherwise invalid
// certificate is refused. When the server asks for a client certificate, one
// is taken from the personal store (PersonalStorePath()) whose issuer is among
// the authorities the server names and whose usage allows client
// authentication; without one the handshake goes on without a certificate.
//
// Every false result leaves the reason in LastError(): an errno value, a
// host-lookup code, ErrorCode::kWsaNotConnected, kWsaInProgress,
// kWsaBadAddress, or a security or certificate HRESULT (platform/error_codes.h).
// Time-outs of a send or receive are success with zero bytes, as the callers
// expect; no operation is left pending when a call returns.
//
// One thread drives the socket. Read and Write each hold their own lock, so
// one read and one write may overlap from two threads; Abort() may come from
// any thread.
class CSecureEvtSyncSocket {
 public:
  struct WriteBuffer {
    const char* data = nullptr;
    uint32_t length = 0;
  };

  static constexpr uint32_t kDefaultTimeoutMs = 10000;

  CSecureEvtSyncSocket();
  virtual ~CSecureEvtSyncSocket();
  CSecureEvtSyncSocket(const CSecureEvtSyncSocket&) = delete;
  CSecureEvtSyncSocket& operator=(const CSecureEvtSyncSocket&) = delete;

  // Connects to `host` and `port`, with TLS when the port is 443 or 9100
  // (handshake and certificate check included). True at once when already
  // connected. A connection that is not up within the time-out is not an
  // error here: the first write then fails with kWsaNotConnected.
  bool Connect(const QString& host, uint16_t port);

  // Sends the buffers in order as one write; over TLS each buffer is split
  // into as many records as it needs. *bytes_sent is the sum of the caller's
  // lengths when everything went out, else less (0 after a time-out or
  // failure). False on failure; a time-out is true with 0 bytes.
  bool Write(const WriteBuffer* buffers, uint32_t count, uint32_t* bytes_sent);

  // Reads at most *length bytes into `buffer` and sets *length to the number
  // delivered. Plaintext that does not fit is kept for the next read. True
  // with 0 bytes: the peer ended the connection (TLS close-notify or end of
  // stream) or nothing came within the time-out.
  bool Read(char* buffer, uint32_t* length);

  // Ends the connection (with a TLS close-notify when TLS is up) and releases
  // the TLS state. Safe when closed.
  void Close();

  // Makes every wait fail at once, now and later (ECANCELED). Any thread.
  void Abort();

  uint32_t LastError() const { return last_error_.load(); }
  uint32_t Timeout() const { return timeout_ms_.load(); }
  void SetTimeout(uint32_t timeout_ms) { timeout_ms_.store(timeout_ms); }
  bool TlsOn() const { return tls_on_; }
  bool IsConnected() const { return connected_; }
  // Whether the last read or write ended because its wait ran out of time.
  bool TimedOut() const { return timed_out_.load(); }
  const QString& Host() const { return host_; }
  uint16_t Port() const { return port_; }
  // Subject (one-line form) of the client certificate offered in the last
  // handshake; empty when none was asked for or none was found.
  const QString& ClientCertificateSubject() const { return client_subject_; }
  // What the last handshake has to say for the log of the send: each
  // certificate of the personal store it skipped because its private key is
  // encrypted (no passphrase is ever asked for). Empty when none.
  const QStringList& Notes() const { return notes_; }

  // Folder of the personal certificate store: $REVIZERAR_CERT_STORE when set,
  // else "Revizerar/certificates" under the user's data folder
  // ($XDG_DATA_HOME, by default ~/.local/share). Each *.pem, *.crt or *.cer
  // file holds a certificate (its issuers may follow) and its private key,
  // or the key is in a file of the same base name ending in ".key".
  static QString PersonalStorePath();

 protected:
  // Called on a TLS connection after the TCP connection is up and before the
  // handshake, with TLS off so that its reads and writes go in clear; false
  // ends the connect.
  virtual bool OnPreHandshake();
  // Called at the start of every write with the buffer list. It may replace a
  // buffer by a longer copy that it owns until its next call; it returns that
  // buffer's length before the change, 0 when it changed nothing.
  virtual uint32_t OnSend(std::span<WriteBuffer> buffers);

 private:
  friend struct SecureSocketCallbacks;

  bool Fail(uint32_t error);
  bool WaitForConnection();
  bool RunHandshake(int64_t deadline_ms);
  // Waits until the deadline for the peer's next handshake bytes and hands
  // them to TLS, using `chunk` as the buffer; false (with the error set) on
  // time-out, a closed connection or a socket error.
  bool ReceiveHandshakeBytes(std::vector<char>& chunk, int64_t deadline_ms);
  // Sends whatever TLS has queued for the peer; the caller holds the write lock.
  bool SendTlsOutputLocked(uint32_t timeout_ms);
  bool SendTlsOutput(uint32_t timeout_ms);
  uint32_t TlsFailureCode() const;
  void ChooseClientCertificate(ssl_st* ssl);
  void ReleaseTls();
  bool ReadTls(char* buffer, uint32_t* length);
  // Moves a handshake the peer started one step on (caller holds the read
  // lock): keeps decrypted data as carry-over, sends our messages, receives.
  bool PumpHandshake(int64_t deadline_ms);

  QString host_;
  uint16_t port_ = 0;
  bool tls_on_ = false;
  StreamSocket socket_;
  std::mutex read_lock_;
  std::mutex write_lock_;
  // Guards the TLS objects; never held across a wait.
  std::mutex tls_lock_;
  bool connected_ = false;
  std::atomic<bool> timed_out_{false};
  std::atomic<uint32_t> last_error_{0};
  std::atomic<uint32_t> timeout_ms_{kDefaultTimeoutMs};
  ssl_ctx_st* ssl_ctx_ = nullptr;
  ssl_st* ssl_ = nullptr;
  bio_st* in_bio_ = nullptr;   // received records, owned by ssl_
  bio_st* out_bio_ = nullptr;  // records to send, owned by ssl_
  // X509 verification error of the server certificate, 0 when none was refused.
  int verify_error_ = 0;
  QString client_subject_;
  QStringList notes_;
  // Decrypted bytes received but not yet handed to a reader.
  QByteArray carry_over_;
};
