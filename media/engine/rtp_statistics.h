#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace media {

// Counters of one received RTP stream: sequence bookkeeping of RFC 3550
// appendix A.1 and A.3 (extended highest sequence, expected and lost
// packets), the interarrival jitter of appendix A.8, and duplicates and
// reordered packets. Memory is fixed whatever arrives.
class ReceiveStatistics {
 public:
  // Whether the packet was new, a copy of one already counted, or dropped
  // because its sequence number jumped too far from the stream's.
  enum class Verdict { kNew, kDuplicate, kOutOfRange };

  // One packet: its sequence number and RTP timestamp, and its arrival in
  // units of the RTP clock (8000 per second).
  Verdict Add(uint16_t sequence, uint32_t rtp_timestamp, double arrival_units);

  uint64_t Received() const { return received_; }          // distinct packets
  uint64_t Duplicates() const { return duplicates_; }
  uint64_t Reordered() const { return reordered_; }        // arrived after a later one
  uint64_t Expected() const;                               // 0 before any packet
  uint64_t Lost() const;                                   // expected - received, never below 0
  double LossPercent() const;                              // 0 when nothing was expected
  double JitterUnits() const { return jitter_units_; }     // RTP clock units

 private:
  static constexpr int kMaxDropout = 3000;
  static constexpr int kMaxMisorder = 100;
  static constexpr size_t kWindow = 4096;

  void Restart(uint16_t sequence);

  bool started_ = false;
  int64_t base_extended_ = 0;
  int64_t max_extended_ = 0;
  int32_t bad_sequence_ = -1;  // the sequence that confirms a jump; -1: none pending
  uint64_t received_ = 0;
  uint64_t duplicates_ = 0;
  uint64_t reordered_ = 0;
  double jitter_units_ = 0;
  std::optional<double> last_transit_;
  // Extended sequence numbers seen recently, by sequence modulo the window; -1: none.
  std::array<int64_t, kWindow> seen_{};
};

// Round trips of an echo that returns our own packets: each sent packet's
// send time and a hash of its payload are kept by sequence number; an echoed
// packet with the same sequence and payload gives one round trip. Memory is
// fixed (one slot per sequence number).
class EchoMatcher {
 public:
  EchoMatcher();
  void Sent(uint16_t sequence, std::span<const uint8_t> payload, int64_t send_ns);
  // True when the packet matched a sent one not yet echoed.
  bool Echoed(uint16_t sequence, std::span<const uint8_t> payload, int64_t arrival_ns);

  uint64_t SentCount() const { return sent_; }
  uint64_t Matched() const { return rtt_ms_.size(); }
  // Round trips in milliseconds, in the order they were measured.
  const std::vector<double>& RoundTripsMs() const { return rtt_ms_; }

 private:
  struct Slot {
    int64_t send_ns = -1;  // -1: nothing sent with this sequence
    uint64_t hash = 0;
    bool echoed = false;
  };
  std::vector<Slot> slots_;
  uint64_t sent_ = 0;
  std::vector<double> rtt_ms_;
};

// Audio laid out on the call's time line, 8000 samples per second from the
// start of the call, for at most kSeconds; samples outside are dropped.
class AudioTimeline {
 public:
  static constexpr int kSeconds = 40;
  AudioTimeline();
  void Put(int64_t position, std::span<const int16_t> samples);
  const std::vector<int16_t>& Samples() const { return samples_; }
  int64_t End() const { return end_; }  // one past the last sample written; 0 when empty

 private:
  std::vector<int16_t> samples_;
  int64_t end_ = 0;
};

// The echo found by cross-correlating received audio with the sound sent:
// for each half second of received audio that carries sound, the delay
// (0 to 1 s) at which it best matches what was sent. A block whose
// normalised correlation reaches kMatch counts as sound that came back.
struct CorrelationEcho {
  static constexpr double kMatch = 0.6;
  std::vector<double> rtt_ms;  // one per matched block
  int blocks_with_sound = 0;   // received blocks that could have matched
};
CorrelationEcho CorrelateEcho(const AudioTimeline& sent, const AudioTimeline& received);

// The E-model of ITU-T G.107 with its default values, for G.711 with packet
// loss concealment (Ie 0, Bpl 25.1, random loss): R from the one-way
// mouth-to-ear delay and the packet loss; MOS from R.
struct EModel {
  double r = 0;
  double mos = 0;
};
EModel EstimateEModel(double one_way_delay_ms, double loss_percent);

// Minimum, median and maximum of `values` (which must not be empty).
struct Spread {
  double min = 0;
  double median = 0;
  double max = 0;
};
Spread SpreadOf(std::vector<double> values);

}  // namespace media
