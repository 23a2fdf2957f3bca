/*
 * Turns the engine's MEDIA_TIMELINE statistic, a JSON array, into the chart's seconds; a missing
 * key, JSON that is not an array, or a timeline TimelineFromJson rejects all yield empty data. A
 * first pass over the timeline decides per_direction. A second pass then fills the seconds, so
 * either every second carries downlink figures or none does.
 */
#include "app/call_chart_data.h"

#include "media/engine/direction_figures.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

CallChartData CallChartFromStatistics(const std::map<QString, QString>& statistics) {
  CallChartData data;
  const auto found = statistics.find(QStringLiteral("MEDIA_TIMELINE"));
  if (found == statistics.end()) return data;
  const QJsonDocument document = QJsonDocument::fromJson(found->second.toUtf8());
  if (!document.isArray()) return data;
  const std::optional<std::vector<media::TimelineSecond>> timeline = media::TimelineFromJson(document.array(), nullptr);
  if (!timeline) return data;
  for (const media::TimelineSecond& second : *timeline) {
    if (media::LossPercent(second.downlink)) data.per_direction = true;
  }
  for (const media::TimelineSecond& second : *timeline) {
    CallTimelineChart::Second shown;
    shown.second = second.second;
    shown.uplink_loss_percent = media::LossPercent(second.uplink);
    shown.uplink_jitter_ms = second.uplink.jitter_ms;
    if (data.per_direction) {
      shown.downlink_loss_percent = media::LossPercent(second.downlink);
      shown.downlink_jitter_ms = second.downlink.jitter_ms;
    }
    shown.mos = second.uplink.mos;
    // The worse of the two MOS values when both exist, otherwise whichever exists: uplink 4.1 and
    // downlink 3.6 give 3.6, and no uplink with downlink 3.9 gives 3.9.
    if (second.downlink.mos) shown.mos = shown.mos ? std::min(*shown.mos, *second.downlink.mos) : second.downlink.mos;
    data.seconds.push_back(shown);
  }
  return data;
}
