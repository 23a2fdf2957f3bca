#pragma once

#include "engine/module.h"
#include "sip/sip_call.h"

#include <QString>

#include <map>

namespace Diagnostic {

// The SIP check: one echo-test call over the transport it was built for. A
// connection check (media off) passes when the call passes; a call check
// (media on) also needs the media counters of the tester's end of the call,
// with audio flowing both ways.
class SIP : public Module {
 public:
  // `transport` "UDP" in any letter case selects UDP, anything else TCP.
  SIP(ModuleListener* listener, QString service_host, QString echo_uri, QString sip_user, QString sip_password,
      QString transport, bool media, SIPCallOptions options = {});

  // Places the call and judges it; blocks for the call (about 18 s when the
  // server answers). Worker thread.
  bool Run() override;
  void Stop() override {}
  bool Result() const override { return outcome_; }
  // String 142 (media on) or 123 (media off) followed by the transport name.
  QString Title() const override;

  // The media counters of the call of the latest Run(); empty when that call
  // gave none or was not a media call.
  const std::map<QString, QString>& Statistics() const { return statistics_; }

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
};

}  // namespace Diagnostic
