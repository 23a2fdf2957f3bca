// The RTCP compound parser and a session's reading of the far end on
// arbitrary datagrams: never a read outside them, what is accepted stays
// within the wire's limits, a round trip within its bound, and the reports
// read back the same once written again.
#include "media/engine/rtcp_packet.h"
#include "media/engine/rtcp_session.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> datagram(data, size);
  media::ClassifyMuxed(datagram);

  // A session that sent one report takes the datagram as the far end's answer.
  media::RtcpSession session(0x11111111, "fuzz", 10000);
  session.Start(0, 0.5);
  const media::HeardSource heard[] = {{0x11111111, {10, 9, 9, 3}}};
  session.Report(0, 1'700'000'000'000'000'000, {160, 1, 160}, heard, 0.5);
  session.Receive(datagram, 1'000'000, 1'700'000'000'001'000'000);
  if (const auto& rtt = session.RoundTripMs(); rtt && !(*rtt >= 0 && *rtt <= media::kRoundTripMaxAgeSeconds * 1000)) {
    std::abort();
  }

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
