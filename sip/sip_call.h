#pragma once

#include "engine/module.h"
#include "media/media_engine.h"
#include "sip/sip_dialog.h"
#include "sip/sip_findings.h"
#include "sip/sip_message.h"
#include "sip/sip_path.h"
#include "sip/sip_session.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace Diagnostic {

// Where and how long the echo-test call runs. The defaults are those of the
// product; tests shorten the limits and point the call at a port of their own.
struct SIPCallOptions {
  uint16_t port = kSipPort;
  // No answer to the first INVITE within this time ends the call: "Timeout: %ums".
  uint32_t answer_timeout_ms = 3000;
  // When that time has passed without any response (and without an ICMP
  // error), the call still listens this long for a late one, so that a slow
  // server is told from a silent one. The call has failed either way.
  uint32_t late_answer_ms = 10000;
  // The tester ends every call that got an answer after this time with BYE.
  uint32_t call_length_ms = 18000;
  // Over UDP, a request without a response is sent again after these pauses
  // (RFC 3261 timer A: T1 = 500 ms, doubled each time), while the call waits.
  uint32_t retransmit_first_ms = 500;
  int retransmissions = 3;
  // The large OPTIONS request of a UDP check: its size in bytes (0: none) and
  // how long its answer is awaited.
  int large_message_bytes = 1800;
  uint32_t large_message_timeout_ms = 2000;
  // Makes the media engine of a media call; empty: the program's plugin.
  std::function<MediaEngineCreation()> create_media_engine;
};

