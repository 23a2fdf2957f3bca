#pragma once

#include "engine/check_details_source.h"
#include "engine/module.h"
#include "sip/sip_call.h"

#include <QString>

#include <map>

namespace Diagnostic {

// The SIP check: one echo-test call over the transport it was built for. A
// connection check (media off) passes when the call passes; a call check
// (media on) also needs the media counters of the tester's end of the call,
// with audio flowing both ways.
class SIP : public Module, public SipFindings, public CheckDetailsSource {
 public:
  // `transport` "UDP" in any letter case selects UDP, anything else TCP.
  SIP(ModuleListener* listener, QString service_host, QString echo_uri, QString sip_user, QString sip_password,
      QString transport, bool media, SIPCallOptions options = {});

  // Places the call and judges it; blocks for the call (about 18 s when the
  // server answers, at most 13 s when it does not: the answer time and the
  // late listening) and, after a UDP call that passed, for the large message
  // step (at most twice its 2 s time-out). Worker thread.
  bool Run() override;
  void Stop() override {}
  bool Result() const override { return outcome_; }
  // String 142 (media on) or 123 (media off) followed by the transport name.
  QString Title() const override;
  // The call's length, which counts from the first request; over UDP the
  // large message step's two waits besides.
  uint32_t TimeLimitMs() const override {
    const bool large = IsUdp() && options_.large_message_bytes > 0;
    return options_.call_length_ms + (large ? 2 * options_.large_message_timeout_ms : 0);
  }

  // SipFindings: what the latest run found.
  const std::map<QString, QString>& Statistics() const override { return statistics_; }
  SipCause Cause() const override { return cause_; }
  bool IsUdp() const override { return transport_.compare(u"UDP", Qt::CaseInsensitive) == 0; }
  bool HasMedia() const override { return media_; }
  QString ServiceHost() const override { return service_host_; }
  QString FinalStatusLine() const override { return final_status_line_; }
  QString ErrorText() const override { return error_text_; }
  QString BadResponseDetail() const override { return bad_response_detail_; }
  QString ByeStatusLine() const override { return bye_status_line_; }
  LargeUdpOutcome LargeUdp() const override { return large_udp_; }
  uint32_t LateAnswerMs() const override { return late_answer_ms_; }
  SipPathFindings Path() const override { return path_; }

  // CheckDetailsSource: where the server saw this end ("seenAs", "behindNat")
  // and what its account of the INVITE showed ("sipMirror", "sipRewritten",
  // "sipMirrorIgnored"); empty when no 2xx came.
  std::map<QString, QString> Details() const override;

 private:
  QString service_host_;
  QString echo_uri_;
  QString sip_user_;
  QString sip_password_;
  QString transport_;
  bool outcome_ = false;
  std::map<QString, QString> statistics_;
  bool media_;
  SIPCallOptions options_;
  SipCause cause_ = SipCause::NoAnswer;
  QString final_status_line_;
  QString error_text_;
  QString bad_response_detail_;
  QString bye_status_line_;
  LargeUdpOutcome large_udp_ = LargeUdpOutcome::NotTried;
  uint32_t late_answer_ms_ = 0;
  SipPathFindings path_;
};

}  // namespace Diagnostic
