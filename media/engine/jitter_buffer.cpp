#include "media/engine/jitter_buffer.h"

#include <algorithm>

namespace media {

JitterBuffer::JitterBuffer(int delay_frames, int capacity_frames)
    : delay_frames_(std::max(1, delay_frames)),
      capacity_frames_(static_cast<size_t>(std::max(delay_frames_ + kSkipMargin + 1, capacity_frames))) {}

void JitterBuffer::Push(uint16_t sequence, std::span<const int16_t> samples) {
  int64_t extended = 65536 + sequence;
  if (have_sequence_) {
    const int delta = static_cast<int16_t>(static_cast<uint16_t>(sequence - static_cast<uint16_t>(last_extended_)));
    extended = last_extended_ + delta;
  }
  have_sequence_ = true;
  last_extended_ = std::max(last_extended_, extended);
  if (playing_ && extended < next_) {
    ++late_;
    return;
  }
  Frame frame{};
  std::copy_n(samples.begin(), std::min<size_t>(samples.size(), kFrameSamples), frame.begin());
  frames_[extended] = frame;
  while (frames_.size() > capacity_frames_) {
    frames_.erase(frames_.begin());
    ++skipped_;
  }
}

Frame JitterBuffer::Pop() {
  if (!playing_) {
    if (frames_.size() < static_cast<size_t>(delay_frames_)) return Frame{};
    playing_ = true;
    next_ = frames_.begin()->first;
  }
  // Frames piled up beyond the delay: skip the oldest to keep the delay fixed.
  while (frames_.size() > static_cast<size_t>(delay_frames_ + kSkipMargin)) {
    frames_.erase(frames_.begin());
    ++skipped_;
  }
  if (!frames_.empty() && frames_.begin()->first > next_ + static_cast<int64_t>(capacity_frames_)) {
    next_ = frames_.begin()->first;  // a gap longer than the buffer: resume at what is there
  }
  Frame out{};
  auto it = frames_.find(next_);
  if (it != frames_.end()) {
    out = it->second;
    frames_.erase(frames_.begin(), std::next(it));
    last_ = out;
    concealed_run_ = 0;
    ++played_;
  } else {
    frames_.erase(frames_.begin(), frames_.lower_bound(next_));
    ++concealed_;
    ++concealed_run_;
    if (concealed_run_ <= kMaxConcealed) {
      for (int16_t& s : last_) s = static_cast<int16_t>(s / 2);
      out = last_;
    }
    if (frames_.empty() && concealed_run_ > 2 * kMaxConcealed) {
      playing_ = false;  // the stream stopped: wait for the delay again
      ++next_;
      return out;
    }
  }
  ++next_;
  return out;
}

}  // namespace media
