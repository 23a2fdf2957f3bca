#pragma once

#include "engine/module.h"
#include "probes/probe_network.h"

#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace Diagnostic {

// What the trace learnt about one TTL.
struct HopRecord {
  uint32_t address = 0;      // network order: the first answer's source; 0 when none answered
  uint32_t averageTime = 0;  // ms, mean of the answered probes, truncated; 0 when none
  std::array<int32_t, 3> probeTimes{};  // ms per probe; -1 for a probe without answer
  QString hostName;          // reverse name or dotted address of `address`, at most 127 characters
};

// Traces the route to one host with echo requests of rising TTL, three probes
// a hop, until the destination answers, ten hops in a row stay silent, or TTL
// 254 has been probed. Every answer counts for the hop, whatever it is (time
// exceeded from a router, an echo reply, an unreachable).
class Tracert : public Module {
 public:
  Tracert(ModuleListener* listener, QString targetHost);
  // With the lookups and echo channel of `network` instead of the system's.
  Tracert(ModuleListener* listener, QString targetHost, std::shared_ptr<ProbeNetwork> network);

  // Worker thread. Blocks for the host lookup, up to three probes per TTL,
  // each awaited for at most 1000 ms, and the reverse lookup of every hop
  // that answered.
  bool Run() override;
  void Stop() override {}
  bool Result() const override { return destination_reached_; }
  QString Title() const override;

  QString TargetHost() const { return target_host_; }
  uint32_t PayloadSize() const { return payload_size_; }
  // One record per TTL probed in the latest run, TTL 1 first.
  const std::vector<HopRecord>& Hops() const { return hops_; }

  static constexpr int kHostNameMax = 127;
  static constexpr int kLastTtl = 254;
  static constexpr int kSilentHopsMax = 10;

 private:
  void Trace();

  std::shared_ptr<ProbeNetwork> network_;
  QString target_host_;
  uint32_t payload_size_ = 512;
  std::vector<HopRecord> hops_;
  bool destination_reached_ = false;
};

}  // namespace Diagnostic
