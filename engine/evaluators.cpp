#include "engine/evaluators.h"

#include "engine/check_worker.h"
#include "engine/resources.h"
#include "engine/sip_findings.h"
#include "engine/sound_quality.h"
#include "engine/text_format.h"

#include <QStringList>

#include <cmath>

namespace Diagnostic {

QString SipCauseCode(SipCause cause) {
  switch (cause) {
    case SipCause::Passed: return QStringLiteral("ok");
    case SipCause::NameNotResolved: return QStringLiteral("sip-name-not-resolved");
    case SipCause::Refused: return QStringLiteral("sip-refused");
    case SipCause::ConnectTimedOut: return QStringLiteral("sip-connect-timeout");
    case SipCause::NetworkError: return QStringLiteral("sip-network-error");
    case SipCause::NoAnswer: return QStringLiteral("sip-no-answer");
    case SipCause::AuthRejected: return QStringLiteral("sip-auth-rejected");
    case SipCause::FinalResponse: return QStringLiteral("sip-final-response");
    case SipCause::EndedByPeer: return QStringLiteral("sip-ended-by-peer");
    case SipCause::ConnectionLost: return QStringLiteral("sip-connection-lost");
    case SipCause::MediaEngineMissing: return QStringLiteral("media-engine-missing");
    case SipCause::MediaDeviceMissing: return QStringLiteral("media-device-missing");
    case SipCause::MediaEngineFailed: return QStringLiteral("media-engine-failed");
    case SipCause::RtpNoneReceived: return QStringLiteral("rtp-none-received");
    case SipCause::RtpNoneSent: return QStringLiteral("rtp-none-sent");
  }
  return {};
}

}  // namespace Diagnostic

