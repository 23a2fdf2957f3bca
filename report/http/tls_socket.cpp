/*
 * Runs TLS over a plain StreamSocket through OpenSSL memory BIOs: bytes received from socket_ are
 * written into in_bio_ for OpenSSL, and the records it leaves in out_bio_ are taken out and sent
 * by the socket. Connect makes the context, connects, runs the OnPreHandshake hook in clear, then
 * drives the handshake to a deadline; Write encrypts and sends, and ReadTls decrypts, keeping
 * plaintext that did not fit in carry_over_. tls_lock_ guards every use of the SSL objects,
 * write_lock_ orders sends and read_lock_ orders receives. During a handshake the client
 * certificate is chosen from PEM files in the personal store folder.
 */
#include "report/http/tls_socket.h"

#include "platform/error_codes.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QUrl>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

namespace {

// Room for one TLS record: header, maximum fragment and trailer.
constexpr size_t kRecordBufferBytes = 5 + 16384 + 2048;
// Bound of plaintext kept for later reads while a write waits for a handshake.
constexpr qsizetype kMaxCarryOverBytes = 16 * 1024 * 1024;

// Steady clock, so deadlines are not moved by changes of the wall clock.
int64_t NowMonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Clamps to 0: a deadline of 5000 ms checked at 5200 ms gives 0, not a wrapped huge value.
uint32_t MsLeft(int64_t deadline_ms) {
  const int64_t left = deadline_ms - NowMonotonicMs();
  return left <= 0 ? 0 : static_cast<uint32_t>(left);
}

// The system's trusted authorities, read once per process and shared by every
// connection (reading the bundle costs more than a handshake).
X509_STORE* SystemAuthorities() {
  // A function-local static is initialised once even with several threads; errors from missing
  // default paths are cleared so they do not show up in later checks of the error queue. A null
  // store leaves the context with its own.
  static X509_STORE* const store = [] {
    X509_STORE* created = X509_STORE_new();
    if (created != nullptr) X509_STORE_set_default_paths(created);
    ERR_clear_error();
    return created;
  }();
  return store;
}

bool IsAddressLiteral(const QString& host) {
  if (host.contains(u':')) return true;
  for (QChar c : host) {
    if (c != u'.' && (c < u'0' || c > u'9')) return false;
  }
  return true;
}

// Lets unique_ptr free certificates and keys with the OpenSSL calls.
struct X509Deleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;

// A certificate of the personal store with the issuers that follow it in its
// file and its private key.
struct StoreEntry {
  QString file;
  std::vector<X509Ptr> chain;
  KeyPtr key;
};

// Reads certificates in file order until one fails to parse; since the loop always ends on a
// failed read, the error it leaves is cleared.
std::vector<X509Ptr> ReadCertificates(const QByteArray& pem) {
  std::vector<X509Ptr> certificates;
  BIO* bio = BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size()));
  if (bio == nullptr) return certificates;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) certificates.emplace_back(cert);
  BIO_free(bio);
  ERR_clear_error();
  return certificates;
}

// Passphrase callback that never gives one and notes that one was asked for.
// Without it OpenSSL would prompt on the terminal and the upload would wait
// for an answer that never comes.
int RefusePassphrase(char*, int, int, void* asked) {
  *static_cast<bool*>(asked) = true;
  // Returning -1 makes the key read fail instead of decrypting.
  return -1;
}

// The private key in `pem`; none when there is none or it is encrypted
// (*encrypted is then set).
KeyPtr ReadKey(const QByteArray& pem, bool* encrypted) {
  // `asked` tells an encrypted key, where the callback ran, from a file with no key at all.
  BIO* bio = BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size()));
  if (bio == nullptr) return nullptr;
  bool asked = false;
  KeyPtr key(PEM_read_bio_PrivateKey(bio, nullptr, RefusePassphrase, &asked));
  BIO_free(bio);
  ERR_clear_error();
  if (asked) {
    *encrypted = true;
    key.reset();
  }
  return key;
}

QByteArray ReadSmallFile(const QString& path) {
  QFile file(path);
  // Store files are a few kilobytes; anything far larger is not one.
  if (file.size() > 1024 * 1024 || !file.open(QIODevice::ReadOnly)) return {};
  // A file that does not exist has size 0, fails to open and gives an empty array, which later
  // yields no certificates.
  return file.readAll();
}

