#pragma once

#include "engine/check_registry.h"

// Installs the sound device check's factory in `registry`.
void RegisterMediaChecks(CheckRegistry& registry);
