#pragma once

#include "engine/check_node.h"
#include "engine/result_item.h"

// Evaluators that need only the module interface. The ping and route
// evaluators live with their modules in probes/.

// Sound devices: Good or Error with the module's title; the recommendation is
// the module's log when it failed (string 1040 when the log is empty).
bool EvaluateAudioDevices(CheckWorker& worker, CheckNode& node);

// Every SIP node: Good or Error with the module's title. A failed check's
// recommendation names why its call ended (Diagnostic::SipFindings; string
// 1040 only when the call was set up and no audio came back, or when the
// module tells no cause). After it may come a Warning that large UDP
// messages got no answer and, after a media call that passed, the sound
// quality item with the call's MOS. The verdict is the module's outcome.
bool EvaluateSip(CheckWorker& worker, CheckNode& node);

// For a node whose proper evaluator this build does not have: Good or Error
// with the module's title, and the module's own outcome as the verdict, so a
// missing check is never counted as passed.
bool EvaluateByOutcome(CheckWorker& worker, CheckNode& node);

// After the walk, where one check explains another: a service host that got
// no ping reply while a SIP check to it passed becomes a Warning that the host
// does not answer ping; a SIP transport that got no answer or was refused
// while the other transport passed is named as blocked, and when both
// transports failed so, the SIP server is named unreachable. Then every item
// without a cause gets the code of what it found. `service_host` fills the
// recommendations. Changes ratings, recommendations and causes only; never
// adds, removes or reorders items.
void CrossCheckResults(ResultList& items, const QString& service_host);
