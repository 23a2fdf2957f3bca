#pragma once

// A registry whose every check fails at once without touching the network,
// for the window tests whose run only needs to exist and end.
#include "engine/check_registry.h"
#include "engine/module.h"

#include <QString>

#include <memory>

namespace app_test {

class FailsAtOnce : public Diagnostic::Module {
 public:
  explicit FailsAtOnce(Diagnostic::ModuleListener* listener) : Module(listener) {}
  bool Run() override { return false; }
  void Stop() override {}
  bool Result() const override { return false; }
  QString Title() const override { return QStringLiteral("fails at once"); }
};

inline CheckRegistry ChecksThatFailAtOnce() {
  CheckRegistry registry;
  registry.ping = registry.trace = [](Diagnostic::ModuleListener* listener, const QString&) {
    return std::make_shared<FailsAtOnce>(listener);
  };
  registry.audio = [](Diagnostic::ModuleListener* listener) { return std::make_shared<FailsAtOnce>(listener); };
  registry.sip = [](Diagnostic::ModuleListener* listener, const QString&, const QString&, const QString&,
                    const QString&, const QString&, bool) { return std::make_shared<FailsAtOnce>(listener); };
  return registry;
}

}  // namespace app_test
