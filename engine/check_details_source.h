#pragma once

#include <QString>

#include <map>

namespace Diagnostic {

// A module that found facts worth keeping beside its result without rating
// them (where the SIP server saw this end, whether a router rewrote the
// call's messages). The worker copies them into the check's record for the
// console's JSON without knowing which check found them. Read on the worker
// thread after the module's run.
class CheckDetailsSource {
 public:
  virtual ~CheckDetailsSource() = default;

  // Short keys in lower camel case and their texts; empty when there are none.
  virtual std::map<QString, QString> Details() const = 0;
};

}  // namespace Diagnostic
