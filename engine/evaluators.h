#pragma once

#include "engine/check_node.h"

// Evaluators that need only the module interface. The ping and route
// evaluators live with their modules in probes/.

// Sound devices: Good or Error with the module's title; the recommendation is
// the module's log when it failed (string 1040 when the log is empty).
bool EvaluateAudioDevices(CheckWorker& worker, CheckNode& node);

// Every SIP node: Good or Error with the module's title; string 1040 as the
// recommendation when it failed.
bool EvaluateSip(CheckWorker& worker, CheckNode& node);

// For a node whose proper evaluator this build does not have: Good or Error
// with the module's title, and the module's own outcome as the verdict, so a
// missing check is never counted as passed.
bool EvaluateByOutcome(CheckWorker& worker, CheckNode& node);
