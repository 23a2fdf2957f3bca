#pragma once

#include "engine/module.h"
#include "probes/probe_network.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace Diagnostic {

// Pings one host: resolves it, sends ten echo requests of 512 bytes one after
// the other (1000 ms each at most), prints a line per request and a
// statistics block. Only echo replies count as received; any other answer (a
// router's "destination unreachable", say) is printed as a request error and
// counts as lost, so an unreachable host never rates as reachable.
class ICMPPing : public Module {
 public:
  static constexpr uint32_t kRequestTimeoutMs = 1000;  // each request's wait for its reply

  ICMPPing(ModuleListener* listener, QString targetHost);
  // With the lookups and echo channel of `network` instead of the system's.
  ICMPPing(ModuleListener* listener, QString targetHost, std::shared_ptr<ProbeNetwork> network);

  // Worker thread. Blocks for the host lookup, the reverse lookup of the
  // address and the ten requests, each awaited for at most 1000 ms.
  bool Run() override;
  void Stop() override {}
  bool Result() const override { return reachable_; }
  QString Title() const override;
  // The ten requests' waits of 1000 ms.
  uint32_t TimeLimitMs() const override { return request_count_ * kRequestTimeoutMs; }

  QString TargetHost() const { return target_host_; }
  uint32_t RequestCount() const { return request_count_; }
  uint32_t PayloadSize() const { return payload_size_; }

  // Statistics of the latest run; all 0 before the first.
  uint32_t Sent() const { return sent_; }
  uint32_t Received() const { return received_; }
  uint32_t Lost() const { return lost_; }
  uint32_t LossPercent() const { return loss_percent_; }
  uint32_t MinimumTime() const { return minimum_time_; }
  uint32_t MaximumTime() const { return maximum_time_; }
  uint32_t TotalTime() const { return total_time_; }
  uint32_t AverageTime() const { return average_time_; }

 private:
  void Measure();

  std::shared_ptr<ProbeNetwork> network_;
  QString target_host_;
  uint32_t request_count_ = 10;
  uint32_t payload_size_ = 512;
  uint32_t sent_ = 0;
  uint32_t received_ = 0;
  uint32_t lost_ = 0;
  uint32_t loss_percent_ = 0;
  uint32_t minimum_time_ = 0;
  uint32_t maximum_time_ = 0;
  uint32_t total_time_ = 0;
  uint32_t average_time_ = 0;
  bool reachable_ = false;
};

}  // namespace Diagnostic
