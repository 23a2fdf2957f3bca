/*
 * Fills one registry with the probe, SIP and media checks, in that order, and passes the ICMP hint
 * through.
 */
#include "app/check_setup.h"

#include "media/media_checks.h"
#include "probes/probe_checks.h"
#include "sip/sip_checks.h"

CheckRegistry MakeCheckRegistry() {
  CheckRegistry registry;
  RegisterProbeChecks(registry);
  RegisterSipChecks(registry);
  RegisterMediaChecks(registry);
  return registry;
}

QString IcmpHint() { return IcmpPermissionHint(); }
