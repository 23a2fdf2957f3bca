#pragma once

#include "ui/call_timeline_chart.h"

#include <QString>

#include <map>
#include <vector>

// The chart's view of the media call: the seconds the engine wrote as
// MEDIA_TIMELINE in its statistics, with each direction's loss share, jitter
// and the worse direction's MOS. Empty when the statistics carry no
// timeline or one that does not read back (TimelineFromJson). `per_direction`
// is true when some second knows the downlink's loss apart from the uplink's;
// otherwise the uplink figures are the round trip's. Any thread.
struct CallChartData {
  std::vector<CallTimelineChart::Second> seconds;
  bool per_direction = false;
};
CallChartData CallChartFromStatistics(const std::map<QString, QString>& statistics);
