#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// RTCP as RFC 3550 section 6 writes it: sender and receiver reports with
// their report blocks, the CNAME of source descriptions, BYE, and the
// compound datagrams made of them; the arithmetic around them (loss of a
// report block, round trip from LSR/DLSR, the randomised report interval);
// and telling RTCP from RTP when both share one port (RFC 5761). No sockets
// and no clocks here: times come in as arguments. Every operation may be
// called on any thread; none blocks.
namespace media {

// RTCP packet types (RFC 3550 section 12.1).
inline constexpr uint8_t kRtcpSenderReport = 200;
inline constexpr uint8_t kRtcpReceiverReport = 201;
inline constexpr uint8_t kRtcpSourceDescription = 202;
inline constexpr uint8_t kRtcpBye = 203;
// A report carries at most this many blocks: the count is five bits.
inline constexpr size_t kMaxReportBlocks = 31;

// One report block: what the reporter received from source `ssrc`.
struct ReportBlock {
  uint32_t ssrc = 0;
  // Share lost since the reporter's previous report, in 1/256.
  uint8_t fraction_lost = 0;
  // Packets lost since the start; negative with duplicates. 24 bits signed on
  // the wire, so within -8388608 .. 8388607.
  int32_t cumulative_lost = 0;
  // Highest sequence number received, with the count of wraps in the top 16 bits.
  uint32_t extended_highest_sequence = 0;
  // Interarrival jitter, RTP clock units.
  uint32_t jitter_units = 0;
  // Middle 32 bits of the NTP time of the last sender report received from
  // `ssrc`; 0 when none was received.
  uint32_t last_sender_report = 0;
  // Time between receiving that sender report and sending this block, 1/65536 s; 0 with no LSR.
  uint32_t delay_since_last_sender_report = 0;

  bool operator==(const ReportBlock&) const = default;
};

// The sender information of a sender report.
struct SenderInfo {
  uint64_t ntp_time = 0;  // NTP timestamp: seconds since 1900 in the top 32 bits, fraction below
  uint32_t rtp_timestamp = 0;
  uint32_t packet_count = 0;
  uint32_t octet_count = 0;  // payload octets

  bool operator==(const SenderInfo&) const = default;
};

// One sender report (with `sender`) or receiver report (without).
struct RtcpReport {
  uint32_t ssrc = 0;  // of the reporter
  std::optional<SenderInfo> sender;
  std::vector<ReportBlock> blocks;  // at most kMaxReportBlocks
};

// What a compound datagram said, in the order it said it.
struct RtcpCompound {
  std::vector<RtcpReport> reports;
  // CNAME items: source and name (at most 255 octets, as sent).
  std::vector<std::pair<uint32_t, std::string>> cnames;
  // Sources that said goodbye; `bye` is true even for a BYE with no source.
  std::vector<uint32_t> bye_ssrcs;
  bool bye = false;
  // Packets of other RTCP types (APP, feedback, extended reports) skipped whole.
  int skipped_packets = 0;
};

// Why a datagram was refused as RTCP.
enum class RtcpError {
  kNone,
  kTooShort,        // less than one header, or not a whole number of 32-bit words
  kVersion,         // a packet whose version is not 2
  kLength,          // a packet's length runs past the datagram, or leaves no room for what it must hold
  kNotReportFirst,  // the first packet is not SR or RR
  kPadding,         // padding on a packet that is not the last, or a padding count that does not fit
  kCount,           // more report blocks, chunks or sources than the packet's length holds
  kSourceDescription,  // an SDES chunk whose items run past its packet
  kType,            // a packet type outside RTCP's 192-223
};

// Reads a compound datagram strictly (RFC 3550 appendix A.2): every packet of
// version 2, the first an SR or RR, padding only on the last, the packets'
// lengths adding up to the datagram exactly, and every count within its
// packet. Empty, with `error` set when given, for anything else. Never reads
// outside `datagram`; what it keeps is bounded by the datagram's size.
std::optional<RtcpCompound> ParseRtcp(std::span<const uint8_t> datagram, RtcpError* error = nullptr);

// The last block in `compound` that reports on `ssrc` (ours); empty when
// every block is about a source we never sent from.
std::optional<ReportBlock> ReportBlockOn(const RtcpCompound& compound, uint32_t ssrc);

// Writers: each appends one RTCP packet to `out`, so that the calls in turn
// make a compound datagram (a report first, then the CNAME, then BYE at the
// end of the call). Blocks beyond kMaxReportBlocks are left out.
void AppendSenderReport(uint32_t ssrc, const SenderInfo& sender, std::span<const ReportBlock> blocks,
                        std::vector<uint8_t>* out);
void AppendReceiverReport(uint32_t ssrc, std::span<const ReportBlock> blocks, std::vector<uint8_t>* out);
// `cname` is cut to 255 octets.
void AppendSourceDescription(uint32_t ssrc, std::string_view cname, std::vector<uint8_t>* out);
// `reason` is cut to 255 octets; sources beyond 31 are left out.
void AppendBye(std::span<const uint32_t> ssrcs, std::string_view reason, std::vector<uint8_t>* out);

// What arrives on a port that carries both RTP and RTCP (RFC 5761 section 4):
// the second octet holds an RTCP packet type (192-223) or the RTP marker bit
// and payload type, of which 64-95 with the marker are not used beside RTCP.
enum class MuxedKind { kRtp, kRtcp, kNeither };
// kNeither for fewer than two octets or a version other than 2 (STUN and
// anything else that is not ours).
MuxedKind ClassifyMuxed(std::span<const uint8_t> datagram);

// NTP timestamp (seconds since 1900 in the top 32 bits) of a time given in
// nanoseconds since 1970-01-01 UTC.
uint64_t NtpFromUnixNs(int64_t unix_ns);
// The middle 32 bits of an NTP timestamp (16.16 seconds), as LSR and DLSR use them.
inline uint32_t NtpMiddle32(uint64_t ntp_time) { return static_cast<uint32_t>(ntp_time >> 16); }
// A duration in nanoseconds as 1/65536 s (a DLSR); 0 below 0, saturated at the top.
uint32_t DelayUnitsFromNs(int64_t ns);

// The NTP middle 32 bits of the sender reports we sent lately, to tell an LSR
// of ours from one we never sent. Fixed memory: the last kKept are kept.
class SentReportTimes {
 public:
  static constexpr size_t kKept = 16;
  void Remember(uint32_t middle32);
  bool Contains(uint32_t middle32) const;

