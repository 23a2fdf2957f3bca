/*
 * Keeps one leg's received audio on a time line of 160-sample frames, numbered from the first
 * timestamp. Push files samples into per-frame entries. Pop is called once per playout tick and
 * hands out the frame at next_: it runs received samples through spandsp's concealment and fills
 * in the missing ones from it. Both update sample counters, which Counters turns into frame
 * counts. NewTimeline resets the placement and playout state but keeps the counters,
 * packet_frames_ and the concealment's history.
 */
#include "media/engine/jitter_buffer.h"

#include <spandsp/telephony.h>
#include <spandsp/plc.h>

#include <algorithm>

namespace media {

// Holds spandsp's state behind a pointer, so the header needs no spandsp include.
struct JitterBuffer::Concealer {
  plc_state_t state;
};

// The delay is at least 1 frame. The capacity is at least the delay plus kSkipMargin plus one, so
// Pop's skipping can act before Push's capacity limit; a delay of 3 needs a capacity of at least
// 14.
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

// Example: a 60 ms packet spans 3 frames, which makes the delay at least 4 whatever delay_frames_
// says.
int JitterBuffer::Delay() const { return std::max(delay_frames_, packet_frames_ + 1); }

void JitterBuffer::Push(uint32_t timestamp, std::span<const int16_t> samples, int64_t now_ns) {
  if (samples.empty()) return;
  if (!have_timestamp_) {
    have_timestamp_ = true;
    first_timestamp_ = timestamp;
    last_offset_ = 0;
  }
  // The signed 32-bit difference from the highest timestamp so far carries the offset across the
  // wrap. Example: a first timestamp of 4294967200 followed by 100 gives offset 196.
  const auto delta = static_cast<int32_t>(timestamp - static_cast<uint32_t>(first_timestamp_ + last_offset_));
  const int64_t offset = last_offset_ + delta;
  auto frame_of = [](int64_t sample) {
    // Floors toward minus infinity, so samples before frame 0 land in negative frames: −1 and −160
    // fall in frame −1, and −161 in frame −2.
    return sample >= 0 ? sample / kFrameSamples : (sample - kFrameSamples + 1) / kFrameSamples;
  };
  const int64_t frame = frame_of(offset);
  const int64_t reference = playing_ ? next_ : (frames_.empty() ? frame : frames_.begin()->first);
  // After NewTimeline the same packet becomes offset 0 of a fresh line, so the recursion goes only
  // one level deep.
  if (frame < reference - kNewTimelineFrames || frame > reference + kNewTimelineFrames) {
    NewTimeline();
    Push(timestamp, samples, now_ns);
    return;
  }
  last_offset_ = std::max(last_offset_, offset);
  const size_t count = std::min(samples.size(), kMaxPacketSamples);
  packet_frames_ = std::max(packet_frames_, static_cast<int>((count + kFrameSamples - 1) / kFrameSamples));
  constexpr auto kFrame = static_cast<size_t>(kFrameSamples);
  for (size_t i = 0; i < count;) {
    const int64_t at = offset + static_cast<int64_t>(i);
    const int64_t number = frame_of(at);
    // A packet may start in the middle of a frame. Example: offset 80 with 160 samples fills
    // samples 80..159 of frame 0, then 0..79 of frame 1.
    const auto within = static_cast<size_t>(at - number * kFrameSamples);
    const size_t run = std::min(count - i, kFrame - within);
    // Samples for a frame that has already been played are only counted.
    if (playing_ && number < next_) {
      late_ += run;
    } else {
      const auto [it, added] = frames_.try_emplace(number);
      Entry& entry = it->second;
      std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(i), run, entry.frame.begin() + within);
      for (size_t k = within; k < within + run; ++k) entry.have.set(k);
      entry.arrival_ns = now_ns;
    }
    i += run;
  }
  // Beyond the capacity the oldest frames are dropped, counted by the samples they held.
  while (frames_.size() > capacity_frames_) {
    skipped_ += frames_.begin()->second.have.count();
    frames_.erase(frames_.begin());
  }
}

