/*
 * Passes audio between the capture, network and playout sides, holding one mutex for each call.
 * Captured frames are echo-cancelled when enabled, scaled by the input gain and queued for PopMic.
 * Received frames pass through the jitter buffer and leave via PopPlayout, scaled by the output
 * gain. Latencies and drop counts are stored for PlayoutFigures and MicDropped.
 */
#include "media/engine/audio_bridge.h"

#include <algorithm>
#include <cmath>

namespace media {

namespace {

void ApplyGain(Frame* frame, double gain) {
  if (gain == 1.0) return;
  // Each sample is rounded to nearest and clamped to the int16 range, so 20000 at gain 2.0 becomes
  // 32767.
  for (int16_t& s : *frame) s = static_cast<int16_t>(std::clamp(std::lround(s * gain), -32768L, 32767L));
}

}  // namespace

AudioBridge::AudioBridge() = default;

AudioBridge::~AudioBridge() = default;

void AudioBridge::SetEchoCancellation(bool on) {
  std::lock_guard lock(mutex_);
  aec_on_ = on;
  // The canceller is created on the first enable and kept after a disable, so PlayoutFigures can
  // still read its figures.
  if (on && !aec_) aec_ = std::make_unique<EchoCanceller>();
}

void AudioBridge::SetGains(double input, double output) {
  std::lock_guard lock(mutex_);
  input_gain_ = input;
  output_gain_ = output;
}

void AudioBridge::PushMic(const Frame& frame) {
  std::lock_guard lock(mutex_);
  Frame out = aec_on_ && aec_ ? aec_->Process(frame) : frame;
  ApplyGain(&out, input_gain_);
  mic_.push_back(out);
  // Beyond kMaxMicFrames the oldest frames are dropped first and counted for MicDropped.
  while (mic_.size() > kMaxMicFrames) {
    mic_.pop_front();
    ++mic_dropped_;
  }
}

bool AudioBridge::PopMic(Frame* frame) {
  std::lock_guard lock(mutex_);
  if (mic_.empty()) return false;
  *frame = mic_.front();
  mic_.pop_front();
  return true;
}

void AudioBridge::PushReceived(uint32_t timestamp, std::span<const int16_t> samples, int64_t now_ns) {
  std::lock_guard lock(mutex_);
  jitter_.Push(timestamp, samples, now_ns);
}

Frame AudioBridge::PopPlayout(int64_t now_ns) {
  std::lock_guard lock(mutex_);
  Frame frame = jitter_.Pop(now_ns);
  ApplyGain(&frame, output_gain_);
  return frame;
}

void AudioBridge::Played(std::span<const int16_t> samples) {
  std::lock_guard lock(mutex_);
  if (aec_on_ && aec_) aec_->Played(samples);
}

void AudioBridge::SetDeviceLatency(double ms) {
  std::lock_guard lock(mutex_);
  device_latency_ms_ = ms;
}

void AudioBridge::SetOutputLatency(double ms) {
  std::lock_guard lock(mutex_);
  output_latency_ms_ = ms;
}

void AudioBridge::CountDeviceSkipped(uint64_t frames) {
  std::lock_guard lock(mutex_);
  device_skipped_ += frames;
}

AudioBridge::Playout AudioBridge::PlayoutFigures() const {
  std::lock_guard lock(mutex_);
  Playout playout{jitter_.Counters(), device_latency_ms_, output_latency_ms_,
                  aec_ ? aec_->Measured() : EchoCanceller::Figures{}};
  // Frames the device skipped are added to the jitter buffer's own skipped count.
  playout.counters.skipped += device_skipped_;
  return playout;
}

uint64_t AudioBridge::MicDropped() const {
  std::lock_guard lock(mutex_);
  return mic_dropped_;
}

}  // namespace media
