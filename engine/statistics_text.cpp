/*
 * Turns the media engine's statistics text into a key-to-value map, splitting on ": " and line
 * feeds.
 */
#include "engine/statistics_text.h"

namespace Diagnostic {

void SplitStatistics(const QString& text, std::map<QString, QString>& map) {
  qsizetype position = 0;
  for (;;) {
    const qsizetype separator = text.indexOf(u": ", position);
    if (separator < 0) {
      // For "a: 1\nb: 2\nc" this gives a = "1", b = "2" and c with an empty value; nothing is
      // added when the text ends exactly after a line feed.
      if (position < text.size()) map[text.mid(position)] = QString();
      return;
    }
    const QString key = text.mid(position, separator - position);
    const qsizetype value_begin = separator + 2;
    const qsizetype line_end = text.indexOf(u'\n', value_begin);
    if (line_end < 0) {
      map[key] = text.mid(value_begin);
      return;
    }
    map[key] = text.mid(value_begin, line_end - value_begin);
    position = line_end + 1;
  }
}

}  // namespace Diagnostic
