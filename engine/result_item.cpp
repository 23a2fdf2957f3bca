/*
 * Maps ratings to shown words and stable names, and folds a run's item list into one overall
 * rating.
 */
#include "engine/result_item.h"

#include "engine/resources.h"

QString RatingWord(Rating rating) {
  switch (rating) {
    case Rating::Good: return ResourceString(1020);
    case Rating::Satisfactory: return ResourceString(1059);
    case Rating::Error: return ResourceString(1021);
    case Rating::Interrupted: return ResourceString(1052);
    // Warning has no shown word and falls through to the empty text.
    case Rating::Warning: break;
  }
  return {};
}

QString RatingName(Rating rating) {
  switch (rating) {
    case Rating::Good: return QStringLiteral("good");
    case Rating::Warning: return QStringLiteral("warning");
    case Rating::Satisfactory: return QStringLiteral("satisfactory");
    case Rating::Error: return QStringLiteral("error");
    case Rating::Interrupted: return QStringLiteral("interrupted");
  }
  // Reached only by a value outside the enum.
  return QStringLiteral("unknown");
}

bool HasRecommendation(const ResultList& items) {
  for (const auto& item : items) {
    if (!item->recommendation.isEmpty()) return true;
  }
  return false;
}

Rating OverallRating(const ResultList& items) {
  if (items.empty()) return Rating::Good;
  Rating overall = Rating::Good;
  for (const auto& item : items) {
    if (item->rating == Rating::Satisfactory) overall = Rating::Satisfactory;
  }
  // Only the last item's Error counts: [Satisfactory, Error] gives Error, while [Error, Good]
  // without recommendations gives Good.
  if (items.back()->rating == Rating::Error) return Rating::Error;
  if (HasRecommendation(items)) return Rating::Satisfactory;
  return overall;
}
