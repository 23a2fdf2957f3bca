#pragma once

#include <QString>

#include <map>
#include <optional>

// The sound quality of an echo-test call, rated by the media engine's
// E-model (media/engine/e_model.h) from the engine's statistics text: the
// model's inputs as the engine states them (AUDIO_EMODEL_*), or, where the
// text lacks them, the same inputs made from the round trip, the loss and the
// share of the sound that came back. Every figure is optional: a value that
// is missing, negative, not a number or beyond what a call can give is left
// out, and so is the whole assessment when nothing tells how much of the
// sound was lost.
struct SoundQuality {
  // Mean opinion score, 1.0 to 4.5, rounded to one decimal.
  double mos = 1.0;
  // Transmission rating factor R, 0 to 100.
  double r_factor = 0.0;
  // Share of the sound lost on the way out and back (the network's loss
  // and the sound that did not come back, whichever is more), percent; -1 when unknown.
  double loss_percent = -1.0;
  // The loss of each direction, percent, when the far end's receiver reports
  // tell them apart (UPLINK_/DOWNLINK_LOSS_PERCENT); -1 when unknown, as
  // against a far end that sends no reports.
  double uplink_loss_percent = -1.0;
  double downlink_loss_percent = -1.0;
  // Interarrival jitter, milliseconds; -1 when unknown.
  double jitter_ms = -1.0;
  // Median round trip, milliseconds; -1 when unknown.
  double rtt_ms = -1.0;
  // Share of the sound sent that did not come back, percent; -1 when unknown.
  double not_returned_percent = -1.0;
  // Share of the received frames that came too late to be played or were
  // skipped by the jitter buffer, percent; -1 when unknown.
  double late_percent = -1.0;
  // Share of the packets this computer could not send (refused before they
  // left it: a cause on this computer, not the network), percent; -1 when unknown.
  double send_failed_percent = -1.0;
};

// The assessment of a call's statistics; nothing when the loss is unknown.
std::optional<SoundQuality> AssessSoundQuality(const std::map<QString, QString>& statistics);

// MOS of an R factor (G.107 annex B), 1.0 to 4.5.
double MosFromR(double r_factor);