namespace {

using Diagnostic::SipCause;

// Codes of the items this file adds or rewrites besides the SIP causes.
const QString kCodeOk = QStringLiteral("ok");
const QString kCodeUdpBlocked = QStringLiteral("sip-udp-blocked");
const QString kCodeTcpBlocked = QStringLiteral("sip-tcp-blocked");
const QString kCodeUnreachable = QStringLiteral("sip-server-unreachable");
const QString kCodeIcmpFiltered = QStringLiteral("icmp-filtered");
const QString kCodeFragments = QStringLiteral("udp-fragments-dropped");
const QString kCodeSoundGood = QStringLiteral("sound-quality-good");
const QString kCodeSoundFair = QStringLiteral("sound-quality-fair");
const QString kCodeSoundPoor = QStringLiteral("sound-quality-poor");

// A failure of the transport to reach the server: what a firewall or a router
// in the way produces. The cross-check compares the transports by these.
bool IsTransportBlock(const QString& cause) {
  return cause == u"sip-no-answer" || cause == u"sip-refused" || cause == u"sip-connect-timeout";
}

QString Brand() { return ResourceString(10005); }

QString SipRecommendation(const Diagnostic::SipFindings& findings, SipCause cause) {
  const QString host = findings.ServiceHost();
  switch (cause) {
    case SipCause::Passed: return {};
    case SipCause::NameNotResolved: return Format(ResourceString(2006), host);
    case SipCause::Refused:
      return Format(ResourceString(2005), host, findings.IsUdp() ? QStringLiteral("UDP") : QStringLiteral("TCP"),
                    Brand());
    case SipCause::ConnectTimedOut: return Format(ResourceString(2004), host);
    case SipCause::NoAnswer: return Format(ResourceString(findings.IsUdp() ? 2003 : 2004), host);
    case SipCause::NetworkError: return Format(ResourceString(2015), host, findings.ErrorText());
    case SipCause::AuthRejected: return Format(ResourceString(2007), Brand());
    case SipCause::FinalResponse: return Format(ResourceString(2008), findings.FinalStatusLine(), Brand());
    case SipCause::EndedByPeer: return Format(ResourceString(2009), Brand());
    case SipCause::ConnectionLost: return Format(ResourceString(2014), host);
    case SipCause::MediaEngineMissing: return ResourceString(2010);
    case SipCause::MediaDeviceMissing: return ResourceString(2011);
    case SipCause::MediaEngineFailed: return ResourceString(2012);
    case SipCause::RtpNoneReceived: return ResourceString(1040);
    case SipCause::RtpNoneSent: return ResourceString(2013);
  }
  return ResourceString(1040);
}

int Percent(double value) { return static_cast<int>(std::lround(value)); }

// The sound quality item of a media call that passed; none when the
// statistics do not tell how much sound was lost.
std::shared_ptr<ResultItem> SoundQualityItem(const std::map<QString, QString>& statistics) {
  const std::optional<SoundQuality> quality = AssessSoundQuality(statistics);
  if (!quality) return nullptr;
  auto item = std::make_shared<ResultItem>();
  item->title = ResourceString(2017);
  item->value = QStringLiteral("MOS ") + QString::number(quality->mos, 'f', 1);
  if (quality->mos >= 4.0) {
    item->rating = Rating::Good;
    item->cause = kCodeSoundGood;
    return item;
  }
  item->rating = quality->mos >= 3.6 ? Rating::Satisfactory : Rating::Error;
  item->cause = quality->mos >= 3.6 ? kCodeSoundFair : kCodeSoundPoor;
  // Name every figure that is past what a good call shows; when none is, all
  // that are known and not zero, so that the text never names nothing.
  struct Part {
    double value;
    double limit;
    uint16_t id;
  };
  // The loss is of an echo, out and back; a send refused on this computer
  // is named apart, as its cause is here and not on the network.
  const Part parts[] = {{quality->loss_percent, 1.0, 2240},
                        {quality->jitter_ms, 30.0, 2020},
                        {quality->late_percent, 1.0, 2241},
                        {quality->rtt_ms, 300.0, 2021},
                        {quality->send_failed_percent, 1.0, 2242}};
  QStringList named;
  for (const Part& part : parts) {
    if (part.value >= part.limit) named << Format(ResourceString(part.id), Percent(part.value));
  }
  if (named.isEmpty()) {
    for (const Part& part : parts) {
      if (part.value > 0.0) named << Format(ResourceString(part.id), Percent(part.value));
    }
  }
  item->recommendation = Format(ResourceString(2018), named.join(QStringLiteral(", ")));
  return item;
}

bool IsSipCheck(const QString& check) { return check == u"sip-tcp" || check == u"sip-udp" || check == u"sip-call"; }

// The item that rates a SIP check's call itself (not the items that follow it).
bool IsSipCallItem(const ResultItem& item) {
  return IsSipCheck(item.check) && item.cause != kCodeFragments && !item.cause.startsWith(u"sound-quality-");
}

// The cause of an item of the checks whose evaluators do not name one.
QString DefaultCause(const ResultItem& item) {
  if (item.rating == Rating::Interrupted) return QStringLiteral("interrupted");
  if (item.check == u"service") {
    if (item.title == ResourceString(1015)) return QStringLiteral("service-not-resolved");
    if (item.title == ResourceString(1016)) return QStringLiteral("service-no-reply");
    if (item.title == ResourceString(1017)) return QStringLiteral("service-packet-loss");
    if (item.title == ResourceString(1018)) return QStringLiteral("service-slow");
  }
  if (item.check == u"dns" && item.rating == Rating::Error) return QStringLiteral("dns-failed");
  if (item.check == u"internet" && item.rating == Rating::Error) return QStringLiteral("internet-unreachable");
  if (item.check == u"route") {
    if (item.rating == Rating::Warning) return QStringLiteral("route-hop-delay");
    if (item.rating == Rating::Satisfactory) return QStringLiteral("route-not-measured");
  }
  if (item.check == u"audio" && item.rating == Rating::Error) return QStringLiteral("audio-devices-failed");
  if (item.rating == Rating::Good) return kCodeOk;
  return item.rating == Rating::Error ? QStringLiteral("error") : QString();
}

}  // namespace

