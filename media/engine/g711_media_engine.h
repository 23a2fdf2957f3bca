#pragma once

#include "media/engine/audio_bridge.h"
#include "media/engine/audio_io.h"
#include "media/engine/rtp_session.h"
#include "media/engine/session_description.h"
#include "media/media_engine.h"

#include <map>
#include <memory>
#include <optional>

namespace media {

// The media engine: one RTP session with G.711 per leg, the sound devices
// through AudioIo, echo cancellation in the bridge between them. Used from
// one thread (the check worker's); the threads it starts (network, audio)
// are its own and are joined by DestroyLeg/Terminate or destruction.
class G711MediaEngine final : public MediaEngine {
 public:
  G711MediaEngine();
  ~G711MediaEngine() override;

  QString CreateLeg(const QString& leg, const QString& first, const QString& second) override;
  QString DestroyLeg(const QString& leg) override;
  QString Activate(const QString& leg) override;
  QString Deactivate(const QString& leg) override;
  QString GetLocalSDP(const QString& leg, const QString& format) override;
  QString SetRemoteSDP(const QString& leg, const QString& description, const QString& format) override;
  QString SetOutputVolume(const QString& leg, int percent) override;
  QString SetInputVolume(const QString& leg, int percent) override;
  QString PlayToRemote(const QString& leg, const QString& sound_base64, int duration_ms) override;
  QString GetAudioDevice(const QString& kind) override;
  QString Terminate(int code) override;
  QString SetAEC(int enabled) override;
  QString StartLegStatistics(const QString& leg) override;
  QString StopLegStatistics(const QString& leg) override;
  QString GetLegStatistics(const QString& leg) override;
  QString SetVolumeAmplification(double factor) override;

 private:
  struct Leg {
    std::shared_ptr<AudioBridge> bridge;
    std::unique_ptr<RtpSession> rtp;
    std::optional<RemoteEnd> remote;
    bool active = false;
    int input_percent = 100;
    int output_percent = 100;
  };
  // The leg named `name`, or null with `error` set.
  Leg* Find(const QString& name, QString* error);
  void ApplyGains(Leg* leg) const;
  AudioIo* Audio();

  std::map<QString, std::unique_ptr<Leg>> legs_;
  std::unique_ptr<AudioIo> audio_;
  bool echo_cancellation_ = false;
  double amplification_ = 1.0;
};

}  // namespace media
