#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// Reading what the SIP server sends to the echo-test call: cutting received
// bytes into messages, recognising responses and picking values out of them.
// The functions are pure functions of their input, callable on any thread; a
// receive buffer belongs to one call and is used on its thread.
namespace Diagnostic {

enum class SipResponseKind {
  kTrying,       // 100
  kRinging,      // 180, 183
  kAccepted,     // 200
  kChallenged,   // 401, 407
  kEndedByPeer,  // the line "SIP/2.0 BYE"
  kUnexpected,   // anything else, requests included
};

// The text before the first CRLF, or the whole message when it has none.
QString SipFirstLine(const QString& message);

// Kind of a received message by its first line, ignoring letter case: a status
// line "SIP/2.0 " + three-digit code (+ blank and any reason phrase) is judged
// by its code alone; the whole line "SIP/2.0 BYE" means the far end ended the call.
SipResponseKind ClassifyResponse(const QString& message);

// The text from just after the first `marker` at or after `from` up to the
// next `end_mark` (case-sensitive); nothing when either is missing.
std::optional<QString> ExtractValue(QStringView message, QStringView marker, QStringView end_mark, qsizetype from = 0);

// The status code of a status line "SIP/2.0 NNN" (+ blank and reason); nothing
// for requests and anything else.
std::optional<int> SipStatusCode(const QString& message);

// The values of the header fields named `name` or `compact` (letter case
// ignored) in the head of `message`, up to its first empty line, in order and
// with surrounding blanks removed. Continuation lines are not joined.
QStringList SipHeaderValues(const QString& message, QStringView name, QStringView compact = {});

// A header value split at its commas outside quoted strings and angle
// brackets, each part trimmed; empty parts are dropped.
QStringList SplitHeaderList(QStringView value);

// A SIP URI as an address header (Contact, Record-Route) names it.
struct SipUri {
  QString uri;                // "sip:user@host:port;params", without angle brackets
  QString host;               // a name or a dotted address
  uint16_t port = 0;          // 0 when the URI names none
  bool loose_route = false;   // the URI carries the parameter "lr"
};

// The URI of a name-addr ("name" <sip:...>;params) or an addr-spec (sip:...).
// Nothing when it is not a "sip:" URI with a host of letters, digits, dots
// and dashes, when its port is not 1..65535, or when it holds blanks, control
// characters or quotes, which would change the requests it is copied into.
std::optional<SipUri> ParseSipAddress(QStringView value);

struct SipCSeq {
  int number = 0;
  QString method;
};
// The CSeq of a message; nothing when it has none that reads as a number and a method.
std::optional<SipCSeq> ParseCSeq(const QString& message);

// RTCP of the first audio description of an answer: its "a=rtcp:" port and
// the dotted address after it ("a=rtcp:port IN IP4 address", RFC 3605), and whether
// it has "a=rtcp-mux" (RFC 5761). Empty and false when it says nothing.
struct SdpRtcp {
  std::optional<QString> port;
  std::optional<QString> address;
  bool mux = false;
};
SdpRtcp SdpAudioRtcp(QStringView message);

// The first audio description of an answer (RFC 4566): its payload types in
// the order of its m= line (the answerer's preference first), and the packet
// time it asks for, from a=ptime of that description, else of the session.
// No payload types when there is no audio m= line; a format that is not a
// number 0..127 is left out, as is a ptime that is not a positive number.
struct SdpAudio {
  std::vector<int> payload_types;
  std::optional<int> ptime_ms;
};
SdpAudio SdpAudioOf(QStringView message);

// The values the call takes from a response; each is empty when the message
// does not carry it (the caller then keeps what it had).
struct SipResponseValues {
  std::optional<QString> remote_tag;     // "tag=" after the first "To: ", up to CR
  std::optional<QString> contact;        // "Contact: <sip:" up to ">"
  std::optional<QString> media_address;  // SdpConnectionAddress()
  std::optional<QString> media_port;     // "m=audio " up to a blank
  SdpRtcp media_rtcp;                    // SdpAudioRtcp()
  SdpAudio media;                        // SdpAudioOf()
  std::optional<QString> realm;          // realm="..."
  std::optional<QString> nonce;          // nonce="..."
  std::optional<QString> opaque;         // opaque="..."
  std::optional<QString> qop;            // qop="..."
};
SipResponseValues ExtractResponseValues(const QString& message);

// The far end's media address in an answer: the c= line of the first audio
// description, else the session's c= line, else (an answer without any c=)
// the first "IN IP4 " of the message. A c= line's TTL or count after "/" is
// left out; a c= line for other media, or one that is not IPv4, is not used.
std::optional<QString> SdpConnectionAddress(QStringView message);

// The call's receive buffer of 512 KiB and its framing. Each read goes into
// FreeSpace(); Commit() then cuts at most one message from the front.
//
// Datagrams (UDP), where each read is one datagram:
//   - the bytes up to the first zero byte (or all of them) are looked at;
//   - without a "SIP/2.0 " they are dropped;
//   - with one, the whole text is one message;
//   - with two or more, the text before the second is one message and the
//     rest, from the second on, stays in the buffer for the next read.
//
// A stream (TCP), where a read may end anywhere (RFC 3261 18.3): a message
// is its head up to the first empty line and a body of its Content-Length
// (none when the head has no such field); blank lines between messages are
// skipped. A message is given out once it is whole, and every whole message
// kept is given out by further calls of Commit(0). Requests from the server
// are dropped unseen. A message that cannot fit the buffer (a head without
// an end within it, or a Content-Length beyond it) is dropped, its body too
// as it arrives.
//
// Memory stays at the fixed capacity whatever the peer sends.
class SipReceiveBuffer {
 public:
  static constexpr size_t kCapacity = 524288;

  enum class Framing { kDatagram, kStream };

  explicit SipReceiveBuffer(Framing framing = Framing::kDatagram);

  char* FreeSpace() { return bytes_.data() + kept_; }
  // Never 0: what is kept leaves room for at least the marker's length, or
  // (a stream) for the rest of the message it begins.
  size_t FreeBytes() const { return kCapacity - kept_; }
  size_t KeptBytes() const { return kept_; }

  // Frames the kept bytes and `received` new bytes written at FreeSpace().
  // Returns the message to handle, if any.
  std::optional<QByteArray> Commit(size_t received);

  // Forgets everything kept, as a new buffer.
  void Clear();

 private:
  std::optional<QByteArray> CommitDatagram(size_t received);
  std::optional<QByteArray> CommitStream(size_t received);
  void DropFront(size_t count);

  Framing framing_;
  std::vector<char> bytes_;
  size_t kept_ = 0;
  size_t discard_ = 0;  // stream: body bytes of a dropped message still to come
};

}  // namespace Diagnostic
