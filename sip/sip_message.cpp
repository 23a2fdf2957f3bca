/*
 * Reads the text of the SIP messages the check receives, and cuts its incoming bytes into whole
 * messages. Free functions take a message's first line, status code, header values, SIP address,
 * CSeq and the SDP body's audio connection, RTCP and payload details. ExtractResponseValues
 * gathers what a response carries into one SipResponseValues. SipReceiveBuffer owns a fixed byte
 * area and a count of kept bytes. Each Commit adds the newly received count and takes at most one
 * message out: datagrams are split at each status line, and a stream is framed by its head and
 * Content-Length. Whatever is left stays kept for the next call.
 */
#include "sip/sip_message.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

namespace Diagnostic {

namespace {

// The status-line prefix including its trailing blank; "SIP/2.0/UDP" in a Via header does not
// match, so only status lines start a datagram message or count as responses in a stream.
constexpr std::string_view kStatusMarker = "SIP/2.0 ";

}  // namespace

// Returns the text before the first CRLF, or the whole message when it has none.
QString SipFirstLine(const QString& message) {
  const qsizetype end = message.indexOf(u"\r\n");
  return end < 0 ? message : message.left(end);
}

SipResponseKind ClassifyResponse(const QString& message) {
  const QString line = SipFirstLine(message);
  const QStringView view(line);
  // A first line of exactly "SIP/2.0 BYE", in any case, is taken as the far end ending the call
  // before any code is looked at.
  if (view.compare(u"SIP/2.0 BYE", Qt::CaseInsensitive) == 0) return SipResponseKind::kEndedByPeer;
  if (!view.startsWith(u"SIP/2.0 ", Qt::CaseInsensitive)) return SipResponseKind::kUnexpected;
  const QStringView rest = view.mid(8);
  if (rest.size() < 3) return SipResponseKind::kUnexpected;
  for (qsizetype i = 0; i < 3; ++i) {
    if (rest[i] < u'0' || rest[i] > u'9') return SipResponseKind::kUnexpected;
  }
  // The code ends the line or is followed by the blank before the reason phrase.
  if (rest.size() > 3 && rest[3] != u' ') return SipResponseKind::kUnexpected;
  const int code = rest.left(3).toInt();
  switch (code) {
    case 100: return SipResponseKind::kTrying;
    case 180:
    case 183: return SipResponseKind::kRinging;
    case 200: return SipResponseKind::kAccepted;
    case 401:
    case 407: return SipResponseKind::kChallenged;
    default: return SipResponseKind::kUnexpected;
  }
}

std::optional<int> SipStatusCode(const QString& message) {
  const QStringView line(message);
  if (!line.startsWith(u"SIP/2.0 ") || line.size() < 11) return std::nullopt;
  int code = 0;
  for (qsizetype i = 8; i < 11; ++i) {
    if (line[i] < u'0' || line[i] > u'9') return std::nullopt;
    code = code * 10 + (line[i].unicode() - u'0');
  }
  if (line.size() > 11 && line[11] != u' ' && line[11] != u'\r') return std::nullopt;
  if (code < 100) return std::nullopt;
  return code;
}

// Collects the trimmed values of every header named `name`, or `compact` when that is not empty,
// both matched without case and in message order. The scan starts after the first line and stops
// at the first empty line, so the body is never read; a message without any CRLF gives an empty
// list.
QStringList SipHeaderValues(const QString& message, QStringView name, QStringView compact) {
  QStringList values;
  const QStringView text(message);
  qsizetype position = text.indexOf(u"\r\n");
  while (position >= 0) {
    const qsizetype begin = position + 2;
    const qsizetype end = text.indexOf(u"\r\n", begin);
    const QStringView line = text.mid(begin, (end < 0 ? text.size() : end) - begin);
    if (line.isEmpty()) break;  // the end of the head
    const qsizetype colon = line.indexOf(u':');
    if (colon > 0) {
      const QStringView field = line.left(colon).trimmed();
      if (field.compare(name, Qt::CaseInsensitive) == 0 ||
          (!compact.isEmpty() && field.compare(compact, Qt::CaseInsensitive) == 0)) {
        values << line.mid(colon + 1).trimmed().toString();
      }
    }
    // After the last line `end` is -1, which ends the loop.
    position = end;
  }
  return values;
}

// Splits at commas that lie outside double quotes and angle brackets, trimming each part and
// dropping empty ones: `"Doe, J" <sip:a@b>, <sip:c@d>` gives two parts.
QStringList SplitHeaderList(QStringView value) {
  QStringList parts;
  bool quoted = false;
  bool bracketed = false;
  qsizetype begin = 0;
  // The loop runs one step past the end so that the last part is taken on that pass.
  for (qsizetype i = 0; i <= value.size(); ++i) {
    if (i < value.size()) {
      const QChar c = value[i];
      if (quoted) {
        // Inside quotes a backslash skips the next character, so an escaped quote does not end the
        // quoted text.
        if (c == u'\\') ++i;
        else if (c == u'"') quoted = false;
        continue;
      }
      // A quote inside angle brackets does not start quoted text.
      if (c == u'"' && !bracketed) quoted = true;
      else if (c == u'<') bracketed = true;
      else if (c == u'>') bracketed = false;
      if (c != u',' || bracketed) continue;
    }
    const QStringView part = value.mid(begin, std::min(i, value.size()) - begin).trimmed();
    if (!part.isEmpty()) parts << part.toString();
    begin = i + 1;
  }
  return parts;
}

std::optional<SipUri> ParseSipAddress(QStringView value) {
  QStringView uri;
  const qsizetype open = value.indexOf(u'<');
  if (open >= 0) {
    const qsizetype close = value.indexOf(u'>', open);
    if (close < 0) return std::nullopt;
    uri = value.mid(open + 1, close - open - 1);
  } else {
    // In an addr-spec the parameters after ';' belong to the header, not the URI.
    const qsizetype semicolon = value.indexOf(u';');
    uri = (semicolon < 0 ? value : value.left(semicolon)).trimmed();
  }
  if (!uri.startsWith(u"sip:", Qt::CaseInsensitive)) return std::nullopt;
  for (const QChar c : uri) {
    if (c.unicode() <= 0x20 || c.unicode() == 0x7f || c == u'"' || c == u'<' || c == u'>') return std::nullopt;
  }
  SipUri result;
  result.uri = uri.toString();
  QStringView rest = uri.mid(4);
  const qsizetype params = rest.indexOf(u';');
  QStringView hostport = params < 0 ? rest : rest.left(params);
  const qsizetype headers = hostport.indexOf(u'?');
  if (headers >= 0) hostport = hostport.left(headers);
  // The host follows the last '@' of the part before parameters and headers, and the port follows
  // the first ':' after that host.
  const qsizetype at = hostport.lastIndexOf(u'@');
  if (at >= 0) hostport = hostport.mid(at + 1);
  const qsizetype colon = hostport.indexOf(u':');
  const QStringView host = colon < 0 ? hostport : hostport.left(colon);
  if (host.isEmpty()) return std::nullopt;
  // Only ASCII letters, digits, dots and hyphens pass, so a bracketed IPv6 host gives nothing.
  for (const QChar c : host) {
    if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != u'.' && c != u'-') return std::nullopt;
  }
  result.host = host.toString();
  if (colon >= 0) {
    bool ok = false;
    const uint port = hostport.mid(colon + 1).toUInt(&ok);
    // The port must be a number from 1 to 65535; without a ':' the port keeps SipUri's own value.
    if (!ok || port == 0 || port > 65535) return std::nullopt;
    result.port = static_cast<uint16_t>(port);
  }
  if (params >= 0) {
    // Only the presence of an "lr" key is read; any value it has is ignored.
    for (const QStringView parameter : rest.mid(params + 1).split(u';')) {
      const QStringView key = parameter.left(parameter.indexOf(u'=') < 0 ? parameter.size() : parameter.indexOf(u'='));
      if (key.compare(u"lr", Qt::CaseInsensitive) == 0) result.loose_route = true;
    }
  }
  return result;
}

