#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <cstddef>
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
  kChallenged,   // 401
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

// The values the call takes from a response; each is empty when the message
// does not carry it (the caller then keeps what it had).
struct SipResponseValues {
  std::optional<QString> remote_tag;     // "tag=" after the first "To: ", up to CR
  std::optional<QString> contact;        // "Contact: <sip:" up to ">"
  std::optional<QString> media_address;  // "IN IP4 " up to CR
  std::optional<QString> media_port;     // "m=audio " up to a blank
  std::optional<QString> realm;          // realm="..."
  std::optional<QString> nonce;          // nonce="..."
  std::optional<QString> opaque;         // opaque="..."
  std::optional<QString> qop;            // qop="..."
};
SipResponseValues ExtractResponseValues(const QString& message);

// The call's receive buffer of 512 KiB and its framing. Each read goes into
// FreeSpace(); Commit() then cuts at most one message from the front:
//   - the bytes up to the first zero byte (or all of them) are looked at;
//   - without a "SIP/2.0 " they are dropped;
//   - with one, the whole text is one message;
//   - with two or more, the text before the second is one message and the
//     rest, from the second on, stays in the buffer for the next read.
// Memory stays at the fixed capacity whatever the peer sends.
class SipReceiveBuffer {
 public:
  static constexpr size_t kCapacity = 524288;

  SipReceiveBuffer();

  char* FreeSpace() { return bytes_.data() + kept_; }
  // Never 0: what is kept leaves room for at least the marker's length.
  size_t FreeBytes() const { return kCapacity - kept_; }
  size_t KeptBytes() const { return kept_; }

  // Frames the kept bytes and `received` new bytes written at FreeSpace().
  // Returns the message to handle, if any.
  std::optional<QByteArray> Commit(size_t received);

 private:
  std::vector<char> bytes_;
  size_t kept_ = 0;
};

}  // namespace Diagnostic
