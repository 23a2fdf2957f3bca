#include "media/engine/audio_bridge.h"

#include <speex/speex_echo.h>

#include <algorithm>
#include <cmath>

namespace media {

namespace {

// 200 ms of echo tail at 8000 Hz: the room and the device path of a desktop.
constexpr int kEchoTailSamples = 1600;

void ApplyGain(Frame* frame, double gain) {
  if (gain == 1.0) return;
  for (int16_t& s : *frame) s = static_cast<int16_t>(std::clamp(std::lround(s * gain), -32768L, 32767L));
}

}  // namespace

AudioBridge::AudioBridge() = default;

AudioBridge::~AudioBridge() {
  if (aec_ != nullptr) speex_echo_state_destroy(aec_);
}

void AudioBridge::SetEchoCancellation(bool on) {
  std::lock_guard lock(mutex_);
  aec_on_ = on;
  if (on && aec_ == nullptr) {
    aec_ = speex_echo_state_init(kFrameSamples, kEchoTailSamples);
    int rate = 8000;
    speex_echo_ctl(aec_, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
  }
}

void AudioBridge::SetGains(double input, double output) {
  std::lock_guard lock(mutex_);
  input_gain_ = input;
  output_gain_ = output;
}

void AudioBridge::PushMic(const Frame& frame) {
  std::lock_guard lock(mutex_);
  Frame out = frame;
  if (aec_on_ && aec_ != nullptr) {
    // Each captured frame is cancelled against the oldest played frame not
    // yet used (silence when the output is behind), which keeps capture and
    // playback aligned as the device clocks allow.
    Frame reference{};
    if (!played_.empty()) {
      reference = played_.front();
      played_.pop_front();
    }
    speex_echo_cancellation(aec_, frame.data(), reference.data(), out.data());
  }
  ApplyGain(&out, input_gain_);
  mic_.push_back(out);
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
  if (aec_on_) {
    played_.push_back(frame);
    while (played_.size() > kMaxPlayedFrames) played_.pop_front();
  }
  return frame;
}

void AudioBridge::SetDeviceLatency(double ms) {
  std::lock_guard lock(mutex_);
  device_latency_ms_ = ms;
}

void AudioBridge::CountDeviceSkipped(uint64_t frames) {
  std::lock_guard lock(mutex_);
  device_skipped_ += frames;
}

AudioBridge::Playout AudioBridge::PlayoutFigures() const {
  std::lock_guard lock(mutex_);
  Playout playout{jitter_.Counters(), device_latency_ms_};
  playout.counters.skipped += device_skipped_;
  return playout;
}

uint64_t AudioBridge::MicDropped() const {
  std::lock_guard lock(mutex_);
  return mic_dropped_;
}

}  // namespace media