// Files are taken in name order; an entry needs at least one certificate and a key from the same
// file or a sibling ".key" file. Entries with no key are dropped without a note, and those with an
// encrypted key are dropped with one.
std::vector<StoreEntry> ReadPersonalStore(QStringList* notes) {
  std::vector<StoreEntry> entries;
  const QDir folder(CSecureEvtSyncSocket::PersonalStorePath());
  const QStringList names = folder.entryList({QStringLiteral("*.pem"), QStringLiteral("*.crt"), QStringLiteral("*.cer")},
                                             QDir::Files | QDir::Readable, QDir::Name);
  for (const QString& name : names) {
    const QString path = folder.filePath(name);
    const QByteArray pem = ReadSmallFile(path);
    StoreEntry entry;
    entry.file = path;
    entry.chain = ReadCertificates(pem);
    if (entry.chain.empty()) continue;
    bool encrypted = false;
    entry.key = ReadKey(pem, &encrypted);
    if (!entry.key && !encrypted) {
      // "certs/client.pem" gives "certs/client" and so "certs/client.key".
      const QString base = path.left(path.lastIndexOf(u'.'));
      entry.key = ReadKey(ReadSmallFile(base + QStringLiteral(".key")), &encrypted);
    }
    if (encrypted) {
      notes->append(QStringLiteral("Client certificate %1 skipped: its private key is protected by a passphrase")
                        .arg(path));
      continue;
    }
    if (entry.key) entries.push_back(std::move(entry));
  }
  return entries;
}

bool AllowsClientAuthentication(X509* cert) {
  // Without an extended key usage a certificate serves every purpose.
  const uint32_t usage = X509_get_extended_key_usage(cert);
  return (usage & (XKU_SSL_CLIENT | XKU_ANYEKU)) != 0;
}

// An entry matches when the issuer of any certificate in its chain, not only the leaf, is one of
// the authorities the server named.
bool IssuedByOneOf(const StoreEntry& entry, const STACK_OF(X509_NAME) * authorities) {
  const int count = authorities == nullptr ? 0 : sk_X509_NAME_num(authorities);
  // A server that names no authority takes a certificate of any issuer.
  if (count == 0) return true;
  for (const X509Ptr& cert : entry.chain) {
    const X509_NAME* issuer = X509_get_issuer_name(cert.get());
    for (int i = 0; i < count; ++i) {
      if (X509_NAME_cmp(issuer, sk_X509_NAME_value(authorities, i)) == 0) return true;
    }
  }
  return false;
}

QString OneLineName(const X509_NAME* name) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr) return {};
  // Dropping ASN1_STRFLGS_ESC_MSB keeps UTF-8 bytes unescaped, so they can be read back as UTF-8
  // below.
  X509_NAME_print_ex(bio, name, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  QString text = QString::fromUtf8(data, static_cast<qsizetype>(size));
  BIO_free(bio);
  return text;
}

}  // namespace

// Entry points OpenSSL calls during a handshake.
struct SecureSocketCallbacks {
  // Keeps the first refused error of the handshake in verify_error_, where TlsFailureCode turns it
  // into an error code; returning 0 makes OpenSSL end the handshake.
  static int Verify(int ok, X509_STORE_CTX* store) {
    if (ok != 0) return 1;
    const int error = X509_STORE_CTX_get_error(store);
    switch (error) {
      // An authority that is not trusted, a self-signed certificate, a chain
      // that ends without its root, an unknown revocation status and a name
      // that does not match are accepted; everything else is refused.
      case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
      case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
      case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
      case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      case X509_V_ERR_CERT_UNTRUSTED:
      case X509_V_ERR_UNABLE_TO_GET_CRL:
      case X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER:
      case X509_V_ERR_HOSTNAME_MISMATCH:
      case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return 1;
      default:
        break;
    }
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    if (ssl != nullptr) {
      auto* self = static_cast<CSecureEvtSyncSocket*>(SSL_get_app_data(ssl));
      // Only the first error is kept, so later errors of the same chain do not hide the cause.
      if (self != nullptr && self->verify_error_ == 0) self->verify_error_ = error;
    }
    return 0;
  }

  // Called for a client when the server asks for a certificate.
  static int ClientCertificate(SSL* ssl, void* arg) {
    // Always returns 1, so a handshake goes on without a certificate when none is chosen.
    static_cast<CSecureEvtSyncSocket*>(arg)->ChooseClientCertificate(ssl);
    return 1;
  }
};

