/*
 * Computes Digest authentication for SIP with OpenSSL's EVP one-shot digest: it parses the
 * WWW-Authenticate and Proxy-Authenticate challenges of a message, hashes the response with MD5 or
 * SHA-256, plain or -sess, and formats the Authorization or Proxy-Authorization line. A caller
 * parses with ParseDigestChallenges, keeps challenges DigestAlgorithmKnown accepts, fills a
 * DigestInput with qop set only where QopOffersAuth holds, and passes DigestResponse's result to
 * CredentialsHeader.
 */
#include "sip/sip_digest.h"

#include "engine/text_format.h"
#include "sip/sip_message.h"

#include <openssl/evp.h>

namespace {

QByteArray Digest(QByteArrayView bytes, const EVP_MD* kind) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // EVP_Digest sets length to the algorithm's size: 16 bytes for MD5, 32 for SHA-256.
  if (EVP_Digest(bytes.data(), static_cast<size_t>(bytes.size()), digest, &length, kind, nullptr) != 1) {
    // Only a crypto library without the algorithm gets here; an empty digest then matches nothing.
    return {};
  }
  return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length));
}

// A prefix test, so SHA-256-sess also hashes with SHA-256; every other name, empty included,
// hashes with MD5 in HashHex.
bool IsSha256(QStringView algorithm) { return algorithm.startsWith(u"SHA-256", Qt::CaseInsensitive); }
bool IsSession(QStringView algorithm) { return algorithm.endsWith(u"-sess", Qt::CaseInsensitive); }

QString HashHex(QStringView algorithm, const QString& text) {
  // Lower-case hex, the form the digest response is compared in.
  return QString::fromLatin1(Digest(text.toUtf8(), IsSha256(algorithm) ? EVP_sha256() : EVP_md5()).toHex());
}

// The parameters of one challenge ("realm=\"r\", nonce=\"n\", stale=TRUE"):
// names in lower case, quoted values unescaped.
std::vector<std::pair<QString, QString>> AuthParameters(QStringView text) {
  std::vector<std::pair<QString, QString>> parameters;
  qsizetype i = 0;
  // E.g. realm="a\"b", stale=TRUE gives the pairs realm / a"b and stale / TRUE; remaining text
  // without an '=' ends the list.
  while (i < text.size()) {
    while (i < text.size() && (text[i] == u' ' || text[i] == u',' || text[i] == u'\t')) ++i;
    const qsizetype equals = text.indexOf(u'=', i);
    if (equals < 0) break;
    const QString name = text.mid(i, equals - i).trimmed().toString().toLower();
    i = equals + 1;
    while (i < text.size() && text[i] == u' ') ++i;
    QString value;
    if (i < text.size() && text[i] == u'"') {
      for (++i; i < text.size() && text[i] != u'"'; ++i) {
        // A backslash takes the next character literally; a trailing backslash is kept.
        if (text[i] == u'\\' && i + 1 < text.size()) ++i;
        value += text[i];
      }
      // An unclosed quote runs to the end, and this step leaves i past it, which ends the loop.
      ++i;  // the closing quote
    } else {
      const qsizetype comma = text.indexOf(u',', i);
      const qsizetype end = comma < 0 ? text.size() : comma;
      value = text.mid(i, end - i).trimmed().toString();
      i = end;
    }
    parameters.emplace_back(name, value);
  }
  return parameters;
}

}  // namespace

QByteArray Md5(QByteArrayView bytes) { return Digest(bytes, EVP_md5()); }

QString Md5Hex(const QString& text) { return QString::fromLatin1(Md5(text.toUtf8()).toHex()); }

// E.g. "auth,auth-int" gives true, "auth-int" alone false.
bool QopOffersAuth(const QString& qop) {
  for (const QString& token : qop.split(QLatin1Char(','))) {
    if (token.trimmed() == u"auth") return true;
  }
  return false;
}

