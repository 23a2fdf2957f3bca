/*
 * Rates a call's sound with the E-model. RateEModel clamps each input into a fixed range,
 * subtracts the delay impairment and the loss-adjusted equipment impairment from a fixed base R,
 * and turns that R into a MOS through MosFromR. InputsOfCall builds the inputs from a call's
 * measured figures, using OneWayLossPercent to turn a round-trip loss into one way's share.
 * BurstRatio derives the burst ratio from loss counts.
 */
#include "media/engine/e_model.h"

#include <algorithm>
#include <cmath>

namespace media {

namespace {

// A finite value within [low, high]; `fallback` for one that is not a number.
double Bounded(double value, double low, double high, double fallback) {
  // Infinities go to the bound on their side and NaN goes to the fallback. For the loss share the
  // fallback is 100, so an unknown loss rates as total loss.
  if (!std::isfinite(value)) return std::isnan(value) ? fallback : (value > 0 ? high : low);
  return std::clamp(value, low, high);
}

}  // namespace

double MosFromR(double r) {
  if (std::isnan(r) || r <= 0.0) return 1.0;
  if (r >= 100.0) return 4.5;
  // Example: r = 93.2 gives 1 + 3.262 + 0.147 ≈ 4.41.
  return std::clamp(1.0 + 0.035 * r + r * (r - 60.0) * (100.0 - r) * 7e-6, 1.0, 4.5);
}

EModelRating RateEModel(const EModelInputs& inputs) {
  constexpr double kDefaultR = 93.2;
  const double delay = Bounded(inputs.one_way_delay_ms, 0.0, 60000.0, 0.0);
  const double ppl = Bounded(inputs.ppl_percent, 0.0, 100.0, 100.0);
  const double burst_r = Bounded(inputs.burst_r, 1.0, 1000.0, 1.0);
  const double bpl = Bounded(inputs.bpl, 1.0, 100.0, kBplG711Concealed);
  const double ie = Bounded(inputs.ie, 0.0, 95.0, 0.0);
  // Idd, the impairment of the absolute delay, starts at 100 ms.
  double idd = 0;
  if (delay > 100) {
    const double x = std::log2(delay / 100.0);
    // Example: a 200 ms delay gives x = 1 and 25 × (1.1225 − 3.0007 + 2) ≈ 3.04.
    idd = 25.0 * (std::pow(1 + std::pow(x, 6), 1.0 / 6) - 3 * std::pow(1 + std::pow(x / 3, 6), 1.0 / 6) + 2);
  }
  // Loss raises the codec's impairment toward 95. With ie 0, ppl 2, burst_r 1 and bpl 25.1 it is
  // 95 × 2 / 27.1 ≈ 7.01, so R ≈ 86.2 without delay.
  const double ie_eff = ie + (95 - ie) * ppl / (ppl / burst_r + bpl);
  EModelRating rating;
  rating.r = std::clamp(kDefaultR - idd - ie_eff, 0.0, 100.0);
  rating.mos = MosFromR(rating.r);
  return rating;
}

double OneWayLossPercent(double round_trip_percent) {
  const double kept = 1.0 - Bounded(round_trip_percent, 0.0, 100.0, 100.0) / 100.0;
  // Example: 19 % round trip keeps 0.81, whose root 0.9 leaves 10 % each way.
  return 100.0 * (1.0 - std::sqrt(kept));
}

double BurstRatio(uint64_t total, uint64_t lost, uint64_t loss_runs) {
  if (lost == 0 || lost >= total || loss_runs == 0) return 1.0;
  // Example: 100 packets with 10 lost in 5 runs give p = 5/90, q = 0.5 and BurstR ≈ 1.8.
  const double p = static_cast<double>(loss_runs) / static_cast<double>(total - lost);
  const double q = static_cast<double>(loss_runs) / static_cast<double>(lost);
  // Runs shorter than random loss would give are taken as random: the
  // model's BurstR is not defined below 1.
  return std::max(1.0, 1.0 / (p + q));
}

}  // namespace media

namespace media {

EModelInputs InputsOfCall(const CallFigures& call) {
  // Negative figures count as 0, and so do figures that are not finite, so a missing measurement
  // adds neither delay nor loss.
  auto non_negative = [](double value) { return std::isfinite(value) ? std::max(0.0, value) : 0.0; };
  EModelInputs inputs;
  // Example: with the defaults and a 100 ms round trip the delay is 50 + 60 + 20 + 0 = 130 ms.
  inputs.one_way_delay_ms = non_negative(call.rtt_ms) / 2 + non_negative(call.buffer_delay_ms) +
                            non_negative(call.packet_ms) + non_negative(call.device_latency_ms);
  const double one_way = call.one_way_loss_percent ? std::min(100.0, non_negative(*call.one_way_loss_percent))
                                                   : OneWayLossPercent(call.round_trip_loss_percent);
  inputs.ppl_percent =
      std::min(100.0, one_way + non_negative(call.discarded_percent) + non_negative(call.send_failed_percent));
  inputs.burst_r = call.burst_r;
  inputs.bpl = call.bpl;
  return inputs;
}

}  // namespace media
