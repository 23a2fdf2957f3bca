/*
 * Runs one ping check. Run resets the statistics of the previous run and stamps start and end
 * times around Measure. Measure resolves the host, opens an echo channel through the injected
 * ProbeNetwork, allocates the request and reply buffers, then sends the requests one after
 * another. Each step that fails reports its message and returns early, leaving the counters at the
 * zeros Run set, so Sent stays 0 when no request went out. After the loop Measure derives loss and
 * the average time and sets reachable_, which Run returns.
 */
#include "probes/icmp_ping.h"

#include "engine/helpers.h"
#include "engine/resources.h"
#include "platform/error_codes.h"
#include "probes/probe_buffers.h"

#include <cerrno>

namespace Diagnostic {

ICMPPing::ICMPPing(ModuleListener* listener, QString targetHost)
    : ICMPPing(listener, std::move(targetHost), SystemProbeNetwork()) {}

ICMPPing::ICMPPing(ModuleListener* listener, QString targetHost, std::shared_ptr<ProbeNetwork> network)
    : Module(listener), network_(std::move(network)), target_host_(std::move(targetHost)) {}

QString ICMPPing::Title() const { return ResourceString(103); }

bool ICMPPing::Run() {
  sent_ = received_ = lost_ = loss_percent_ = 0;
  minimum_time_ = maximum_time_ = total_time_ = average_time_ = 0;
  reachable_ = false;
  SetStartTime(NowMs());
  // The end time is stamped on every way out, also when a text cannot be built.
  struct EndStamp {
    ICMPPing* self;
    ~EndStamp() { self->SetEndTime(NowMs()); }
  } end_stamp{this};
  Measure();
  return reachable_;
}

void ICMPPing::Measure() {
  const Ipv4Lookup lookup = network_->Lookup(target_host_);
  if (lookup.addresses_be.empty()) {
    const uint32_t code = lookup.error != 0 ? lookup.error : ErrorCode::kHostNotFound;
    ReportId(this, 0, 106, target_host_, code, SystemErrorText(code));
    return;
  }
  const uint32_t destination = lookup.addresses_be.front();
  ReportId(this, 0, 109, LabelOf(destination, network_->ReverseName(destination)), payload_size_);

  uint32_t error = 0;
  std::unique_ptr<EchoChannel> channel = network_->OpenEcho(&error);
  if (!channel) {
    ReportId(this, 0, 104, error, SystemErrorText(error));
    return;
  }
  // Cleared so that a non-zero errno after the allocation comes from the allocation itself; when
  // it stays 0, the out-of-memory code is reported instead.
  errno = 0;
  const ProbeBuffers buffers(payload_size_);
  if (!buffers.Ok()) {
    const uint32_t code = errno != 0 ? static_cast<uint32_t>(errno) : ErrorCode::kEOutOfMemory;
    ReportId(this, 0, 105, code, SystemErrorText(code));
    return;
  }

  for (uint32_t i = 0; i < request_count_; ++i) {
    ++sent_;
    const IcmpEchoReply reply = channel->Echo(destination, buffers.Request(), 0, kRequestTimeoutMs,
                                              buffers.Reply().subspan(ProbeBuffers::kReplyRecord));
    // Only the echo reply tells that the host answered; a router's error
    // about the request is a failed request.
    if (reply.answered && reply.status == ErrorCode::kIpSuccess) {
      const uint32_t time = reply.RoundTripMs();
      // The received_ == 0 test lets the first reply set the minimum, even though minimum_time_
      // starts at 0.
      if (received_ == 0 || time < minimum_time_) minimum_time_ = time;
      if (time > maximum_time_) maximum_time_ = time;
      total_time_ += time;
      ++received_;
      ReportId(this, 0, 108, DottedIPv4(reply.address_be), reply.data_size, time, static_cast<uint32_t>(reply.ttl));
    } else {
      ReportId(this, 0, 107, reply.status, SystemErrorText(reply.status));
    }
  }

  lost_ = sent_ - received_;
  // Integer arithmetic truncates: 10 sent and 3 received give 7 lost and 70 %, and times 30, 31
  // and 34 give an average of 95 / 3 = 31.
  loss_percent_ = sent_ == 0 ? 0 : lost_ * 100 / sent_;
  average_time_ = received_ == 0 ? 0 : total_time_ / received_;
  ReportFormat(this, 0, u"");
  ReportId(this, 0, 110, DottedIPv4(destination), sent_, received_, lost_, loss_percent_, minimum_time_,
           maximum_time_, average_time_);
  reachable_ = lost_ < sent_;
}

}  // namespace Diagnostic
