#include "sip/sip_digest.h"

#include "engine/text_format.h"

#include <openssl/evp.h>


QByteArray Md5(QByteArrayView bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), static_cast<size_t>(bytes.size()), digest, &length, EVP_md5(), nullptr) != 1) {
    // Only a crypto library without MD5 gets here; an empty digest then matches nothing.
    return {};
  }
  return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length));
}

QString Md5Hex(const QString& text) { return QString::fromLatin1(Md5(text.toUtf8()).toHex()); }

QString MakeClientNonce(const QDateTime& local_time) {
  const QDate date = local_time.date();
  const QTime time = local_time.time();
  const QString text = Format(u"%02d/%02d/%04d %02d:%02d:%02d", date.day(), date.month(), date.year(), time.hour(),
                              time.minute(), time.second());
  QByteArray utf16le;
  utf16le.reserve(text.size() * 2);
  for (QChar c : text) {
    const char16_t unit = c.unicode();
    utf16le.append(static_cast<char>(unit & 0xff));
    utf16le.append(static_cast<char>(unit >> 8));
  }
  return QString::fromLatin1(Md5(utf16le).toBase64());
}

bool QopOffersAuth(const QString& qop) {
  for (const QString& token : qop.split(QLatin1Char(','))) {
    if (token.trimmed() == u"auth") return true;
  }
  return false;
}

QString DigestResponse(const DigestInput& input) {
  const QString ha1 = Md5Hex(input.username + u':' + input.realm + u':' + input.password);
  const QString ha2 = Md5Hex(input.method + u':' + input.uri);
  if (input.qop.isEmpty()) return Md5Hex(ha1 + u':' + input.nonce + u':' + ha2);
  return Md5Hex(ha1 + u':' + input.nonce + u':' + input.nonce_count + u':' + input.cnonce + u':' + input.qop + u':' +
                ha2);
}

QString AuthorizationHeader(const DigestInput& input, const QString& response, const QString& opaque) {
  if (input.qop.isEmpty()) {
    return Format(
        u"Authorization: Digest username=\"%s\", realm=\"%s\", nonce=\"%s\", uri=\"%s\", algorithm=MD5, "
        u"response=\"%s\", opaque=\"%s\"\r\n",
        input.username, input.realm, input.nonce, input.uri, response, opaque);
  }
  return Format(
      u"Authorization: Digest username=\"%s\", realm=\"%s\", nonce=\"%s\", uri=\"%s\", qop=\"auth\", algorithm=MD5, "
      u"nc=%s, cnonce=\"%s\", response=\"%s\", opaque=\"%s\"\r\n",
      input.username, input.realm, input.nonce, input.uri, input.nonce_count, input.cnonce, response, opaque);
}
