// The RTCP compound parser on arbitrary datagrams: it must never read outside
// them, what it accepts must stay within the wire's limits, and the reports it
// read must read back the same once written again.
#include "media/engine/rtcp_packet.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> datagram(data, size);
  media::ClassifyMuxed(datagram);
  const auto compound = media::ParseRtcp(datagram);
  if (!compound) return 0;
  if (compound->reports.empty() || compound->reports.size() > size / 8) std::abort();

  std::vector<uint8_t> rebuilt;
  media::SentReportTimes sent;
  for (const media::RtcpReport& report : compound->reports) {
    if (report.blocks.size() > media::kMaxReportBlocks) std::abort();
    if (report.sender) {
      media::AppendSenderReport(report.ssrc, *report.sender, report.blocks, &rebuilt);
      sent.Remember(media::NtpMiddle32(report.sender->ntp_time));
    } else {
      media::AppendReceiverReport(report.ssrc, report.blocks, &rebuilt);
    }
    for (const media::ReportBlock& block : report.blocks) {
      const auto rtt = media::RoundTripMs(block.last_sender_report + 65536, block, sent);
      if (rtt && !(*rtt >= 0 && *rtt <= media::kRoundTripMaxAgeSeconds * 1000)) std::abort();
    }
  }
  for (const auto& [ssrc, cname] : compound->cnames) {
    if (cname.size() > 255) std::abort();
    media::AppendSourceDescription(ssrc, cname, &rebuilt);
  }
  const auto again = media::ParseRtcp(rebuilt);
  if (!again || again->reports.size() != compound->reports.size() || again->cnames != compound->cnames) std::abort();
  for (size_t i = 0; i < again->reports.size(); ++i) {
    if (again->reports[i].blocks != compound->reports[i].blocks ||
        again->reports[i].sender != compound->reports[i].sender) {
      std::abort();
    }
  }
  return 0;
}
