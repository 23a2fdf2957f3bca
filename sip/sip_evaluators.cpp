#include "sip/sip_evaluators.h"

#include "engine/check_worker.h"
#include "engine/resources.h"
#include "engine/text_format.h"
#include "media/media_evaluators.h"
#include "sip/sip_findings.h"

namespace {

using Diagnostic::SipCause;
using Diagnostic::SipPathFindings;

// The code of the warning that large UDP messages got no answer.
const QString kCodeFragments = QStringLiteral("udp-fragments-dropped");
// The code of the warning that a router rewrote the call's messages.
const QString kCodeAlg = QStringLiteral("sip-alg-detected");

QString Brand() { return ResourceString(10005); }

// Seconds with one decimal, rounded: "5,1 с".
QString LateAnswerText(uint32_t ms) {
  const uint32_t tenths = (ms + 50) / 100;
  return Format(ResourceString(2302), static_cast<int>(tenths / 10), static_cast<int>(tenths % 10));
}

QString SipRecommendation(const Diagnostic::SipFindings& findings, SipCause cause) {
  const QString host = findings.ServiceHost();
  switch (cause) {
    case SipCause::Passed: return {};
    case SipCause::NameNotResolved: return Format(ResourceString(2006), host);
    case SipCause::Refused:
      return Format(ResourceString(2005), host, findings.IsUdp() ? QStringLiteral("UDP") : QStringLiteral("TCP"),
                    Brand());
    case SipCause::ConnectTimedOut: return Format(ResourceString(2004), host);
    // Over TCP the connection was set up: nothing in the way blocks it. Over
    // UDP silence cannot be told from a drop on the way.
    case SipCause::NoAnswer:
      return findings.IsUdp() ? Format(ResourceString(2003), host) : Format(ResourceString(2300), host, Brand());
    case SipCause::SlowAnswer:
      return Format(ResourceString(2301), host, LateAnswerText(findings.LateAnswerMs()),
                    findings.IsUdp() ? QStringLiteral("UDP") : QStringLiteral("TCP"), Brand());
    case SipCause::NetworkError: return Format(ResourceString(2015), host, findings.ErrorText());
    case SipCause::AuthRejected: return Format(ResourceString(2007), Brand());
    case SipCause::FinalResponse: return Format(ResourceString(2008), findings.FinalStatusLine(), Brand());
    case SipCause::BadResponse: return Format(ResourceString(2060), findings.BadResponseDetail(), Brand());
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

}  // namespace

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
  // A router that rewrote the call's messages comes before the check's own
  // row, which stays the last of its node whatever it rates.
  if (const SipPathFindings path = findings->Path(); !path.rewritten.isEmpty()) {
    auto alg = std::make_shared<ResultItem>();
    alg->rating = Rating::Warning;
    alg->title = ResourceString(2320);
    QStringList fields;
    for (const QString& change : path.rewritten) fields << change.section(u' ', 0, change.startsWith(u"SDP") ? 1 : 0);
    alg->value = fields.join(QStringLiteral(", "));
    alg->recommendation = Format(ResourceString(findings->IsUdp() ? 2321 : 2322), path.rewritten.join(QStringLiteral("; ")));
    alg->cause = kCodeAlg;
    worker.AppendResult(std::move(alg));
  }
  // A module that failed while telling no cause of its own gets the general advice, string 1040.
  SipCause cause = findings->Cause();
  if (ok) cause = SipCause::Passed;
  item->cause = Diagnostic::SipCauseCode(cause);
  item->recommendation = ok || cause != SipCause::Passed ? SipRecommendation(*findings, cause) : ResourceString(1040);
  if (cause == SipCause::SlowAnswer) item->value = LateAnswerText(findings->LateAnswerMs());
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
