/*
 * Starts every evaluator at judging by the module's outcome and reports which module factories are
 * still unset.
 */
#include "engine/check_registry.h"

#include "engine/evaluators.h"

CheckRegistry::CheckRegistry()
    : service(EvaluateByOutcome),
      dns(EvaluateByOutcome),
      internet(EvaluateByOutcome),
      route(EvaluateByOutcome),
      audioDevices(EvaluateByOutcome),
      sipCheck(EvaluateByOutcome) {}

// Names come in the order ping, trace, audio, sip, one for each unset factory.
QStringList CheckRegistry::MissingFactories() const {
  QStringList missing;
  if (!ping) missing << QStringLiteral("ping");
  if (!trace) missing << QStringLiteral("trace");
  if (!audio) missing << QStringLiteral("audio");
  if (!sip) missing << QStringLiteral("sip");
  return missing;
}
