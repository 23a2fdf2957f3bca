#pragma once

#include "engine/module.h"
#include "media/media_engine.h"
#include "sip/sip_dialog.h"
#include "sip/sip_message.h"
#include "sip/sip_session.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace Diagnostic {

// Where and how long the echo-test call runs. The defaults are those of the
// product; tests shorten the limits and point the call at a port of their own.
struct SIPCallOptions {
  uint16_t port = kSipPort;
  // No answer to the first INVITE within this time ends the call: "Timeout: %ums".
  uint32_t answer_timeout_ms = 3000;
  // The tester ends every call that got an answer after this time with BYE.
  uint32_t call_length_ms = 18000;
  // Makes the media engine of a media call; empty: the program's plugin.
  std::function<MediaEngineCreation()> create_media_engine;
};

// One call from the echo-test identity to the echo account: connects the
// transport, optionally prepares audio in the media engine, sends INVITE,
// answers digest challenges, acknowledges the 200 OK, plays the sound to the
// far end, and ends the call with BYE after the call length. Everything runs
// on the calling (worker) thread in a polling loop with 100 ms steps, and
// every line is reported through the owning module.
class SIPCall {
 public:
  enum class State {
    Idle,
    Inviting,
    Trying,
    Ringing,
    Accepted,
    Challenged,
    Reinviting,
    Confirmed,
    EndedByPeer,
    Failed,
    Unexpected,
    Closed,
  };

  // Challenges answered before the call gives up with "Auth error".
  static constexpr int kMaxChallenges = 3;
  // Characters of "SIP-OUT"/"SIP-IN" blocks one call writes to the log. A
  // block that starts below the limit is written whole; after that the
  // messages are still sent and handled, but no longer logged, so that a peer
  // that floods the call with well-formed responses cannot grow the log (and
  // every copy of it) without bound. A normal call writes a few kilobytes.
  static constexpr qsizetype kSipLogLimitChars = qsizetype(1) << 20;
  static constexpr char16_t kLegName[] = u"SIPTestLeg";

  SIPCall(Module* module, const QString& service_host, const QString& caller, const QString& callee,
          const QString& password, bool udp, bool media, SIPCallOptions options = {});
  // Terminates and releases the media engine, then closes the transport.
  ~SIPCall();
  SIPCall(const SIPCall&) = delete;
  SIPCall& operator=(const SIPCall&) = delete;

  // Places the call. True when it was held until the tester or the far end
  // ended it; false on every failure, each reported as a line of the module.
  // Blocks for at most the call length plus one wait and the teardown (and
  // the transport's lookup and handshake before that).
  bool Run();

  // The media engine's counters, read at the tester's end of a media call;
  // empty otherwise.
  const std::map<QString, QString>& Statistics() const { return statistics_; }
  State GetState() const { return state_; }
  const SipDialog& Dialog() const { return dialog_; }

 private:
  void HandleMessage(const QByteArray& bytes);
  void SendStep();
  void SendRequest(const QString& request);
  void LogSipBlock(const char16_t* format, const QString& message);
  QString BuildInvite();
  bool PrepareMediaLeg(QString* media_port);
  void StartMedia();
  void Teardown();
  void Fail();

  Module* module_;
  SIPSession session_;
  State state_ = State::Idle;
  SipDialog dialog_;
  bool udp_;
  bool media_;
  SIPCallOptions options_;
  std::map<QString, QString> statistics_;
  std::unique_ptr<MediaEngine> engine_;
  int challenges_ = 0;
  QString media_port_;
  // Characters of SIP blocks logged so far (see kSipLogLimitChars).
  qsizetype sip_log_chars_ = 0;
};

}  // namespace Diagnostic
