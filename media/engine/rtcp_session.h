#pragma once

#include "media/engine/rtcp_packet.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The RTCP side of one call, for either end: when to report, what the
// reports say (a sender report while we send, the blocks on the streams we
// hear, the CNAME, BYE at the end), and what the far end's reports tell about
// our stream (its latest block on our SSRC and the round trip from its
// LSR/DLSR). No sockets and no clocks: times come in as arguments, in
// nanoseconds of the caller's monotonic clock (`now_ns`) and of the wall
// clock (`unix_ns`), and each random draw of the report interval is an
// argument too. Memory is fixed whatever arrives. One thread at a time; no
// operation blocks.
namespace media {

// What we sent so far, for the sender information.
struct SentCounts {
  uint32_t rtp_timestamp = 0;  // of the last packet sent
  uint32_t packets = 0;
  uint32_t octets = 0;  // payload octets
};

// A stream we receive, at the time of a report.
struct HeardSource {
  uint32_t ssrc = 0;
  ReceivedCounts counts;
};

class RtcpSession {
 public:
  // `ssrc` and `cname` are ours; `session_bytes_per_second` is the call's
  // bandwidth with headers, of which RTCP takes 5 %.
  RtcpSession(uint32_t ssrc, std::string cname, double session_bytes_per_second);

  // At most this many datagrams a second are read; the rest are counted apart.
  static constexpr int kMaxReceivedPerSecond = 50;
  // Sources whose sender reports are remembered for LSR/DLSR and loss fractions.
  static constexpr size_t kMaxSources = 8;

  // Schedules the first report (half the minimum interval, randomised).
  void Start(int64_t now_ns, double unit_random);
  // When the next report is due; meaningful after Start.
  int64_t NextReportNs() const { return next_report_ns_; }

  // The compound to send now: a sender report when we have sent packets (a
  // receiver report otherwise) with a block on each of `heard` (at most 31),
  // then our CNAME. Schedules the next report from `unit_random`.
  std::vector<uint8_t> Report(int64_t now_ns, int64_t unix_ns, const SentCounts& sent,
                              std::span<const HeardSource> heard, double unit_random);
  // The last compound of the call: the same report followed by BYE.
  std::vector<uint8_t> Goodbye(int64_t now_ns, int64_t unix_ns, const SentCounts& sent,
                               std::span<const HeardSource> heard);

  // Reads one datagram from the far end. True when it was RTCP and taken;
  // false when it was refused (counted as malformed) or came beyond
  // kMaxReceivedPerSecond in its second (counted as over the rate).
  bool Receive(std::span<const uint8_t> datagram, int64_t now_ns, int64_t unix_ns);

  // The far end's latest block on our stream; empty until one came.
  const std::optional<ReportBlock>& BlockOnUs() const { return block_on_us_; }
  // Round trip from the latest block that gave one, milliseconds; empty before.
  const std::optional<double>& RoundTripMs() const { return round_trip_ms_; }
  bool ByeReceived() const { return bye_received_; }

  struct Counters {
    uint64_t accepted = 0;
    uint64_t malformed = 0;
    uint64_t over_rate = 0;
    uint64_t blocks_on_other_sources = 0;  // report blocks about sources that are not ours
    uint64_t round_trips_refused = 0;      // blocks on us whose LSR/DLSR gave no round trip
  };
  const Counters& Counts() const { return counts_; }

 private:
  struct Source {
    uint32_t ssrc = 0;
    uint32_t last_sender_report = 0;  // middle 32 bits of its last SR; 0: none
    int64_t sender_report_arrival_ns = 0;
    ReportedCounts reported;
    bool used = false;
  };

  std::vector<uint8_t> Compound(int64_t now_ns, int64_t unix_ns, const SentCounts& sent,
                                std::span<const HeardSource> heard);
  Source& SourceFor(uint32_t ssrc);
  void Schedule(int64_t now_ns, double unit_random);

  uint32_t ssrc_;
  std::string cname_;
  double rtcp_bytes_per_second_;
  double average_rtcp_bytes_;
  bool initial_ = true;
  bool we_sent_ = false;
  int64_t next_report_ns_ = 0;
  SentReportTimes sent_reports_;
  std::array<Source, kMaxSources> sources_{};
  size_t next_source_ = 0;  // the slot a new source takes when all are used
  std::optional<ReportBlock> block_on_us_;
  std::optional<double> round_trip_ms_;
  bool bye_received_ = false;
  int64_t rate_second_ = -1;
  int received_in_second_ = 0;
  Counters counts_;
};

}  // namespace media
