#pragma once

#include "media/engine/audio_echo_canceller.h"
#include "media/engine/jitter_buffer.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

namespace media {

// What passes between the network thread and the audio thread: captured
// microphone frames on their way out (echo-cancelled against what the output
// device accepted when echo cancellation is on, EchoCanceller) and received frames on their way to the
// output device through the jitter buffer. Every operation may be called from
// any thread; each holds one short lock.
class AudioBridge {
 public:
  static constexpr size_t kMaxMicFrames = 25;     // 0.5 s; older capture is dropped
  AudioBridge();
  ~AudioBridge();
  AudioBridge(const AudioBridge&) = delete;
  AudioBridge& operator=(const AudioBridge&) = delete;

  void SetEchoCancellation(bool on);
  // Gains applied to the captured and the played sound (1.0: unchanged).
  void SetGains(double input, double output);

  // Audio thread: one captured frame.
  void PushMic(const Frame& frame);
  // Network thread: the oldest captured frame; false when none is waiting.
  bool PopMic(Frame* frame);
  // Network thread: one received, decoded frame with its RTP timestamp, that
  // arrived at `now_ns` (monotonic).
  void PushReceived(uint32_t timestamp, std::span<const int16_t> samples, int64_t now_ns);
  // Audio thread: the next frame to play, one per 20 ms of the playout clock.
  Frame PopPlayout(int64_t now_ns);
  // Audio thread: samples the output device accepted, in order: the echo
  // canceller's reference.
  void Played(std::span<const int16_t> samples);
  // Audio thread: the time sound handed to the output device waits there
  // before it is played (its buffer, which is kept full), milliseconds.
  void SetDeviceLatency(double ms);
  // Audio thread: the output's latency as measured (sound written to the
  // device less what it reports played), milliseconds.
  void SetOutputLatency(double ms);
  // Audio thread: frames the output device did not take in time and that
  // were dropped; they count as skipped.
  void CountDeviceSkipped(uint64_t frames);

  uint64_t MicDropped() const;
  // What the playout did so far, with the device's latency and what the
  // echo canceller measured.
  struct Playout {
    PlayoutCounters counters;
    double device_latency_ms = 0;
    std::optional<double> output_latency_ms;  // once measured
    EchoCanceller::Figures echo;
  };
  Playout PlayoutFigures() const;

 private:
  mutable std::mutex mutex_;
  bool aec_on_ = false;
  std::unique_ptr<EchoCanceller> aec_;
  double input_gain_ = 1.0;
  double output_gain_ = 1.0;
  std::deque<Frame> mic_;
  uint64_t mic_dropped_ = 0;
  double device_latency_ms_ = 0;
  std::optional<double> output_latency_ms_;
  uint64_t device_skipped_ = 0;
  JitterBuffer jitter_;
};

}  // namespace media
