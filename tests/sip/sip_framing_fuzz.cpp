// Fuzz target of what the echo-test call does with bytes from the server:
// framing in the 512 KiB receive buffer (as datagrams and as a TCP stream),
// the response kind, value extraction, the dialog built from the values, the
// server's account of the INVITE (NAT, rewriting), and the statistics split.
// The input is one or more reads separated by "|read|".
//
// One receive buffer serves every input and is drained after each: a fresh
// 512 KiB buffer per input cost a new mapping and 128 page faults under the
// address sanitizer (about 300 inputs a second instead of thousands).
#include "engine/statistics_text.h"
#include "sip/sip_dialog.h"
#include "sip/sip_message.h"
#include "sip/sip_path.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string_view>

namespace {

void HandleMessage(const QByteArray& bytes) {
  const QString message = QString::fromUtf8(bytes);
  (void)Diagnostic::SipFirstLine(message);
  const Diagnostic::SipResponseKind kind = Diagnostic::ClassifyResponse(message);
  Diagnostic::SipDialog dialog(QStringLiteral("echotest@127.0.0.1"), QStringLiteral("echotest_in@127.0.0.1"),
                               QStringLiteral("Vex7Onid"), kind == Diagnostic::SipResponseKind::kTrying, 1);
  dialog.SetLocalEnd(QStringLiteral("127.0.0.1"), 5060);
  dialog.BeginInvite();
  // Values are taken from every message, whatever its status line says.
  QString detail;
  (void)dialog.TakeChallenge(message, false, &detail);
  (void)dialog.TakeChallenge(message, true, &detail);
  (void)dialog.TakeAcceptance(message);
  (void)Diagnostic::ParseCSeq(message);
  (void)Diagnostic::SipStatusCode(message);
  // The requests built from them are composed as the call composes them: after
  // a challenge the new INVITE and the ACK, after an acceptance the ACK and
  // the BYE. Composing every request for every message made most of the cost
  // of an input without reaching more of the parsing.
  if (kind == Diagnostic::SipResponseKind::kChallenged) {
    (void)dialog.BuildFailureAck(message);
    (void)dialog.ComposeInvite(true, dialog.farPort());
  } else if (kind == Diagnostic::SipResponseKind::kAccepted) {
    // The server's account of the INVITE, against the INVITE as sent.
    (void)Diagnostic::CompareWithMirror(dialog.ComposeInvite(false, QString()), message, QStringLiteral("127.0.0.1"),
                                        5060);
    (void)dialog.BuildAck();
    (void)dialog.BuildBye();
    (void)dialog.NextHop();
  }
  std::map<QString, QString> statistics;
  Diagnostic::SplitStatistics(message, statistics);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static constexpr std::string_view kSeparator = "|read|";
  static Diagnostic::SipReceiveBuffer buffer;
  static Diagnostic::SipReceiveBuffer stream(Diagnostic::SipReceiveBuffer::Framing::kStream);
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t position = 0;
  while (position <= input.size()) {
    size_t end = input.find(kSeparator, position);
    if (end == std::string_view::npos) end = input.size();
    // A read larger than the free space is cut, as the socket read would be.
    std::string_view read = input.substr(position, end - position);
    while (!read.empty()) {
      const size_t length = std::min(read.size(), buffer.FreeBytes());
      std::memcpy(buffer.FreeSpace(), read.data(), length);
      if (std::optional<QByteArray> message = buffer.Commit(length)) HandleMessage(*message);
      if (buffer.KeptBytes() >= Diagnostic::SipReceiveBuffer::kCapacity) __builtin_trap();
      read.remove_prefix(length);
    }
    // The same reads as a TCP stream: every whole message is a response.
    std::string_view stream_read = input.substr(position, end - position);
    while (!stream_read.empty()) {
      const size_t length = std::min(stream_read.size(), stream.FreeBytes());
      std::memcpy(stream.FreeSpace(), stream_read.data(), length);
      for (std::optional<QByteArray> message = stream.Commit(length); message; message = stream.Commit(0)) {
        if (!message->startsWith("SIP/2.0 ")) __builtin_trap();
        HandleMessage(*message);
      }
      if (stream.FreeBytes() == 0) __builtin_trap();
      stream_read.remove_prefix(length);
    }
    position = end + kSeparator.size();
  }
  // What is kept begins with a status marker, so each empty commit hands out
  // one message and keeps less; the buffer ends as new for the next input.
  while (buffer.KeptBytes() != 0) {
    const size_t kept = buffer.KeptBytes();
    (void)buffer.Commit(0);
    if (buffer.KeptBytes() >= kept) __builtin_trap();
  }
  stream.Clear();
  return 0;
}
