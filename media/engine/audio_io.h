#pragma once

#include "media/engine/audio_bridge.h"

#include <QString>
#include <QThread>

#include <functional>
#include <memory>

namespace media {

class AudioWorker;

// The sound devices of the engine. Qt's audio objects need an event loop,
// which the engine's callers do not run, so they live on a thread of this
// object's own; every operation hands its work to that thread and waits for
// it. Call from any thread but that one. Audio is 8000 Hz mono 16-bit; the
// sound server converts.
class AudioIo {
 public:
  AudioIo();
  ~AudioIo();
  AudioIo(const AudioIo&) = delete;
  AudioIo& operator=(const AudioIo&) = delete;

  // The description of the default capture (`input`) or playback device
  // after opening it for real; empty when there is none or it cannot be opened.
  QString DefaultDevice(bool input);
  // Captures from the default microphone into `bridge` and plays what the
  // bridge gives on the default output; a device that is missing or does not
  // open is left out (the call then sends silence or plays nothing).
  void Start(std::shared_ptr<AudioBridge> bridge);
  void Stop();

 private:
  void RunOnDeviceThread(const std::function<void()>& work);

  QThread thread_;
  AudioWorker* worker_;
};

}  // namespace media
