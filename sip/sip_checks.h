#pragma once

#include "engine/check_registry.h"

// Installs the SIP check (Diagnostic::SIP) as the registry's SIP factory.
void RegisterSipChecks(CheckRegistry& registry);
