#include "engine/evaluators.h"

#include "engine/check_worker.h"
#include "engine/resources.h"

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
  if (!ok) item->recommendation = ResourceString(1040);
  worker.AppendResult(std::move(item));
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
