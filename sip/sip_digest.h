#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// HTTP Digest (RFC 2617, MD5) as the echo-test call answers a SIP challenge,
// and as the echo-test server checks that answer. Pure functions; any thread.

// MD5 (RFC 1321) of `bytes`: 16 bytes.
QByteArray Md5(QByteArrayView bytes);

// MD5 of the UTF-8 bytes of `text` as 32 lower-case hexadecimal digits.
QString Md5Hex(const QString& text);

// The client nonce: `local_time` to the second as "dd/MM/yyyy hh:mm:ss",
// MD5 over its UTF-16LE bytes, in standard Base64 (24 characters).
QString MakeClientNonce(const QDateTime& local_time);

// True when the challenge's qop value, a comma-separated list, holds the
// token "auth" (as "auth" or "auth,auth-int" do; "auth-int" alone does not).
bool QopOffersAuth(const QString& qop);

// The nonce count of the one answer the call sends for each nonce.
inline constexpr char16_t kDigestNonceCount[] = u"00000001";

struct DigestInput {
  QString username;
  QString realm;
  QString password;
  QString method;       // "INVITE"
  QString uri;          // digest URI, "sip:" + caller
  QString nonce;
  QString nonce_count;  // "00000001"; only with qop
  QString cnonce;       // only with qop
  QString qop;          // "auth", or empty for the answer without qop
};

// The request-digest: with qop, H(HA1:nonce:nc:cnonce:qop:HA2); without,
// H(HA1:nonce:HA2); HA1 = H(username:realm:password), HA2 = H(method:uri).
QString DigestResponse(const DigestInput& input);

// The Authorization header line of the echo-test call, with its CRLF. With a
// qop it names qop auth, the unquoted nonce count and the cnonce; without, it
// leaves those three out. The opaque value is always sent, empty or not.
QString AuthorizationHeader(const DigestInput& input, const QString& response, const QString& opaque);
