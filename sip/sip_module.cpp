#include "sip/sip_module.h"

#include "engine/helpers.h"
#include "engine/resources.h"

namespace Diagnostic {

SIP::SIP(ModuleListener* listener, QString service_host, QString echo_uri, QString sip_user, QString sip_password,
         QString transport, bool media, SIPCallOptions options)
    : Module(listener),
      service_host_(std::move(service_host)),
      echo_uri_(std::move(echo_uri)),
      sip_user_(std::move(sip_user)),
      sip_password_(std::move(sip_password)),
      transport_(std::move(transport)),
      media_(media),
      options_(std::move(options)) {}

QString SIP::Title() const { return ResourceString(media_ ? 142 : 123) + transport_; }

bool SIP::Run() {
  outcome_ = true;
  // The counters belong to this run's call only: a run whose call gives none
  // must not show those of an earlier run.
  statistics_.clear();
  SetStartTime(NowMs());
  const bool udp = IsUdp();
  large_udp_ = LargeUdpOutcome::NotTried;
  {
    SIPCall call(this, service_host_, echo_uri_, sip_user_, sip_password_, udp, media_, options_);
    outcome_ = call.Run();
    cause_ = call.Cause();
    final_status_line_ = call.FinalStatusLine();
    error_text_ = call.ErrorText();
    bad_response_detail_ = call.BadResponseDetail();
    bye_status_line_ = call.ByeStatusLine();
    late_answer_ms_ = call.LateAnswerMs();
    path_ = call.Path();
    if (media_) {
      if (call.Statistics().empty()) {
        outcome_ = false;
        // The call passed but the tester did not end it: the far end did, or
        // the media engine gave an empty statistics text.
        if (cause_ == SipCause::Passed) cause_ = SipCause::MediaEngineFailed;
      }
      bool none_received = false;
      bool none_sent = false;
      for (const auto& [key, value] : call.Statistics()) {
        if (key == u"AUDIO_BYTES_RECEIVED" && value == u"0") none_received = true;
        if (key == u"AUDIO_BYTES_SENT" && value == u"0") none_sent = true;
        statistics_[key] = value;
      }
      if (none_received || none_sent) {
        outcome_ = false;
        cause_ = none_received ? SipCause::RtpNoneReceived : SipCause::RtpNoneSent;
      }
    }
    if (outcome_) cause_ = SipCause::Passed;
    // Only after a call that passed: a failed check's row must stay the last
    // of its node, so that a warning after it never softens the overall rating.
    if (udp && outcome_) large_udp_ = call.ProbeLargeUdpMessage();
    SetEndTime(NowMs());
  }
  return outcome_;
}

std::map<QString, QString> SIP::Details() const {
  std::map<QString, QString> details;
  if (!path_.seen_as.isEmpty()) {
    details[QStringLiteral("seenAs")] = path_.seen_as;
    details[QStringLiteral("behindNat")] = path_.behind_nat ? QStringLiteral("yes") : QStringLiteral("no");
  }
  if (path_.mirrored) {
    details[QStringLiteral("sipMirror")] = QStringLiteral("yes");
    details[QStringLiteral("sipRewritten")] = path_.rewritten.join(QStringLiteral("; "));
  }
  if (!path_.ignored.isEmpty()) details[QStringLiteral("sipMirrorIgnored")] = path_.ignored;
  return details;
}

}  // namespace Diagnostic