// The first CSeq header must hold exactly a non-negative number and a method separated by blanks:
// "CSeq: 2 INVITE" gives {2, "INVITE"}, while "CSeq: 2" or "CSeq: -1 BYE" gives nothing.
std::optional<SipCSeq> ParseCSeq(const QString& message) {
  const QStringList values = SipHeaderValues(message, u"CSeq");
  if (values.isEmpty()) return std::nullopt;
  const QStringList parts = values.front().split(u' ', Qt::SkipEmptyParts);
  if (parts.size() != 2) return std::nullopt;
  bool ok = false;
  const int number = parts[0].toInt(&ok);
  if (!ok || number < 0) return std::nullopt;
  return SipCSeq{number, parts[1]};
}

// Returns the text after the first `marker` found at or after `from`, up to the next `end_mark`.
// It gives nothing when either is missing, and an empty string when the end mark follows at once.
// Both searches match case.
std::optional<QString> ExtractValue(QStringView message, QStringView marker, QStringView end_mark, qsizetype from) {
  const qsizetype at = message.indexOf(marker, from);
  if (at < 0) return std::nullopt;
  const qsizetype begin = at + marker.size();
  const qsizetype end = message.indexOf(end_mark, begin);
  if (end < 0) return std::nullopt;
  return message.mid(begin, end - begin).toString();
}

