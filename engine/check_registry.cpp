#include "engine/check_registry.h"

#include "engine/evaluators.h"
#include "engine/helpers.h"
#include "engine/resources.h"

UnavailableCheck::UnavailableCheck(Diagnostic::ModuleListener* listener, QString title)
    : Diagnostic::Module(listener), title_(std::move(title)) {}

bool UnavailableCheck::Run() {
  SetStartTime(NowMs());
  Diagnostic::ReportFormat(this, 1, u"This check is not available in this build.");
  SetEndTime(NowMs());
  return false;
}

CheckRegistry::CheckRegistry()
    : ping([](Diagnostic::ModuleListener* listener, const QString&) {
        return std::make_shared<UnavailableCheck>(listener, ResourceString(103));
      }),
      trace([](Diagnostic::ModuleListener* listener, const QString&) {
        return std::make_shared<UnavailableCheck>(listener, ResourceString(111));
      }),
      audio([](Diagnostic::ModuleListener* listener) {
        return std::make_shared<UnavailableCheck>(listener, ResourceString(147));
      }),
      sip([](Diagnostic::ModuleListener* listener, const QString&, const QString&, const QString&, const QString&,
             const QString& transport, bool media) {
        return std::make_shared<UnavailableCheck>(listener, ResourceString(media ? 142 : 123) + transport);
      }),
      service(EvaluateByOutcome),
      dns(EvaluateByOutcome),
      internet(EvaluateByOutcome),
      route(EvaluateByOutcome),
      audioDevices(EvaluateByOutcome),
      sipCheck(EvaluateByOutcome) {}