bool DigestAlgorithmKnown(QStringView algorithm) {
  for (const char16_t* known : {u"MD5", u"MD5-sess", u"SHA-256", u"SHA-256-sess"}) {
    if (algorithm.compare(QStringView(known), Qt::CaseInsensitive) == 0) return true;
  }
  // An empty algorithm counts as known, since MD5 is then assumed and CredentialsHeader writes
  // algorithm=MD5.
  return algorithm.isEmpty();
}

std::vector<DigestChallenge> ParseDigestChallenges(const QString& message) {
  std::vector<DigestChallenge> challenges;
  // Header order is kept within each kind, which decides the first challenge per realm when a
  // caller filters by kind.
  for (const bool proxy : {false, true}) {
    for (const QString& value : Diagnostic::SipHeaderValues(
             message, proxy ? QStringView(u"Proxy-Authenticate") : QStringView(u"WWW-Authenticate"))) {
      if (!QStringView(value).startsWith(u"Digest ", Qt::CaseInsensitive)) continue;
      DigestChallenge challenge;
      challenge.proxy = proxy;
      bool has_nonce = false;
      // mid(7) skips the "Digest " prefix just tested.
      for (const auto& [name, parameter] : AuthParameters(QStringView(value).mid(7))) {
        if (name == u"realm") challenge.realm = parameter;
        else if (name == u"nonce") {
          challenge.nonce = parameter;
          has_nonce = true;
        } else if (name == u"opaque") challenge.opaque = parameter;
        else if (name == u"qop") challenge.qop = parameter;
        else if (name == u"algorithm") challenge.algorithm = parameter;
        else if (name == u"stale") challenge.stale = parameter.compare(u"true", Qt::CaseInsensitive) == 0;
      }
      // A challenge without a nonce cannot be answered and is dropped.
      if (has_nonce) challenges.push_back(std::move(challenge));
    }
  }
  return challenges;
}

QString DigestResponse(const DigestInput& input) {
  const QStringView algorithm(input.algorithm);
  QString ha1 = HashHex(algorithm, input.username + u':' + input.realm + u':' + input.password);
  // For -sess algorithms HA1 is hashed again with the nonce and cnonce.
  if (IsSession(algorithm)) ha1 = HashHex(algorithm, ha1 + u':' + input.nonce + u':' + input.cnonce);
  const QString ha2 = HashHex(algorithm, input.method + u':' + input.uri);
  // Without qop: H(HA1:nonce:HA2); with qop: H(HA1:nonce:nc:cnonce:qop:HA2), the two response
  // forms of RFC 7616.
  if (input.qop.isEmpty()) return HashHex(algorithm, ha1 + u':' + input.nonce + u':' + ha2);
  return HashHex(algorithm, ha1 + u':' + input.nonce + u':' + input.nonce_count + u':' + input.cnonce + u':' +
                                input.qop + u':' + ha2);
}

QString CredentialsHeader(bool proxy, const DigestInput& input, const QString& response,
                          const std::optional<QString>& opaque) {
  QString header = proxy ? QStringLiteral("Proxy-Authorization") : QStringLiteral("Authorization");
  header += Format(u": Digest username=\"%s\", realm=\"%s\", nonce=\"%s\", uri=\"%s\"", input.username, input.realm,
                   input.nonce, input.uri);
  if (!input.qop.isEmpty()) header += Format(u", qop=%s", input.qop);
  header += Format(u", algorithm=%s", input.algorithm.isEmpty() ? QStringLiteral("MD5") : input.algorithm);
  // nc and cnonce appear only with qop, matching the response form DigestResponse used.
  if (!input.qop.isEmpty()) header += Format(u", nc=%s, cnonce=\"%s\"", input.nonce_count, input.cnonce);
  header += Format(u", response=\"%s\"", response);
  // An opaque the challenge carried is echoed back, even when empty.
  if (opaque) header += Format(u", opaque=\"%s\"", *opaque);
  return header + QStringLiteral("\r\n");
}
