#pragma once

#include <QByteArray>
#include <QList>

#include <cstddef>
#include <utility>

// Incremental reader of one HTTP/1.x response: status line, header lines, and
// a body framed by chunked transfer coding, by Content-Length, or by the end
// of the connection. Interim 1xx answers before the final one are skipped.
//
// Memory stays bounded whatever the peer sends: the status line and headers
// (each block, trailers included) may take kMaxHeaderBytes, the decoded body
// kMaxBodyBytes; more is an error, as is a malformed status line, header line
// or chunk. Not thread-safe; one object per response.
class HttpResponseParser {
 public:
  static constexpr qsizetype kMaxHeaderBytes = 64 * 1024;
  static constexpr qsizetype kMaxBodyBytes = 8 * 1024 * 1024;
  // Interim answers (100 Continue, 102, 103) skipped before the final one.
  static constexpr int kMaxInterimResponses = 16;

  enum class Status { kNeedMore, kComplete, kError };

  // `no_body`: the answer to a HEAD request, which has headers only.
  explicit HttpResponseParser(bool no_body = false) : no_body_(no_body) {}

  // Takes the next bytes received. Bytes after the end of the response are
  // ignored; after an error nothing more is taken.
  Status Feed(const char* data, qsizetype size);
  Status Feed(const QByteArray& data) { return Feed(data.constData(), data.size()); }
  // The connection has ended: completes a body that runs to the end of the
  // connection; any other unfinished response is an error.
  Status Finish();

  Status status() const { return status_; }
  // Why the response was refused, for logs and tests; empty without error.
  const QByteArray& Error() const { return error_; }
  // Status code of the final answer, 0 before its status line was read.
  int StatusCode() const { return status_code_; }
  const QByteArray& Reason() const { return reason_; }
  // Header lines of the final answer as (name, value), value without
  // surrounding blanks, in the order received.
  const QList<std::pair<QByteArray, QByteArray>>& Headers() const { return headers_; }
  // The first value of header `name` (compared without regard to case); empty when absent.
  QByteArray Header(const QByteArray& name) const;
  // Every value of header `name`, in order.
  QList<QByteArray> HeaderValues(const QByteArray& name) const;
  const QByteArray& Body() const { return body_; }

 private:
  enum class Stage { kStatusLine, kHeaders, kBody, kChunkSize, kChunkData, kChunkDataEnd, kTrailers, kDone };
  enum class Framing { kNone, kLength, kChunked, kToClose };

  Status Fail(const char* why);
  // Takes one line (without its CR LF or LF) from pending_; false when no full line is there yet.
  bool TakeLine(QByteArray* line, qsizetype limit);
  bool ParseStatusLine(const QByteArray& line);
  bool ParseHeaderLine(const QByteArray& line, bool trailer);
  Status StartBody();
  bool AppendBody(const char* data, qsizetype size);
  // Moves what pending_ holds of the current chunk into the body; false when
  // the body would grow past its limit.
  bool TakePendingChunkBytes();

  bool no_body_ = false;
  Status status_ = Status::kNeedMore;
  Stage stage_ = Stage::kStatusLine;
  Framing framing_ = Framing::kNone;
  QByteArray pending_;
  qsizetype header_bytes_ = 0;
  int interim_count_ = 0;
  int status_code_ = 0;
  QByteArray reason_;
  QList<std::pair<QByteArray, QByteArray>> headers_;
  QByteArray body_;
  qsizetype remaining_ = 0;
  QByteArray error_;
};
