#pragma once

#include <cstdint>
#include <optional>

namespace media {

// The E-model of ITU-T G.107 for a G.711 call, the one rating of the sound
// that both the media engine's statistics and the sound quality item use.
// Every parameter not listed here is at its G.107 default, which gives
// R = 93.2 without delay or loss; the talker and listener echo terms (Idte,
// Idle) are left out, as the default echo losses make them negligible.
struct EModelInputs {
  double one_way_delay_ms = 0;  // mouth to ear (Ta = T)
  double ppl_percent = 0;       // packets lost to the decoder, network and jitter buffer alike
  double burst_r = 1;           // 1: random loss; above 1: bursty
  double bpl = 25.1;            // loss robustness of the codec and its concealment
  double ie = 0;                // equipment impairment of the codec
};

struct EModelRating {
  double r = 0;    // 0..100
  double mos = 1;  // 1..4.5
};

// The rating of `inputs`; figures that are not numbers or outside their
// range are taken at the nearest bound, so the answer is always within range.
EModelRating RateEModel(const EModelInputs& inputs);

// MOS of an R factor (G.107 annex B), 1.0 to 4.5; 1.0 for a value that is not a number.
double MosFromR(double r);

// Loss robustness (G.113 appendix I) of G.711 with the packet loss
// concealment of G.711 appendix I, and of G.711 playing silence in place of
// a lost packet.
inline constexpr double kBplG711Concealed = 25.1;
inline constexpr double kBplG711Silence = 4.3;

// A loss figure measured over the round trip of an echo (sound that went out
// and came back) taken as two equal, independent one-way losses: the share
// lost one way. This is the model's assumption until each direction is
// measured on its own; 5 % each way is 9.75 % round trip.
double OneWayLossPercent(double round_trip_percent);

// G.107's BurstR of a two-state loss model fitted to `lost` packets in
// `loss_runs` runs out of `total`: p = runs / received, q = runs / lost,
// BurstR = 1 / (p + q). 1 when nothing was lost or everything was.
double BurstRatio(uint64_t total, uint64_t lost, uint64_t loss_runs);

}  // namespace media

namespace media {

// The figures of an echo-test call the model is fed with.
struct CallFigures {
  double rtt_ms = 0;                     // median round trip
  double buffer_delay_ms = 60;           // time a frame waits in the jitter buffer
  double packet_ms = 20;                 // packetisation: one frame is held before it is sent
  double device_latency_ms = 0;          // time sound waits in the output device
  double round_trip_loss_percent = 0;    // sound lost out or back (an echo's loss)
  // The loss of the one direction rated, when the far end's reports tell it
  // apart: taken as it is instead of one way's share of the round trip.
  std::optional<double> one_way_loss_percent;
  double discarded_percent = 0;          // frames the jitter buffer dropped (late or skipped)
  double send_failed_percent = 0;        // packets this computer could not send
  double burst_r = 1;
  double bpl = kBplG711Concealed;
};

// The model's inputs for what one listener hears: the mouth-to-ear delay is
// half the round trip plus the jitter buffer, the packetisation and the
// device; the loss is the direction's own when known, else one way's share
// of the round-trip loss (OneWayLossPercent), plus the frames the listener's jitter buffer dropped
// and the packets that could not be sent at all.
EModelInputs InputsOfCall(const CallFigures& call);

}  // namespace media
