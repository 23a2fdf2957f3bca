#pragma once

#include "media/engine/rtcp_packet.h"

#include <QJsonArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// The call's quality per direction: the uplink (our sound on its way to the
// echo-test server) from the server's receiver reports on our stream, the
// downlink from the echoed stream less what the uplink had already lost, and
// the call second by second for the JSON and the window's chart. Pure
// computations on figures given; any thread may call them; none blocks.
namespace media {

// Statistics keys of the figures, one "KEY: value" line each, with two
// decimals; a figure not known is left out (all five without receiver reports
// from the far end, when every figure stays the round trip's).
inline constexpr char kUplinkLossPercentKey[] = "UPLINK_LOSS_PERCENT";      // 0-100
inline constexpr char kUplinkJitterMsKey[] = "UPLINK_JITTER_MS";            // as the server measured it
inline constexpr char kDownlinkLossPercentKey[] = "DOWNLINK_LOSS_PERCENT";  // 0-100
inline constexpr char kDownlinkJitterMsKey[] = "DOWNLINK_JITTER_MS";
inline constexpr char kRtcpRttMsKey[] = "RTCP_RTT_MS";                      // from LSR/DLSR

// Above these a figure is junk from the far end, not a call's.
inline constexpr double kMaxJitterMs = 10000;
inline constexpr double kMaxRoundTripMs = 60000;

struct DirectionInput {
  int clock_rate = 8000;  // of the RTP timestamps, per second
  // Our stream: its first sequence number and the packets sent so far.
  uint16_t first_sequence_sent = 0;
  uint64_t packets_sent = 0;
  // The far end's latest report block on our SSRC; none when it sent none.
  std::optional<ReportBlock> uplink_report;
  // The echoed stream as we received it (RFC 3550 A.3 and A.8).
  uint64_t echo_expected = 0;
  uint64_t echo_received = 0;  // distinct packets
  double echo_jitter_units = 0;
  // Round trip from the far end's LSR/DLSR; none without one.
  std::optional<double> rtcp_rtt_ms;
};

// Each figure is empty when it is not known; a known one is always within its range.
struct DirectionFigures {
  std::optional<double> uplink_loss_percent;
  std::optional<double> uplink_jitter_ms;
  std::optional<double> downlink_loss_percent;
  std::optional<double> downlink_jitter_ms;
  std::optional<double> rtcp_rtt_ms;
  // The round trip's loss and jitter, measured on the echoed stream; what
  // stands for both directions when the far end sends no reports.
  std::optional<double> round_trip_loss_percent;
  std::optional<double> round_trip_jitter_ms;
  // True when the uplink came from a report that fits our stream, so that
  // the figures tell the two directions apart.
  bool per_direction = false;
};

// The uplink's loss is the report's cumulative loss over the packets it
// covers: from our first sequence number to its extended highest one. A
// report that covers more packets than we sent, a negative loss (duplicates)
// or a jitter beyond kMaxJitterMs does not give a figure beyond its range: the
// first is ignored, the second counts as no loss, the third leaves the jitter
// out. The downlink's loss is what the echoed stream lost beyond the uplink's:
// 1 - (1 - round trip) / (1 - uplink), never below 0 (for small losses, the
// round trip less the uplink). Its jitter is the echoed stream's less the
// uplink's, as independent variations add: the square root of the
// difference of squares, never below 0.
DirectionFigures ComputeDirectionFigures(const DirectionInput& input);

// The lines "KEY: value\n" of the known figures among the five keys above.
QString FormatDirectionStatistics(const DirectionFigures& figures);

// One direction of one second of the call.
struct TimelineDirection {
  uint32_t packets_sent = 0;
  uint32_t packets_received = 0;
  uint32_t packets_lost = 0;
  std::optional<double> jitter_ms;   // interarrival jitter at the end of the second
  std::optional<double> level_dbfs;  // sound level, dB below full scale (-120 to 0)
  std::optional<double> mos;         // E-model MOS of the second (1 to 5)

