/*
 * Turns one finished run's summary into the three forms the console reports: an indented JSON
 * document, text for the terminal and an exit status. All three derive the overall rating from the
 * result items with OverallRating, so they agree on it. The JSON's settings object lists six
 * fields, with the password replaced by a flag, and the media statistics are copied key by key
 * except the timeline, which is parsed into an array.
 */
#include "app/run_report.h"

#include "engine/resources.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

QByteArray RunSummaryJson(const RunSummary& summary) {
  const CheckSettings& s = summary.settings;
  // The password is a secret of the account: the document names only whether
  // the command line replaced it.
  QJsonObject settings{{QStringLiteral("serviceHost"), s.serviceHost},   {QStringLiteral("echoUri"), s.echoUri},
                       {QStringLiteral("sipUser"), s.sipUser},           {QStringLiteral("sipPasswordOverridden"), summary.sipPasswordOverridden},
                       {QStringLiteral("brandSite"), s.brandSite},       {QStringLiteral("referenceHost"), s.referenceHost}};
  QJsonArray checks;
  for (const CheckRun& run : summary.checks) {
    QJsonObject check{{QStringLiteral("name"), CheckName(run.id)},
                      {QStringLiteral("title"), run.title},
                      {QStringLiteral("result"), run.result},
                      {QStringLiteral("verdict"), run.verdict},
                      {QStringLiteral("durationMs"), static_cast<qint64>(run.duration_ms)}};
    // A check without details gets no "details" key at all, not an empty object.
    if (!run.details.empty()) {
      QJsonObject details;
      for (const auto& [key, value] : run.details) details.insert(key, value);
      check.insert(QStringLiteral("details"), details);
    }
    checks.append(check);
  }
  QJsonArray results;
  for (const auto& item : summary.results) {
    results.append(QJsonObject{{QStringLiteral("rating"), RatingName(item->rating)},
                               {QStringLiteral("code"), static_cast<int>(item->rating)},
                               {QStringLiteral("title"), item->title},
                               {QStringLiteral("value"), item->value},
                               {QStringLiteral("recommendation"), item->recommendation},
                               {QStringLiteral("cause"), item->cause},
                               {QStringLiteral("check"), item->check}});
  }
  QJsonObject statistics;
  QJsonArray timeline;
  for (const auto& [key, value] : summary.mediaStatistics) {
    // The engine writes the call second by second as one JSON line of its
    // statistics; it is given here as JSON of its own.
    if (key == QLatin1String("MEDIA_TIMELINE")) {
      // A value that does not parse as a JSON array gives an empty array here, as does a summary
      // without this key, so "mediaTimeline" is always an array.
      timeline = QJsonDocument::fromJson(value.toUtf8()).array();
      continue;
    }
    // Values go in as strings, as the engine wrote them.
    statistics.insert(key, value);
  }
  // Computed once and reused for the rating's name, its numeric code and its word.
  const Rating overall = OverallRating(summary.results);
  QJsonObject root{{QStringLiteral("version"), summary.version},
                   {QStringLiteral("login"), summary.login},
                   {QStringLiteral("settings"), settings},
                   {QStringLiteral("checks"), checks},
                   {QStringLiteral("results"), results},
                   {QStringLiteral("mediaStatistics"), statistics},
                   {QStringLiteral("mediaTimeline"), timeline},
                   {QStringLiteral("cancelled"), summary.cancelled},
                   {QStringLiteral("overall"), QJsonObject{{QStringLiteral("rating"), RatingName(overall)},
                                                           {QStringLiteral("code"), static_cast<int>(overall)},
                                                           {QStringLiteral("word"), RatingWord(overall)}}}};
  return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

QString RunSummaryText(const RunSummary& summary) {
  QString text = ResourceString(1011) + QLatin1Char('\n');
  for (const auto& item : summary.results) {
    QString word = RatingWord(item->rating);
    // An empty rating word still leaves a marker at the start of the row.
    if (word.isEmpty()) word = QStringLiteral("!");
    // For a row titled "Delay" with value "40 ms", this and the next line give "  WORD: Delay (40
    // ms)"; an empty value adds no parentheses.
    text += QStringLiteral("  %1: %2").arg(word, item->title);
    if (!item->value.isEmpty()) text += QStringLiteral(" (%1)").arg(item->value);
    text += QLatin1Char('\n');
    // Recommendations are trimmed and indented four spaces under their row.
    if (!item->recommendation.isEmpty()) text += QStringLiteral("    %1\n").arg(item->recommendation.trimmed());
  }
  text += ResourceString(1010) + QLatin1Char(' ') + RatingWord(OverallRating(summary.results)) + QLatin1Char('\n');
  return text;
}

int RunExitStatus(const RunSummary& summary) {
  // Cancellation wins over the rating: a cancelled run whose results are all Good still exits with
  // 3.
  if (summary.cancelled) return 3;
  switch (OverallRating(summary.results)) {
    case Rating::Good: return 0;
    case Rating::Satisfactory: return 1;
    // Error and any other rating value fall here.
    default: return 2;
  }
}
