/*
 * Keeps the RTCP state of one call between the caller's calls. Start and each Report set the next
 * report time through Schedule. Report and Goodbye build their datagram through Compound, which
 * turns each heard stream into a block using the per-source slots that Receive fills from the far
 * end's sender reports. Compound also records each sender report we send, so Receive can match an
 * echoed LSR.
 */
#include "media/engine/rtcp_session.h"

#include <algorithm>
#include <cmath>

namespace media {

namespace {

// RTCP's share of the session's bandwidth (RFC 3550 section 6.2).
constexpr double kRtcpShare = 0.05;
// The interval counts RTCP sizes with the UDP and IPv4 headers.
constexpr double kUdpIpHeaderBytes = 28;
constexpr int64_t kNsPerSecond = 1000000000;

}  // namespace

// RTCP gets 5 % of the session rate, so 16000 bytes/s gives 800. The starting average guesses the
// first compound: a 20-octet CNAME gives 28 + 8 + 24 + 12 + 20 = 92 bytes, and a longer one counts
// as 255.
RtcpSession::RtcpSession(uint32_t ssrc, std::string cname, double session_bytes_per_second)
    : ssrc_(ssrc),
      cname_(std::move(cname)),
      rtcp_bytes_per_second_(session_bytes_per_second * kRtcpShare),
      // Until the first report is sent: a receiver report with one block and the CNAME.
      average_rtcp_bytes_(kUdpIpHeaderBytes + 8 + 24 + 12 + static_cast<double>(std::min<size_t>(cname_.size(), 255))) {}

void RtcpSession::Start(int64_t now_ns, double unit_random) {
  initial_ = true;
  Schedule(now_ns, unit_random);
}

void RtcpSession::Schedule(int64_t now_ns, double unit_random) {
  // Members are ourselves plus the sources heard, counted as at least one, so the first interval
  // already assumes two parties.
  const int heard = static_cast<int>(std::count_if(sources_.begin(), sources_.end(), [](const Source& s) { return s.used; }));
  RtcpIntervalInput input;
  input.members = 1 + std::max(heard, 1);
  input.senders = input.members;  // every end of an echo call sends
  input.rtcp_bytes_per_second = rtcp_bytes_per_second_;
  input.we_sent = we_sent_;
  input.average_rtcp_bytes = average_rtcp_bytes_;
  input.initial = initial_;
  next_report_ns_ = now_ns + static_cast<int64_t>(std::llround(RtcpIntervalSeconds(input, unit_random) * 1e9));
}

RtcpSession::Source& RtcpSession::SourceFor(uint32_t ssrc) {
  for (Source& source : sources_) {
    if (source.used && source.ssrc == ssrc) return source;
  }
  // With no slot for this source, a new one takes the first unused slot, else the slot at
  // next_source_, which then advances round robin. With all 8 slots in use, the next new source
  // evicts slot 0 and the one after evicts slot 1. The reset clears the evicted LSR and reported
  // counts.
  auto free = std::find_if(sources_.begin(), sources_.end(), [](const Source& s) { return !s.used; });
  Source* slot = free != sources_.end() ? &*free : &sources_[next_source_];
  if (free == sources_.end()) next_source_ = (next_source_ + 1) % kMaxSources;
  *slot = Source{};
  slot->ssrc = ssrc;
  slot->used = true;
  return *slot;
}

std::vector<uint8_t> RtcpSession::Compound(int64_t now_ns, int64_t unix_ns, const SentCounts& sent,
                                           std::span<const HeardSource> heard) {
  we_sent_ = sent.packets > 0;
  std::vector<ReportBlock> blocks;
  for (const HeardSource& source : heard.first(std::min(heard.size(), kMaxReportBlocks))) {
    Source& known = SourceFor(source.ssrc);
    // DLSR is the monotonic time since that source's sender report arrived; it is 0 while none has
    // arrived, matching an LSR of 0.
    const uint32_t delay =
        known.last_sender_report != 0 ? DelayUnitsFromNs(now_ns - known.sender_report_arrival_ns) : 0;
    blocks.push_back(ReportBlockFrom(source.ssrc, source.counts, &known.reported, known.last_sender_report, delay));
  }

  std::vector<uint8_t> out;
  if (we_sent_) {
    const SenderInfo info{NtpFromUnixNs(unix_ns), sent.rtp_timestamp, sent.packets, sent.octets};
    AppendSenderReport(ssrc_, info, blocks, &out);
    // Remembered so that RoundTripMs recognises a later block echoing this time as its LSR;
    // Goodbye remembers it too.
    sent_reports_.Remember(NtpMiddle32(info.ntp_time));
  } else {
    AppendReceiverReport(ssrc_, blocks, &out);
  }
  AppendSourceDescription(ssrc_, cname_, &out);
  return out;
}

std::vector<uint8_t> RtcpSession::Report(int64_t now_ns, int64_t unix_ns, const SentCounts& sent,
                                         std::span<const HeardSource> heard, double unit_random) {
  std::vector<uint8_t> out = Compound(now_ns, unix_ns, sent, heard);
  // Smoothed with a gain of 1/16, counting UDP/IP headers: a 72-octet compound over an average of
  // 92 gives 100/16 + 92*15/16 = 92.5.
  average_rtcp_bytes_ = (static_cast<double>(out.size()) + kUdpIpHeaderBytes) / 16 + average_rtcp_bytes_ * 15 / 16;
  initial_ = false;
  Schedule(now_ns, unit_random);
  return out;
}

std::vector<uint8_t> RtcpSession::Goodbye(int64_t now_ns, int64_t unix_ns, const SentCounts& sent,
                                          std::span<const HeardSource> heard) {
  // Neither smooths the size nor reschedules.
  std::vector<uint8_t> out = Compound(now_ns, unix_ns, sent, heard);
  const uint32_t leaving[] = {ssrc_};
  AppendBye(leaving, {}, &out);
  return out;
}

bool RtcpSession::Receive(std::span<const uint8_t> datagram, int64_t now_ns, int64_t unix_ns) {
  // Datagrams are counted per whole second, before parsing, so malformed ones use the budget too
  // and the 51st in a second is refused.
  const int64_t second = now_ns / kNsPerSecond;
  if (second != rate_second_) {
    rate_second_ = second;
    received_in_second_ = 0;
  }
  if (++received_in_second_ > kMaxReceivedPerSecond) {
    ++counts_.over_rate;
    return false;
  }
  const std::optional<RtcpCompound> compound = ParseRtcp(datagram);
  if (!compound) {
    ++counts_.malformed;
    return false;
  }
  ++counts_.accepted;

  const uint32_t arrival = NtpMiddle32(NtpFromUnixNs(unix_ns));
  for (const RtcpReport& report : compound->reports) {
    // Our own report sent back by an echo speaks of the echoed stream, not
    // of what the far end received.
    if (report.ssrc == ssrc_) continue;
    if (report.sender) {
      Source& source = SourceFor(report.ssrc);
      source.last_sender_report = NtpMiddle32(report.sender->ntp_time);
      source.sender_report_arrival_ns = now_ns;
    }
    for (const ReportBlock& block : report.blocks) {
      if (block.ssrc != ssrc_) {
        ++counts_.blocks_on_other_sources;
        continue;
      }
      // Kept even when the round trip is refused; a block with no LSR is not counted as refused.
      block_on_us_ = block;
      RoundTripError why = RoundTripError::kNone;
      if (const std::optional<double> rtt = media::RoundTripMs(arrival, block, sent_reports_, &why)) {
        round_trip_ms_ = rtt;
      } else if (why != RoundTripError::kNoSenderReport) {
        ++counts_.round_trips_refused;
      }
    }
  }
  // Only a BYE naming no source, or some source other than ours, sets the flag, so our own BYE
  // echoed back is ignored.
  if (compound->bye && (compound->bye_ssrcs.empty() ||
                        std::any_of(compound->bye_ssrcs.begin(), compound->bye_ssrcs.end(),
                                    [this](uint32_t ssrc) { return ssrc != ssrc_; }))) {
    bye_received_ = true;
  }
  return true;
}

}  // namespace media
