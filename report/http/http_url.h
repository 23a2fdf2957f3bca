#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// A parsed http or https URL: where the upload form is posted and where a
// redirect leads.
struct HttpUrl {
  // "http" or "https", lower case.
  QString scheme = QStringLiteral("http");
  // Host name or address as QUrl normalises it (a name in lower case, an
  // international one as QUrl shows it, an address in its canonical form),
  // without the brackets of an IPv6 literal.
  QString host;
  // 80 for http and 443 for https unless the URL names a port.
  uint16_t port = 80;
  QString user;
  QString password;
  // Absolute path beginning with "/", percent-encoded (every byte outside
  // printable ASCII as %XX); empty only in a default-made URL.
  QString path;
  // Query with its leading "?", percent-encoded like the path, or empty. A
  // fragment is never kept.
  QString extra;

  // Host as it goes into a Host line: an IPv6 literal in brackets, a name in
  // its ASCII (IDNA) form, as it is looked up and given as TLS server name.
  QString HostForHeader() const;
  // Path and query as the request target, with every byte outside printable
  // ASCII (and the blank) percent-encoded; "/" when the path is empty.
  QByteArray RequestTarget() const;
  // The URL as text, for logs and tests.
  QString ToString() const;

  friend bool operator==(const HttpUrl&, const HttpUrl&) = default;
};

// Parses an absolute http or https URL (QUrl in strict mode), with surrounding
// blanks ignored:
// scheme "://" [user [":" password] "@"] host [":" port] [path] ["?" query] ["#" fragment].
// False (and *url untouched) for anything else: another scheme, an empty host,
// a port outside 1..65535, a bracketed host that is not an IPv6 address, a
// character no URL holds unencoded (blanks, controls, " < > \ ^ ` { | }) or a
// "%" not followed by two hexadecimal digits.
bool ParseHttpUrl(const QString& text, HttpUrl* url);

// The target of a redirect: `location` (surrounding blanks ignored) resolved
// against `base` as a URI reference by QUrl (absolute URL, "//host...",
// absolute path, relative path, or query only; dot segments removed); an empty
// one is `base` itself. False when the location is not a valid reference in
// QUrl's strict mode or the result is not an http or https URL as
// ParseHttpUrl takes it.
bool ResolveHttpLocation(const HttpUrl& base, const QString& location, HttpUrl* url);
