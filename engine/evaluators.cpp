#include "engine/evaluators.h"

#include "engine/check_worker.h"
#include "engine/resources.h"
#include "engine/text_format.h"

namespace {

// Codes of the items the cross-checks rewrite.
const QString kCodeOk = QStringLiteral("ok");
const QString kCodeUdpBlocked = QStringLiteral("sip-udp-blocked");
const QString kCodeTcpBlocked = QStringLiteral("sip-tcp-blocked");
const QString kCodeUnreachable = QStringLiteral("sip-server-unreachable");
const QString kCodeIcmpFiltered = QStringLiteral("icmp-filtered");
// Codes of the items beside a SIP check's own item (the SIP evaluator's
// large UDP and SIP ALG warnings, the media evaluators' sound quality item).
const QString kCodeFragments = QStringLiteral("udp-fragments-dropped");
const QString kCodeAlg = QStringLiteral("sip-alg-detected");
const QString kSoundQualityPrefix = QStringLiteral("sound-quality-");

// A failure of the transport to reach the server: what a firewall or a router
// in the way produces. The cross-check compares the transports by these. A
// TCP connection that was set up and then got no answer is not one: the
// server took it and stayed silent.
bool IsTransportBlock(const QString& cause, bool udp) {
  return (cause == u"sip-no-answer" && udp) || cause == u"sip-refused" || cause == u"sip-connect-timeout";
}

bool IsSipCheck(const QString& check) { return check == u"sip-tcp" || check == u"sip-udp" || check == u"sip-call"; }

// The item that rates a SIP check's call itself (not the items that follow it).
bool IsSipCallItem(const ResultItem& item) {
  return IsSipCheck(item.check) && item.cause != kCodeFragments && item.cause != kCodeAlg &&
         !item.cause.startsWith(kSoundQualityPrefix);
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
  bool tcp_silent = false;
  bool udp_silent = false;
  for (const auto& item : items) {
    if (!IsSipCallItem(*item)) continue;
    const bool udp = item->check != u"sip-tcp";
    if (item->rating == Rating::Good) (udp ? udp_passed : tcp_passed) = true;
    if (IsTransportBlock(item->cause, udp)) (udp ? udp_blocked : tcp_blocked) = true;
    if (item->cause == u"sip-no-answer") (udp ? udp_silent : tcp_silent) = true;
  }

  for (auto& item : items) {
    const bool udp = item->check != u"sip-tcp";
    if (IsSipCallItem(*item) && item->cause == u"sip-no-answer" && tcp_silent && udp_silent) {
      // The server took the TCP connection and answered neither that nor
      // UDP: its own fault, not two transports blocked on the way.
      item->recommendation = Format(ResourceString(2303), service_host, ResourceString(10005));
    } else if (IsSipCallItem(*item) && IsTransportBlock(item->cause, udp)) {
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

std::shared_ptr<ResultItem> LoginDomainNotFoundItem(const QString& domain, const QString& fallback_host) {
  // A name longer than DNS allows (253) is no name; its start is enough to recognise the typo.
  constexpr qsizetype kShownChars = 64;
  const QString shown = domain.size() > kShownChars ? domain.left(kShownChars) + QChar(0x2026) : domain;
  auto item = std::make_shared<ResultItem>();
  item->rating = Rating::Warning;
  item->title = ResourceString(2310);
  item->value = shown;
  item->recommendation = Format(ResourceString(2311), shown, fallback_host);
  item->cause = QStringLiteral("login-domain-unresolved");
  return item;
}
