#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// What one request of the HTTP client sends and how it treats the answer.
struct HttpRequestSettings {
  // Follow 301, 302 and 303 answers to their Location (at most 10 in a row).
  static constexpr uint32_t kFollowRedirects = 0x1;
  // Judge the final status: only 200 to 206, 304 and 305 end a request well.
  static constexpr uint32_t kEvaluateStatus = 0x2;

  QByteArray method = QByteArrayLiteral("GET");
  uint32_t flags = kFollowRedirects | kEvaluateStatus;
  // Bound of every connect, send and receive wait, and of the whole answer, in
  // milliseconds. The request runner replaces it by 10000.
  uint32_t timeout_ms = 10000;
  // Bound of the whole request, redirects, name lookups and connects
  // included, in milliseconds; 0 for none. The request runner sets 30000.
  uint32_t deadline_ms = 0;
  // Value of the Content-Type line; no such line when empty.
  QString content_type;
  // The request body, sent as it is after the head.
  QByteArray body;
  // Further header lines, each ended by "\r\n", put after the fixed ones.
  QByteArray extra_headers;
};
