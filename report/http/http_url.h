#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// A parsed http or https URL: where the upload form is posted and where a
// redirect leads.
struct HttpUrl {
  // "http" or "https", lower case.
  QString scheme = QStringLiteral("http");
  // Host name or address as written, without the brackets of an IPv6 literal.
  QString host;
  // 80 for http and 443 for https unless the URL names a port.
  uint16_t port = 80;
  QString user;
  QString password;
  // Absolute path beginning with "/"; empty only in a default-made URL.
  QString path;
  // Query with its leading "?", or empty. A fragment is never kept.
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

// Parses an absolute http or https URL, with surrounding blanks ignored:
// scheme "://" [user [":" password] "@"] host [":" port] [path] ["?" query] ["#" fragment].
// False (and *url untouched) for anything else: another scheme, an empty host,
// a port outside 1..65535, blanks or control characters inside.
bool ParseHttpUrl(const QString& text, HttpUrl* url);

// The target of a redirect: `location` resolved against `base` as a URI
// reference (absolute URL, "//host...", absolute path, relative path with dot
// segments, or query only). False when the result is not an http or https URL.
bool ResolveHttpLocation(const HttpUrl& base, const QString& location, HttpUrl* url);