CSecureEvtSyncSocket::CSecureEvtSyncSocket() = default;

CSecureEvtSyncSocket::~CSecureEvtSyncSocket() { Close(); }

// A non-empty REVIZERAR_CERT_STORE variable takes the place of the data folder.
QString CSecureEvtSyncSocket::PersonalStorePath() {
  const QString overridden = qEnvironmentVariable("REVIZERAR_CERT_STORE");
  if (!overridden.isEmpty()) return overridden;
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Revizerar/certificates");
}

// The default hook lets the handshake go ahead.
bool CSecureEvtSyncSocket::OnPreHandshake() { return true; }

// The default hook leaves the buffers as they are, so no bytes count as inserted in Write.
uint32_t CSecureEvtSyncSocket::OnSend(std::span<WriteBuffer>) { return 0; }

void CSecureEvtSyncSocket::Abort() { socket_.Abort(); }

// Stores the code and returns false, so callers end with `return Fail(...)`.
bool CSecureEvtSyncSocket::Fail(uint32_t error) {
  last_error_ = error;
  return false;
}

// TLS is on only for ports 443 and 9100, and the context is made before the TCP connection so that
// a failed allocation ends early. Every failure path releases the TLS objects and leaves
// connected_ false.
bool CSecureEvtSyncSocket::Connect(const QString& host, uint16_t port) {
  if (connected_) return true;
  if (socket_.IsOpen()) Close();
  host_ = host;
  port_ = port;
  tls_on_ = port == 443 || port == 9100;
  const uint32_t timeout = Timeout();

  if (tls_on_) {
    std::lock_guard tls(tls_lock_);
    ssl_ctx_ = SSL_CTX_new(TLS_client_method());
    if (ssl_ctx_ == nullptr) return Fail(ErrorCode::kEOutOfMemory);
    if (X509_STORE* authorities = SystemAuthorities()) SSL_CTX_set1_cert_store(ssl_ctx_, authorities);
    SSL_CTX_set_verify(ssl_ctx_, SSL_VERIFY_PEER, &SecureSocketCallbacks::Verify);
    SSL_CTX_set_cert_cb(ssl_ctx_, &SecureSocketCallbacks::ClientCertificate, this);
  }

  const uint32_t error = socket_.Connect(host, port, timeout);
  if (error != 0) {
    ReleaseTls();
    return Fail(error);
  }
  if (!tls_on_) {
    connected_ = true;
    return true;
  }

  // The hook talks in clear.
  tls_on_ = false;
  connected_ = OnPreHandshake();
  tls_on_ = true;
  if (!connected_) {
    ReleaseTls();
    socket_.Close();
    return false;
  }

  {
    std::lock_guard tls(tls_lock_);
    ssl_ = SSL_new(ssl_ctx_);
    in_bio_ = BIO_new(BIO_s_mem());
    out_bio_ = BIO_new(BIO_s_mem());
    if (ssl_ == nullptr || in_bio_ == nullptr || out_bio_ == nullptr) {
      BIO_free(in_bio_);
      BIO_free(out_bio_);
      in_bio_ = out_bio_ = nullptr;
      connected_ = false;
    } else {
      // An empty input means "more to come", not the end of the stream.
      BIO_set_mem_eof_return(in_bio_, -1);
      SSL_set_bio(ssl_, in_bio_, out_bio_);
      SSL_set_app_data(ssl_, this);
      SSL_set_connect_state(ssl_);
      // The name is sent in its ASCII-compatible form, so an internationalised host name goes out
      // as punycode.
      if (!IsAddressLiteral(host)) SSL_set_tlsext_host_name(ssl_, QUrl::toAce(host).constData());
    }
  }
  // Per-connection state is reset before the handshake, since the callbacks write verify_error_,
  // client_subject_ and notes_ during it.
  verify_error_ = 0;
  client_subject_.clear();
  notes_.clear();
  carry_over_.clear();
  if (!connected_ || !RunHandshake(NowMonotonicMs() + timeout)) {
    // With connected_ still true, the handshake failed and has set last_error_; otherwise the SSL
    // objects could not be made.
    const uint32_t reason = connected_ ? last_error_.load() : ErrorCode::kEOutOfMemory;
    connected_ = false;
    Close();
    return Fail(reason);
  }
  return true;
}

