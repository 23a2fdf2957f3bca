#pragma once

#include "engine/module.h"

#include <QString>

#include <memory>
#include <optional>

class CheckWorker;
struct CheckNode;

// Judges a node's module after its run: may append result items to the
// worker's list; yes selects the node's ok branch, no its fail branch. Called
// on the worker thread right after the module's Run().
using Evaluator = bool (*)(CheckWorker& worker, CheckNode& node);

// The nodes of the check tree.
enum class CheckId {
  Service,        // ping of the service host
  Dns,            // ping of the brand site (its name must resolve)
  Internet,       // ping of the public reference host
  Route,          // route trace to the service host
  Audio,          // sound devices
  SipTcpA,        // SIP connection over TCP after usable sound devices
  SipTcpB,        // the same module after unusable sound devices
  SipUdpConnect,  // SIP connection over UDP
  SipUdpCall,     // SIP call over UDP with audio
};

// Name of a check on the command line and in machine-readable output:
// service, dns, internet, route, audio, sip-tcp, sip-udp, sip-call. This and
// the two functions below are pure; any thread.
QString CheckName(CheckId id);
// The check of a command-line name (sip-tcp is the TCP connection check).
std::optional<CheckId> CheckIdFromName(const QString& name);

// One node of the decision tree.
struct CheckNode {
  std::shared_ptr<Diagnostic::Module> module;
  Evaluator evaluator = nullptr;  // may be null: the module's own outcome then decides
  QString okText;                 // reported at level 1 when the ok branch is taken, if not empty
  std::shared_ptr<CheckNode> okNext;
  QString failText;
  std::shared_ptr<CheckNode> failNext;
  CheckId id = CheckId::Service;
};

// 1 + the larger depth of the node's two links; 0 for no node.
int NodeDepth(const CheckNode* node);
