#include "media/engine/audio_echo_canceller.h"

#include <speex/speex_echo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace media {

namespace {

// Played samples kept: the longest delay, a frame and the lead, with room.
constexpr int64_t kPlayedSamples = 24000;  // 3 s, whole blocks
constexpr int64_t kPlayedBlocks = EchoCanceller::kWindowBlocks + EchoCanceller::kMaxLagBlocks + 100;
constexpr int64_t kCapturedBlocks = EchoCanceller::kWindowBlocks + 100;
// A frame below this mean square (about -60 dBFS) carries no sound to speak of.
constexpr double kQuietMeanSquare = 30.0 * 30.0;

int64_t Modulo(int64_t value, int64_t size) { return ((value % size) + size) % size; }

double MeanSquare(const int16_t* samples, int count) {
  double sum = 0;
  for (int i = 0; i < count; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  return sum / count;
}

}  // namespace

EchoCanceller::EchoCanceller()
    : state_(speex_echo_state_init(kFrameSamples, kTailSamples)),
      played_(static_cast<size_t>(kPlayedSamples), 0),
      played_blocks_(static_cast<size_t>(kPlayedBlocks), 0.0f),
      captured_blocks_(static_cast<size_t>(kCapturedBlocks), 0.0f),
      offsets_(static_cast<size_t>(kOffsetFrames), 0) {
  int rate = 8000;
  speex_echo_ctl(state_, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
}

EchoCanceller::~EchoCanceller() { speex_echo_state_destroy(state_); }

void EchoCanceller::AddBlockEnergy(std::vector<float>* ring, int64_t block, const int16_t* samples) {
  const auto size = static_cast<int64_t>(ring->size());
  (*ring)[static_cast<size_t>(Modulo(block, size))] =
      static_cast<float>(10.0 * std::log10(MeanSquare(samples, kBlockSamples) + 1.0));
}

void EchoCanceller::Played(std::span<const int16_t> samples) {
  for (const int16_t sample : samples) {
    played_[static_cast<size_t>(Modulo(played_count_, kPlayedSamples))] = sample;
    ++played_count_;
    if (played_count_ % kBlockSamples == 0) {
      const int64_t block = played_count_ / kBlockSamples - 1;
      // The ring holds whole blocks, so a block's samples lie side by side.
      AddBlockEnergy(&played_blocks_, block, &played_[static_cast<size_t>(Modulo(block * kBlockSamples, kPlayedSamples))]);
    }
  }
}

void EchoCanceller::Estimate() {
  const int64_t captured_end = captured_count_ / kBlockSamples;
  const int64_t played_end = played_count_ / kBlockSamples;
  const int64_t window = std::min<int64_t>({int64_t{kWindowBlocks}, captured_end, kCapturedBlocks});
  if (window < kMinWindowBlocks) return;
  const int64_t first = captured_end - window;
  double x_sum = 0, x_squares = 0;
  for (int64_t c = first; c < captured_end; ++c) {
    const double x = captured_blocks_[static_cast<size_t>(Modulo(c, kCapturedBlocks))];
    x_sum += x;
    x_squares += x * x;
  }
  const auto n = static_cast<double>(window);
  const double x_variance = x_squares - x_sum * x_sum / n;
  if (x_variance < n * 1.0) return;  // a capture without ups and downs: nothing to match

  // Where the played stream stood when the captured one arrived: the lag
  // of an echo is that less its delay through the devices.
  const int64_t offset = *std::min_element(offsets_.begin(), offsets_.begin() + static_cast<std::ptrdiff_t>(
                                                                 std::min<int64_t>(offset_count_, kOffsetFrames)));
  const int64_t offset_blocks = offset >= 0 ? offset / kBlockSamples : -((-offset + kBlockSamples - 1) / kBlockSamples);
  double best = kMinMatch;
  std::optional<int64_t> best_lag;
  for (int64_t lag = kMinLagBlocks - offset_blocks; lag <= kMaxLagBlocks - offset_blocks; ++lag) {
    // The played blocks this lag pairs with must all be known.
    if (first - lag < 0 || captured_end - lag > played_end || first - lag < played_end - kPlayedBlocks) continue;
    double y_sum = 0, y_squares = 0, xy = 0;
    for (int64_t c = first; c < captured_end; ++c) {
      const double x = captured_blocks_[static_cast<size_t>(Modulo(c, kCapturedBlocks))];
      const double y = played_blocks_[static_cast<size_t>(Modulo(c - lag, kPlayedBlocks))];
      y_sum += y;
      y_squares += y * y;
      xy += x * y;
    }
    const double y_variance = y_squares - y_sum * y_sum / n;
    if (y_variance < n * 1.0) continue;  // silence played then
    const double match = (xy - x_sum * y_sum / n) / std::sqrt(x_variance * y_variance);
    if (match > best) {
      best = match;
      best_lag = lag * kBlockSamples;
    }
  }
  if (!best_lag) return;
  delay_ = *best_lag + offset;
  if (!lag_) {
    Align(*best_lag);
  } else if (std::llabs(*best_lag - *lag_) > 2 * kBlockSamples) {
    // A different delay counts once a second estimate confirms it.
    if (candidate_ && std::llabs(*best_lag - *candidate_) <= kBlockSamples) {
      Align(*best_lag);
    } else {
      candidate_ = best_lag;
    }
  } else {
    candidate_.reset();
  }
}

void EchoCanceller::Align(int64_t lag) {
  lag_ = lag;
  candidate_.reset();
  speex_echo_state_reset(state_);
  frames_since_align_ = 0;
  echo_energy_ = 0;
  residual_energy_ = 0;
  erle_frames_ = 0;
}

Frame EchoCanceller::Process(const Frame& captured) {
  const int64_t start = captured_count_;
  for (int k = 0; k < kFrameSamples / kBlockSamples; ++k) {
    AddBlockEnergy(&captured_blocks_, start / kBlockSamples + k, captured.data() + k * kBlockSamples);
  }
  captured_count_ += kFrameSamples;
  offsets_[static_cast<size_t>(offset_count_ % kOffsetFrames)] = played_count_ - captured_count_;
  ++offset_count_;
  if (captured_count_ / kBlockSamples >= next_estimate_block_) {
    Estimate();
    next_estimate_block_ = captured_count_ / kBlockSamples + kEstimateEveryBlocks;
  }
  if (!lag_) return captured;

  // The played samples that lead this frame's echo by kLeadSamples.
  Frame reference{};
  const int64_t from = start - (*lag_ - kLeadSamples);
  for (int i = 0; i < kFrameSamples; ++i) {
    const int64_t position = from + i;
    if (position >= 0 && position < played_count_ && position >= played_count_ - kPlayedSamples) {
      reference[static_cast<size_t>(i)] = played_[static_cast<size_t>(Modulo(position, kPlayedSamples))];
    }
  }
  Frame out{};
  speex_echo_cancellation(state_, captured.data(), reference.data(), out.data());
  if (++frames_since_align_ > kSettleFrames) {
    const double heard = MeanSquare(captured.data(), kFrameSamples);
    if (MeanSquare(reference.data(), kFrameSamples) > kQuietMeanSquare && heard > kQuietMeanSquare) {
      echo_energy_ += heard;
      residual_energy_ += MeanSquare(out.data(), kFrameSamples);
      ++erle_frames_;
    }
  }
  return out;
}

EchoCanceller::Figures EchoCanceller::Measured() const {
  Figures figures;
  if (lag_ && delay_) figures.delay_ms = static_cast<double>(*delay_) / 8.0;
  // A second of echo at the least, so that a few frames do not make the figure.
  if (erle_frames_ >= 50) {
    figures.erle_db = 10.0 * std::log10(echo_energy_ / std::max(residual_energy_, echo_energy_ * 1e-6));
  }
  return figures;
}

}  // namespace media
