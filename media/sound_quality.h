#pragma once

#include <QString>

#include <map>
#include <optional>

// The sound quality of an echo-test call, by the E-model (ITU-T G.107) for
// G.711, from the media engine's statistics text. Every figure is optional:
// a value that is missing, negative, not a number or beyond what a call can
// give is left out, and so is the whole assessment when nothing tells how
// much of the sound was lost.
struct SoundQuality {
  // Mean opinion score, 1.0 to 4.5, rounded to one decimal.
  double mos = 1.0;
  // Transmission rating factor R, 0 to 100.
  double r_factor = 0.0;
  // Share of the sound lost on the way back, percent (lost and discarded packets); -1 when unknown.
  double loss_percent = -1.0;
  // Interarrival jitter, milliseconds; -1 when unknown.
  double jitter_ms = -1.0;
  // Median round trip, milliseconds; -1 when unknown.
  double rtt_ms = -1.0;
  // Share of the sound sent that did not come back, percent; -1 when unknown.
  double not_returned_percent = -1.0;
};

// The assessment of a call's statistics (keys AUDIO_LOSS_PERCENT,
// AUDIO_PACKETS_*, AUDIO_JITTER_MS, AUDIO_RTT_MEDIAN_MS,
// AUDIO_ECHO_RETURNED_PERCENT); nothing when the loss is unknown.
std::optional<SoundQuality> AssessSoundQuality(const std::map<QString, QString>& statistics);

// MOS of an R factor (G.107 annex B), 1.0 to 4.5.
double MosFromR(double r_factor);
