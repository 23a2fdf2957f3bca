/*
 * Supplies the system-backed ProbeNetwork, whose lookups forward to the platform resolver and
 * whose echo channel wraps an opened platform ICMP socket, plus the host label used by the ping
 * and trace lines.
 */
#include "probes/probe_network.h"

#include "engine/text_format.h"

namespace Diagnostic {

namespace {

class SystemEchoChannel : public EchoChannel {
 public:
  explicit SystemEchoChannel(std::unique_ptr<IcmpEchoSocket> socket) : socket_(std::move(socket)) {}
  IcmpEchoReply Echo(uint32_t destination_be, std::span<const uint8_t> data, int ttl, uint32_t timeout_ms,
                     std::span<uint8_t> reply_data) override {
    return socket_->Echo(destination_be, data, ttl, timeout_ms, reply_data);
  }

 private:
  std::unique_ptr<IcmpEchoSocket> socket_;
};

class SystemNetwork : public ProbeNetwork {
 public:
  Ipv4Lookup Lookup(const QString& host) override { return LookupIPv4(host); }
  QString ReverseName(uint32_t address_be) override { return ReverseLookupIPv4(address_be); }
  // A failed Open leaves its error in *error and yields null, which the checks then report.
  std::unique_ptr<EchoChannel> OpenEcho(uint32_t* error) override {
    std::unique_ptr<IcmpEchoSocket> socket = IcmpEchoSocket::Open(error);
    if (!socket) return nullptr;
    return std::make_unique<SystemEchoChannel>(std::move(socket));
  }
};

}  // namespace

std::shared_ptr<ProbeNetwork> SystemProbeNetwork() {
  // One instance for the whole process, made on the first call and shared by every check that does
  // not bring its own network.
  static const std::shared_ptr<ProbeNetwork> network = std::make_shared<SystemNetwork>();
  return network;
}

QString LabelOf(uint32_t address_be, const QString& name) {
  const QString dotted = DottedIPv4(address_be);
  if (dotted.isEmpty()) return dotted;
  if (!name.isEmpty() && name != dotted) return Format(u"%s [%s]", name, dotted);
  return dotted;
}

}  // namespace Diagnostic
