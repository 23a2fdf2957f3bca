#include "app/check_setup.h"

#include "probes/probe_checks.h"
#include "sip/sip_checks.h"

CheckRegistry MakeCheckRegistry() {
  CheckRegistry registry;
  RegisterProbeChecks(registry);
  RegisterSipChecks(registry);
  return registry;
}

QString IcmpHint() { return IcmpPermissionHint(); }