// Maps the first refused verify error to a code; 0 means the handshake failed for a reason other
// than the certificate, reported as kSecIllegalMessage.
uint32_t CSecureEvtSyncSocket::TlsFailureCode() const {
  switch (verify_error_) {
    case 0:
      break;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
      return ErrorCode::kCertExpired;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
      return ErrorCode::kTrustCertSignature;
    case X509_V_ERR_INVALID_PURPOSE:
      return ErrorCode::kCertWrongUsage;
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
      return ErrorCode::kCertChaining;
    default:
      return ErrorCode::kSecCertUnknown;
  }
  return ErrorCode::kSecIllegalMessage;
}

// A cancelled wait keeps ECANCELED; every other failure becomes kWsaNotConnected.
bool CSecureEvtSyncSocket::WaitForConnection() {
  if (socket_.Connected()) return true;
  uint32_t error = 0;
  if (socket_.WaitConnected(Timeout(), &error)) return true;
  return Fail(error == ECANCELED ? ECANCELED : ErrorCode::kWsaNotConnected);
}

// The caller must hold write_lock_. Records are taken and the BIO reset under tls_lock_, and sent
// after it is released so a slow socket does not block other SSL calls.
bool CSecureEvtSyncSocket::SendTlsOutputLocked(uint32_t timeout_ms) {
  QByteArray records;
  {
    std::lock_guard tls(tls_lock_);
    if (out_bio_ == nullptr) return true;
    char* data = nullptr;
    const long size = BIO_get_mem_data(out_bio_, &data);
    if (size <= 0) return true;
    records = QByteArray(data, size);
    (void)BIO_reset(out_bio_);
  }
  if (!WaitForConnection()) return false;
  const StreamSocket::Buffer buffer{records.constData(), static_cast<size_t>(records.size())};
  const StreamSocket::Io io = socket_.Send({&buffer, 1}, timeout_ms);
  if (io.error != 0) return Fail(io.error);
  // The taken records are already gone from the BIO, so a partial send cannot be retried and is
  // reported as ETIMEDOUT.
  if (io.bytes != buffer.length) return Fail(ETIMEDOUT);
  return true;
}

bool CSecureEvtSyncSocket::SendTlsOutput(uint32_t timeout_ms) {
  std::lock_guard write(write_lock_);
  return SendTlsOutputLocked(timeout_ms);
}

// Loops until OpenSSL reports the handshake done or asks for something other than more input,
// flushing its output after each step and then feeding one received chunk.
bool CSecureEvtSyncSocket::RunHandshake(int64_t deadline_ms) {
  std::vector<char> chunk(kRecordBufferBytes);
  for (;;) {
    int rc = 0;
    int error = SSL_ERROR_NONE;
    {
      std::lock_guard tls(tls_lock_);
      ERR_clear_error();
      rc = SSL_do_handshake(ssl_);
      if (rc != 1) error = SSL_get_error(ssl_, rc);
    }
    // Handshake messages, and the alert of a refused handshake, go out first.
    const bool sent = SendTlsOutput(std::max<uint32_t>(MsLeft(deadline_ms), 1));
    if (rc == 1) {
      if (!sent) return false;
      std::lock_guard tls(tls_lock_);
      // A finished handshake without a server certificate still fails, with kSecCertUnknown.
      if (SSL_get0_peer_certificate(ssl_) == nullptr) return Fail(ErrorCode::kSecCertUnknown);
      return true;
    }
    if (error != SSL_ERROR_WANT_READ) {
      ERR_clear_error();
      return Fail(TlsFailureCode());
    }
    if (!sent || !ReceiveHandshakeBytes(chunk, deadline_ms)) return false;
  }
}

// Takes one socket read into the input BIO; zero bytes means ETIMEDOUT when the wait ran out and
// ECONNRESET when the peer closed.
bool CSecureEvtSyncSocket::ReceiveHandshakeBytes(std::vector<char>& chunk, int64_t deadline_ms) {
  const uint32_t left = MsLeft(deadline_ms);
  if (left == 0) return Fail(ETIMEDOUT);
  const StreamSocket::Io io = socket_.Receive(chunk.data(), chunk.size(), left);
  if (io.error != 0) return Fail(io.error);
  if (io.bytes == 0) return Fail(io.timed_out ? ETIMEDOUT : ECONNRESET);
  std::lock_guard tls(tls_lock_);
  BIO_write(in_bio_, chunk.data(), static_cast<int>(io.bytes));
  return true;
}

