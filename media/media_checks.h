#pragma once

#include "engine/check_registry.h"

// Installs the sound device check in `registry`: its factory and
// EvaluateAudioDevices.
void RegisterMediaChecks(CheckRegistry& registry);