std::optional<QString> SdpConnectionAddress(QStringView message) {
  const qsizetype body = message.indexOf(u"\r\n\r\n");
  std::optional<QString> session_level;
  std::optional<QString> audio_level;
  if (body >= 0) {
    enum class Section { kSession, kAudio, kOtherMedia } section = Section::kSession;
    bool audio_seen = false;
    for (QStringView line : message.mid(body + 4).split(u'\n')) {
      if (line.endsWith(u'\r')) line.chop(1);
      if (line.startsWith(u"m=")) {
        // Only the first audio description is ours.
        section = line.startsWith(u"m=audio ") && !audio_seen ? Section::kAudio : Section::kOtherMedia;
        // Once audio_seen is set, every later m= line, a second audio one included, counts as
        // other media.
        audio_seen = audio_seen || section == Section::kAudio;
        continue;
      }
      if (!line.startsWith(u"c=IN IP4 ") || section == Section::kOtherMedia) continue;
      // "c=IN IP4 <address>[/ttl[/count]]": the address alone.
      QStringView address = line.mid(9).trimmed();
      if (const qsizetype slash = address.indexOf(u'/'); slash >= 0) address = address.left(slash);
      // An empty address, or one with inner blanks, is skipped, so a later line at the same level
      // can still fill the slot.
      if (address.isEmpty() || address.contains(u' ')) continue;
      std::optional<QString>& slot = section == Section::kAudio ? audio_level : session_level;
      if (!slot) slot = address.toString();
    }
  }
  if (audio_level) return audio_level;
  if (session_level) return session_level;
  // An answer without a connection line: the first "IN IP4 " of the message.
  return ExtractValue(message, u"IN IP4 ", u"\r");
}

SdpRtcp SdpAudioRtcp(QStringView message) {
  SdpRtcp rtcp;
  const qsizetype body = message.indexOf(u"\r\n\r\n");
  if (body < 0) return rtcp;
  bool in_audio = false;
  bool audio_seen = false;
  for (QStringView line : message.mid(body + 4).split(u'\n')) {
    if (line.endsWith(u'\r')) line.chop(1);
    if (line.startsWith(u"m=")) {
      in_audio = line.startsWith(u"m=audio ") && !audio_seen;
      audio_seen = audio_seen || in_audio;
      continue;
    }
    if (!in_audio) continue;
    if (line == u"a=rtcp-mux") {
      rtcp.mux = true;
    } else if (line.startsWith(u"a=rtcp:") && !rtcp.port) {
      const QList<QStringView> words = line.mid(7).split(u' ', Qt::SkipEmptyParts);
      bool ok = false;
      const uint port = words.isEmpty() ? 0 : words[0].toUInt(&ok);
      if (!ok || port == 0 || port > 65535) continue;
      rtcp.port = words[0].toString();
      // Digits and dots only: the address goes into the engine's XML as it is.
      const bool dotted = words.size() == 4 && std::all_of(words[3].begin(), words[3].end(), [](QChar c) {
                            return c.isDigit() || c == u'.';
                          });
      if (dotted && words[1] == u"IN" && words[2] == u"IP4") rtcp.address = words[3].toString();
    }
  }
  return rtcp;
}