bool EvaluateAudioDevices(CheckWorker& worker, CheckNode& node) {
  const bool ok = node.module->Result();
  auto item = std::make_shared<ResultItem>();
  item->rating = ok ? Rating::Good : Rating::Error;
  item->title = node.module->Title();
  if (!ok) {
    const QString log = node.module->GetLog();
    item->recommendation = log.isEmpty() ? ResourceString(1040) : log;
  }
  worker.AppendResult(std::move(item));
  return ok;
}

bool EvaluateSip(CheckWorker& worker, CheckNode& node) {
  const bool ok = node.module->Result();
  auto item = std::make_shared<ResultItem>();
  item->rating = ok ? Rating::Good : Rating::Error;
  item->title = node.module->Title();
  const auto* findings = dynamic_cast<const Diagnostic::SipFindings*>(node.module.get());
  if (findings == nullptr) {
    if (!ok) item->recommendation = ResourceString(1040);
    worker.AppendResult(std::move(item));
    return ok;
  }
  // A module that failed without a cause of its own is judged as the Part's rule does.
  SipCause cause = findings->Cause();
  if (ok) cause = SipCause::Passed;
  item->cause = Diagnostic::SipCauseCode(cause);
  item->recommendation = ok || cause != SipCause::Passed ? SipRecommendation(*findings, cause) : ResourceString(1040);
  worker.AppendResult(std::move(item));

  if (findings->LargeUdp() == Diagnostic::LargeUdpOutcome::Unanswered) {
    auto fragments = std::make_shared<ResultItem>();
    fragments->rating = Rating::Warning;
    fragments->title = ResourceString(2023);
    fragments->value = findings->ServiceHost();
    fragments->recommendation = Format(ResourceString(2024), findings->ServiceHost());
    fragments->cause = kCodeFragments;
    worker.AppendResult(std::move(fragments));
  }
  if (ok && findings->HasMedia()) {
    if (auto sound = SoundQualityItem(findings->Statistics())) worker.AppendResult(std::move(sound));
  }
  return ok;
}

bool EvaluateByOutcome(CheckWorker& worker, CheckNode& node) {
  const bool ok = node.module->Result();
  auto item = std::make_shared<ResultItem>();
  item->rating = ok ? Rating::Good : Rating::Error;
  item->title = node.module->Title();
  worker.AppendResult(std::move(item));
  return ok;
}

void CrossCheckResults(ResultList& items, const QString& service_host) {
  bool tcp_passed = false;
  bool udp_passed = false;
  bool tcp_blocked = false;
  bool udp_blocked = false;
  for (const auto& item : items) {
    if (!IsSipCallItem(*item)) continue;
    const bool udp = item->check != u"sip-tcp";
    if (item->rating == Rating::Good) (udp ? udp_passed : tcp_passed) = true;
    if (IsTransportBlock(item->cause)) (udp ? udp_blocked : tcp_blocked) = true;
  }

  for (auto& item : items) {
    if (IsSipCallItem(*item) && IsTransportBlock(item->cause)) {
      const bool udp = item->check != u"sip-tcp";
      if (udp && tcp_passed) {
        item->cause = kCodeUdpBlocked;
        item->recommendation = ResourceString(2000);
      } else if (!udp && udp_passed) {
        item->cause = kCodeTcpBlocked;
        item->recommendation = ResourceString(2001);
      } else if (tcp_blocked && udp_blocked) {
        item->cause = kCodeUnreachable;
        item->recommendation = Format(ResourceString(2002), service_host);
      }
    }
    if (item->check == u"service" && item->rating == Rating::Error && item->title == ResourceString(1016) &&
        (tcp_passed || udp_passed)) {
      item->rating = Rating::Warning;
      item->cause = kCodeIcmpFiltered;
      item->recommendation = Format(ResourceString(2016), item->value.isEmpty() ? service_host : item->value);
    }
    if (item->cause.isEmpty()) item->cause = DefaultCause(*item);
  }
}
