#pragma once

#include "platform/icmp.h"
#include "platform/resolver.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <span>

namespace Diagnostic {

// One opened ICMP echo channel: platform/icmp.h's echo call.
class EchoChannel {
 public:
  virtual ~EchoChannel() = default;
  virtual IcmpEchoReply Echo(uint32_t destination_be, std::span<const uint8_t> data, int ttl, uint32_t timeout_ms,
                             std::span<uint8_t> reply_data) = 0;
};

// What the ICMP checks need from the system: the host lookup, the reverse
// lookup and the echo channel. The checks use the system's own; tests that
// need round trips the kernel cannot be made to produce here (long delays,
// hundreds of hops) hand in a scripted one. Called on the thread that runs
// the check; the lookups block for as long as the resolver takes, and an
// echo for at most its time-out.
class ProbeNetwork {
 public:
  virtual ~ProbeNetwork() = default;
  // As LookupIPv4 of platform/resolver.h.
  virtual Ipv4Lookup Lookup(const QString& host) = 0;
  // As ReverseLookupIPv4: the name of the address, empty when there is none.
  virtual QString ReverseName(uint32_t address_be) = 0;
  // Null with the error code in *error when no channel can be opened.
  virtual std::unique_ptr<EchoChannel> OpenEcho(uint32_t* error) = 0;
};

// The system's resolver and ICMP sockets.
std::shared_ptr<ProbeNetwork> SystemProbeNetwork();

// "name [dotted]" when `name` is not empty and differs from the dotted text,
// else the dotted text: the host label of the checks' lines.
QString LabelOf(uint32_t address_be, const QString& name);

}  // namespace Diagnostic