// One call from the echo-test identity to the echo account: connects the
// transport, optionally prepares audio in the media engine, sends INVITE,
// answers digest challenges (401 and a proxy's 407), acknowledges every final
// response (a non-2xx one in the INVITE's transaction, the 2xx in the dialog,
// through the route set the 2xx gave), plays the sound to the far end once the
// 2xx is acknowledged, and ends the call with BYE in the dialog after the call
// length (CANCEL when no final response came). Everything runs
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

  // Challenges answered with a new INVITE; the next one ends the call with
  // "Auth error". Challenges that only say the nonce went stale count apart,
  // against the same limit.
  static constexpr int kMaxChallenges = 4;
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
  // Blocks for at most the call length plus one wait and the teardown, or,
  // unanswered, the answer time and the late listening (and the transport's
  // lookup and handshake before that).
  bool Run();

  // The media engine's counters, read at the tester's end of a media call;
  // empty otherwise.
  const std::map<QString, QString>& Statistics() const { return statistics_; }
  // Why the call ended: Passed when Run() returned true after the tester's
  // stop, EndedByPeer when the far end ended it; the failure's cause otherwise.
  SipCause Cause() const { return cause_.value_or(SipCause::NoAnswer); }
  // The first line of the response that ended the call (FinalResponse, AuthRejected).
  const QString& FinalStatusLine() const { return final_status_line_; }
  // Why the server's answer could not be followed, with BadResponse.
  const QString& BadResponseDetail() const { return bad_response_detail_; }
  // The status line of the final response to the BYE; empty when no BYE was
  // sent or none came within the answer time.
  const QString& ByeStatusLine() const { return bye_status_line_; }
  // The system's text of the socket error behind NetworkError.
  const QString& ErrorText() const { return error_text_; }
  // True once any response came from the server.
  bool Answered() const { return answered_; }
  // What the first 2xx told of the way to the server (NAT, a rewriting
  // router); empty when no 2xx came.
  const SipPathFindings& Path() const { return path_; }
  // With SlowAnswer: milliseconds from the first INVITE to the first response
  // that came after the answer time; 0 otherwise.
  uint32_t LateAnswerMs() const { return late_answer_ms_; }

  // Over a fresh UDP socket to the same server, after a call that got an
  // answer: a small OPTIONS request, and when that is answered, one of
  // options.large_message_bytes (larger than one packet on an Ethernet path,
  // so sent in fragments). Answered when any response to the large one came
  // within options.large_message_timeout_ms; NotTried when the small one got
  // none. Logged as SIP-OUT and SIP-IN blocks. Blocks for at most twice the
  // time-out (and the lookup). Call after Run().
  LargeUdpOutcome ProbeLargeUdpMessage();

  State GetState() const { return state_; }
  const SipDialog& Dialog() const { return dialog_; }

 private:
  // Datagrams over UDP, a stream over TCP.
  SipReceiveBuffer::Framing ReceiveFraming() const {
    return udp_ ? SipReceiveBuffer::Framing::kDatagram : SipReceiveBuffer::Framing::kStream;
  }
  // False (and logged) for a response that names another call's Call-ID.
  bool OfThisCall(const QString& message);
  void HandleMessage(const QByteArray& bytes);
  // Compares the first 2xx with the INVITE it answers (SipPathFindings) and logs what it found.
  void ExaminePath(const QString& response);
  // After the answer time ran out unanswered: listens for options.late_answer_ms
  // more without sending anything new (less when the module's listener asks
  // the run to stop). A response then makes the cause
  // SlowAnswer, and the call is wound up as the response allows (ACK and BYE
  // for a 2xx, CANCEL while only provisional answers came).
  void ListenForLateAnswer(SipReceiveBuffer& buffer);
  // A 401 or 407 to the latest INVITE, acknowledged already.
  void HandleChallenge(const QString& message, int code);
  // Ends the call for an answer that cannot be followed.
  void FailBadResponse(const QString& detail);
  // Sends an in-dialog request to the dialog's next hop: the first route or
  // the remote target, through the call's transport when that is where it
  // goes, else through a transport of its own opened at first use.
  bool SendInDialog(const QString& request);
  bool OpenNextHop();
  // Reads messages from `session` for at most `ms`, handing each to
  // `handle` until it returns true; false when the time ran out or the
  // transport failed.
  bool ReadFor(SIPSession& session, uint64_t ms, const std::function<bool(const QString&)>& handle);
  // After a non-2xx final response over UDP: its retransmissions (our ACK
  // was lost) are acknowledged again for a while.
  void AbsorbFinalRetransmissions();
  void SendStep();
  void SendRequest(const QString& request);
  // Restarts the retransmission schedule with `request` pending (none when empty).
  void StartPending(const QString& request);
  // Sends an ACK of the INVITE's transaction; the pending request stays.
  void SendAck(const QString& ack);
  void LogSipBlock(const char16_t* format, const QString& message);
  QString BuildInvite();
  bool PrepareMediaLeg(QString* media_port);
  void StartMedia();
  void Teardown();
  // Waits, within the answer time, for the final response to the BYE (or to
  // the CANCEL and its INVITE), logs it and keeps its status line.
  void AwaitEndResponse();
  // Sends one request on `session` and waits for any response; true when one came in time.
  bool SendOptions(SIPSession& session, const QString& request);
  void Fail(SipCause cause);
  // Records the cause once: the first failure seen is the one that counts.
  void SetCause(SipCause cause);
  // The cause of a transport failure, from the transport's latest error.
  SipCause TransportCause() const;
  // Pending request of a UDP call, sent again until a response comes.
  void Retransmit();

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
  QString service_host_;
  std::optional<SipCause> cause_;
  QString final_status_line_;
  QString error_text_;
  bool answered_ = false;
  SipPathFindings path_;
  bool path_examined_ = false;
  QString last_invite_;  // the latest INVITE as sent
  uint64_t invite_sent_ms_ = 0;  // steady time of the first INVITE; 0 before it
  uint32_t late_answer_ms_ = 0;
  // The request sent again over UDP until a response comes; empty when none.
  QString pending_request_;
  uint64_t pending_sent_ms_ = 0;
  uint32_t pending_pause_ms_ = 0;
  int pending_left_ = 0;
  int stale_challenges_ = 0;
  // The latest INVITE has had its final response.
  bool invite_final_ = false;
  // The ACK of each INVITE's non-2xx final response, by CSeq number, sent
  // again when that response comes again.
  std::map<int, QString> failure_acks_;
  // The transport of in-dialog requests when their next hop is not the server.
  std::unique_ptr<SIPSession> hop_session_;
  bool hop_open_ = false;
  // How the call was ended by the tester: nothing, BYE or CANCEL sent.
  enum class Ending { kNone, kBye, kCancel } ending_ = Ending::kNone;
  QString bye_status_line_;
  QString bad_response_detail_;
  // Characters of SIP blocks logged so far (see kSipLogLimitChars).
  qsizetype sip_log_chars_ = 0;
};

}  // namespace Diagnostic
