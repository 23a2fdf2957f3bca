#pragma once

#include "engine/check_registry.h"

// Installs the SIP check (Diagnostic::SIP) as the registry's SIP factory and
// EvaluateSip as the evaluator of every SIP node.
void RegisterSipChecks(CheckRegistry& registry);
