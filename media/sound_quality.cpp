/*
 * Turns the media engine's statistics text into a SoundQuality rating. Figure() reads one key as a
 * finite number within [0, max] and treats anything else as missing. Share() turns a pair of
 * counts into a percentage. AssessSoundQuality() gives nothing unless some loss figure is known,
 * then fills whichever optional figures are present. It rates the call with the E-model, straight
 * from the engine's stated AUDIO_EMODEL_* inputs when both delay and packet loss are given.
 * Otherwise it rates inputs rebuilt from the round trip, buffer and device latency and the loss
 * shares.
 */
#include "media/sound_quality.h"

#include "media/engine/e_model.h"

#include <algorithm>
#include <cmath>

namespace {

// Figures beyond these are not from a real call and are left out.
constexpr double kMaxMs = 60000.0;
constexpr double kMaxCount = 1e12;

// A plain decimal number from the statistics, within [0, max].
std::optional<double> Figure(const std::map<QString, QString>& statistics, const char16_t* key, double max) {
  const auto it = statistics.find(QString::fromUtf16(key));
  if (it == statistics.end()) return std::nullopt;
  bool ok = false;
  const double value = it->second.trimmed().toDouble(&ok);
  // After trimming, " 12.5" parses, while "-3", "nan", "inf" or a value above `max` count as
  // missing rather than as zero.
  if (!ok || !std::isfinite(value) || value < 0.0 || value > max) return std::nullopt;
  return value;
}

// A share of `part` in `part + rest`, percent, when both are known and not all zero.
std::optional<double> Share(std::optional<double> part, std::optional<double> rest) {
  // Both counts at zero would divide by zero, so 0 lost of 0 received gives nothing, while 5 lost
  // and 95 received give 5 percent.
  if (!part || !rest || *part + *rest <= 0.0) return std::nullopt;
  return 100.0 * *part / (*part + *rest);
}

}  // namespace

double MosFromR(double r) { return media::MosFromR(r); }

std::optional<SoundQuality> AssessSoundQuality(const std::map<QString, QString>& statistics) {
  SoundQuality quality;
  auto figure = [&statistics](const char16_t* key, double max) { return Figure(statistics, key, max); };

  const std::optional<double> received = figure(u"AUDIO_PACKETS_RECEIVED", kMaxCount);
  const std::optional<double> lost = figure(u"AUDIO_PACKETS_LOST", kMaxCount);
  std::optional<double> loss = figure(u"AUDIO_LOSS_PERCENT", 100.0);
  // The engine's own loss percentage comes first, and the packet counts are only the fallback.
  if (!loss) loss = Share(lost, received);
  const std::optional<double> returned = figure(u"AUDIO_ECHO_RETURNED_PERCENT", 100.0);
  // For example, 92 percent returned means 8 percent did not come back.
  if (returned) quality.not_returned_percent = 100.0 - *returned;
  if (!loss && !returned) return std::nullopt;
  // The larger of network loss and the sound that did not return is taken, with an unknown side
  // counting as 0: loss 3 and returned 92 give 8.
  quality.loss_percent = std::max(loss.value_or(0.0), std::max(quality.not_returned_percent, 0.0));

  const std::optional<double> uplink = figure(u"UPLINK_LOSS_PERCENT", 100.0);
  const std::optional<double> downlink = figure(u"DOWNLINK_LOSS_PERCENT", 100.0);
  // The directions are kept only as a pair, so a single direction is never shown on its own.
  if (uplink && downlink) {
    quality.uplink_loss_percent = *uplink;
    quality.downlink_loss_percent = *downlink;
  }
  if (const std::optional<double> jitter = figure(u"AUDIO_JITTER_MS", kMaxMs)) quality.jitter_ms = *jitter;
  if (const std::optional<double> rtt = figure(u"AUDIO_RTT_MEDIAN_MS", kMaxMs)) quality.rtt_ms = *rtt;
  const std::optional<double> played = figure(u"AUDIO_FRAMES_PLAYED", kMaxCount);
  const std::optional<double> concealed = figure(u"AUDIO_FRAMES_CONCEALED", kMaxCount);
  const std::optional<double> late = figure(u"AUDIO_FRAMES_LATE", kMaxCount);
  const std::optional<double> skipped = figure(u"AUDIO_FRAMES_SKIPPED", kMaxCount);
  if (played && concealed && late && skipped) {
    // The late and skipped frames are taken out of all frames: 2 late, 3 skipped, 90 played and 5
    // concealed give 5 percent.
    if (auto share = Share(*late + *skipped, *played + *concealed)) quality.late_percent = *share;
  }
  const std::optional<double> sent = figure(u"AUDIO_PACKETS_SENT", kMaxCount);
  const std::optional<double> failed = figure(u"AUDIO_PACKETS_SEND_FAILED", kMaxCount);
  if (auto share = Share(failed, sent)) quality.send_failed_percent = *share;

  // The engine states the inputs it rated the call with; the same model
  // rates them here, so that the item and the log agree.
  media::EModelInputs inputs;
  const std::optional<double> delay = figure(u"AUDIO_EMODEL_DELAY_MS", kMaxMs);
  const std::optional<double> ppl = figure(u"AUDIO_EMODEL_PPL_PERCENT", 100.0);
  if (delay && ppl) {
    inputs.one_way_delay_ms = *delay;
    inputs.ppl_percent = *ppl;
    // Without burst figures the rating uses a burst ratio of 1 and media::kBplG711Concealed.
    inputs.burst_r = figure(u"AUDIO_EMODEL_BURST_R", 1000.0).value_or(1.0);
    inputs.bpl = figure(u"AUDIO_EMODEL_BPL", 100.0).value_or(media::kBplG711Concealed);
  } else {
    media::CallFigures call;
    // An unknown round trip (-1) and unknown shares are clamped to 0, so the model never sees a
    // negative figure.
    call.rtt_ms = std::max(quality.rtt_ms, 0.0);
    if (auto buffer = figure(u"AUDIO_JITTER_BUFFER_MS", kMaxMs)) call.buffer_delay_ms = *buffer;
    if (auto device = figure(u"AUDIO_OUTPUT_LATENCY_MS", kMaxMs)) call.device_latency_ms = *device;
    else if (auto granted = figure(u"AUDIO_DEVICE_LATENCY_MS", kMaxMs)) call.device_latency_ms = *granted;
    call.round_trip_loss_percent = quality.loss_percent;
    call.discarded_percent = std::max(quality.late_percent, 0.0);
    call.send_failed_percent = std::max(quality.send_failed_percent, 0.0);
    inputs = media::InputsOfCall(call);
  }
  const media::EModelRating rating = media::RateEModel(inputs);
  quality.r_factor = rating.r;
  // For example, a model MOS of 3.96 becomes 4.0, which SoundQualityItem rates Good.
  quality.mos = std::round(rating.mos * 10.0) / 10.0;
  return quality;
}
