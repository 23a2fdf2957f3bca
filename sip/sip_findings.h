#pragma once

#include "engine/media_statistics_source.h"
#include "sip/sip_path.h"

#include <QString>

#include <cstdint>

namespace Diagnostic {

// Why a SIP check's call ended the way it did, from what the transport and the
// call saw. The evaluators choose the recommendation by it.
enum class SipCause {
  Passed,              // the check passed
  NameNotResolved,     // the service host's name did not resolve
  Refused,             // connection refused: TCP reset, or ICMP port unreachable over UDP
  ConnectTimedOut,     // the TCP handshake got no answer
  NetworkError,        // another error of the socket (no route, network down, ...)
  NoAnswer,            // no known response within the answer time, nor in the late listening after it
  SlowAnswer,          // the first response came only after the answer time (LateAnswerMs())
  AuthRejected,        // 403 after our digest answer, or more challenges than we answer
  FinalResponse,       // another final response; its status line is kept
  BadResponse,         // an answer the call cannot follow (no usable challenge, Contact or route set)
  EndedByPeer,         // the far end ended the call before the tester did (no counters)
  ConnectionLost,      // the connection closed or failed during the call
  MediaEngineMissing,  // the media engine could not be created
  MediaDeviceMissing,  // no capture or no playback device
  MediaEngineFailed,   // the media engine refused a step (echo cancellation, leg, activation)
  RtpNoneReceived,     // the call was set up and no audio came back
  RtpNoneSent,         // audio came back but none was sent
};

// How the large UDP message of a UDP check fared.
enum class LargeUdpOutcome {
  NotTried,    // not a UDP check, or its call got no answer
  Answered,    // the large OPTIONS request was answered
  Unanswered,  // no answer within the time allowed, while the small INVITE was answered
};

// The stable machine-readable code of a cause ("sip-refused", "rtp-none-received", "ok").
QString SipCauseCode(SipCause cause);

// What a SIP check found, for the SIP evaluator, which gets the module through
// the module interface. The SIP check module implements it; read it on the
// worker thread after the module's run.
class SipFindings : public MediaStatisticsSource {
 public:
  virtual SipCause Cause() const = 0;
  virtual bool IsUdp() const = 0;
  virtual bool HasMedia() const = 0;
  // The service host the call went to.
  virtual QString ServiceHost() const = 0;
  // The status line of the final response with FinalResponse or AuthRejected; empty otherwise.
  virtual QString FinalStatusLine() const = 0;
  // The system's text of the socket error with NetworkError; empty otherwise.
  virtual QString ErrorText() const = 0;
  // What could not be followed with BadResponse; empty otherwise.
  virtual QString BadResponseDetail() const { return {}; }
  // The status line of the final response to the call's BYE; empty when none came.
  virtual QString ByeStatusLine() const { return {}; }
  virtual LargeUdpOutcome LargeUdp() const = 0;
  // With SlowAnswer: milliseconds from the first INVITE to the first response; 0 otherwise.
  virtual uint32_t LateAnswerMs() const { return 0; }
  // What the call's 2xx told of the way to the server; empty without one.
  virtual SipPathFindings Path() const { return {}; }
};

}  // namespace Diagnostic
