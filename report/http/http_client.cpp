/*
 * Performs one HTTP request with redirects and one Basic authentication retry. Navigate loops over
 * attempts and calls Exchange for each one; Exchange connects, writes the request head and body,
 * and feeds the answer to a response parser until it is complete, fails or the time runs out.
 * Navigate then keeps the status, body and socket notes of the latest attempt and decides whether
 * to stop, follow a Location header or resend with credentials. A request deadline taken from the
 * settings bounds all attempts together, while the per-wait time-out bounds each connect, write
 * and read.
 */
#include "report/http/http_client.h"

#include <QString>

#include <algorithm>
#include <chrono>
#include <limits>
#include <vector>

namespace {

int64_t NowMonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool IsSuccess(int status) { return (status >= 200 && status <= 206) || status == 304 || status == 305; }

bool IsRedirect(int status) { return status == 301 || status == 302 || status == 303; }

}  // namespace

CSecureHttpClient::CSecureHttpClient() = default;

bool CSecureHttpClient::Exchange(const HttpUrl& url, const QByteArray& method, const HttpRequestSettings& settings,
                                 const QByteArray& body, const QByteArray& auth_header, HttpResponseParser* parser,
                                 int64_t request_deadline) {
  // Each wait is bounded by the time-out and by what is left of the request.
  const auto bound = [&](int64_t deadline) {
    // Example: a time-out of 5000 ms with 1200 ms left of the request gives 1200, and with 9000 ms
    // left it gives 5000. Once nothing is left it gives 0, and the caller gives up before waiting.
    const int64_t left = std::min(deadline, request_deadline) - NowMonotonicMs();
    return left <= 0 ? uint32_t{0} : static_cast<uint32_t>(std::min<int64_t>(left, settings.timeout_ms));
  };
  const int64_t no_deadline = std::numeric_limits<int64_t>::max();
  // Closed first so that each attempt starts on a fresh connection, also after a redirect to the
  // same host.
  socket_.Close();
  if (bound(no_deadline) == 0) return false;
  socket_.SetTimeout(bound(no_deadline));
  if (!socket_.Connect(url.host, url.port)) return false;

  QByteArray head = method + ' ' + url.RequestTarget() + " HTTP/1.1\r\n";
  // GET and HEAD carry no Content-Length; every other method sends it, with 0 for an empty body.
  if (method != "GET" && method != "HEAD") head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
  if (!settings.content_type.isEmpty()) head += "Content-Type: " + settings.content_type.toUtf8() + "\r\n";
  head += "Host: " + url.HostForHeader().toUtf8() + "\r\n";
  head += "User-Agent: Microsoft-ATL-Native/14.00\r\n";
  if (!auth_header.isEmpty()) head += auth_header;
  head += settings.extra_headers;
  head += "\r\n";

  const CSecureEvtSyncSocket::WriteBuffer buffers[2] = {
      {head.constData(), static_cast<uint32_t>(head.size())},
      {body.constData(), static_cast<uint32_t>(body.size())}};
  uint32_t sent = 0;
  if (bound(no_deadline) == 0) return false;
  socket_.SetTimeout(bound(no_deadline));
  // Head and body go out in one write, and a short count fails the exchange just like a write
  // error.
  if (!socket_.Write(buffers, 2, &sent) || sent != static_cast<uint64_t>(head.size() + body.size())) return false;

  // The whole answer within the time-out: a peer that trickles bytes cannot
  // hold the request longer than one that says nothing.
  const int64_t deadline = NowMonotonicMs() + settings.timeout_ms;
  std::vector<char> buffer(16 * 1024);
  for (;;) {
    const uint32_t left = bound(deadline);
    if (left == 0) return false;
    socket_.SetTimeout(left);
    uint32_t length = static_cast<uint32_t>(buffer.size());
    if (!socket_.Read(buffer.data(), &length)) return false;
    // A read of zero bytes means either the time-out or the peer closing; only a close lets the
    // parser judge whether the answer ended there.
    if (length == 0) {
      if (socket_.TimedOut()) return false;
      return parser->Finish() == HttpResponseParser::Status::kComplete;
    }
    const HttpResponseParser::Status status = parser->Feed(buffer.data(), length);
    if (status == HttpResponseParser::Status::kComplete) return true;
    if (status == HttpResponseParser::Status::kError) return false;
  }
}

