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
  // units of the RTP clock (8000 per second). Every packet of the stream
  // counts for the sequence (RFC 3550 numbers them across payload types);
  // only those with `timed` (the audio, sampled on the audio clock) enter
  // the jitter, as an event's or comfort noise's timestamp need not advance.
  Verdict Add(uint16_t sequence, uint32_t rtp_timestamp, double arrival_units, bool timed = true);

  uint64_t Received() const { return received_; }          // distinct packets
  uint64_t Duplicates() const { return duplicates_; }
  uint64_t Reordered() const { return reordered_; }        // arrived after a later one
  uint64_t Expected() const;                               // 0 before any packet
  uint64_t Lost() const;                                   // expected - received, never below 0
  double LossPercent() const;                              // 0 when nothing was expected
  double JitterUnits() const { return jitter_units_; }     // RTP clock units
  // Runs of consecutive missing sequence numbers seen as the stream went
  // on (a gap later filled by reordered packets still counts).
  uint64_t LossRuns() const { return loss_runs_; }
  // The highest sequence number received with its count of wraps (RFC 3550
  // appendix A.3), as a report block carries it; 0 before any packet.
  uint32_t ExtendedHighest() const { return started_ ? static_cast<uint32_t>(max_extended_ - 65536) : 0; }

 private:
  static constexpr int kMaxDropout = 3000;
  static constexpr int kMaxMisorder = 100;
  static constexpr size_t kWindow = 4096;
  static constexpr double kMaxTransitStepUnits = 8000 * 10;  // 10 s of the RTP clock

  void Restart(uint16_t sequence);

  bool started_ = false;
  int64_t base_extended_ = 0;
  int64_t max_extended_ = 0;
  int32_t bad_sequence_ = -1;  // the sequence that confirms a jump; -1: none pending
  uint64_t received_ = 0;
  uint64_t duplicates_ = 0;
  uint64_t reordered_ = 0;
  uint64_t loss_runs_ = 0;
  double jitter_units_ = 0;
  std::optional<double> last_transit_;
  // Extended sequence numbers seen recently, by sequence modulo the window; -1: none.
  std::array<int64_t, kWindow> seen_{};
};

// The received streams of one leg, one per synchronisation source (SSRC): a
// packet of a new SSRC restarts the counters and the jitter, and the figures
// of the streams before it are kept and added to the current ones. Memory is
// fixed however many sources appear.
class SourceStatistics {
 public:
  ReceiveStatistics::Verdict Add(uint32_t ssrc, uint16_t sequence, uint32_t rtp_timestamp, double arrival_units,
                                 bool timed = true);

  uint64_t Sources() const { return sources_; }  // distinct streams in turn (an SSRC back again counts anew)
  uint64_t Received() const { return earlier_received_ + current_.Received(); }
  uint64_t Duplicates() const { return earlier_duplicates_ + current_.Duplicates(); }
  uint64_t Reordered() const { return earlier_reordered_ + current_.Reordered(); }
  uint64_t Expected() const { return earlier_expected_ + current_.Expected(); }
  uint64_t Lost() const { return earlier_lost_ + current_.Lost(); }
  uint64_t LossRuns() const { return earlier_loss_runs_ + current_.LossRuns(); }
  double LossPercent() const;
  // The highest jitter of the current stream and of every earlier stream
  // long enough (kMinJitterPackets) for its estimate to have settled.
  double JitterUnits() const;

  static constexpr uint64_t kMinJitterPackets = 50;

  // The stream heard now and its counters, which a report block describes.
  uint32_t CurrentSsrc() const { return ssrc_; }
  const ReceiveStatistics& Current() const { return current_; }

 private:
  ReceiveStatistics current_;
  uint32_t ssrc_ = 0;
  uint64_t sources_ = 0;
  uint64_t earlier_received_ = 0, earlier_duplicates_ = 0, earlier_reordered_ = 0;
  uint64_t earlier_expected_ = 0, earlier_lost_ = 0, earlier_loss_runs_ = 0;
  double earlier_jitter_units_ = 0;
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
  // The share of the packets sent from `from_ns` up to `until_ns` (send
  // times) that came back, percent; empty when none was sent then. Only the
  // last 65536 packets are known.
  std::optional<double> ReturnedPercent(int64_t from_ns, int64_t until_ns) const;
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

// Minimum, median and maximum of `values` (which must not be empty).
struct Spread {
  double min = 0;
  double median = 0;
  double max = 0;
};
Spread SpreadOf(std::vector<double> values);

}  // namespace media
