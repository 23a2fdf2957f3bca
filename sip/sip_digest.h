#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

// HTTP Digest (RFC 2617, RFC 7616 with SHA-256 as RFC 8760 brings it to SIP)
// as the echo-test call answers a SIP challenge, and as the echo-test server
// checks that answer. Pure functions; any thread.

// MD5 (RFC 1321) of `bytes`: 16 bytes.
QByteArray Md5(QByteArrayView bytes);

// MD5 of the UTF-8 bytes of `text` as 32 lower-case hexadecimal digits.
QString Md5Hex(const QString& text);

// True when the challenge's qop value, a comma-separated list, holds the
// token "auth" (as "auth" or "auth,auth-int" do; "auth-int" alone does not).
bool QopOffersAuth(const QString& qop);

// True for the algorithms the call can answer: MD5, MD5-sess, SHA-256 and
// SHA-256-sess (letter case ignored); an empty name means MD5.
bool DigestAlgorithmKnown(QStringView algorithm);

// One digest challenge of a 401 (WWW-Authenticate) or 407 (Proxy-Authenticate).
struct DigestChallenge {
  bool proxy = false;             // from Proxy-Authenticate
  QString realm;
  QString nonce;
  std::optional<QString> opaque;  // only when the challenge carried one
  QString qop;                    // the offered list as written; empty: none
  QString algorithm;              // as written; empty: none named (MD5)
  bool stale = false;             // stale=true: the nonce expired, the password was right
};

// The Digest challenges of a response, WWW-Authenticate before
// Proxy-Authenticate, each in the order of its fields; other schemes and
// challenges without a nonce are left out.
std::vector<DigestChallenge> ParseDigestChallenges(const QString& message);

struct DigestInput {
  QString username;
  QString realm;
  QString password;
  QString method;       // "INVITE"
  QString uri;          // digest URI: the Request-URI of the request
  QString nonce;
  QString nonce_count;  // eight hexadecimal digits; only with qop
  QString cnonce;       // only with qop, or with a -sess algorithm
  QString qop;          // "auth", or empty for the answer without qop
  QString algorithm;    // as the challenge named it; empty: MD5
};

// The request-digest: with qop, H(HA1:nonce:nc:cnonce:qop:HA2); without,
// H(HA1:nonce:HA2); HA1 = H(username:realm:password) (for a -sess algorithm
// H(that:nonce:cnonce)), HA2 = H(method:uri); H is MD5 or SHA-256 as the
// algorithm says, written in lower-case hexadecimal.
QString DigestResponse(const DigestInput& input);

// The Authorization (or, for a proxy's challenge, Proxy-Authorization) header
// line with its CRLF. With a qop it names qop=auth, the nonce count (both
// unquoted, as RFC 2617 writes them) and the cnonce; the opaque value is sent
// only when the challenge had one.
QString CredentialsHeader(bool proxy, const DigestInput& input, const QString& response,
                          const std::optional<QString>& opaque);
