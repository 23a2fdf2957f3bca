#pragma once

#include "media/engine/jitter_buffer.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

struct SpeexEchoState_;

namespace media {

// Acoustic echo cancellation for a sound path whose delay is not known in
// advance: the sound server's buffers put anything from a few to several
// hundred milliseconds between handing a sample to the output device and
// getting its echo back from the microphone, far more than a canceller's
// filter can span. So the delay is measured: the envelopes (energy per 5 ms)
// of the played and the captured streams are cross-correlated over the last
// two seconds, every half second, between -200 ms and +2 s; once a clear
// match is found, each captured frame is cancelled by speexdsp's canceller
// (200 ms filter) against the played samples that lead its echo by that
// delay less kLeadSamples, so the echo sits inside the filter. Until a delay
// is found (no echo on the path, or no sound played yet) the capture passes
// unchanged. A delay that moves (a device that dropped or inserted sound) is
// followed once two estimates in a row agree on it. The echo return loss
// enhancement is measured after the canceller has had kSettleFrames to
// adapt, over the frames in which sound was played and the microphone heard
// something. Not thread-safe: its owner locks.
class EchoCanceller {
 public:
  static constexpr int kBlockSamples = 40;                     // 5 ms per envelope point
  static constexpr int kLeadSamples = 160;                     // 20 ms
  static constexpr int kTailSamples = 1600;                    // 200 ms filter
  // The delay looked for, from the output device accepting a sample to the
  // microphone's frame with its echo arriving.
  static constexpr int kMinLagBlocks = -40;                    // -200 ms
  static constexpr int kMaxLagBlocks = 400;                    // 2 s
  static constexpr int kWindowBlocks = 400;                    // 2 s of capture compared
  static constexpr int kMinWindowBlocks = 200;                 // the first estimate after 1 s
  static constexpr int kEstimateEveryBlocks = 100;             // 0.5 s
  static constexpr double kMinMatch = 0.5;                     // envelope correlation for a match
  static constexpr int kSettleFrames = 100;                    // 2 s before the ERLE counts

  EchoCanceller();
  ~EchoCanceller();
  EchoCanceller(const EchoCanceller&) = delete;
  EchoCanceller& operator=(const EchoCanceller&) = delete;

  // Samples the output device accepted, in the order it plays them.
  void Played(std::span<const int16_t> samples);
  // One captured frame in, the frame with the echo removed out.
  Frame Process(const Frame& captured);

  struct Figures {
    std::optional<double> delay_ms;  // played to captured, in stream positions
    std::optional<double> erle_db;   // once measured
  };
  Figures Measured() const;

 private:
  void AddBlockEnergy(std::vector<float>* ring, int64_t block, const int16_t* samples);
  void Estimate();
  void Align(int64_t lag);

  SpeexEchoState_* state_ = nullptr;
  // The played samples by stream position, kept long enough for the longest delay.
  std::vector<int16_t> played_;
  int64_t played_count_ = 0;
  // Log energy per block of each stream, by block number modulo their sizes.
  std::vector<float> played_blocks_;
  std::vector<float> captured_blocks_;
  int64_t captured_count_ = 0;
  int64_t next_estimate_block_ = kMinWindowBlocks;
  // Played minus captured stream position as each captured frame arrived,
  // for the last kOffsetFrames: their least is where the played stream
  // stood as the capture came in, unblurred by the capture's bursts.
  static constexpr int64_t kOffsetFrames = 100;
  std::vector<int64_t> offsets_;
  int64_t offset_count_ = 0;
  std::optional<int64_t> lag_;          // captured position minus played position of the echo, samples
  std::optional<int64_t> delay_;        // the latest estimate of the delay through the devices, samples
  std::optional<int64_t> candidate_;    // a different lag seen once
  int64_t frames_since_align_ = 0;
  double echo_energy_ = 0;    // captured, in the frames that count for the ERLE
  double residual_energy_ = 0;
  uint64_t erle_frames_ = 0;
};

}  // namespace media
