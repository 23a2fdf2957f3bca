/*
 * Runs a route trace. Run clears the hop list and times Trace, which resolves the host, opens an
 * echo channel and allocates buffers as the ping does, then probes TTL 1, 2 and upward. Each TTL
 * appends one HopRecord, fills it from three echo attempts and prints one line. The loop stops
 * when the destination's address answers, after ten silent TTLs in a row, or after TTL 254. Result
 * and Hops then expose the outcome and the records to the evaluators.
 */
#include "probes/tracert.h"

#include "engine/helpers.h"
#include "engine/resources.h"
#include "platform/error_codes.h"
#include "probes/probe_buffers.h"

#include <cerrno>

namespace Diagnostic {

namespace {

constexpr uint32_t kTimeoutMs = 1000;
constexpr int kProbes = 3;

// A reverse name cut to what a hop record holds, never in the middle of a
// surrogate pair.
QString CutHostName(const QString& name) {
  // A name of 130 units whose 127th unit is a high surrogate is cut to 126 units, so the surrogate
  // pair is not split.
  if (name.size() <= Tracert::kHostNameMax) return name;
  QString cut = name.left(Tracert::kHostNameMax);
  if (cut.back().isHighSurrogate()) cut.chop(1);
  return cut;
}

QString ProbeTimeText(int32_t time) {
  // A probe without an answer prints a star, and a time of 0 ms prints '<' before the text for 1.
  if (time < 0) return QStringLiteral("*");
  if (time == 0) return QLatin1Char('<') + Format(ResourceString(113), 1);
  return Format(ResourceString(113), time);
}

}  // namespace

Tracert::Tracert(ModuleListener* listener, QString targetHost)
    : Tracert(listener, std::move(targetHost), SystemProbeNetwork()) {}

Tracert::Tracert(ModuleListener* listener, QString targetHost, std::shared_ptr<ProbeNetwork> network)
    : Module(listener), network_(std::move(network)), target_host_(std::move(targetHost)) {}

QString Tracert::Title() const { return ResourceString(111); }

bool Tracert::Run() {
  destination_reached_ = false;
  SetStartTime(NowMs());
  hops_.clear();
  struct EndStamp {
    Tracert* self;
    ~EndStamp() { self->SetEndTime(NowMs()); }
  } end_stamp{this};
  Trace();
  return destination_reached_;
}

void Tracert::Trace() {
  const Ipv4Lookup lookup = network_->Lookup(target_host_);
  if (lookup.addresses_be.empty()) {
    const uint32_t code = lookup.error != 0 ? lookup.error : ErrorCode::kHostNotFound;
    ReportId(this, 0, 115, target_host_, code, SystemErrorText(code));
    return;
  }
  const uint32_t destination = lookup.addresses_be.front();
  // Kept for the last hop: a reverse lookup can be a slow DNS query.
  const QString destination_name = network_->ReverseName(destination);
  ReportId(this, 0, 114, LabelOf(destination, destination_name));

  uint32_t error = 0;
  std::unique_ptr<EchoChannel> channel = network_->OpenEcho(&error);
  if (!channel) {
    ReportId(this, 0, 116, error, SystemErrorText(error));
    return;
  }
  errno = 0;
  const ProbeBuffers buffers(payload_size_);
  if (!buffers.Ok()) {
    const uint32_t code = errno != 0 ? static_cast<uint32_t>(errno) : ErrorCode::kEOutOfMemory;
    ReportId(this, 0, 117, code, SystemErrorText(code));
    return;
  }

  int silent_hops = 0;
  for (int ttl = 1; ttl <= kLastTtl; ++ttl) {
    hops_.emplace_back();
    HopRecord& hop = hops_.back();
    QString host_label;
    uint32_t total = 0;
    uint32_t answered = 0;
    for (int probe = 0; probe < kProbes; ++probe) {
      const IcmpEchoReply reply = channel->Echo(destination, buffers.Request(), ttl, kTimeoutMs,
                                                buffers.Reply().subspan(ProbeBuffers::kReplyRecord));
      if (!reply.answered) {
        hop.probeTimes[probe] = -1;
        continue;
      }
      const uint32_t time = reply.RoundTripMs();
      // Clamped so that a huge time can never turn negative and read as the -1 of a lost probe.
      hop.probeTimes[probe] = static_cast<int32_t>(std::min<uint32_t>(time, INT32_MAX));
      total += time;
      ++answered;
      // Only the first answering source names the hop; later probes answered by other routers keep
      // that first address.
      if (hop.address == 0 && reply.address_be != 0) {
        hop.address = reply.address_be;
        const QString name = hop.address == destination ? destination_name : network_->ReverseName(hop.address);
        hop.hostName = CutHostName(name.isEmpty() ? DottedIPv4(hop.address) : name);
        host_label = LabelOf(hop.address, name);
      }
    }
    // Truncated mean of the answered probes only: 10, lost, 14 gives 24 over 2, so 12.
    hop.averageTime = answered == 0 ? 0 : total / answered;
    // An answer that carried address 0 gets a label built from address 0 and no name.
    if (answered != 0 && hop.address == 0) host_label = LabelOf(0, QString());

    ReportId(this, 0, 112, ttl, ProbeTimeText(hop.probeTimes[0]), ProbeTimeText(hop.probeTimes[1]),
             ProbeTimeText(hop.probeTimes[2]), answered == 0 ? QStringLiteral("-") : host_label);

    // Any answer from the destination's address ends the trace, whatever kind of answer it is.
    if (answered != 0 && hop.address == destination) {
      destination_reached_ = true;
      break;
    }
    // Any answering TTL resets the count: if TTLs 5 to 14 are silent, the trace ends after TTL 14.
    silent_hops = answered == 0 ? silent_hops + 1 : 0;
    if (silent_hops >= kSilentHopsMax) break;
  }
  ReportFormat(this, 0, u"");
  ReportId(this, 0, 118);
}

}  // namespace Diagnostic
