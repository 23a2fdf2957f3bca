/*
 * Hooks the ping and route trace modules and their evaluators into the check registry, and builds
 * the hint shown when ICMP sockets were refused.
 */
#include "probes/probe_checks.h"

#include "platform/icmp.h"
#include "probes/icmp_ping.h"
#include "probes/probe_evaluators.h"
#include "probes/tracert.h"

void RegisterProbeChecks(CheckRegistry& registry) {
  // Each call makes a new module for the given host and listener, so two runs never share
  // statistics.
  registry.ping = [](Diagnostic::ModuleListener* listener, const QString& host) {
    return std::make_shared<Diagnostic::ICMPPing>(listener, host);
  };
  registry.trace = [](Diagnostic::ModuleListener* listener, const QString& host) {
    return std::make_shared<Diagnostic::Tracert>(listener, host);
  };
  registry.service = EvaluateService;
  registry.dns = EvaluateDns;
  registry.internet = EvaluateInternet;
  registry.route = EvaluateRoute;
}

QString IcmpPermissionHint() {
  if (!IcmpPermissionDenied()) return {};
  return QStringLiteral(
      "ICMP checks need permission: allow unprivileged ping for your group with "
      "\"sysctl -w net.ipv4.ping_group_range='0 2147483647'\", or run with CAP_NET_RAW "
      "(for example \"setcap cap_net_raw+ep\" on the program).");
}
