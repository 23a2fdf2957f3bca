/*
 * Implements the MediaEngine calls over a map of named legs. Each leg has an AudioBridge shared by
 * its RtpSession and the sound devices, and a single AudioIo is created on first use and shared by
 * all legs. A leg goes through CreateLeg, SetRemoteSDP and Activate, then back through Deactivate
 * and DestroyLeg; Activate refuses a leg that has no remote description yet. Calls that change
 * state return an empty string on success and an error text otherwise.
 */
#include "media/engine/g711_media_engine.h"

#include "media/engine/wav_reader.h"

namespace media {

G711MediaEngine::G711MediaEngine() = default;

// Terminate destroys every leg first, so their sessions stop before the devices are released.
G711MediaEngine::~G711MediaEngine() { Terminate(-1); }

G711MediaEngine::Leg* G711MediaEngine::Find(const QString& name, QString* error) {
  const auto it = legs_.find(name);
  if (it == legs_.end()) {
    *error = QStringLiteral("there is no leg \"%1\"").arg(name);
    return nullptr;
  }
  return it->second.get();
}

AudioIo* G711MediaEngine::Audio() {
  // Created on first use and kept until Terminate resets it.
  if (!audio_) audio_ = std::make_unique<AudioIo>();
  return audio_.get();
}

void G711MediaEngine::ApplyGains(Leg* leg) const {
  // The input gain is the leg's input percent alone, while the output gain also takes the
  // engine-wide amplification: output 80 % with amplification 2 gives 1.6.
  leg->bridge->SetGains(leg->input_percent / 100.0, amplification_ * leg->output_percent / 100.0);
}

// The two further arguments are not used. If the session cannot open, the new leg is discarded and
// never added to the map.
QString G711MediaEngine::CreateLeg(const QString& leg, const QString&, const QString&) {
  if (leg.isEmpty()) return QStringLiteral("a leg needs a name");
  if (legs_.count(leg) != 0) return QStringLiteral("the leg \"%1\" exists already").arg(leg);
  auto created = std::make_unique<Leg>();
  created->bridge = std::make_shared<AudioBridge>();
  created->rtp = std::make_unique<RtpSession>(created->bridge);
  if (QString error = created->rtp->Open(); !error.isEmpty()) return error;
  legs_.emplace(leg, std::move(created));
  return {};
}

QString G711MediaEngine::DestroyLeg(const QString& leg) {
  QString error;
  if (Find(leg, &error) == nullptr) return error;
  // Deactivating first stops the devices and the session before the leg is erased.
  Deactivate(leg);
  legs_.erase(leg);
  return {};
}

QString G711MediaEngine::Activate(const QString& name) {
  QString error;
  Leg* leg = Find(name, &error);
  if (leg == nullptr) return error;
  if (!leg->remote) return QStringLiteral("the leg \"%1\" has no remote description").arg(name);
  // Activating an active leg again does nothing, so the devices are not started twice.
  if (leg->active) return {};
  leg->bridge->SetEchoCancellation(echo_cancellation_);
  ApplyGains(leg);
  // The devices first: opening them takes a while, and audio that arrived
  // before the playout clock ran would pile up in the jitter buffer.
  Audio()->Start(leg->bridge);
  if (error = leg->rtp->Start(*leg->remote); !error.isEmpty()) {
    // The devices started above are stopped again, leaving the leg inactive as it was before the
    // call.
    audio_->Stop();
    return error;
  }
  leg->active = true;
  return {};
}

QString G711MediaEngine::Deactivate(const QString& name) {
  QString error;
  Leg* leg = Find(name, &error);
  if (leg == nullptr) return error;
  if (!leg->active) return {};
  // The devices are shared, so deactivating any active leg stops them.
  if (audio_) audio_->Stop();
  leg->rtp->Stop();
  leg->active = false;
  return {};
}

QString G711MediaEngine::GetLocalSDP(const QString& name, const QString& format) {
  QString error;
  Leg* leg = Find(name, &error);
  if (leg == nullptr) return error;
  // Only the xml format is known; the description carries the session's local address and port.
  if (format != u"xml") return QStringLiteral("the description format \"%1\" is not known").arg(format);
  return LocalDescription(RtpSession::LocalAddress(), leg->rtp->LocalPort());
}

QString G711MediaEngine::SetRemoteSDP(const QString& name, const QString& description, const QString& format) {
  QString error;
  Leg* leg = Find(name, &error);
  if (leg == nullptr) return error;
  if (format != u"xml") return QStringLiteral("the description format \"%1\" is not known").arg(format);
  RemoteEnd remote;
  if (error = ParseRemoteDescription(description, &remote); !error.isEmpty()) return error;
  // An active leg follows the far end's new description (a repeated answer).
  if (leg->active) {
    if (error = leg->rtp->SetRemote(remote); !error.isEmpty()) return error;
  }
  // The description is kept even for an inactive leg, and Activate later starts the session toward
  // it.
  leg->remote = remote;
  return {};
}

QString G711MediaEngine::SetOutputVolume(const QString& name, int percent) {
  QString error;
  Leg* leg = Find(name, &error);
  if (leg == nullptr) return error;
  if (percent < 0 || percent > 100) return QStringLiteral("the volume %1 is not within 0..100").arg(percent);
  leg->output_percent = percent;
  ApplyGains(leg);
  return {};
}

QString G711MediaEngine::SetInputVolume(const QString& name, int percent) {
  QString error;
  Leg* leg = Find(name, &error);
  if (leg == nullptr) return error;
  if (percent < 0 || percent > 100) return QStringLiteral("the volume %1 is not within 0..100").arg(percent);
  leg->input_percent = percent;
  ApplyGains(leg);
  return {};
}

QString G711MediaEngine::PlayToRemote(const QString& name, const QString& sound_base64, int duration_ms) {
  QString error;
  Leg* leg = Find(name, &error);
  if (leg == nullptr) return error;
  // An empty sound or a duration of 0 or less is not an error; Play gets no samples and no
  // duration.
  if (sound_base64.isEmpty() || duration_ms <= 0) {
    leg->rtp->Play({}, 0);
    return {};
  }
  const auto decoded =
      QByteArray::fromBase64Encoding(sound_base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return QStringLiteral("the sound is not valid Base64");
  std::vector<int16_t> samples;
  if (error = ReadWav(*decoded, &samples); !error.isEmpty()) return error;
  leg->rtp->Play(std::move(samples), duration_ms);
  return {};
}

QString G711MediaEngine::GetAudioDevice(const QString& kind) {
  if (kind == u"audioInp") return Audio()->DefaultDevice(true);
  if (kind == u"audioOut") return Audio()->DefaultDevice(false);
  // Any other kind gives an empty string, the same answer as a call without error.
  return {};
}

QString G711MediaEngine::Terminate(int) {
  while (!legs_.empty()) DestroyLeg(legs_.begin()->first);
  audio_.reset();
  return {};
}

QString G711MediaEngine::SetAEC(int enabled) {
  // Any value other than 0 or 1 is refused. The setting applies to existing legs at once and to
  // legs activated later.
  if (enabled != 0 && enabled != 1) return QStringLiteral("echo cancellation is 0 (off) or 1 (on), not %1").arg(enabled);
  echo_cancellation_ = enabled == 1;
  for (auto& [name, leg] : legs_) leg->bridge->SetEchoCancellation(echo_cancellation_);
  return {};
}

QString G711MediaEngine::StartLegStatistics(const QString& leg) {
  // The counters run for the whole life of a leg; this only checks the name.
  QString error;
  Find(leg, &error);
  return error;
}

QString G711MediaEngine::StopLegStatistics(const QString& leg) {
  QString error;
  Find(leg, &error);
  return error;
}

QString G711MediaEngine::GetLegStatistics(const QString& name) {
  QString error;
  Leg* leg = Find(name, &error);
  // An unknown leg gives an empty string rather than the error text.
  return leg == nullptr ? QString() : leg->rtp->StatisticsText();
}

QString G711MediaEngine::SetVolumeAmplification(double factor) {
  // The test is written as a negation so that NaN, which fails both comparisons, is refused too.
  if (!(factor >= 0.0 && factor <= 10.0)) return QStringLiteral("the amplification %1 is not within 0..10").arg(factor);
  amplification_ = factor;
  for (auto& [name, leg] : legs_) ApplyGains(leg.get());
  return {};
}

}  // namespace media
