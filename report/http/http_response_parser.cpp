/*
 * Reads one HTTP/1.x response as a stage machine driven by Feed, which can be called with any
 * split of the bytes received. Line stages collect bytes in pending_ up to a bound and take them
 * out a line at a time. Body stages copy bytes straight into body_ while pending_ is empty.
 * StartBody runs when the empty line ends the headers: it skips interim answers and picks the
 * framing that the later stages follow. Finish is called once the connection has closed, after the
 * last Feed.
 */
#include "report/http/http_response_parser.h"

#include "engine/hex_digit.h"

#include <algorithm>

namespace {

// Longest chunk-size line accepted (size, extensions, CR LF).
constexpr qsizetype kMaxChunkLine = 4096;

// Token characters of a header name. Any other byte, blanks and the colon included, makes
// ParseHeaderLine refuse the name.
bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Strips only spaces and tabs from both ends. Unlike QByteArray::trimmed it keeps CR, LF and other
// controls, so the checks in ParseHeaderLine still see them.
QByteArray Trimmed(const QByteArray& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.mid(begin, end - begin);
}

}  // namespace

// The failure is final: Feed and Finish return at once whenever status_ is not kNeedMore, and
// clearing pending_ drops whatever was buffered.
HttpResponseParser::Status HttpResponseParser::Fail(const char* why) {
  status_ = Status::kError;
  error_ = why;
  pending_.clear();
  return status_;
}

// Linear scan in arrival order, so with duplicate lines the earliest wins.
QByteArray HttpResponseParser::Header(const QByteArray& name) const {
  for (const auto& [key, value] : headers_) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  }
  return {};
}

QList<QByteArray> HttpResponseParser::HeaderValues(const QByteArray& name) const {
  QList<QByteArray> values;
  for (const auto& [key, value] : headers_) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) values.push_back(value);
  }
  return values;
}

// `limit` counts the LF too. With limit 10 and the LF at index 10, this returns the first 11 bytes
// and leaves pending_ as it is. The caller then sees a line of at least `limit` bytes and fails.
bool HttpResponseParser::TakeLine(QByteArray* line, qsizetype limit) {
  const qsizetype lf = pending_.indexOf('\n');
  if (lf < 0) return false;
  if (lf + 1 > limit) {
    // The caller sees the over-long line and refuses it.
    *line = pending_.left(limit + 1);
    return true;
  }
  qsizetype end = lf;
  // A bare LF ends a line too; only one CR directly before it is removed.
  if (end > 0 && pending_[end - 1] == '\r') --end;
  *line = pending_.left(end);
  pending_.remove(0, lf + 1);
  return true;
}

// For "HTTP/1.1 200 OK" this gives code 200 and reason "OK". Any minor digit is taken, and 12
// bytes is the shortest line, one without a reason.
bool HttpResponseParser::ParseStatusLine(const QByteArray& line) {
  // "HTTP/1.x" SP 3DIGIT [SP reason]
  if (line.size() < 12 || !line.startsWith("HTTP/1.") || line[7] < '0' || line[7] > '9' || line[8] != ' ') {
    return false;
  }
  int code = 0;
  for (int i = 9; i < 12; ++i) {
    if (line[i] < '0' || line[i] > '9') return false;
    code = code * 10 + (line[i] - '0');
  }
  if (code < 100 || code > 599) return false;
  if (line.size() > 12 && line[12] != ' ') return false;
  // A NUL or a CR left inside the line (the one before the LF is already gone) refuses it.
  for (char c : line) {
    if (c == '\0' || c == '\r') return false;
  }
  status_code_ = code;
  // The reason starts after the blank at index 12, so "HTTP/1.1 200 " leaves it empty.
  reason_ = line.size() > 13 ? line.mid(13) : QByteArray();
  return true;
}

bool HttpResponseParser::ParseHeaderLine(const QByteArray& line, bool trailer) {
  // Feed passes only non-empty lines, so line[0] exists.
  if (IsBlank(line[0])) {
    // A folded continuation of the previous line becomes part of its value.
    if (trailer || headers_.isEmpty()) return false;
    QByteArray& value = headers_.back().second;
    // Value "a" with the continuation "\t b" becomes "a b".
    value = Trimmed(value + ' ' + Trimmed(line));
    return true;
  }
  const qsizetype colon = line.indexOf(':');
  // No colon, or an empty name, is refused. So is a blank before the colon, through the token
  // check below.
  if (colon <= 0) return false;
  const QByteArray name = line.left(colon);
  for (char c : name) {
    if (!IsTokenChar(c)) return false;
  }
  const QByteArray value = Trimmed(line.mid(colon + 1));
  for (char c : value) {
    if (c == '\0' || c == '\r' || c == '\n') return false;
  }
  // Trailers are read for framing only; they do not change the header list.
  if (!trailer) headers_.push_back({name, value});
  return true;
}

bool HttpResponseParser::AppendBody(const char* data, qsizetype size) {
  // All or nothing: a piece that would pass the limit adds no bytes, while a body of exactly
  // kMaxBodyBytes is allowed.
  if (body_.size() + size > kMaxBodyBytes) return false;
  body_.append(data, size);
  return true;
}