 private:
  std::array<uint32_t, kKept> times_{};
  size_t count_ = 0;
  size_t next_ = 0;
};

// Why a report block gave no round trip.
enum class RoundTripError { kNone, kNoSenderReport, kUnknownSenderReport, kFromTheFuture, kTooOld };

// Round trip from a report block on our stream (RFC 3550 section 6.4.1):
// arrival time A, less the LSR it echoes, less the DLSR the far end held it,
// all in NTP middle-32 units with wrap-around. `arrival_middle32` is the
// block's arrival in NTP middle 32 bits. Empty, with `error` set when given,
// when the block echoes no sender report, one not among `sent`, a DLSR longer
// than the time since we sent that report (a delay from the future), or a
// report sent more than kRoundTripMaxAgeSeconds ago. Milliseconds otherwise, 0 or more.
inline constexpr double kRoundTripMaxAgeSeconds = 300;
std::optional<double> RoundTripMs(uint32_t arrival_middle32, const ReportBlock& block, const SentReportTimes& sent,
                                  RoundTripError* error = nullptr);

// Counters of one received stream at the time of a report, to turn into a
// block with ReportBlockFrom (RFC 3550 appendix A.3).
struct ReceivedCounts {
  uint64_t expected = 0;   // extended highest sequence - first sequence + 1
  uint64_t received = 0;   // distinct packets received
  uint32_t extended_highest_sequence = 0;
  double jitter_units = 0;  // RTP clock units
};
// What the previous report on the stream had counted; zero before the first.
struct ReportedCounts {
  uint64_t expected = 0;
  uint64_t received = 0;
};
// A report block on `ssrc` from `now`, the fraction lost taken over the
// interval since `previous`, which is then set to `now`. The cumulative loss
// is clamped to 24 bits signed; the fraction is 0 when the interval lost
// nothing or gained duplicates. `last_sender_report` and `delay_units` are put
// into the block as they are (0 and 0 when no sender report was received).
ReportBlock ReportBlockFrom(uint32_t ssrc, const ReceivedCounts& now, ReportedCounts* previous,
                            uint32_t last_sender_report, uint32_t delay_units);

// Inputs of the report interval of RFC 3550 section 6.3.1 (appendix A.7).
struct RtcpIntervalInput {
  int members = 2;                 // participants known, ourselves included
  int senders = 2;                 // of them, those that sent RTP lately
  double rtcp_bytes_per_second = 0;  // the RTCP share of the session's bandwidth (5 %)
  bool we_sent = true;             // we sent RTP since the report before last
  double average_rtcp_bytes = 0;   // mean size of compound RTCP packets, with UDP and IP headers
  bool initial = true;             // no report sent yet: half the minimum
  double minimum_seconds = 5;      // the minimum interval (5 s, or ReducedMinimumSeconds)
};
// The compensation of timer reconsideration, e - 3/2.
inline constexpr double kRtcpCompensation = 2.71828182845904523536 - 1.5;
// The interval until the next report, seconds: the deterministic interval
// (at least the minimum, half of it for the first report) scaled by
// 0.5 + `unit_random` and divided by e - 3/2. `unit_random` is the random
// draw, uniform in [0, 1) (taken as 0 or just below 1 outside it). Inputs
// that make no sense (no members, a bandwidth of 0, not a number) give the
// minimum; the result is always finite, above 0 and at most a day and a half.
double RtcpIntervalSeconds(const RtcpIntervalInput& input, double unit_random);
// The reduced minimum of RFC 3550 section 6.2: 360 divided by the session
// bandwidth in kbit/s, never above 5 s; 5 s for a bandwidth of 0 or less.
double ReducedMinimumSeconds(double session_kbit_per_second);

}  // namespace media
