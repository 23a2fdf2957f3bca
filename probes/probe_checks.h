#pragma once

#include "engine/check_registry.h"

#include <QString>

// Installs the ICMP checks in `registry`: the ping and route trace factories
// and the service, DNS, Internet and route evaluators.
void RegisterProbeChecks(CheckRegistry& registry);

// One line telling how to allow ICMP when, during this process, no ICMP
// socket could be opened for lack of permission; empty otherwise. The console
// prints it after a run. Any thread.
QString IcmpPermissionHint();
