#include "media/media_evaluators.h"

#include "engine/check_worker.h"
#include "engine/resources.h"
#include "engine/text_format.h"
#include "media/sound_quality.h"

#include <QStringList>

#include <cmath>
#include <optional>

namespace {

const QString kCodeSoundGood = QStringLiteral("sound-quality-good");
const QString kCodeSoundFair = QStringLiteral("sound-quality-fair");
const QString kCodeSoundPoor = QStringLiteral("sound-quality-poor");

int Percent(double value) { return static_cast<int>(std::lround(value)); }

}  // namespace

bool EvaluateAudioDevices(CheckWorker& worker, CheckNode& node) {
  const bool ok = node.module->Result();
  auto item = std::make_shared<ResultItem>();
  item->rating = ok ? Rating::Good : Rating::Error;
  item->title = node.module->Title();
  if (!ok) {
    const QString log = node.module->GetLog();
    item->recommendation = log.isEmpty() ? ResourceString(1040) : log;
  }
  worker.AppendResult(std::move(item));
  return ok;
}

std::shared_ptr<ResultItem> SoundQualityItem(const std::map<QString, QString>& statistics) {
  const std::optional<SoundQuality> quality = AssessSoundQuality(statistics);
  if (!quality) return nullptr;
  auto item = std::make_shared<ResultItem>();
  item->title = ResourceString(2017);
  item->value = QStringLiteral("MOS ") + QString::number(quality->mos, 'f', 1);
  if (quality->mos >= 4.0) {
    item->rating = Rating::Good;
    item->cause = kCodeSoundGood;
    return item;
  }
  item->rating = quality->mos >= 3.6 ? Rating::Satisfactory : Rating::Error;
  item->cause = quality->mos >= 3.6 ? kCodeSoundFair : kCodeSoundPoor;
  // Name every figure that is past what a good call shows; when none is, all
  // that are known and not zero, so that the text never names nothing.
  struct Part {
    double value;
    double limit;
    uint16_t id;
  };
  // The loss is named by direction when the server's reports tell them
  // apart, the worse one first; else it is of an echo, out and back. A send
  // refused on this computer is named apart, as its cause is here and not on
  // the network.
  const bool by_direction = quality->uplink_loss_percent >= 0 && quality->downlink_loss_percent >= 0;
  const bool uplink_worse = quality->uplink_loss_percent >= quality->downlink_loss_percent;
  const Part uplink{quality->uplink_loss_percent, 1.0, 2250};
  const Part downlink{quality->downlink_loss_percent, 1.0, 2251};
  const Part unused{-1.0, 1.0, 0};
  const Part parts[] = {by_direction ? (uplink_worse ? uplink : downlink) : Part{quality->loss_percent, 1.0, 2240},
                        by_direction ? (uplink_worse ? downlink : uplink) : unused,
                        {quality->jitter_ms, 30.0, 2020},
                        {quality->late_percent, 1.0, 2241},
                        {quality->rtt_ms, 300.0, 2021},
                        {quality->send_failed_percent, 1.0, 2242}};
  QStringList named;
  for (const Part& part : parts) {
    if (part.value >= part.limit) named << Format(ResourceString(part.id), Percent(part.value));
  }
  if (named.isEmpty()) {
    for (const Part& part : parts) {
      if (part.value > 0.0) named << Format(ResourceString(part.id), Percent(part.value));
    }
  }
  item->recommendation = Format(ResourceString(2018), named.join(QStringLiteral(", ")));
  return item;
}
