#include "report/http/http_url.h"

#include <QUrl>

#include <QStringList>

namespace {

bool IsControlOrBlank(QChar c) { return c.unicode() <= 0x20 || c.unicode() == 0x7F; }

bool HasControlOrBlank(QStringView text) {
  for (QChar c : text) {
    if (IsControlOrBlank(c)) return true;
  }
  return false;
}

uint16_t DefaultPort(const QString& scheme) { return scheme == u"https" ? 443 : 80; }

// Parses the part after "scheme://" into host, port, user, password, path and
// extra of `url`, whose scheme is already set.
bool ParseAfterScheme(QStringView rest, HttpUrl* url) {
  qsizetype end = rest.size();
  for (qsizetype i = 0; i < rest.size(); ++i) {
    if (rest[i] == u'/' || rest[i] == u'?' || rest[i] == u'#') {
      end = i;
      break;
    }
  }
  QStringView authority = rest.left(end);
  QStringView tail = rest.mid(end);

  const qsizetype at = authority.lastIndexOf(u'@');
  if (at >= 0) {
    const QStringView userinfo = authority.left(at);
    const qsizetype colon = userinfo.indexOf(u':');
    url->user = (colon >= 0 ? userinfo.left(colon) : userinfo).toString();
    url->password = colon >= 0 ? userinfo.mid(colon + 1).toString() : QString();
    authority = authority.mid(at + 1);
  } else {
    url->user.clear();
    url->password.clear();
  }

  QStringView host;
  QStringView port_text;
  bool has_port = false;
  if (authority.startsWith(u'[')) {
    const qsizetype close = authority.indexOf(u']');
    if (close < 0) return false;
    host = authority.mid(1, close - 1);
    const QStringView after = authority.mid(close + 1);
    if (!after.isEmpty()) {
      if (after[0] != u':') return false;
      port_text = after.mid(1);
      has_port = true;
    }
    if (!host.contains(u':')) return false;
  } else {
    const qsizetype colon = authority.lastIndexOf(u':');
    host = colon >= 0 ? authority.left(colon) : authority;
    if (colon >= 0) {
      port_text = authority.mid(colon + 1);
      has_port = true;
    }
    if (host.contains(u':')) return false;
  }
  if (host.isEmpty() || HasControlOrBlank(host)) return false;

  uint16_t port = DefaultPort(url->scheme);
  if (has_port && !port_text.isEmpty()) {
    if (port_text.size() > 5) return false;
    uint32_t value = 0;
    for (QChar c : port_text) {
      if (c < u'0' || c > u'9') return false;
      value = value * 10 + static_cast<uint32_t>(c.unicode() - u'0');
    }
    if (value == 0 || value > 65535) return false;
    port = static_cast<uint16_t>(value);
  }

  const qsizetype hash = tail.indexOf(u'#');
  if (hash >= 0) tail = tail.left(hash);
  const qsizetype question = tail.indexOf(u'?');
  const QStringView path = question >= 0 ? tail.left(question) : tail;
  const QStringView query = question >= 0 ? tail.mid(question) : QStringView();
  if (HasControlOrBlank(path) || HasControlOrBlank(query)) return false;

  url->host = host.toString();
  url->port = port;
  url->path = path.isEmpty() ? QStringLiteral("/") : path.toString();
  url->extra = query.toString();
  return true;
}

// Reads "scheme:" at the start of `text`; empty when there is none.
QString SchemeOf(QStringView text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == u':') return i > 0 ? text.left(i).toString().toLower() : QString();
    const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    const bool other = (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
    if (!letter && !(i > 0 && other)) return {};
  }
  return {};
}

// Removes "." and ".." segments of an absolute path.
QString RemoveDotSegments(const QString& path) {
  const QStringList parts = path.split(u'/');
  QStringList out;
  for (qsizetype i = 1; i < parts.size(); ++i) {
    const QString& part = parts[i];
    const bool last = i == parts.size() - 1;
    if (part == u".") {
      if (last) out.push_back(QString());
    } else if (part == u"..") {
      if (!out.isEmpty()) out.pop_back();
      if (last) out.push_back(QString());
    } else {
      out.push_back(part);
    }
  }
  return u'/' + out.join(u'/');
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
  const QString trimmed = text.trimmed();
  const QString scheme = SchemeOf(trimmed);
  if (scheme != u"http" && scheme != u"https") return false;
  const QStringView rest = QStringView(trimmed).mid(scheme.size() + 1);
  if (!rest.startsWith(u"//")) return false;
  HttpUrl parsed;
  parsed.scheme = scheme;
  if (!ParseAfterScheme(rest.mid(2), &parsed)) return false;
  *url = parsed;
  return true;
}

bool ResolveHttpLocation(const HttpUrl& base, const QString& location, HttpUrl* url) {
  const QString reference = location.trimmed();
  if (!SchemeOf(reference).isEmpty()) return ParseHttpUrl(reference, url);
  if (HasControlOrBlank(reference)) return false;
  HttpUrl resolved = base;
  if (reference.startsWith(u"//")) {
    if (!ParseAfterScheme(QStringView(reference).mid(2), &resolved)) return false;
    *url = resolved;
    return true;
  }
  QStringView rest(reference);
  const qsizetype hash = rest.indexOf(u'#');
  if (hash >= 0) rest = rest.left(hash);
  if (rest.isEmpty()) {
    *url = resolved;
    return true;
  }
  const qsizetype question = rest.indexOf(u'?');
  const QStringView path = question >= 0 ? rest.left(question) : rest;
  const QString query = question >= 0 ? rest.mid(question).toString() : QString();
  if (path.isEmpty()) {
    resolved.extra = query;
  } else if (path.startsWith(u'/')) {
    resolved.path = RemoveDotSegments(path.toString());
    resolved.extra = query;
  } else {
    const QString base_path = base.path.isEmpty() ? QStringLiteral("/") : base.path;
    const QString directory = base_path.left(base_path.lastIndexOf(u'/') + 1);
    resolved.path = RemoveDotSegments(directory + path.toString());
    resolved.extra = query;
  }
  *url = resolved;
  return true;
}