void JitterBuffer::FillIn(int16_t* samples, int count) {
  // When a loss begins, spandsp turns its history buffer to start at its
  // oldest sample with a memcpy whose source and destination overlap
  // (undefined behaviour); the same turn made here first leaves it nothing to move.
  plc_state_t& state = plc_->state;
  // Rotates only at the start of a loss (no samples missing yet), and only when the history does
  // not already start at 0.
  if (state.missing_samples == 0 && state.buf_ptr != 0) {
    std::rotate(state.history, state.history + state.buf_ptr, state.history + PLC_HISTORY_LEN);
    state.buf_ptr = 0;
  }
  plc_fillin(&state, samples, count);
}

Frame JitterBuffer::Pop(int64_t now_ns) {
  Frame out{};
  const int delay = Delay();
  if (!playing_) {
    // Until playing starts, Pop returns silence while the delay fills.
    if (frames_.size() < static_cast<size_t>(delay)) return out;
    playing_ = true;
    next_ = frames_.begin()->first;
  }
  // Frames piled up beyond the delay: skip the oldest to keep the delay fixed.
  bool skipped = false;
  while (frames_.size() > static_cast<size_t>(delay + kSkipMargin)) {
    // Frames behind next_ have already been passed, so only frames not yet due count as skipped.
    if (frames_.begin()->first >= next_) skipped_ += frames_.begin()->second.have.count();
    frames_.erase(frames_.begin());
    skipped = true;
  }
  if (skipped) next_ = std::max(next_, frames_.begin()->first);
  if (!frames_.empty() && frames_.begin()->first > next_ + static_cast<int64_t>(capacity_frames_)) {
    next_ = frames_.begin()->first;  // a gap longer than the buffer: resume at what is there
  }
  auto it = frames_.find(next_);
  if (it != frames_.end()) {
    const Entry& entry = it->second;
    out = entry.frame;
    // Runs of received samples go through the concealment's history, the
    // missing ones between them are filled in from it.
    for (int i = 0; i < kFrameSamples;) {
      int end = i;
      const bool present = entry.have.test(static_cast<size_t>(i));
      while (end < kFrameSamples && entry.have.test(static_cast<size_t>(end)) == present) ++end;
      if (present) {
        plc_rx(&plc_->state, out.data() + i, end - i);
      } else {
        FillIn(out.data() + i, end - i);
      }
      i = end;
    }
    const size_t have = entry.have.count();
    played_ += have;
    concealed_ += static_cast<size_t>(kFrameSamples) - have;
    waited_ms_ += static_cast<double>(std::max<int64_t>(0, now_ns - entry.arrival_ns)) / 1e6;
    ++frames_with_sound_;
    // Removes the frame just played and any frames left behind it.
    frames_.erase(frames_.begin(), std::next(it));
    // A run filled in before this frame counts as concealed only now that sound has resumed. A run
    // that ends the talk spurt is discarded below without being counted.
    concealed_ += static_cast<uint64_t>(concealed_run_) * kFrameSamples;
    concealed_run_ = 0;
  } else {
    frames_.erase(frames_.begin(), frames_.lower_bound(next_));
    FillIn(out.data(), kFrameSamples);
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
  // Rounds to the nearest frame: 80 samples count as 1 frame, 79 as 0.
  auto frames = [](uint64_t samples) { return (samples + kFrameSamples / 2) / kFrameSamples; };
  PlayoutCounters counters;
  counters.played = frames(played_);
  counters.concealed = frames(concealed_);
  counters.late = frames(late_);
  counters.skipped = frames(skipped_);
  counters.buffer_delay_ms = frames_with_sound_ == 0 ? 0.0 : waited_ms_ / static_cast<double>(frames_with_sound_);
  return counters;
}

}  // namespace media
