#include "media/engine/audio_io.h"

#include "media/engine/clocks.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>

#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace media {

namespace {

QAudioFormat TelephoneFormat() {
  QAudioFormat format;
  format.setSampleRate(8000);
  format.setChannelCount(1);
  format.setSampleFormat(QAudioFormat::Int16);
  return format;
}

constexpr int64_t kFrameNs = 20'000'000;
constexpr qsizetype kFrameBytes = kFrameSamples * 2;
// Frames the device may be behind before the oldest are dropped: a device
// that stopped taking sound must not hold the call's sound back for ever.
constexpr qsizetype kMaxPendingBytes = 25 * kFrameBytes;
// A frame below this mean square (about -60 dBFS) carries no sound to speak of.
constexpr double kQuietMeanSquare = 30.0 * 30.0;

}  // namespace

// Lives on the audio thread and owns every Qt audio object.
class AudioWorker : public QObject {
 public:
  QString OpenTest(bool input) {
    const QAudioDevice device = input ? QMediaDevices::defaultAudioInput() : QMediaDevices::defaultAudioOutput();
    if (device.isNull()) return {};
    bool opened = false;
    if (input) {
      QAudioSource source(device, TelephoneFormat());
      source.start();
      opened = source.error() == QAudio::NoError && source.state() != QAudio::StoppedState;
      source.stop();
    } else {
      QAudioSink sink(device, TelephoneFormat());
      sink.start();
      opened = sink.error() == QAudio::NoError && sink.state() != QAudio::StoppedState;
      sink.stop();
    }
    return opened ? device.description() : QString();
  }

  void Start(std::shared_ptr<AudioBridge> bridge) {
    Stop();
    bridge_ = std::move(bridge);
    const QAudioDevice input = QMediaDevices::defaultAudioInput();
    if (!input.isNull()) {
      source_ = new QAudioSource(input, TelephoneFormat(), this);
      source_->setBufferSize(kFrameSamples * 2 * 4);
      captured_ = source_->start();
      if (captured_ == nullptr || source_->error() != QAudio::NoError) {
        delete source_;
        source_ = nullptr;
        captured_ = nullptr;
      } else {
        QObject::connect(captured_, &QIODevice::readyRead, this, [this] { Capture(); });
      }
    }
    const QAudioDevice output = QMediaDevices::defaultAudioOutput();
    if (!output.isNull()) {
      sink_ = new QAudioSink(output, TelephoneFormat(), this);
      // A short device buffer keeps the echo's delay to the jitter buffer's.
      sink_->setBufferSize(kFrameBytes * 4);
      played_ = sink_->start();
      if (played_ == nullptr || sink_->error() != QAudio::NoError) {
        delete sink_;
        sink_ = nullptr;
        played_ = nullptr;
      }
    }
    // The playout clock: one frame from the jitter buffer per 20 ms of the
    // monotonic clock, handed to the device in order, whether or not there
    // is a device (the buffer's figures then still tell what a listener
    // would have heard). The device is written to, not left to pull, since a
    // pulling device reads ahead by as much as it likes and would drain the
    // jitter buffer faster than the sound arrives.
    // The device is kept as full as its buffer, a frame ahead of its need,
    // so that it never runs dry between two turns of this thread; that
    // buffer is the device's latency.
    lead_frames_ = 0;
    if (sink_ != nullptr) lead_frames_ = static_cast<uint64_t>((sink_->bufferSize() + kFrameBytes - 1) / kFrameBytes);
    bridge_->SetDeviceLatency(static_cast<double>(lead_frames_) * 20.0);
    written_bytes_ = 0;
    sound_written_ = false;
    waiting_ms_ = 0;
    latency_ms_ = 0;
    next_latency_ns_ = 0;
    playout_start_ns_ = SteadyNs();
    frames_taken_ = 0;
    timer_ = new QTimer(this);
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_, &QTimer::timeout, this, [this] { Pump(); });
    timer_->start(5);
  }

  void Stop() {
    delete timer_;
    timer_ = nullptr;
    if (source_ != nullptr) {
      source_->stop();
      delete source_;
      source_ = nullptr;
      captured_ = nullptr;
    }
    if (sink_ != nullptr) {
      sink_->stop();
      delete sink_;
      sink_ = nullptr;
      played_ = nullptr;
    }
    pending_.clear();
    captured_bytes_.clear();
    bridge_.reset();
  }

 private:
  void Pump() {
    if (!bridge_) return;
    const int64_t now = SteadyNs();
    const auto due = static_cast<uint64_t>((now - playout_start_ns_) / kFrameNs) + 1 + lead_frames_;
    if (due > frames_taken_ + 25 + lead_frames_) frames_taken_ = due - 1;  // this thread was stopped: resume at the present
    for (; frames_taken_ < due; ++frames_taken_) {
      const Frame frame = bridge_->PopPlayout(now);
      if (played_ == nullptr) continue;
      // A device that holds far more than it needs (silence written while
      // the stream was starting, often slow for a while) is let drain
      // before the first sound: quiet frames are left out until it is back
      // to its target. Once sound has played, every frame is written, so
      // that what is heard keeps one delay.
      const bool quiet = Quiet(frame);
      if (!sound_written_ && quiet && waiting_ms_ > TargetMs()) continue;
      sound_written_ = sound_written_ || !quiet;
      pending_.append(reinterpret_cast<const char*>(frame.data()), kFrameBytes);
    }
    if (played_ == nullptr) return;
    Write(now);
    if (pending_.size() > kMaxPendingBytes) {
      const qsizetype excess = pending_.size() - kMaxPendingBytes;
      pending_.remove(0, excess);
      bridge_->CountDeviceSkipped(static_cast<uint64_t>(excess / kFrameBytes));
    }
  }

  // Hands what is pending to the device; what it did not take stays pending.
  void Write(int64_t now) {
    // The device says how much it took (its free space as reported lags
    // behind what it accepts); what it did not take waits for the next turn.
    const qint64 written = pending_.isEmpty() ? 0 : played_->write(pending_.constData(), pending_.size());
    if (written > 0) {
      // What the device took is what it will play: the echo's reference.
      bridge_->Played(std::span<const int16_t>(reinterpret_cast<const int16_t*>(pending_.constData()),
                                               static_cast<size_t>(written / 2)));
      pending_.remove(0, written);
      written_bytes_ += written;
    }
    MeasureLatency(now);
  }

  double TargetMs() const { return static_cast<double>(lead_frames_ + 2) * 20.0; }

  static bool Quiet(const Frame& frame) {
    double sum = 0;
    for (const int16_t s : frame) sum += static_cast<double>(s) * s;
    return sum < kQuietMeanSquare * kFrameSamples;
  }

  // The sound server's buffers (several hundred milliseconds are common)
  // can hold far more than the buffer it grants this stream, so the output
  // latency is measured: the time written to the device less the time it reports
  // played, every 100 ms, averaged over about the last two seconds. Until
  // the first second has passed, or where the device reports nothing
  // played, the granted buffer stands.
  void MeasureLatency(int64_t now) {
    const qint64 played_us = sink_->processedUSecs();
    if (played_us <= 0) return;
    waiting_ms_ = static_cast<double>(written_bytes_) / 16.0 - static_cast<double>(played_us) / 1000.0;
    if (now < next_latency_ns_) return;
    next_latency_ns_ = now + 100'000'000;
    if (now - playout_start_ns_ < 1'000'000'000 || waiting_ms_ <= 0) return;
    latency_ms_ = latency_ms_ == 0 ? waiting_ms_ : latency_ms_ + 0.05 * (waiting_ms_ - latency_ms_);
    bridge_->SetOutputLatency(std::max(static_cast<double>(lead_frames_) * 20.0, latency_ms_));
  }

  void Capture() {
    if (captured_ == nullptr || !bridge_) return;
    captured_bytes_ += captured_->readAll();
    qsizetype pos = 0;
    for (; pos + kFrameBytes <= captured_bytes_.size(); pos += kFrameBytes) {
      Frame frame;
      std::memcpy(frame.data(), captured_bytes_.constData() + pos, kFrameBytes);
      bridge_->PushMic(frame);
    }
    captured_bytes_.remove(0, pos);
  }

  std::shared_ptr<AudioBridge> bridge_;
  QAudioSource* source_ = nullptr;
  QIODevice* captured_ = nullptr;
  QAudioSink* sink_ = nullptr;
  QIODevice* played_ = nullptr;
  QTimer* timer_ = nullptr;
  int64_t playout_start_ns_ = 0;
  uint64_t frames_taken_ = 0;
  uint64_t lead_frames_ = 0;  // frames handed to the device ahead of their time
  QByteArray pending_;  // frames taken from the buffer that the device has not accepted yet
  QByteArray captured_bytes_;
  // The output's latency as measured: what was written less what the sound
  // server says it has played, averaged once the stream has run a second.
  qint64 written_bytes_ = 0;
  bool sound_written_ = false;
  double waiting_ms_ = 0;  // the latest measure
  double latency_ms_ = 0;  // their average
  int64_t next_latency_ns_ = 0;
};

