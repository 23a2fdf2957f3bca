#pragma once

#include "engine/check_settings.h"
#include "engine/check_worker.h"
#include "engine/result_item.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <vector>

// Everything the console reports about one finished run.
struct RunSummary {
  QString login;
  CheckSettings settings;
  bool sipPasswordOverridden = false;  // the SIP password came from the command line
  std::vector<CheckRun> checks;
  ResultList results;
  bool cancelled = false;
  QString version;
  // The media engine's counters of the SIP call with audio, key by key.
  std::map<QString, QString> mediaStatistics;
};

// The run as a JSON document: settings used (the SIP password only as
// "sipPasswordOverridden", never its value), each check with title, outcome
// and duration, every result item with its cause code and check name, the
// media call's statistics ("mediaStatistics", values as the engine gave
// them) but for its timeline, which is "mediaTimeline" (an array, one object
// a second per direction; empty without a call), the overall rating. Valid JSON also for a
// run that failed or was cancelled.
QByteArray RunSummaryJson(const RunSummary& summary);

// The result rows and the overall rating as text for the terminal.
QString RunSummaryText(const RunSummary& summary);

// Exit status of the console: 0 Good, 1 Satisfactory, 2 Error, 3 cancelled.
int RunExitStatus(const RunSummary& summary);
