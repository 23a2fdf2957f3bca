/*
 * Runs the sound device check. Run() first writes the system's capture and playback device
 * descriptions into one report line. It then makes a media engine, from the injected factory or
 * else from the program's plugin folder, and asks it for a capture and a playback device. Each
 * failure clears outcome_, which Result() returns once Run() has finished.
 */
#include "media/media_devices.h"

#include "engine/helpers.h"
#include "engine/resources.h"

#include <QAudioDevice>
#include <QMediaDevices>

namespace Diagnostic {

MediaDevices::MediaDevices(ModuleListener* listener, EngineFactory create_engine)
    : Module(listener), create_engine_(std::move(create_engine)) {}

QString MediaDevices::Title() const { return ResourceString(147); }

QStringList MediaDevices::DeviceDescriptions(bool input) {
  QStringList descriptions;
  const QList<QAudioDevice> devices = input ? QMediaDevices::audioInputs() : QMediaDevices::audioOutputs();
  for (const QAudioDevice& device : devices) {
    // Like the system's enumeration, an entry needs both an id and a description.
    if (device.id().isEmpty() || device.description().isEmpty()) continue;
    descriptions << device.description();
  }
  return descriptions;
}

bool MediaDevices::Run() {
  // Starts true, so only the failures below can clear it.
  outcome_ = true;
  SetStartTime(NowMs());

  const QStringList inputs = DeviceDescriptions(true);
  const QStringList outputs = DeviceDescriptions(false);
  QString text = ResourceString(1003);
  for (const QString& description : inputs) text += u'\t' + description + QStringLiteral(";\r\n");
  text += QStringLiteral("\r\n") + ResourceString(1064);
  for (const QString& description : outputs) text += u'\t' + description + QStringLiteral(";\r\n");
  // Reported as it is: a description may hold "%".
  ReportLine(text, 0);

  // Without an engine neither device can be asked, so the report carries the creation's error code
  // and its system text.
  MediaEngineCreation creation = create_engine_ ? create_engine_() : CreateMediaEngine();
  if (!creation.engine) {
    outcome_ = false;
    ReportId(this, 1, 120, creation.error, SystemErrorText(creation.error));
  } else {
    if (creation.engine->GetAudioDevice(QStringLiteral("audioInp")).isEmpty()) {
      outcome_ = false;
      // An empty system list and a list the engine still cannot open are reported with different
      // strings.
      ReportId(this, 1, inputs.isEmpty() ? 144 : 145);
    }
    if (creation.engine->GetAudioDevice(QStringLiteral("audioOut")).isEmpty()) {
      outcome_ = false;
      ReportId(this, 1, outputs.isEmpty() ? 143 : 146);
    }
    // The engine must be closed with Terminate(-1) before reset() destroys it. This call blocks
    // until the engine's threads end.
    creation.engine->Terminate(-1);
    creation.engine.reset();
  }
  SetEndTime(NowMs());
  return outcome_;
}

}  // namespace Diagnostic
