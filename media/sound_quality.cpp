#include "media/sound_quality.h"

#include <algorithm>
#include <cmath>

namespace {

// Packet loss robustness of G.711 with packet loss concealment (ITU-T G.113
// appendix I); its equipment impairment is 0.
constexpr double kBpl = 25.1;
// R of a connection without impairments at the default G.107 values.
constexpr double kRMax = 93.2;
// One 20 ms frame of sound is held before it is sent.
constexpr double kFrameMs = 20.0;
// Figures beyond these are not from a real call and are left out.
constexpr double kMaxMs = 60000.0;
constexpr double kMaxCount = 1e12;

// A plain decimal number from the statistics, within [0, max].
std::optional<double> Figure(const std::map<QString, QString>& statistics, const char16_t* key, double max) {
  const auto it = statistics.find(QString::fromUtf16(key));
  if (it == statistics.end()) return std::nullopt;
  bool ok = false;
  const double value = it->second.trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(value) || value < 0.0 || value > max) return std::nullopt;
  return value;
}

}  // namespace

double MosFromR(double r) {
  if (!std::isfinite(r) || r <= 0.0) return 1.0;
  if (r >= 100.0) return 4.5;
  const double mos = 1.0 + 0.035 * r + r * (r - 60.0) * (100.0 - r) * 7e-6;
  return std::clamp(mos, 1.0, 4.5);
}

std::optional<SoundQuality> AssessSoundQuality(const std::map<QString, QString>& statistics) {
  SoundQuality quality;

  const std::optional<double> received = Figure(statistics, u"AUDIO_PACKETS_RECEIVED", kMaxCount);
  const std::optional<double> lost = Figure(statistics, u"AUDIO_PACKETS_LOST", kMaxCount);
  const std::optional<double> discarded = Figure(statistics, u"AUDIO_PACKETS_DISCARDED", kMaxCount);
  std::optional<double> loss = Figure(statistics, u"AUDIO_LOSS_PERCENT", 100.0);
  const double expected = received.value_or(0.0) + lost.value_or(0.0);
  if (!loss && received && lost && expected > 0.0) loss = 100.0 * *lost / expected;
  // Packets that came too late for the jitter buffer are lost to the ear too.
  if (loss && discarded && expected > 0.0) loss = std::min(100.0, *loss + 100.0 * *discarded / expected);
  if (loss) quality.loss_percent = *loss;

  if (const std::optional<double> returned = Figure(statistics, u"AUDIO_ECHO_RETURNED_PERCENT", 100.0)) {
    quality.not_returned_percent = 100.0 - *returned;
  }
  if (quality.loss_percent < 0.0 && quality.not_returned_percent < 0.0) return std::nullopt;

  if (const std::optional<double> jitter = Figure(statistics, u"AUDIO_JITTER_MS", kMaxMs)) quality.jitter_ms = *jitter;
  if (const std::optional<double> rtt = Figure(statistics, u"AUDIO_RTT_MEDIAN_MS", kMaxMs)) quality.rtt_ms = *rtt;

  // Mouth-to-ear delay: half the round trip, the frame, and a jitter buffer of twice the jitter.
  const double delay_ms =
      std::max(0.0, quality.rtt_ms) / 2.0 + kFrameMs + 2.0 * std::max(0.0, quality.jitter_ms);
  const double delay_impairment = 0.024 * delay_ms + (delay_ms > 177.3 ? 0.11 * (delay_ms - 177.3) : 0.0);
  const double loss_percent = std::max(quality.loss_percent, quality.not_returned_percent);
  const double loss_impairment = 95.0 * loss_percent / (loss_percent + kBpl);
  quality.r_factor = std::clamp(kRMax - delay_impairment - loss_impairment, 0.0, 100.0);
  quality.mos = std::round(MosFromR(quality.r_factor) * 10.0) / 10.0;
  return quality;
}
