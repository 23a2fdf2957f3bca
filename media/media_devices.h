#pragma once

#include "engine/module.h"
#include "media/media_engine.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace Diagnostic {

// The sound device check: lists the capture and playback devices the system
// knows, then asks the media engine whether it can open a capture and a
// playback device. Runs on the worker thread; Run() blocks while the sound
// server answers.
class MediaDevices : public Module {
 public:
  using EngineFactory = std::function<MediaEngineCreation()>;
  // `create_engine` makes the engine; by default from the program's plugin folder.
  explicit MediaDevices(ModuleListener* listener, EngineFactory create_engine = {});

  bool Run() override;
  void Stop() override {}
  bool Result() const override { return outcome_; }
  QString Title() const override;  // string 147

  // The descriptions of the system's capture (`input`) or playback devices, in
  // its order. Called from Run() on the worker thread; blocks while the sound
  // server answers.
  static QStringList DeviceDescriptions(bool input);

 private:
  EngineFactory create_engine_;
  bool outcome_ = false;
};

}  // namespace Diagnostic
