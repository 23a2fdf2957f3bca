#pragma once

#include "engine/check_node.h"

// Evaluators of the ICMP checks. Each reads its node's module through the
// module's own type (ICMPPing or Tracert); a node holding another module
// (a build without the check) is judged by the module's outcome alone. They
// run on the worker thread right after the module's run and block on nothing.

// Ping of the service host: not found, not answering, heavy loss (more than
// 10 %), slow (average above 200 ms) or reachable. Yes when it answered with
// at most 10 % loss.
bool EvaluateService(CheckWorker& worker, CheckNode& node);

// Ping of the brand site: yes when its name resolved and requests went out,
// answered or not; else "DNS не доступен".
bool EvaluateDns(CheckWorker& worker, CheckNode& node);

// Ping of the reference host: yes when any reply came; else "Internet не доступен".
bool EvaluateInternet(CheckWorker& worker, CheckNode& node);

// Route trace: when the destination was reached, a warning for every hop
// whose time is more than 50 ms above the hop before it; otherwise one
// "Задержки ICMP" item. Yes when the destination was reached.
bool EvaluateRoute(CheckWorker& worker, CheckNode& node);
