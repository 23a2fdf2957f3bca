#include "sip/sip_message.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace Diagnostic {

namespace {

constexpr std::string_view kStatusMarker = "SIP/2.0 ";

}  // namespace

QString SipFirstLine(const QString& message) {
  const qsizetype end = message.indexOf(u"\r\n");
  return end < 0 ? message : message.left(end);
}

SipResponseKind ClassifyResponse(const QString& message) {
  const QString line = SipFirstLine(message);
  const QStringView view(line);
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
    case 401: return SipResponseKind::kChallenged;
    default: return SipResponseKind::kUnexpected;
  }
}

std::optional<QString> ExtractValue(QStringView message, QStringView marker, QStringView end_mark, qsizetype from) {
  const qsizetype at = message.indexOf(marker, from);
  if (at < 0) return std::nullopt;
  const qsizetype begin = at + marker.size();
  const qsizetype end = message.indexOf(end_mark, begin);
  if (end < 0) return std::nullopt;
  return message.mid(begin, end - begin).toString();
}

SipResponseValues ExtractResponseValues(const QString& message) {
  SipResponseValues values;
  const qsizetype to = message.indexOf(u"To: ");
  if (to >= 0) values.remote_tag = ExtractValue(message, u"tag=", u"\r", to);
  values.contact = ExtractValue(message, u"Contact: <sip:", u">");
  values.media_address = ExtractValue(message, u"IN IP4 ", u"\r");
  values.media_port = ExtractValue(message, u"m=audio ", u" ");
  values.realm = ExtractValue(message, u"realm=\"", u"\"");
  values.nonce = ExtractValue(message, u"nonce=\"", u"\"");
  values.opaque = ExtractValue(message, u"opaque=\"", u"\"");
  values.qop = ExtractValue(message, u"qop=\"", u"\"");
  return values;
}

SipReceiveBuffer::SipReceiveBuffer() : bytes_(kCapacity, 0) {}

std::optional<QByteArray> SipReceiveBuffer::Commit(size_t received) {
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

}  // namespace Diagnostic