// The store is read again on each request, and the first entry in file-name order whose leaf
// allows client use, whose issuer fits and whose key matches is used; with none, no certificate is
// sent and client_subject_ stays empty.
void CSecureEvtSyncSocket::ChooseClientCertificate(ssl_st* ssl) {
  const STACK_OF(X509_NAME)* authorities = SSL_get_client_CA_list(ssl);
  for (StoreEntry& entry : ReadPersonalStore(&notes_)) {
    X509* leaf = entry.chain.front().get();
    if (!AllowsClientAuthentication(leaf) || !IssuedByOneOf(entry, authorities)) continue;
    if (X509_check_private_key(leaf, entry.key.get()) != 1) {
      ERR_clear_error();
      continue;
    }
    if (SSL_use_certificate(ssl, leaf) != 1 || SSL_use_PrivateKey(ssl, entry.key.get()) != 1) {
      ERR_clear_error();
      continue;
    }
    // Issuers after the leaf go with it so the server can build the chain.
    for (size_t i = 1; i < entry.chain.size(); ++i) SSL_add1_chain_cert(ssl, entry.chain[i].get());
    client_subject_ = OneLineName(X509_get_subject_name(leaf));
    return;
  }
}

// The buffers are copied so OnSend can change the list. Bytes the hook adds are left out of
// *bytes_sent: caller 100 bytes plus a 20-byte header gives hooked 120 and inserted 20, and a full
// plain send of 120 reports 100.
bool CSecureEvtSyncSocket::Write(const WriteBuffer* buffers, uint32_t count, uint32_t* bytes_sent) {
  if (bytes_sent != nullptr) *bytes_sent = 0;
  if (count != 0 && buffers == nullptr) return Fail(ErrorCode::kWsaBadAddress);
  std::vector<WriteBuffer> list(buffers, buffers + count);
  uint64_t caller_bytes = 0;
  for (const WriteBuffer& buffer : list) caller_bytes += buffer.length;
  OnSend(list);
  uint64_t hooked_bytes = 0;
  for (const WriteBuffer& buffer : list) {
    if (buffer.data == nullptr && buffer.length != 0) return Fail(ErrorCode::kWsaBadAddress);
    hooked_bytes += buffer.length;
  }
  const uint64_t inserted = hooked_bytes > caller_bytes ? hooked_bytes - caller_bytes : 0;

  // A second concurrent write fails at once with kWsaInProgress instead of waiting.
  std::unique_lock write(write_lock_, std::try_to_lock);
  if (!write.owns_lock()) return Fail(ErrorCode::kWsaInProgress);
  if (!WaitForConnection()) return false;

  timed_out_ = false;
  if (!tls_on_) {
    std::vector<StreamSocket::Buffer> parts;
    for (const WriteBuffer& buffer : list) parts.push_back({buffer.data, buffer.length});
    const StreamSocket::Io io = socket_.Send(parts, Timeout());
    if (io.error != 0) return Fail(io.error);
    timed_out_ = io.timed_out;
    // A plain send that timed out returns true with *bytes_sent left 0; timed_out_ tells the
    // caller.
    if (io.timed_out) return true;
    if (bytes_sent != nullptr) *bytes_sent = static_cast<uint32_t>(io.bytes > inserted ? io.bytes - inserted : 0);
    return true;
  }

  // One deadline covers every buffer, not one time-out per buffer.
  const int64_t deadline = NowMonotonicMs() + Timeout();
  for (const WriteBuffer& buffer : list) {
    // Records of the largest size the connection allows, as many as needed.
    uint32_t done = 0;
    while (done < buffer.length) {
      // Pieces of at most 2^30 bytes keep the length within int for SSL_write.
      const int piece = static_cast<int>(std::min<uint32_t>(buffer.length - done, 1u << 30));
      int written = 0;
      int error = SSL_ERROR_NONE;
      {
        std::lock_guard tls(tls_lock_);
        if (ssl_ == nullptr) return Fail(ErrorCode::kWsaNotConnected);
        ERR_clear_error();
        written = SSL_write(ssl_, buffer.data + done, piece);
        if (written <= 0) error = SSL_get_error(ssl_, written);
        ERR_clear_error();
      }
      if (written > 0) {
        done += static_cast<uint32_t>(written);
        continue;
      }
      if (error != SSL_ERROR_WANT_READ) return Fail(ErrorCode::kSecIllegalMessage);
      // A handshake the peer started (renegotiation) must end before more
      // data can go: send our part, then take the peer's under the read lock.
      if (!SendTlsOutputLocked(MsLeft(deadline))) return false;
      write.unlock();
      bool pumped = false;
      {
        std::lock_guard read(read_lock_);
        pumped = PumpHandshake(deadline);
      }
      write.lock();
      if (!pumped) return false;
    }
  }
  // Records of all buffers are sent together after encryption, in a single socket send.
  QByteArray records;
  {
    std::lock_guard tls(tls_lock_);
    char* data = nullptr;
    const long size = BIO_get_mem_data(out_bio_, &data);
    if (size > 0) records = QByteArray(data, size);
    (void)BIO_reset(out_bio_);
  }
  const StreamSocket::Buffer all{records.constData(), static_cast<size_t>(records.size())};
  const StreamSocket::Io io = socket_.Send({&all, 1}, Timeout());
  if (io.error != 0) return Fail(io.error);
  timed_out_ = io.timed_out;
  // Only a write whose every record went out has sent the caller's bytes.
  if (io.bytes == all.length && bytes_sent != nullptr) {
    *bytes_sent = static_cast<uint32_t>(hooked_bytes - inserted);
  }
  return true;
}

