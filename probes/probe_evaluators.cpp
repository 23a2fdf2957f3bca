/*
 * Turns the statistics of a finished ping or route trace into result items on the worker, and
 * returns whether the check passed. Each evaluator first casts the node's module to the type it
 * knows and hands any other module to EvaluateByOutcome.
 */
#include "probes/probe_evaluators.h"

#include "engine/check_worker.h"
#include "engine/evaluators.h"
#include "engine/resources.h"
#include "engine/text_format.h"
#include "probes/icmp_ping.h"
#include "probes/tracert.h"

namespace {

constexpr uint32_t kMaxLossPercent = 10;
constexpr uint32_t kMaxAverageMs = 200;
constexpr uint32_t kMaxHopJumpMs = 50;

// Fills one result item and passes its ownership to the worker's result list.
void Append(CheckWorker& worker, Rating rating, QString title, QString value, QString recommendation) {
  auto item = std::make_shared<ResultItem>();
  item->rating = rating;
  item->title = std::move(title);
  item->value = std::move(value);
  item->recommendation = std::move(recommendation);
  worker.AppendResult(std::move(item));
}

}  // namespace

bool EvaluateService(CheckWorker& worker, CheckNode& node) {
  const auto* ping = dynamic_cast<const Diagnostic::ICMPPing*>(node.module.get());
  if (ping == nullptr) return EvaluateByOutcome(worker, node);
  const QString host = ping->TargetHost();
  // The tests run from worst to best and stop at the first that holds; Sent 0 means the lookup,
  // the channel or the buffers failed before any request went out.
  if (ping->Sent() == 0) {
    Append(worker, Rating::Error, ResourceString(1015), host, Format(ResourceString(1044), host));
    return false;
  }
  if (ping->Lost() == ping->Sent()) {
    Append(worker, Rating::Error, ResourceString(1016), host, Format(ResourceString(1041), host));
    return false;
  }
  // At 10 requests, 1 lost gives 10 % and passes on to the timing test, while 2 lost give 20 % and
  // fail.
  if (ping->LossPercent() > kMaxLossPercent) {
    Append(worker, Rating::Error, ResourceString(1017), Format(u"%d%%", ping->LossPercent()),
           Format(ResourceString(1042), ping->LossPercent(), host));
    return false;
  }
  const QString average = Format(u"%dms", ping->AverageTime());
  if (ping->AverageTime() > kMaxAverageMs) {
    Append(worker, Rating::Warning, ResourceString(1018), average, ResourceString(1043));
    return true;
  }
  Append(worker, Rating::Good, ResourceString(1019), average, QString());
  return true;
}

bool EvaluateDns(CheckWorker& worker, CheckNode& node) {
  const auto* ping = dynamic_cast<const Diagnostic::ICMPPing*>(node.module.get());
  if (ping == nullptr) return EvaluateByOutcome(worker, node);
  if (ping->Sent() != 0) return true;
  Append(worker, Rating::Error, ResourceString(1023), QString(), ResourceString(1038));
  return false;
}

bool EvaluateInternet(CheckWorker& worker, CheckNode& node) {
  const auto* ping = dynamic_cast<const Diagnostic::ICMPPing*>(node.module.get());
  if (ping == nullptr) return EvaluateByOutcome(worker, node);
  // Lost equals Sent also when Sent is 0, so a failed lookup fails here too.
  if (ping->Lost() != ping->Sent()) return true;
  Append(worker, Rating::Error, ResourceString(1022), QString(), ResourceString(1037));
  return false;
}

bool EvaluateRoute(CheckWorker& worker, CheckNode& node) {
  const auto* trace = dynamic_cast<const Diagnostic::Tracert*>(node.module.get());
  if (trace == nullptr) return EvaluateByOutcome(worker, node);
  if (!trace->Result()) {
    Append(worker, Rating::Satisfactory, ResourceString(1057), QString(), ResourceString(1058));
    return false;
  }
  uint32_t previous = 0;
  for (const Diagnostic::HopRecord& hop : trace->Hops()) {
    const uint32_t time = hop.averageTime;
    // Only rises count, and previous follows every hop, silent ones included with their average of
    // 0. Times 12 then 70 warn at 70 (a rise of 58), and 0 then 60 warn at 60.
    if (time > previous && time - previous > kMaxHopJumpMs) {
      Append(worker, Rating::Warning, Format(ResourceString(1024), hop.hostName), Format(u"%dms", time), QString());
    }
    previous = time;
  }
  return true;
}
