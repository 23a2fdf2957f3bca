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
  const bool udp = transport_.compare(u"UDP", Qt::CaseInsensitive) == 0;
  {
    SIPCall call(this, service_host_, echo_uri_, sip_user_, sip_password_, udp, media_, options_);
    outcome_ = call.Run();
    if (media_) {
      if (call.Statistics().empty()) outcome_ = false;
      for (const auto& [key, value] : call.Statistics()) {
        if ((key == u"AUDIO_BYTES_SENT" || key == u"AUDIO_BYTES_RECEIVED") && value == u"0") outcome_ = false;
        statistics_[key] = value;
      }
    }
    SetEndTime(NowMs());
  }
  return outcome_;
}

}  // namespace Diagnostic