AudioIo::AudioIo() : worker_(new AudioWorker) {
  thread_.setObjectName(QStringLiteral("revizerar-audio"));
  worker_->moveToThread(&thread_);
  thread_.start();
}

AudioIo::~AudioIo() {
  Stop();
  thread_.quit();
  thread_.wait();
  delete worker_;  // its thread has ended, so nothing else can touch it
}

// Runs `work` on the device thread and waits until it has run. The wait is
// on a standard mutex and condition rather than Qt's blocking connection, so
// that what `work` read and wrote of the caller's stack is ordered before the
// caller goes on in every tool's eyes (a race detector does not see through
// Qt's own semaphores, and would take the caller's later use of that stack
// for a race).
void AudioIo::RunOnDeviceThread(const std::function<void()>& work) {
  std::mutex mutex;
  std::condition_variable ran;
  bool done = false;
  QMetaObject::invokeMethod(
      worker_,
      [&] {
        work();
        std::lock_guard lock(mutex);
        done = true;
        ran.notify_one();
      },
      Qt::QueuedConnection);
  std::unique_lock lock(mutex);
  ran.wait(lock, [&] { return done; });
}

QString AudioIo::DefaultDevice(bool input) {
  QString answer;
  RunOnDeviceThread([&] { answer = worker_->OpenTest(input); });
  return answer;
}

void AudioIo::Start(std::shared_ptr<AudioBridge> bridge) {
  RunOnDeviceThread([&] { worker_->Start(std::move(bridge)); });
}

void AudioIo::Stop() {
  RunOnDeviceThread([&] { worker_->Stop(); });
}

}  // namespace media