// *length holds the buffer size on entry and the bytes received on return, also on failure.
bool CSecureEvtSyncSocket::Read(char* buffer, uint32_t* length) {
  if (buffer == nullptr || length == nullptr) return Fail(ErrorCode::kWsaBadAddress);
  std::lock_guard read(read_lock_);
  timed_out_ = false;
  if (tls_on_) return ReadTls(buffer, length);
  if (!WaitForConnection()) {
    *length = 0;
    return false;
  }
  // A zero-sized plain read succeeds without touching the socket.
  if (*length == 0) return true;
  const StreamSocket::Io io = socket_.Receive(buffer, *length, Timeout());
  *length = static_cast<uint32_t>(io.bytes);
  if (io.error != 0) return Fail(io.error);
  timed_out_ = io.timed_out;
  return true;
}

// Carried-over plaintext is delivered first; a read that fills the buffer from it never touches
// SSL or the socket.
bool CSecureEvtSyncSocket::ReadTls(char* buffer, uint32_t* length) {
  const uint32_t capacity = *length;
  *length = 0;
  if (capacity == 0) return false;
  uint32_t delivered = 0;
  if (!carry_over_.isEmpty()) {
    delivered = static_cast<uint32_t>(std::min<qsizetype>(carry_over_.size(), capacity));
    std::copy_n(carry_over_.constData(), delivered, buffer);
    carry_over_.remove(0, delivered);
    if (delivered == capacity) {
      *length = delivered;
      return true;
    }
  }
  if (ssl_ == nullptr) {
    *length = delivered;
    return Fail(ErrorCode::kWsaNotConnected);
  }
  std::vector<char> chunk(kRecordBufferBytes);
  for (;;) {
    // Decrypt everything received so far; what does not fit is carried over.
    bool peer_closed = false;
    bool failed = false;
    {
      std::lock_guard tls(tls_lock_);
      for (;;) {
        ERR_clear_error();
        // With the caller's buffer full, the rest goes through chunk into carry_over_, so every
        // decrypted byte is either delivered or kept.
        const bool room = delivered < capacity;
        const int want = room ? static_cast<int>(std::min<uint32_t>(capacity - delivered, 1u << 30))
                              : static_cast<int>(chunk.size());
        char* target = room ? buffer + delivered : chunk.data();
        const int got = SSL_read(ssl_, target, want);
        if (got > 0) {
          if (room) {
            delivered += static_cast<uint32_t>(got);
          } else {
            carry_over_.append(chunk.data(), got);
          }
          continue;
        }
        const int error = SSL_get_error(ssl_, got);
        ERR_clear_error();
        // WANT_READ means the input BIO is drained; ZERO_RETURN means the peer sent close-notify,
        // which ends the data without an error.
        if (error == SSL_ERROR_WANT_READ) break;
        if (error == SSL_ERROR_ZERO_RETURN) {
          peer_closed = true;
        } else {
          failed = true;
        }
        break;
      }
    }
    // A renegotiation or key update started by the peer is answered at once.
    if (!SendTlsOutput(Timeout())) {
      *length = delivered;
      return false;
    }
    if (failed) {
      *length = delivered;
      return Fail(ErrorCode::kSecDecryptFailure);
    }
    // Returns as soon as any plaintext is delivered; only an empty read waits on the socket.
    if (delivered > 0 || peer_closed) break;
    const StreamSocket::Io io = socket_.Receive(chunk.data(), chunk.size(), Timeout());
    if (io.error != 0) {
      *length = delivered;
      return Fail(io.error);
    }
    // End of the stream or nothing within the time-out: end of data.
    timed_out_ = io.timed_out;
    // A read that returns true with *length 0 means end of stream or time-out, and timed_out_
    // tells which.
    if (io.bytes == 0) break;
    std::lock_guard tls(tls_lock_);
    BIO_write(in_bio_, chunk.data(), static_cast<int>(io.bytes));
  }
  *length = delivered;
  return true;
}

