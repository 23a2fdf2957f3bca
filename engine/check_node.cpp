/*
 * Maps each check to its command-line name and back, and measures how many nodes deep a check tree
 * reaches below a node.
 */
#include "engine/check_node.h"

#include <algorithm>

QString CheckName(CheckId id) {
  switch (id) {
    case CheckId::Service: return QStringLiteral("service");
    case CheckId::Dns: return QStringLiteral("dns");
    case CheckId::Internet: return QStringLiteral("internet");
    case CheckId::Route: return QStringLiteral("route");
    case CheckId::Audio: return QStringLiteral("audio");
    // SipTcpA and SipTcpB share one name, so the name alone cannot tell them apart.
    case CheckId::SipTcpA:
    case CheckId::SipTcpB: return QStringLiteral("sip-tcp");
    case CheckId::SipUdpConnect: return QStringLiteral("sip-udp");
    case CheckId::SipUdpCall: return QStringLiteral("sip-call");
  }
  // Reached only for a value outside the enumerators, which gets an empty name.
  return {};
}

std::optional<CheckId> CheckIdFromName(const QString& name) {
  // The list holds SipTcpA but not SipTcpB, so "sip-tcp" maps back to SipTcpA; an unknown name
  // gives nullopt.
  for (CheckId id : {CheckId::Service, CheckId::Dns, CheckId::Internet, CheckId::Route, CheckId::Audio,
                     CheckId::SipTcpA, CheckId::SipUdpConnect, CheckId::SipUdpCall}) {
    if (CheckName(id) == name) return id;
  }
  return std::nullopt;
}

int NodeDepth(const CheckNode* node) {
  if (node == nullptr) return 0;
  // A leaf gives 1; a node whose ok link is a leaf and whose fail link is empty gives 2.
  return 1 + std::max(NodeDepth(node->okNext.get()), NodeDepth(node->failNext.get()));
}
