#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

enum class Rating : int32_t {
  Good = 0,
  Warning = 1,
  Satisfactory = 2,
  Error = 3,
  Interrupted = 4,
};

// One row of the results: how a check went and what to do about it.
struct ResultItem {
  Rating rating = Rating::Good;
  QString title;
  QString value;           // the measured figure or the host concerned; may be empty
  QString recommendation;  // empty when nothing is to be done
  // Stable lower-case code of what the item found, for machine-readable output
  // ("ok", "sip-udp-blocked", "icmp-filtered"); empty when not known.
  QString cause;
  // Name of the check whose evaluation added the item (CheckName()); empty for none.
  QString check;
};

using ResultList = std::vector<std::shared_ptr<ResultItem>>;

// Word shown for a rating: 1020, 1059, 1021, 1052; empty for Warning.
QString RatingWord(Rating rating);

// Stable English name of a rating for machine-readable output: "good", "warning",
// "satisfactory", "error", "interrupted".
QString RatingName(Rating rating);

// The overall rating of a run: Good for an empty list; Satisfactory when any
// item is; then the last item decides: Error when it is an error, else
// Satisfactory when any item carries a recommendation.
Rating OverallRating(const ResultList& items);

// True when some item carries a recommendation.
bool HasRecommendation(const ResultList& items);
