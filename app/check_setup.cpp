#include "app/check_setup.h"

#if REVIZERAR_HAVE_PROBES
#include "probes/probe_checks.h"
#endif
#if REVIZERAR_HAVE_SIP
#include "sip/sip_checks.h"
#endif

CheckRegistry MakeCheckRegistry() {
  CheckRegistry registry;
#if REVIZERAR_HAVE_PROBES
  RegisterProbeChecks(registry);
#endif
#if REVIZERAR_HAVE_SIP
  RegisterSipChecks(registry);
#endif
  return registry;
}

QString IcmpHint() {
#if REVIZERAR_HAVE_PROBES
  return IcmpPermissionHint();
#else
  return {};
#endif
}