// Collects the payload types of the first audio m= line and the packet time. A ptime in the audio
// section wins over one at session level. Ptime lines of other media, values that are not numbers
// and values of zero or less are ignored. Without an audio section there is no ptime at all.
SdpAudio SdpAudioOf(QStringView message) {
  SdpAudio audio;
  const qsizetype body = message.indexOf(u"\r\n\r\n");
  if (body < 0) return audio;
  enum class Section { kSession, kAudio, kOtherMedia } section = Section::kSession;
  bool audio_seen = false;
  std::optional<int> session_ptime;
  std::optional<int> audio_ptime;
  for (QStringView line : message.mid(body + 4).split(u'\n')) {
    if (line.endsWith(u'\r')) line.chop(1);
    if (line.startsWith(u"m=")) {
      section = line.startsWith(u"m=audio ") && !audio_seen ? Section::kAudio : Section::kOtherMedia;
      if (section != Section::kAudio) continue;
      audio_seen = true;
      // "m=audio <port> <proto> <fmt> ...": the formats from the fourth field.
      const QList<QStringView> fields = line.mid(2).split(u' ', Qt::SkipEmptyParts);
      // After mid(2), "m=audio 49170 RTP/AVP 0 8 101" splits into six fields; from index 3 this
      // keeps 0, 8 and 101, and it drops any field that is not a number from 0 to 127.
      for (qsizetype i = 3; i < fields.size(); ++i) {
        bool ok = false;
        const int type = fields[i].toInt(&ok);
        if (ok && type >= 0 && type <= 127) audio.payload_types.push_back(type);
      }
      continue;
    }
    if (!line.startsWith(u"a=ptime:") || section == Section::kOtherMedia) continue;
    bool ok = false;
    const int ms = line.mid(8).trimmed().toInt(&ok);
    if (!ok || ms <= 0) continue;
    (section == Section::kAudio ? audio_ptime : session_ptime) = ms;
  }
  audio.ptime_ms = audio_ptime ? audio_ptime : session_ptime;
  if (!audio_seen) audio.ptime_ms.reset();
  return audio;
}

// The To tag is searched only after "To: ". The Contact is found only in the form "Contact:
// <sip:", giving the URI without "sip:" up to '>'. The audio port is the text up to the first
// blank after "m=audio ". The digest values are the first quoted realm, nonce, opaque and qop
// anywhere in the message, so an unquoted qop is not found. All markers match case.
SipResponseValues ExtractResponseValues(const QString& message) {
  SipResponseValues values;
  const qsizetype to = message.indexOf(u"To: ");
  if (to >= 0) values.remote_tag = ExtractValue(message, u"tag=", u"\r", to);
  values.contact = ExtractValue(message, u"Contact: <sip:", u">");
  values.media_address = SdpConnectionAddress(message);
  values.media_port = ExtractValue(message, u"m=audio ", u" ");
  values.media_rtcp = SdpAudioRtcp(message);
  values.media = SdpAudioOf(message);
  values.realm = ExtractValue(message, u"realm=\"", u"\"");
  values.nonce = ExtractValue(message, u"nonce=\"", u"\"");
  values.opaque = ExtractValue(message, u"opaque=\"", u"\"");
  values.qop = ExtractValue(message, u"qop=\"", u"\"");
  return values;
}

// The byte area starts as kCapacity zeros; datagram framing relies on every byte past the kept
// ones being zero.
SipReceiveBuffer::SipReceiveBuffer(Framing framing) : framing_(framing), bytes_(kCapacity, 0) {}

// `received` counts the bytes newly placed right after the kept ones; both framings add it to the
// kept count, capped at kCapacity.
std::optional<QByteArray> SipReceiveBuffer::Commit(size_t received) {
  return framing_ == Framing::kStream ? CommitStream(received) : CommitDatagram(received);
}

// Treats the filled bytes up to the first zero byte as text and splits them at the status marker.
// With no marker everything is dropped. With one, the whole text is returned, including any bytes
// before the marker. With two, the text before the second is returned, and the rest is moved to
// the front and kept; the next Commit scans it again together with any new bytes.
std::optional<QByteArray> SipReceiveBuffer::CommitDatagram(size_t received) {
  const size_t filled = std::min(kept_ + received, kCapacity);
  // A full buffer has no zero byte: the scan stops at the end of what was read.
  const char* begin = bytes_.data();
  const char* zero = static_cast<const char*>(std::memchr(begin, 0, filled));
  const std::string_view text(begin, zero == nullptr ? filled : static_cast<size_t>(zero - begin));

  const size_t first = text.find(kStatusMarker);
  const size_t second = first == std::string_view::npos ? first : text.find(kStatusMarker, first + kStatusMarker.size());

  std::optional<QByteArray> message;
  size_t keep_length = 0;
  if (first == std::string_view::npos) {
    // Dropped. Kept bytes always begin with the marker, so nothing was kept either.
  } else if (second == std::string_view::npos) {
    message = QByteArray(text.data(), static_cast<qsizetype>(text.size()));
  } else {
    message = QByteArray(text.data(), static_cast<qsizetype>(second));
    keep_length = text.size() - second;
    std::memmove(bytes_.data(), text.data() + second, keep_length);
  }
  // Everything else read so far is cleared; bytes past `filled` are zero already.
  std::memset(bytes_.data() + keep_length, 0, filled - keep_length);
  kept_ = keep_length;
  return message;
}

