#pragma once

#include <QString>
#include <QtPlugin>

#include <cstdint>
#include <memory>

// The media engine: carries the echo-test call's audio (RTP, sound devices,
// echo cancellation, counters). It is created on the worker thread, used only
// there, and closed with Terminate() just before it is destroyed.
//
// Every operation that answers an error gives an empty text on success and a
// description of what went wrong otherwise. The SIP call names its one leg
// "SIPTestLeg".
class MediaEngine {
 public:
  virtual ~MediaEngine() = default;

  virtual QString CreateLeg(const QString& leg, const QString& first, const QString& second) = 0;  // error
  virtual QString DestroyLeg(const QString& leg) = 0;                                              // error
  virtual QString Activate(const QString& leg) = 0;                                                // error
  virtual QString Deactivate(const QString& leg) = 0;                                              // error
  // The leg's local description in `format` ("xml"): an XML document whose
  // first "media" element has an "ip" attribute "[address]:port". Anything
  // that does not begin with "<" is an error text.
  virtual QString GetLocalSDP(const QString& leg, const QString& format) = 0;
  // `description` is the far end's description in `format` ("xml"). Error.
  virtual QString SetRemoteSDP(const QString& leg, const QString& description, const QString& format) = 0;
  virtual QString SetOutputVolume(const QString& leg, int percent) = 0;  // error
  virtual QString SetInputVolume(const QString& leg, int percent) = 0;   // error
  // Plays a RIFF/WAVE sound, Base64 encoded, to the far end for at most
  // `duration_ms`; an empty sound and 0 stop playing. Error.
  virtual QString PlayToRemote(const QString& leg, const QString& sound_base64, int duration_ms) = 0;
  // "audioInp" (capture) or "audioOut" (playback): a text naming the device
  // the engine uses; empty when there is none.
  virtual QString GetAudioDevice(const QString& kind) = 0;
  // Closes the engine; called with -1 just before it is destroyed. Blocks
  // until the threads the engine started have ended. The answer is not used.
  virtual QString Terminate(int code) = 0;
  virtual QString SetAEC(int enabled) = 0;                     // error; 1 turns echo cancellation on
  virtual QString StartLegStatistics(const QString& leg) = 0;  // error
  virtual QString StopLegStatistics(const QString& leg) = 0;   // the answer is not used
  // Lines "KEY: value" separated by line feeds; AUDIO_BYTES_SENT and
  // AUDIO_BYTES_RECEIVED are the decimal byte counts of the leg's audio.
  virtual QString GetLegStatistics(const QString& leg) = 0;
  virtual QString SetVolumeAmplification(double factor) = 0;  // error
};

// What a media engine plugin exports: a factory of engines.
class MediaEnginePlugin {
 public:
  virtual ~MediaEnginePlugin() = default;
  // A new engine; null when it cannot be made.
  virtual std::unique_ptr<MediaEngine> CreateEngine() = 0;
};

#define RevizerarMediaEnginePlugin_iid "org.revizerar.MediaEnginePlugin/1"
Q_DECLARE_INTERFACE(MediaEnginePlugin, RevizerarMediaEnginePlugin_iid)

// The outcome of creating a media engine: the engine, or the HRESULT-style
// code of why there is none (ErrorCode::kClassNotRegistered when the plugin is
// missing or is not a media engine plugin, E_FAIL when the plugin made none).
struct MediaEngineCreation {
  std::unique_ptr<MediaEngine> engine;
  uint32_t error = 0;
};

// Base name of the plugin file, without the platform's prefix and suffix.
inline constexpr char16_t kMediaEnginePluginName[] = u"revizerar_media_engine";

// The program's plugin folder: "plugins" beside the real program file (links
// followed); empty when the program file is unknown.
QString MediaPluginFolder();

// Creates a media engine from the plugin in `plugin_folder`. Call on the
// thread that will use the engine; loading the plugin blocks for as long as
// the system's loader takes.
MediaEngineCreation CreateMediaEngine(const QString& plugin_folder);

// The same from the program's plugin folder.
MediaEngineCreation CreateMediaEngine();
