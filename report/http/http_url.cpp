#include "report/http/http_url.h"

#include <QUrl>

namespace {

uint16_t DefaultPort(const QString& scheme) { return scheme == u"https" ? 443 : 80; }

// Takes the parts of a URL that QUrl has parsed in strict mode, with the few
// rules QUrl leaves to its user: an http or https scheme, a host (so a URL
// without "//" or with an empty authority is no target), a port other than 0,
// and no bracketed address other than an IPv6 one. False, with *url untouched,
// when one of them is broken.
bool FromQUrl(const QUrl& parsed, HttpUrl* url) {
  if (!parsed.isValid()) return false;
  const QString scheme = parsed.scheme();
  if (scheme != u"http" && scheme != u"https") return false;
  const QString host = parsed.host(QUrl::FullyDecoded);
  if (host.isEmpty()) return false;
  if (parsed.authority(QUrl::FullyEncoded).contains(u'[') && !host.contains(u':')) return false;
  const int port = parsed.port();
  if (port == 0) return false;
  HttpUrl result;
  result.scheme = scheme;
  result.host = host;
  result.port = port < 0 ? DefaultPort(scheme) : static_cast<uint16_t>(port);
  result.user = parsed.userName(QUrl::FullyEncoded);
  result.password = parsed.password(QUrl::FullyEncoded);
  result.path = parsed.path(QUrl::FullyEncoded);
  if (result.path.isEmpty()) result.path = QStringLiteral("/");
  if (parsed.hasQuery()) result.extra = u'?' + parsed.query(QUrl::FullyEncoded);
  *url = result;
  return true;
}

// The URL a redirect is resolved against, from the parts kept of it.
QUrl ToQUrl(const HttpUrl& url) {
  QUrl base;
  base.setScheme(url.scheme);
  base.setUserName(url.user, QUrl::TolerantMode);
  base.setPassword(url.password, QUrl::TolerantMode);
  base.setHost(url.host);
  base.setPort(url.port);
  base.setPath(url.path.isEmpty() ? QStringLiteral("/") : url.path, QUrl::TolerantMode);
  if (!url.extra.isEmpty()) base.setQuery(url.extra.mid(1), QUrl::TolerantMode);
  return base;
}

}  // namespace

QString HttpUrl::HostForHeader() const {
  if (host.contains(u':')) return u'[' + host + u']';
  // The name the lookup and the TLS server name use: an international name in
  // its ASCII (IDNA) form. A name without one cannot be looked up either.
  const QByteArray ace = QUrl::toAce(host);
  return ace.isEmpty() ? host : QString::fromLatin1(ace);
}

QByteArray HttpUrl::RequestTarget() const {
  const QByteArray utf8 = (path.isEmpty() ? QStringLiteral("/") : path).toUtf8() + extra.toUtf8();
  QByteArray target;
  target.reserve(utf8.size());
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : utf8) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F) {
      target += '%';
      target += kHex[u >> 4];
      target += kHex[u & 0xF];
    } else {
      target += c;
    }
  }
  return target;
}

QString HttpUrl::ToString() const {
  QString text = scheme + QStringLiteral("://");
  if (!user.isEmpty() || !password.isEmpty()) {
    text += user;
    if (!password.isEmpty()) text += u':' + password;
    text += u'@';
  }
  text += host.contains(u':') ? u'[' + host + u']' : host;
  if (port != DefaultPort(scheme)) text += u':' + QString::number(port);
  return text + path + extra;
}

bool ParseHttpUrl(const QString& text, HttpUrl* url) {
  return FromQUrl(QUrl(text.trimmed(), QUrl::StrictMode), url);
}

bool ResolveHttpLocation(const HttpUrl& base, const QString& location, HttpUrl* url) {
  const QString reference = location.trimmed();
  // An empty reference is the base itself; QUrl holds it for no URL at all.
  if (reference.isEmpty()) {
    *url = base;
    return true;
  }
  const QUrl relative(reference, QUrl::StrictMode);
  if (!relative.isValid()) return false;
  return FromQUrl(ToQUrl(base).resolved(relative), url);
}
