#pragma once

// CSecureHttpClient -> the HTTP client: one HTTP/1.1 request over the TLS
// socket, with redirects and proxy authentication.

#include "report/http/http_request_settings.h"
#include "report/http/http_response_parser.h"
#include "report/http/http_url.h"
#include "report/http/proxy_auth_info.h"
#include "report/http/http_tls_socket.h"

#include <QByteArray>

// The upload's HTTP/1.1 client over CSecureHTTPEvtSyncSocket: one request per
// connection, TLS exactly when the port is 443 or 9100.
//
// A request goes out as the head
//   "POST " path and query " HTTP/1.1", "Content-Length: %d", "Content-Type: ...",
//   "Host: " host in its ASCII (IDNA) form (":" port for every port but 80),
//   "User-Agent: Microsoft-ATL-Native/14.00", an empty line
// and the body, as two buffers of one write. The answer is read with the
// bounds of HttpResponseParser; the whole answer must arrive within the
// request's time-out after the request went out, and the whole request,
// redirects, name lookups and connects included, within the settings'
// deadline.
//
// 301 and 302 repeat the request at the new location, 303 asks for it with
// GET; relative locations are resolved, and more than kMaxRedirects in a row
// fail. Without a proxy the only authentication is the empty Basic answer of
// ProxyAuthInfo to a proxy challenge (plain http only, once); a final 401 or
// 407 is a failure.
//
// Not thread-safe, except Abort().
class CSecureHttpClient {
 public:
  static constexpr int kMaxRedirects = 10;

  CSecureHttpClient();
  CSecureHttpClient(const CSecureHttpClient&) = delete;
  CSecureHttpClient& operator=(const CSecureHttpClient&) = delete;

  // Sends the request to `url` and reads the answer, following redirects and
  // judging the status as `settings` ask. True for a success status (or any
  // status read, without kEvaluateStatus).
  bool Navigate(const HttpUrl& url, const HttpRequestSettings& settings);

  // Ends a navigation in progress on any thread; it then fails.
  void Abort() { socket_.Abort(); }

  // Status of the last answer read; 0 when none was read.
  int StatusCode() const { return status_code_; }
  // Whether the last answer was read and parsed without error.
  bool ResponseRead() const { return response_read_; }
  const QByteArray& Body() const { return body_; }
  qsizetype BodyLength() const { return body_.size(); }
  // Where the last request went (after redirects).
  const HttpUrl& FinalUrl() const { return final_url_; }
  int RedirectCount() const { return redirects_; }
  // The socket's notes (CSecureEvtSyncSocket::Notes) of every connection of
  // the last navigation, redirects included, for the log of the send.
  const QStringList& Notes() const { return notes_; }
  CSecureHTTPEvtSyncSocket& Socket() { return socket_; }

 private:
  // One request and its answer on a fresh connection; false when it could not
  // be sent or its answer could not be read.
  // Every wait ends by `request_deadline` (monotonic ms) at the latest.
  bool Exchange(const HttpUrl& url, const QByteArray& method, const HttpRequestSettings& settings,
                const QByteArray& body, const QByteArray& auth_header, HttpResponseParser* parser,
                int64_t request_deadline);

  CSecureHTTPEvtSyncSocket socket_;
  ProxyAuthInfo proxy_auth_;
  bool basic_retry_ = false;
  int status_code_ = 0;
  bool response_read_ = false;
  QByteArray body_;
  HttpUrl final_url_;
  int redirects_ = 0;
  QStringList notes_;
};
