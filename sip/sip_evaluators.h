#pragma once

#include "engine/check_node.h"

// The evaluator of every SIP node. It runs on the worker thread right after
// the module's run and blocks on nothing.

// First a Warning when a router on the way rewrote the call's INVITE (SIP
// ALG, cause sip-alg-detected); then Good or Error with the module's title. A failed check's recommendation
// names why its call ended (Diagnostic::SipFindings; string 1040 only when the
// call was set up and no audio came back, or when the module tells no cause).
// After it may come a Warning that large UDP messages got no answer and, after
// a media call that passed, the sound quality item with the call's MOS
// (SoundQualityItem of media/). The verdict is the module's outcome.
bool EvaluateSip(CheckWorker& worker, CheckNode& node);