// With remaining_ 5 and pending_ "hello\r\n3\r\n", five bytes go to the body. pending_ keeps
// "\r\n3\r\n" and the stage becomes kChunkDataEnd.
bool HttpResponseParser::TakePendingChunkBytes() {
  const QByteArray rest = std::exchange(pending_, QByteArray());
  const qsizetype take = std::min(rest.size(), remaining_);
  if (!AppendBody(rest.constData(), take)) return false;
  remaining_ -= take;
  pending_ = rest.mid(take);
  if (remaining_ == 0) stage_ = Stage::kChunkDataEnd;
  return true;
}

HttpResponseParser::Status HttpResponseParser::StartBody() {
  // An interim answer resets the status line, headers and header budget, so each 1xx block gets
  // its own kMaxHeaderBytes. The 17th one fails.
  if (status_code_ < 200) {
    if (status_code_ == 101) return Fail("protocol switch not asked for");
    if (++interim_count_ > kMaxInterimResponses) return Fail("too many interim answers");
    headers_.clear();
    status_code_ = 0;
    reason_.clear();
    header_bytes_ = 0;
    stage_ = Stage::kStatusLine;
    return Status::kNeedMore;
  }
  // A HEAD answer, 204 and 304 never have a body, whatever their headers say.
  if (no_body_ || status_code_ == 204 || status_code_ == 304) {
    framing_ = Framing::kNone;
    stage_ = Stage::kDone;
    return status_ = Status::kComplete;
  }
  const QList<QByteArray> codings = HeaderValues("Transfer-Encoding");
  if (!codings.isEmpty()) {
    // The last coding decides: chunked frames the body; anything else runs to
    // the end of the connection. Transfer-Encoding overrides Content-Length.
    const QByteArray last = Trimmed(codings.back().split(',').back()).toLower();
    // "gzip, chunked" ends in chunked; "chunked, gzip" reads to the end of the connection.
    framing_ = last == "chunked" ? Framing::kChunked : Framing::kToClose;
  } else {
    const QList<QByteArray> lengths = HeaderValues("Content-Length");
    if (!lengths.isEmpty()) {
      // Repeated values must agree: "5, 5" gives 5, "5, 6" fails. At most 18 digits keeps the
      // value below 10^18, within a 64-bit qsizetype.
      qsizetype length = -1;
      for (const QByteArray& field : lengths) {
        for (const QByteArray& item : field.split(',')) {
          const QByteArray digits = Trimmed(item);
          if (digits.isEmpty() || digits.size() > 18) return Fail("bad Content-Length");
          qsizetype value = 0;
          for (char c : digits) {
            if (c < '0' || c > '9') return Fail("bad Content-Length");
            value = value * 10 + (c - '0');
          }
          if (length >= 0 && value != length) return Fail("conflicting Content-Length");
          length = value;
        }
      }
      if (length > kMaxBodyBytes) return Fail("body too large");
      framing_ = Framing::kLength;
      remaining_ = length;
    } else {
      framing_ = Framing::kToClose;
    }
  }
  // A Content-Length of 0 completes at once without waiting for body bytes.
  if (framing_ == Framing::kLength && remaining_ == 0) {
    stage_ = Stage::kDone;
    return status_ = Status::kComplete;
  }
  stage_ = framing_ == Framing::kChunked ? Stage::kChunkSize : Stage::kBody;
  return Status::kNeedMore;
}

