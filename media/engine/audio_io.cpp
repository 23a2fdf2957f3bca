#include "media/engine/audio_io.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>

#include <QTimer>

#include <chrono>
#include <cstring>

namespace media {

namespace {

QAudioFormat TelephoneFormat() {
  QAudioFormat format;
  format.setSampleRate(8000);
  format.setChannelCount(1);
  format.setSampleFormat(QAudioFormat::Int16);
  return format;
}

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

constexpr int64_t kFrameNs = 20'000'000;
constexpr qsizetype kFrameBytes = kFrameSamples * 2;
// Frames the device may be behind before the oldest are dropped: a device
// that stopped taking sound must not hold the call's sound back for ever.
constexpr qsizetype kMaxPendingBytes = 25 * kFrameBytes;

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
      if (played_ != nullptr) pending_.append(reinterpret_cast<const char*>(frame.data()), kFrameBytes);
    }
    if (played_ == nullptr) return;
    // The device says how much it took (its free space as reported lags
    // behind what it accepts); what it did not take waits for the next turn.
    const qint64 written = pending_.isEmpty() ? 0 : played_->write(pending_.constData(), pending_.size());
    if (written > 0) {
      // What the device took is what it will play: the echo's reference.
      bridge_->Played(std::span<const int16_t>(reinterpret_cast<const int16_t*>(pending_.constData()),
                                               static_cast<size_t>(written / 2)));
      pending_.remove(0, written);
    }
    if (pending_.size() > kMaxPendingBytes) {
      const qsizetype excess = pending_.size() - kMaxPendingBytes;
      pending_.remove(0, excess);
      bridge_->CountDeviceSkipped(static_cast<uint64_t>(excess / kFrameBytes));
    }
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

QString AudioIo::DefaultDevice(bool input) {
  QString answer;
  QMetaObject::invokeMethod(worker_, [&] { answer = worker_->OpenTest(input); }, Qt::BlockingQueuedConnection);
  return answer;
}

void AudioIo::Start(std::shared_ptr<AudioBridge> bridge) {
  QMetaObject::invokeMethod(worker_, [&] { worker_->Start(std::move(bridge)); }, Qt::BlockingQueuedConnection);
}

void AudioIo::Stop() {
  QMetaObject::invokeMethod(worker_, [&] { worker_->Stop(); }, Qt::BlockingQueuedConnection);
}

}  // namespace media