// Forgets the kept bytes and any pending discard, zeroing the kept bytes so that a later datagram
// scan finds no old text.
void SipReceiveBuffer::Clear() {
  std::memset(bytes_.data(), 0, kept_);
  kept_ = 0;
  discard_ = 0;
}

// `count` must not exceed kept_; the kept bytes after the first `count` move to the front, and the
// bytes past the new kept_ are not cleared.
void SipReceiveBuffer::DropFront(size_t count) {
  std::memmove(bytes_.data(), bytes_.data() + count, kept_ - count);
  kept_ -= count;
}

namespace {

// The value of the head's Content-Length (or its compact form "l"); 0 when
// the head has none, nothing when the value is not a number the buffer could hold.
std::optional<size_t> StreamContentLength(std::string_view head) {
  size_t position = head.find("\r\n");
  // The request or status line before the first CRLF is never read, and the loop stops once only
  // the final CRLF of the blank line is left.
  while (position != std::string_view::npos && position + 2 < head.size()) {
    const size_t begin = position + 2;
    const size_t end = head.find("\r\n", begin);
    const std::string_view line = head.substr(begin, (end == std::string_view::npos ? head.size() : end) - begin);
    position = end;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = line.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    const auto same = [](std::string_view a, std::string_view b) {
      return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
             });
    };
    // Names are compared without case after trailing blanks are cut, and the first matching header
    // decides.
    if (!same(name, "Content-Length") && !same(name, "l")) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    // At most nine digits keeps the value below 10^9, so the sum cannot overflow. "Content-Length:
    // 142" gives 142, while "1e3" or an empty value gives nothing.
    if (value.empty() || value.size() > 9) return std::nullopt;
    size_t length = 0;
    for (const char c : value) {
      if (c < '0' || c > '9') return std::nullopt;
      length = length * 10 + static_cast<size_t>(c - '0');
    }
    return length;
  }
  return size_t{0};
}

}  // namespace

// First skips any leftover of an oversized message and any CR/LF between messages, then waits for
// a whole head and the body its Content-Length gives. At most one response is returned per call.
// Requests are taken out and dropped, and further complete messages stay kept until the next
// Commit.
std::optional<QByteArray> SipReceiveBuffer::CommitStream(size_t received) {
  kept_ = std::min(kept_ + received, kCapacity);
  for (;;) {
    // discard_ counts the bytes of an earlier oversized message still to arrive; they are dropped
    // as they come in.
    if (discard_ > 0) {
      const size_t count = std::min(discard_, kept_);
      DropFront(count);
      discard_ -= count;
    }
    size_t blank = 0;
    while (blank < kept_ && (bytes_[blank] == '\r' || bytes_[blank] == '\n')) ++blank;
    // CR and LF bytes before a message, such as keep-alive line ends, are dropped so that the head
    // search starts at a message.
    if (blank > 0) DropFront(blank);
    const std::string_view text(bytes_.data(), kept_);
    const size_t head_end = text.find("\r\n\r\n");
    if (head_end == std::string_view::npos) {
      // A head that fills the whole buffer can never end in it.
      if (kept_ == kCapacity) kept_ = 0;
      return std::nullopt;
    }
    const size_t head_length = head_end + 4;
    const std::optional<size_t> body_length = StreamContentLength(text.substr(0, head_length));
    // A message whose head and body together exceed kCapacity can never be held whole.
    if (!body_length || *body_length > kCapacity - head_length) {
      // Without a length it can be framed by, the rest of the stream cannot
      // be cut into messages either: everything kept goes.
      if (!body_length) {
        kept_ = 0;
        return std::nullopt;
      }
      // With 1000 bytes kept of a 70000-byte message larger than the buffer, all 1000 go and
      // discard_ becomes 69000, so the next 69000 bytes read are skipped before framing resumes.
      const size_t present = std::min(kept_, head_length + *body_length);
      discard_ = head_length + *body_length - present;
      DropFront(present);
      continue;
    }
    const size_t total = head_length + *body_length;
    // The body is not complete yet, so the bytes stay kept and the next Commit tries again.
    if (kept_ < total) return std::nullopt;
    // Responses are recognised by the exact-case status prefix; any other message, such as a
    // request, is dropped and framing goes on with the bytes after it.
    const bool response = text.substr(0, 8) == kStatusMarker;
    QByteArray message(bytes_.data(), static_cast<qsizetype>(total));
    DropFront(total);
    if (response) return message;
  }
}

}  // namespace Diagnostic
