#pragma once

#include "engine/check_node.h"
#include "engine/result_item.h"

// What the engine itself judges. The evaluators of the checks live with their
// checks (probes/, sip/, media/) and are installed in the CheckRegistry by the
// folder that brings the check. Both run on the worker thread and block on
// nothing.

// For a node whose proper evaluator this build does not have: Good or Error
// with the module's title, and the module's own outcome as the verdict, so a
// missing check is never counted as passed.
bool EvaluateByOutcome(CheckWorker& worker, CheckNode& node);

// After the walk, where one check explains another: a service host that got
// no ping reply while a SIP check to it passed becomes a Warning that the host
// does not answer ping; a SIP transport that got no answer or was refused
// while the other transport passed is named as blocked, and when both
// transports failed so, the SIP server is named unreachable. A TCP connection
// that was set up but got no answer is no block: with UDP unanswered too, both
// items name the server's own fault. Then every item
// without a cause gets the code of what it found. It reads the items alone
// (check names and cause codes), never the modules. `service_host` fills the
// recommendations. Changes ratings, recommendations and causes only; never
// adds, removes or reorders items.
void CrossCheckResults(ResultList& items, const QString& service_host);

// A Warning that the login's `domain` does not exist, so a softphone set up
// with the login cannot reach the service, while the checks ran against
// `fallback_host`. A very long domain is shortened in the texts.
std::shared_ptr<ResultItem> LoginDomainNotFoundItem(const QString& domain, const QString& fallback_host);
