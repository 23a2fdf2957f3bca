/*
 * Maps each SipCause to the fixed machine-readable code that EvaluateSip stores in the cause field
 * of a check's result row.
 */
#include "sip/sip_findings.h"

namespace Diagnostic {

QString SipCauseCode(SipCause cause) {
  switch (cause) {
    // EvaluateSip turns the cause of every check that passed into Passed, so each passed row
    // carries "ok" whatever the module itself reported.
    case SipCause::Passed: return QStringLiteral("ok");
    case SipCause::NameNotResolved: return QStringLiteral("sip-name-not-resolved");
    case SipCause::Refused: return QStringLiteral("sip-refused");
    case SipCause::ConnectTimedOut: return QStringLiteral("sip-connect-timeout");
    case SipCause::NetworkError: return QStringLiteral("sip-network-error");
    case SipCause::NoAnswer: return QStringLiteral("sip-no-answer");
    case SipCause::SlowAnswer: return QStringLiteral("sip-slow-answer");
    case SipCause::AuthRejected: return QStringLiteral("sip-auth-rejected");
    case SipCause::FinalResponse: return QStringLiteral("sip-final-response");
    case SipCause::BadResponse: return QStringLiteral("sip-bad-response");
    case SipCause::EndedByPeer: return QStringLiteral("sip-ended-by-peer");
    case SipCause::ConnectionLost: return QStringLiteral("sip-connection-lost");
    case SipCause::MediaEngineMissing: return QStringLiteral("media-engine-missing");
    case SipCause::MediaDeviceMissing: return QStringLiteral("media-device-missing");
    case SipCause::MediaEngineFailed: return QStringLiteral("media-engine-failed");
    case SipCause::RtpNoneReceived: return QStringLiteral("rtp-none-received");
    case SipCause::RtpNoneSent: return QStringLiteral("rtp-none-sent");
  }
  // Every enumerator returns above, so only a value outside the enumeration reaches here, and the
  // caller then gets an empty code.
  return {};
}

}  // namespace Diagnostic