  bool operator==(const TimelineDirection&) const = default;
};

// One second of the call: [second, second + 1) from the call's start.
struct TimelineSecond {
  int second = 0;
  TimelineDirection uplink;
  TimelineDirection downlink;
  std::optional<double> rtt_ms;  // round trip in that second

  bool operator==(const TimelineSecond&) const = default;
};

// Share of a direction's packets lost in the second, 0-100; empty when none
// was received nor lost.
std::optional<double> LossPercent(const TimelineDirection& direction);

// What the engine counted in one second of the call, for BuildTimeline.
struct CountedSecond {
  uint32_t sent = 0;         // our packets sent in the second
  uint64_t sent_before = 0;  // our packets sent before it
  // Of them, those that came back (a far end that returns our own packets).
  uint32_t returned = 0;
  // The received stream's counters (RFC 3550 A.3, A.8) at the end of the
  // second; nothing arrived in it when they are 0.
  uint64_t expected_end = 0;
  uint64_t received_end = 0;
  std::optional<double> jitter_units_end;
  // Sound sent and received in the second: sums of squared samples.
  double sent_square_sum = 0;
  uint32_t sent_samples = 0;
  double received_square_sum = 0;
  uint32_t received_samples = 0;
  // Round trips measured on packets that came back in the second.
  double rtt_sum_ms = 0;
  uint32_t rtt_count = 0;
};

// One far-end report on our stream, in the order they came: the packets it
// covers from our first one, their cumulative loss and the jitter it saw.
struct UplinkMark {
  uint64_t covered = 0;
  int64_t cumulative_lost = 0;
  double jitter_units = 0;
};

// The call second by second. A second's round-trip loss is, when the far end
// returns our own packets, those of its packets that did not come back (by
// send time), else what the received stream lacked in it (by arrival). With
// `marks`, per direction: the loss a report interval adds on the uplink is
// shared among the seconds whose packets it covers in proportion to their
// round-trip loss (the uplink's losses are among those; evenly by packets
// when they lost none), its jitter that of the report that covers it; the
// downlink's loss is the rest of the round trip's, its jitter the received
// stream's less the uplink's (as in ComputeDirectionFigures). A second no report covers yet (the last few of a
// call) has its counts sent but no loss in either direction. Without marks
// the far end sent no reports: the uplink holds the round trip's figures and
// the downlink none. Each direction's MOS is the E-model's for the second's
// loss at `one_way_delay_ms`; levels are of the sound sent (uplink) and
// received (downlink). Every figure stays within the ranges TimelineFromJson
// accepts; at most kMaxTimelineSeconds seconds.
// `returned`, when given, says for each of our packets in the order sent
// whether it came back: then the round-trip loss of any run of packets is
// exact, also for a second that two report intervals share.
std::vector<TimelineSecond> BuildTimeline(const std::vector<CountedSecond>& counted,
                                          const std::vector<UplinkMark>& marks, int clock_rate,
                                          double one_way_delay_ms, const std::vector<bool>& returned = {});

// The value of `mediaTimeline`: one object a second, in order:
//   {"second": 0, "rttMs": 41.5,
//    "uplink":   {"packetsSent": 50, "packetsReceived": 49, "packetsLost": 1,
//                 "jitterMs": 1.2, "levelDbfs": -18.0, "mos": 4.3},
//    "downlink": {...}}
// A figure not known is left out.
QJsonArray TimelineToJson(const std::vector<TimelineSecond>& seconds);

// A call of at most this many seconds is read back.
inline constexpr int kMaxTimelineSeconds = 3600;
// Reads what TimelineToJson wrote. Empty, with `error` naming the second and
// the field, for anything else: not an object, a second out of order or
// beyond kMaxTimelineSeconds, a count that is not a whole number from 0 to
// 100000, a figure that is not a number or outside its range (jitter and
// round trip as above, level -120 to 0, MOS 1 to 5). A figure that is null
// or missing is not known.
std::optional<std::vector<TimelineSecond>> TimelineFromJson(const QJsonArray& json, QString* error);

}  // namespace media
