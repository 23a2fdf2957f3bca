/*
 * Reads received RTP packets and measures echo round trips. ReceiveStatistics turns each 16-bit
 * sequence number into a 64-bit extended number measured from the highest one seen. It sorts
 * packets into new, duplicate (found in a ring of recently seen numbers) or out of range, and
 * updates the smoothed interarrival jitter. SourceStatistics owns one ReceiveStatistics and adds
 * its totals to running sums whenever the SSRC changes. EchoMatcher pairs returned packets with
 * sent ones by sequence number and payload hash, and CorrelateEcho finds audio round trips by
 * correlating two AudioTimelines, first on a decimated signal and then at the full 8000 Hz rate
 * around the coarse lag.
 */
#include "media/engine/rtp_statistics.h"

#include <algorithm>
#include <cmath>

namespace media {

// ---- ReceiveStatistics -----------------------------------------------------

void ReceiveStatistics::Restart(uint16_t sequence) {
  // Runs on the first packet and when a confirmed jump restarts numbering; it resets the sequence
  // counters and the seen window but leaves duplicates_, jitter_units_ and last_transit_ as they
  // were.
  started_ = true;
  // Extended numbers start one cycle up so that a packet reordered before
  // the first one still has a positive number.
  base_extended_ = max_extended_ = 65536 + sequence;
  // -1 lies outside 0..65535, so no sequence number matches it until a jump sets one.
  bad_sequence_ = -1;
  received_ = 0;
  reordered_ = 0;
  loss_runs_ = 0;
  // Extended numbers here are never negative, so -1 marks an empty slot.
  seen_.fill(-1);
}

ReceiveStatistics::Verdict ReceiveStatistics::Add(uint16_t sequence, uint32_t rtp_timestamp, double arrival_units,
                                                  bool timed) {
  int64_t extended = 0;
  if (!started_) {
    Restart(sequence);
    extended = max_extended_;
  } else {
    // delta is the signed 16-bit distance from the low 16 bits of the highest extended number,
    // which handles wrap-around: with max_extended_ 131071 (low bits 65535) and sequence 2, 2 -
    // 65535 wraps to 3, giving extended 131074.
    const int delta = static_cast<int16_t>(static_cast<uint16_t>(sequence - static_cast<uint16_t>(max_extended_)));
    extended = max_extended_ + delta;
    // An advance of at most kMaxDropout is accepted; a step over 1 skipped numbers and counts one
    // loss run however many are missing (a step of 3 skips two numbers, one run).
    if (delta > 0 && delta <= kMaxDropout) {
      if (delta > 1) ++loss_runs_;
      max_extended_ = extended;
    } else if (delta <= 0 && -delta <= kMaxMisorder) {
      if (seen_[static_cast<size_t>(extended) % kWindow] == extended) {
        ++duplicates_;
        return Verdict::kDuplicate;
      }
      if (delta < 0) ++reordered_;
      // A late packet below the first one received lowers the base, so Expected grows to include
      // it.
      base_extended_ = std::min(base_extended_, extended);
    } else if (bad_sequence_ == sequence) {
      // Two packets in sequence after a jump: the sender restarted its numbering.
      Restart(sequence);
      // After the restart this packet is the first of the new numbering.
      extended = max_extended_;
    } else {
      // The jumped packet is not counted; only the next number confirms the jump. Example: highest
      // 1000, then 9000 arrives (delta 8000) and is dropped with bad_sequence_ 9001; if 9001 comes
      // next, the counters restart from it.
      bad_sequence_ = static_cast<uint16_t>(sequence + 1);
      return Verdict::kOutOfRange;
    }
  }
  seen_[static_cast<size_t>(extended) % kWindow] = extended;
  ++received_;
  // Untimed packets count for the sequence but neither touch the jitter nor update last_transit_.
  if (!timed) return Verdict::kNew;

  // Transit mixes arrival time and the sender's clock, so only its change from packet to packet
  // means anything.
  const double transit = arrival_units - static_cast<double>(rtp_timestamp);
  // The first timed packet only sets last_transit_; after that, jitter moves a sixteenth of the
  // way toward each |d| within kMaxTransitStepUnits, e.g. from 0 a |d| of 160 gives 10.
  if (last_transit_) {
    // The timestamp difference is taken modulo 2^32, as the RTP clock wraps.
    double d = transit - *last_transit_;
    // remainder brings d into plus or minus 2^31, so a timestamp wrapping past 2^32 shows up as a
    // small step instead of a change of about 2^32.
    d = std::remainder(d, 4294967296.0);
    // A jump of the sender's clock by more than any network delays a packet
    // (a timestamp jump of hours) is a new time line, not jitter.
    if (std::fabs(d) <= kMaxTransitStepUnits) jitter_units_ += (std::fabs(d) - jitter_units_) / 16.0;
  }
  // Updated even when d was rejected as a clock jump, so the next packet is measured against the
  // new time line.
  last_transit_ = transit;
  return Verdict::kNew;
}

uint64_t ReceiveStatistics::Expected() const {
  // Example: first packet 10 (base 65546) and highest 19 give 10 expected.
  return started_ ? static_cast<uint64_t>(max_extended_ - base_extended_ + 1) : 0;
}

uint64_t ReceiveStatistics::Lost() const {
  const uint64_t expected = Expected();
  // With 8 of those 10 received, 2 are lost and LossPercent gives 20.
  return expected > received_ ? expected - received_ : 0;
}

double ReceiveStatistics::LossPercent() const {
  const uint64_t expected = Expected();
  return expected == 0 ? 0.0 : 100.0 * static_cast<double>(Lost()) / static_cast<double>(expected);
}

// ---- SourceStatistics ------------------------------------------------------

ReceiveStatistics::Verdict SourceStatistics::Add(uint32_t ssrc, uint16_t sequence, uint32_t rtp_timestamp,
                                                 double arrival_units, bool timed) {
  // sources_ == 0 makes the first packet start a stream even when its SSRC equals the initial
  // ssrc_ of 0.
  if (sources_ == 0 || ssrc != ssrc_) {
    if (sources_ > 0) {
      // The finished stream's counters are added to the earlier totals before it is replaced.
      earlier_received_ += current_.Received();
      earlier_duplicates_ += current_.Duplicates();
      earlier_reordered_ += current_.Reordered();
      earlier_expected_ += current_.Expected();
      earlier_lost_ += current_.Lost();
      earlier_loss_runs_ += current_.LossRuns();
      // Jitter is not summed but kept as a maximum, and only from streams of at least
      // kMinJitterPackets packets.
      if (current_.Received() >= kMinJitterPackets) {
        earlier_jitter_units_ = std::max(earlier_jitter_units_, current_.JitterUnits());
      }
    }
    // An SSRC that comes back also gets fresh counters and counts as another source.
    current_ = ReceiveStatistics();
    ssrc_ = ssrc;
    ++sources_;
  }
  return current_.Add(sequence, rtp_timestamp, arrival_units, timed);
}

double SourceStatistics::LossPercent() const {
  const uint64_t expected = Expected();
  // Uses the summed totals, so streams of 100 expected with 10 lost and 900 expected with 0 lost
  // give 1%, not an average of per-stream percentages.
  return expected == 0 ? 0.0 : 100.0 * static_cast<double>(Lost()) / static_cast<double>(expected);
}

double SourceStatistics::JitterUnits() const { return std::max(earlier_jitter_units_, current_.JitterUnits()); }

// ---- EchoMatcher -----------------------------------------------------------

namespace {

// Xors each byte into the hash and then multiplies, so the result depends on both content and
// order; it is used only to compare an echoed payload with the one sent.
uint64_t Fnv1a(std::span<const uint8_t> bytes) {
  uint64_t hash = 1469598103934665603ULL;
  for (uint8_t b : bytes) {
    hash ^= b;
    hash *= 1099511628211ULL;
  }
  return hash;
}

}  // namespace

// One slot per 16-bit sequence number, each starting with send_ns -1.
EchoMatcher::EchoMatcher() : slots_(65536) {}

void EchoMatcher::Sent(uint16_t sequence, std::span<const uint8_t> payload, int64_t send_ns) {
  // Once numbering wraps, a later send with the same sequence overwrites the slot and clears its
  // echoed flag.
  slots_[sequence] = Slot{send_ns, Fnv1a(payload), false};
  ++sent_;
}

bool EchoMatcher::Echoed(uint16_t sequence, std::span<const uint8_t> payload, int64_t arrival_ns) {
  Slot& slot = slots_[sequence];
  // Rejects a sequence never sent, a second echo of the same packet, an arrival before the send,
  // and a payload whose hash differs from the one sent.
  if (slot.send_ns < 0 || slot.echoed || arrival_ns < slot.send_ns || slot.hash != Fnv1a(payload)) return false;
  slot.echoed = true;
  // Example: an echo 45,000,000 ns after sending gives 45.0 ms.
  rtt_ms_.push_back(static_cast<double>(arrival_ns - slot.send_ns) / 1e6);
  return true;
}

std::optional<double> EchoMatcher::ReturnedPercent(int64_t from_ns, int64_t until_ns) const {
  uint64_t sent = 0;
  uint64_t echoed = 0;
  // Scans all 65536 slots on every call; both ends of the range are inclusive.
  for (const Slot& slot : slots_) {
    if (slot.send_ns < 0 || slot.send_ns < from_ns || slot.send_ns > until_ns) continue;
    ++sent;
    if (slot.echoed) ++echoed;
  }
  if (sent == 0) return std::nullopt;
  return 100.0 * static_cast<double>(echoed) / static_cast<double>(sent);
}

// ---- AudioTimeline and correlation -----------------------------------------

AudioTimeline::AudioTimeline() : samples_(static_cast<size_t>(kSeconds) * 8000, 0) {}

// Each sample is placed on its own; positions before 0 or at or past kSeconds * 8000 are skipped,
// and positions never written stay 0.
void AudioTimeline::Put(int64_t position, std::span<const int16_t> samples) {
  const auto size = static_cast<int64_t>(samples_.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    const int64_t at = position + static_cast<int64_t>(i);
    if (at < 0 || at >= size) continue;
    samples_[static_cast<size_t>(at)] = samples[i];
    // end_ only grows, so a later write earlier on the line does not shorten it.
    end_ = std::max(end_, at + 1);
  }
}

namespace {

constexpr int kDecimation = 4;       // 8000 Hz -> 2000 Hz
constexpr int kBlock = 1000;         // 0.5 s at 2000 Hz
constexpr int kMaxLag = 2000;        // 1 s at 2000 Hz
// The threshold is a sum of squares over one block: 1000 samples of magnitude 100 give 1000 * 100
// * 100 = 10^7.
constexpr double kSoundEnergy = kBlock * 100.0 * 100.0;  // mean amplitude about 100 of 32768

std::vector<float> Decimate(const std::vector<int16_t>& samples, int64_t end) {
  // Each output is the mean of four input samples; 1 to 3 trailing samples are dropped, so an End
  // of 8003 gives 2000 outputs.
  std::vector<float> out(static_cast<size_t>(end / kDecimation));
  for (size_t i = 0; i < out.size(); ++i) {
    float sum = 0;
    for (int k = 0; k < kDecimation; ++k) sum += samples[i * kDecimation + static_cast<size_t>(k)];
    out[i] = sum / kDecimation;
  }
  return out;
}

}  // namespace

CorrelationEcho CorrelateEcho(const AudioTimeline& sent, const AudioTimeline& received) {
  CorrelationEcho echo;
  const std::vector<float> s = Decimate(sent.Samples(), sent.End());
  const std::vector<float> r = Decimate(received.Samples(), received.End());
  // Prefix sums of the sent energy give each candidate segment's energy at once.
  std::vector<double> s_energy(s.size() + 1, 0.0);
  // s_energy[i] is the energy of s[0..i), so s_energy[b + kBlock] - s_energy[b] is the energy of
  // the block starting at b.
  for (size_t i = 0; i < s.size(); ++i) s_energy[i + 1] = s_energy[i] + double{s[i]} * s[i];

  // Sent blocks with sound that had time to come back are what could match.
  for (size_t b = 0; b + kBlock <= s.size() && b + kBlock <= r.size(); b += kBlock) {
    if (s_energy[b + kBlock] - s_energy[b] >= kSoundEnergy) ++echo.blocks_with_sound;
  }

  // Each received block with enough energy is compared with sent segments starting 0 to kMaxLag
  // coarse samples earlier; the search looks only back in time, since an echo arrives after its
  // sound.
  for (size_t b = 0; b + kBlock <= r.size(); b += kBlock) {
    double r_energy = 0;
    for (size_t i = b; i < b + kBlock; ++i) r_energy += double{r[i]} * r[i];
    if (r_energy < kSoundEnergy) continue;
    double best = 0;
    int best_lag = -1;
    // lag <= b keeps the sent segment's start at or after 0.
    for (int lag = 0; lag <= kMaxLag && static_cast<size_t>(lag) <= b; ++lag) {
      const size_t from = b - static_cast<size_t>(lag);
      if (from + kBlock > s.size()) continue;
      const double e = s_energy[from + kBlock] - s_energy[from];
      if (e < kSoundEnergy) continue;
      double dot = 0;
      for (int i = 0; i < kBlock; ++i) dot += double{r[b + static_cast<size_t>(i)]} * s[from + static_cast<size_t>(i)];
      // The normalised correlation lies in -1..1, and only a positive value beats the initial 0,
      // so a block with no positive correlation leaves best_lag at -1 and is skipped.
      const double ncc = dot / std::sqrt(r_energy * e);
      if (ncc > best) {
        best = ncc;
        best_lag = lag;
      }
    }
    if (best_lag < 0) continue;
    // The coarse search at 2000 Hz finds the neighbourhood; the match is
    // judged at the full rate, where the delay is exact to a sample (averaged
    // signals shifted by half a coarse step correlate poorly on broadband sound).
    const std::vector<int16_t>& sf = sent.Samples();
    const std::vector<int16_t>& rf = received.Samples();
    const int64_t block_start = static_cast<int64_t>(b) * kDecimation;
    const int64_t block_len = int64_t{kBlock} * kDecimation;
    double fine_best = 0;
    int64_t fine_lag = -1;
    // Nine full-rate lags around the coarse one: best_lag 400 tries 1596 to 1604.
    for (int64_t lag = int64_t{best_lag} * kDecimation - kDecimation; lag <= int64_t{best_lag} * kDecimation + kDecimation;
         ++lag) {
      const int64_t from = block_start - lag;
      // Bounds use End(), so only audio that was written is compared.
      if (lag < 0 || from < 0 || from + block_len > sent.End() || block_start + block_len > received.End()) continue;
      double dot = 0, er = 0, es = 0;
      for (int64_t i = 0; i < block_len; ++i) {
        const double rv = rf[static_cast<size_t>(block_start + i)];
        const double sv = sf[static_cast<size_t>(from + i)];
        dot += rv * sv;
        er += rv * rv;
        es += sv * sv;
      }
      if (er <= 0 || es <= 0) continue;
      const double ncc = dot / std::sqrt(er * es);
      if (ncc > fine_best) {
        fine_best = ncc;
        fine_lag = lag;
      }
    }
    if (fine_best >= CorrelationEcho::kMatch && fine_lag >= 0) {
      // 8000 Hz is 8 samples per millisecond, so fine_lag 1600 gives 200 ms.
      echo.rtt_ms.push_back(static_cast<double>(fine_lag) / 8.0);
    }
  }
  return echo;
}

Spread SpreadOf(std::vector<double> values) {
  // values arrives by value, so sorting leaves the caller's vector alone; front and back need at
  // least one element.
  std::sort(values.begin(), values.end());
  Spread spread;
  spread.min = values.front();
  spread.max = values.back();
  const size_t n = values.size();
  // Example: {1,3,5,7} gives (3 + 5) / 2 = 4, and {1,3,5} gives 3.
  spread.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return spread;
}

}  // namespace media
