#pragma once

#include "engine/check_node.h"
#include "engine/result_item.h"

#include <QString>

#include <map>
#include <memory>

// Evaluators of the media checks. They run on the worker thread right after
// the module's run and block on nothing.

// Sound devices: Good or Error with the module's title; the recommendation is
// the module's log when it failed (string 1040 when the log is empty). Reads
// the module through the module interface only. The verdict is the module's
// outcome.
bool EvaluateAudioDevices(CheckWorker& worker, CheckNode& node);

// The sound quality item of a media call that passed, from the media engine's
// statistics (the E-model of sound_quality.h): Good from MOS 4.0, Satisfactory
// from 3.6, Error below, with a recommendation that names the figures past
// what a good call shows; its cause is sound-quality-good, -fair or -poor.
// Nothing when the statistics do not tell how much sound was lost.
std::shared_ptr<ResultItem> SoundQualityItem(const std::map<QString, QString>& statistics);
