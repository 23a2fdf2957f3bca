#include "media/engine/jitter_buffer.h"

#include <spandsp/telephony.h>
#include <spandsp/plc.h>

#include <algorithm>

namespace media {

struct JitterBuffer::Concealer {
  plc_state_t state;
};

JitterBuffer::JitterBuffer(int delay_frames, int capacity_frames)
    : delay_frames_(std::max(1, delay_frames)),
      capacity_frames_(static_cast<size_t>(std::max(delay_frames_ + kSkipMargin + 1, capacity_frames))),
      plc_(new Concealer) {
  plc_init(&plc_->state);
}

JitterBuffer::~JitterBuffer() {
  delete plc_;
}

void JitterBuffer::NewTimeline() {
  frames_.clear();
  have_timestamp_ = false;
  playing_ = false;
  concealed_run_ = 0;
}

void JitterBuffer::Push(uint32_t timestamp, std::span<const int16_t> samples, int64_t now_ns) {
  if (!have_timestamp_) {
    have_timestamp_ = true;
    first_timestamp_ = timestamp;
    last_offset_ = 0;
  }
  const auto delta = static_cast<int32_t>(timestamp - static_cast<uint32_t>(first_timestamp_ + last_offset_));
  const int64_t offset = last_offset_ + delta;
  // Frame numbers round down, so a sender's odd timestamps keep their order.
  const int64_t frame = offset >= 0 ? offset / kFrameSamples : (offset - kFrameSamples + 1) / kFrameSamples;
  const int64_t reference = playing_ ? next_ : (frames_.empty() ? frame : frames_.begin()->first);
  if (frame < reference - kNewTimelineFrames || frame > reference + kNewTimelineFrames) {
    NewTimeline();
    Push(timestamp, samples, now_ns);
    return;
  }
  last_offset_ = std::max(last_offset_, offset);
  if (playing_ && frame < next_) {
    ++counters_.late;
    return;
  }
  Entry entry{Frame{}, now_ns};
  std::copy_n(samples.begin(), std::min<size_t>(samples.size(), kFrameSamples), entry.frame.begin());
  frames_[frame] = entry;
  while (frames_.size() > capacity_frames_) {
    frames_.erase(frames_.begin());
    ++counters_.skipped;
  }
}

Frame JitterBuffer::Pop(int64_t now_ns) {
  Frame out{};
  if (!playing_) {
    if (frames_.size() < static_cast<size_t>(delay_frames_)) return out;
    playing_ = true;
    next_ = frames_.begin()->first;
  }
  // Frames piled up beyond the delay: skip the oldest to keep the delay fixed.
  bool skipped = false;
  while (frames_.size() > static_cast<size_t>(delay_frames_ + kSkipMargin)) {
    if (frames_.begin()->first >= next_) ++counters_.skipped;
    frames_.erase(frames_.begin());
    skipped = true;
  }
  if (skipped) next_ = std::max(next_, frames_.begin()->first);
  if (!frames_.empty() && frames_.begin()->first > next_ + static_cast<int64_t>(capacity_frames_)) {
    next_ = frames_.begin()->first;  // a gap longer than the buffer: resume at what is there
  }
  auto it = frames_.find(next_);
  if (it != frames_.end()) {
    out = it->second.frame;
    waited_ms_ += static_cast<double>(std::max<int64_t>(0, now_ns - it->second.arrival_ns)) / 1e6;
    frames_.erase(frames_.begin(), std::next(it));
    plc_rx(&plc_->state, out.data(), kFrameSamples);
    counters_.concealed += static_cast<uint64_t>(concealed_run_);
    concealed_run_ = 0;
    ++counters_.played;
  } else {
    frames_.erase(frames_.begin(), frames_.lower_bound(next_));
    // When a loss begins, spandsp turns its history buffer to start at its
    // oldest sample with a memcpy whose source and destination overlap
    // (undefined behaviour); the same turn made here first leaves it nothing to move.
    plc_state_t& state = plc_->state;
    if (state.missing_samples == 0 && state.buf_ptr != 0) {
      std::rotate(state.history, state.history + state.buf_ptr, state.history + PLC_HISTORY_LEN);
      state.buf_ptr = 0;
    }
    plc_fillin(&state, out.data(), kFrameSamples);
    ++concealed_run_;
    if (frames_.empty() && concealed_run_ > kMaxConcealed) {
      playing_ = false;  // the talk spurt ended: wait for the delay again
      concealed_run_ = 0;
    }
  }
  ++next_;
  return out;
}

PlayoutCounters JitterBuffer::Counters() const {
  PlayoutCounters counters = counters_;
  counters.buffer_delay_ms = counters_.played == 0 ? 0.0 : waited_ms_ / static_cast<double>(counters_.played);
  return counters;
}

}  // namespace media
