#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>

namespace media {

inline constexpr int kFrameSamples = 160;  // 20 ms at 8000 Hz
using Frame = std::array<int16_t, kFrameSamples>;

// The playout buffer of received audio: frames are put in order by sequence
// number and taken out one per 20 ms by the output device. Playing starts
// once `delay_frames` frames are waiting (the fixed playout delay); a missing
// frame is concealed by the last one, halved each time, and silence after
// kMaxConcealed; a frame that comes after its turn is dropped. At most
// `capacity_frames` are kept, and when more than the delay plus a margin pile
// up (the sender's clock runs faster than the device's) the oldest are
// skipped. Not thread-safe: its owner locks.
class JitterBuffer {
 public:
  static constexpr int kMaxConcealed = 5;
  explicit JitterBuffer(int delay_frames = 3, int capacity_frames = 50);

  // A received frame; fewer samples are padded with silence, more are cut.
  void Push(uint16_t sequence, std::span<const int16_t> samples);
  // The frame to play now.
  Frame Pop();

  uint64_t Played() const { return played_; }
  uint64_t Concealed() const { return concealed_; }
  uint64_t Late() const { return late_; }
  uint64_t Skipped() const { return skipped_; }
  size_t Waiting() const { return frames_.size(); }

 private:
  static constexpr int kSkipMargin = 10;
  int delay_frames_;
  size_t capacity_frames_;
  std::map<int64_t, Frame> frames_;  // by extended sequence number
  bool have_sequence_ = false;
  int64_t last_extended_ = 0;
  bool playing_ = false;
  int64_t next_ = 0;
  Frame last_{};
  int concealed_run_ = 0;
  uint64_t played_ = 0;
  uint64_t concealed_ = 0;
  uint64_t late_ = 0;
  uint64_t skipped_ = 0;
};

}  // namespace media