bool CSecureHttpClient::Navigate(const HttpUrl& url, const HttpRequestSettings& settings) {
  status_code_ = 0;
  response_read_ = false;
  body_.clear();
  redirects_ = 0;
  notes_.clear();
  final_url_ = url;
  // No proxy is ever used; plain http answers a Basic proxy challenge once.
  basic_retry_ = url.scheme != u"https";
  if (basic_retry_) proxy_auth_.Initialise(this, &proxy_auth_);

  HttpUrl current = url;
  QByteArray method = settings.method;
  QByteArray body = settings.body;
  QByteArray auth_header;
  bool auth_tried = false;
  bool result = false;
  const int64_t request_deadline = settings.deadline_ms == 0 ? std::numeric_limits<int64_t>::max()
                                                             : NowMonotonicMs() + settings.deadline_ms;
  for (;;) {
    final_url_ = current;
    HttpResponseParser parser(method == "HEAD");
    const bool exchanged = Exchange(current, method, settings, body, auth_header, &parser, request_deadline);
    // Notes gathered by the socket across attempts are kept once each, in the order first seen.
    for (const QString& note : socket_.Notes()) {
      if (!notes_.contains(note)) notes_.append(note);
    }
    socket_.Close();
    status_code_ = parser.StatusCode();
    if (!exchanged) {
      response_read_ = false;
      body_.clear();
      break;
    }
    response_read_ = true;
    body_ = parser.Body();
    // Without kEvaluateStatus, any parsed answer counts as success, whatever its status.
    if (!(settings.flags & HttpRequestSettings::kEvaluateStatus)) {
      result = true;
      break;
    }
    if (IsSuccess(status_code_)) {
      result = true;
      break;
    }
    if (IsRedirect(status_code_) && (settings.flags & HttpRequestSettings::kFollowRedirects)) {
      HttpUrl next;
      const QByteArray location = parser.Header("Location");
      if (++redirects_ > kMaxRedirects || location.isEmpty()) break;
      if (!ResolveHttpLocation(current, QString::fromUtf8(location), &next)) break;
      // A 303 turns the next request into a bodiless GET, except for HEAD; 301 and 302 keep the
      // method and body.
      if (status_code_ == 303 && method != "HEAD") {
        method = "GET";
        body.clear();
      }
      current = next;
      // Credentials are dropped on a redirect, so the new location may challenge and get its own
      // single retry.
      auth_header.clear();
      auth_tried = false;
      continue;
    }
    if ((status_code_ == 401 || status_code_ == 407) && basic_retry_ && !auth_tried) {
      const bool proxy = status_code_ == 407;
      const QList<QByteArray> challenges = parser.HeaderValues(proxy ? "Proxy-Authenticate" : "WWW-Authenticate");
      bool accepted = false;
      for (const QByteArray& challenge : challenges) {
        const qsizetype space = challenge.indexOf(' ');
        // Only challenges whose scheme word is Basic, compared case-insensitively, are tried, and
        // the first one that authenticates wins.
        if (challenge.left(space < 0 ? challenge.size() : space).toUpper() != "BASIC") continue;
        if (proxy_auth_.Authenticate(challenge, proxy)) {
          accepted = true;
          break;
        }
      }
      if (accepted) {
        auth_tried = true;
        auth_header = (proxy ? "Proxy-Authorization: " : "Authorization: ") + proxy_auth_.AuthorizationValue() + "\r\n";
        continue;
      }
    }
    break;
  }
  // A final proxy challenge is a failure whatever the flags say.
  if (status_code_ == 407) return false;
  return result;
}