HttpResponseParser::Status HttpResponseParser::Feed(const char* data, qsizetype size) {
  // A finished or failed parser, or an empty input, changes nothing.
  if (status_ != Status::kNeedMore || size <= 0) return status_;
  qsizetype offset = 0;
  while (status_ == Status::kNeedMore) {
    // Body bytes go straight to the body; everything else through pending_.
    if ((stage_ == Stage::kBody || stage_ == Stage::kChunkData) && pending_.isEmpty()) {
      const qsizetype available = size - offset;
      if (available == 0) break;
      if (stage_ == Stage::kBody && framing_ == Framing::kToClose) {
        if (!AppendBody(data + offset, available)) return Fail("body too large");
        offset = size;
        break;
      }
      // Bytes past the end of a Content-Length body stay unread. After a chunk ends, the loop
      // carries the rest into pending_ for the CR LF line.
      const qsizetype take = std::min(available, remaining_);
      if (!AppendBody(data + offset, take)) return Fail("body too large");
      offset += take;
      remaining_ -= take;
      if (remaining_ == 0) {
        if (stage_ == Stage::kBody) {
          stage_ = Stage::kDone;
          return status_ = Status::kComplete;
        }
        stage_ = Stage::kChunkDataEnd;
      }
      continue;
    }
    if (offset < size) {
      // Line stages never hold more than a bounded amount waiting for its LF.
      const qsizetype limit = stage_ == Stage::kChunkSize || stage_ == Stage::kChunkDataEnd
                                  ? kMaxChunkLine
                                  : kMaxHeaderBytes - header_bytes_;
      // pending_ may grow to limit + 1 bytes, so an over-long line becomes visible to TakeLine and
      // to the checks below. With limit 4096 and 4000 bytes pending, 97 more are taken.
      const qsizetype room = std::max<qsizetype>(0, limit + 1 - pending_.size());
      const qsizetype take = std::min(size - offset, room);
      pending_.append(data + offset, take);
      offset += take;
    }
    switch (stage_) {
      case Stage::kStatusLine:
      case Stage::kHeaders:
      case Stage::kTrailers: {
        QByteArray line;
        const qsizetype limit = kMaxHeaderBytes - header_bytes_;
        // Without a full line, this fails once the bound is passed. It returns when the input is
        // used up, and otherwise loops to append more.
        if (!TakeLine(&line, limit)) {
          if (pending_.size() > limit) return Fail("header block too large");
          if (offset >= size) return status_;
          continue;
        }
        if (line.size() >= limit) return Fail("header block too large");
        // Counts two bytes for the line end even when it was a bare LF.
        header_bytes_ += line.size() + 2;
        if (stage_ == Stage::kStatusLine) {
          if (!ParseStatusLine(line)) return Fail("malformed status line");
          stage_ = Stage::kHeaders;
        } else if (line.isEmpty()) {
          if (stage_ == Stage::kTrailers) {
            stage_ = Stage::kDone;
            return status_ = Status::kComplete;
          }
          // StartBody sets status_ itself. On kComplete the loop condition ends the call; on
          // kNeedMore reading goes on.
          if (StartBody() == Status::kError) return status_;
        } else if (!ParseHeaderLine(line, stage_ == Stage::kTrailers)) {
          return Fail("malformed header line");
        }
        break;
      }
      case Stage::kChunkSize: {
        QByteArray line;
        if (!TakeLine(&line, kMaxChunkLine)) {
          if (pending_.size() > kMaxChunkLine) return Fail("chunk size line too long");
          if (offset >= size) return status_;
          continue;
        }
        if (line.size() >= kMaxChunkLine) return Fail("chunk size line too long");
        // Chunk extensions after ";" are ignored: "1a;x=y" gives 26.
        qsizetype end = line.indexOf(';');
        if (end < 0) end = line.size();
        const QByteArray digits = Trimmed(line.left(end));
        // At most eight hex digits keeps the size below 2^32. The body limit is checked next,
        // before any data arrives.
        if (digits.isEmpty() || digits.size() > 8) return Fail("bad chunk size");
        qsizetype chunk = 0;
        for (char c : digits) {
          const int value = HexValue(c);
          if (value < 0) return Fail("bad chunk size");
          chunk = chunk * 16 + value;
        }
        if (body_.size() + chunk > kMaxBodyBytes) return Fail("body too large");
        if (chunk == 0) {
          // Trailers get a fresh header budget of their own.
          header_bytes_ = 0;
          stage_ = Stage::kTrailers;
        } else {
          remaining_ = chunk;
          stage_ = Stage::kChunkData;
          // Bytes of the chunk that came with its size line.
          if (!pending_.isEmpty() && !TakePendingChunkBytes()) return Fail("body too large");
        }
        break;
      }
      case Stage::kChunkDataEnd: {
        QByteArray line;
        if (!TakeLine(&line, kMaxChunkLine)) {
          // Two or more bytes without an LF cannot be the CR LF. A lone CR waits for more input.
          if (pending_.size() >= 2) return Fail("chunk not followed by CR LF");
          if (offset >= size) return status_;
          continue;
        }
        // Only "\r\n" or a bare "\n" may follow the chunk data.
        if (!line.isEmpty()) return Fail("chunk not followed by CR LF");
        stage_ = Stage::kChunkSize;
        break;
      }
      case Stage::kChunkData: {
        // Bytes left in pending_ after a stage change belong to the chunk.
        if (!TakePendingChunkBytes()) return Fail("body too large");
        break;
      }
      case Stage::kBody: {
        // Body bytes left in pending_ from the header read are moved here.
        const QByteArray rest = std::exchange(pending_, QByteArray());
        if (framing_ == Framing::kToClose) {
          if (!AppendBody(rest.constData(), rest.size())) return Fail("body too large");
          break;
        }
        const qsizetype take = std::min(rest.size(), remaining_);
        if (!AppendBody(rest.constData(), take)) return Fail("body too large");
        remaining_ -= take;
        if (remaining_ == 0) {
          stage_ = Stage::kDone;
          return status_ = Status::kComplete;
        }
        break;
      }
      case Stage::kDone:
        return status_ = Status::kComplete;
    }
  }
  return status_;
}

HttpResponseParser::Status HttpResponseParser::Finish() {
  // Only a to-close body with nothing pending completes here, as the closed connection is its end.
  if (status_ != Status::kNeedMore) return status_;
  if (stage_ == Stage::kBody && framing_ == Framing::kToClose && pending_.isEmpty()) {
    stage_ = Stage::kDone;
    return status_ = Status::kComplete;
  }
  // The first message means nothing at all was received; anything partial gets the second.
  return Fail(stage_ == Stage::kStatusLine && header_bytes_ == 0 && pending_.isEmpty() && interim_count_ == 0
                  ? "connection closed without an answer"
                  : "connection closed before the answer ended");
}