// Called by Write with read_lock_ held, while the peer's handshake blocks SSL_write: drains
// pending data into carry_over_, sends our handshake output and, if the handshake is still going,
// feeds one more received chunk, after which Write tries SSL_write again.
bool CSecureEvtSyncSocket::PumpHandshake(int64_t deadline_ms) {
  std::vector<char> chunk(kRecordBufferBytes);
  bool in_handshake = true;
  {
    std::lock_guard tls(tls_lock_);
    // Application data that comes first is kept for the next read.
    for (;;) {
      ERR_clear_error();
      const int got = SSL_read(ssl_, chunk.data(), static_cast<int>(chunk.size()));
      if (got > 0) {
        // The bound is 16 MiB: with 16 MiB already kept, any further record fails the write with
        // ENOBUFS.
        if (carry_over_.size() + got > kMaxCarryOverBytes) return Fail(ENOBUFS);
        carry_over_.append(chunk.data(), got);
        continue;
      }
      const int error = SSL_get_error(ssl_, got);
      ERR_clear_error();
      if (error != SSL_ERROR_WANT_READ) return Fail(ErrorCode::kSecIllegalMessage);
      break;
    }
    // Read under the lock before it is released, since the flush below runs without tls_lock_.
    in_handshake = SSL_in_init(ssl_) != 0;
  }
  if (!SendTlsOutput(std::max<uint32_t>(MsLeft(deadline_ms), 1))) return false;
  if (!in_handshake) return true;
  // One chunk per call; Write's loop calls again while SSL_write still wants to read.
  return ReceiveHandshakeBytes(chunk, deadline_ms);
}

// SSL_set_bio gave the BIOs to ssl_, so only the SSL object and the context are freed here.
void CSecureEvtSyncSocket::ReleaseTls() {
  std::lock_guard tls(tls_lock_);
  if (ssl_ != nullptr) SSL_free(ssl_);  // frees both memory BIOs
  ssl_ = nullptr;
  in_bio_ = out_bio_ = nullptr;
  if (ssl_ctx_ != nullptr) SSL_CTX_free(ssl_ctx_);
  ssl_ctx_ = nullptr;
}

void CSecureEvtSyncSocket::Close() {
  if (socket_.IsOpen()) {
    bool notify = false;
    if (tls_on_ && connected_) {
      std::lock_guard tls(tls_lock_);
      // Close-notify is sent only after a finished handshake; otherwise the socket is just closed.
      if (ssl_ != nullptr && SSL_is_init_finished(ssl_)) {
        ERR_clear_error();
        SSL_shutdown(ssl_);
        ERR_clear_error();
        notify = true;
      }
    }
    // The close-notify is small: a short wait is enough.
    if (notify) SendTlsOutput(std::min<uint32_t>(Timeout(), 1000));
    // Cleared again after the socket closes, so a Close without an open socket still leaves the
    // state disconnected.
    connected_ = false;
    socket_.Close();
  }
  connected_ = false;
  // TLS objects go only when TLS was on; carry-over plaintext of this connection must not reach a
  // later one.
  if (tls_on_) ReleaseTls();
  carry_over_.clear();
}
