#pragma once

#include "engine/check_registry.h"

// The registry with every check this build has: probes, SIP and media install
// their factories and evaluators; whatever is missing stays a stand-in.
CheckRegistry MakeCheckRegistry();

// One line telling how to allow ICMP when this process could not open an ICMP
// socket for lack of permission; empty otherwise.
QString IcmpHint();
