#include "media/engine/audio_io.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>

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

// What the output device pulls: the bridge's playout frames, as a
// continuous stream.
class PlayoutDevice : public QIODevice {
 public:
  explicit PlayoutDevice(std::shared_ptr<AudioBridge> bridge) : bridge_(std::move(bridge)) {}
  bool isSequential() const override { return true; }

 protected:
  qint64 readData(char* data, qint64 max_bytes) override {
    qint64 written = 0;
    max_bytes &= ~qint64{1};
    while (written < max_bytes) {
      if (pending_pos_ >= sizeof pending_) {
        const Frame frame = bridge_->PopPlayout();
        std::memcpy(pending_, frame.data(), sizeof pending_);
        pending_pos_ = 0;
      }
      const qint64 n = std::min<qint64>(max_bytes - written, static_cast<qint64>(sizeof pending_ - pending_pos_));
      std::memcpy(data + written, pending_ + pending_pos_, static_cast<size_t>(n));
      pending_pos_ += static_cast<size_t>(n);
      written += n;
    }
    return written;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  std::shared_ptr<AudioBridge> bridge_;
  char pending_[kFrameSamples * 2] = {};
  size_t pending_pos_ = sizeof pending_;
};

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
      playout_ = new PlayoutDevice(bridge_);
      playout_->open(QIODevice::ReadOnly);
      sink_ = new QAudioSink(output, TelephoneFormat(), this);
      // A short device buffer keeps the echo's delay to the jitter buffer's.
      sink_->setBufferSize(kFrameSamples * 2 * 4);
      sink_->start(playout_);
      if (sink_->error() != QAudio::NoError) {
        delete sink_;
        sink_ = nullptr;
      }
    }
  }

  void Stop() {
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
    }
    delete playout_;
    playout_ = nullptr;
    captured_bytes_.clear();
    bridge_.reset();
  }

 private:
  void Capture() {
    if (captured_ == nullptr || !bridge_) return;
    captured_bytes_ += captured_->readAll();
    constexpr qsizetype kFrameBytes = kFrameSamples * 2;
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
  PlayoutDevice* playout_ = nullptr;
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
