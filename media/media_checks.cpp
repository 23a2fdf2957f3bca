/*
 * Fills the registry's sound device slots: a factory that makes MediaDevices for a listener, and
 * its evaluator.
 */
#include "media/media_checks.h"

#include "media/media_devices.h"
#include "media/media_evaluators.h"

void RegisterMediaChecks(CheckRegistry& registry) {
  registry.audio = [](Diagnostic::ModuleListener* listener) {
    return std::make_shared<Diagnostic::MediaDevices>(listener);
  };
  registry.audioDevices = EvaluateAudioDevices;
}
