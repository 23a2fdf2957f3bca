#pragma once

#include <QString>

#include <map>

namespace Diagnostic {

// Splits the media engine's statistics text, lines of "key: value" separated
// by line feeds, into `map`; a key seen twice keeps its last value, and a rest
// without ": " becomes a key with an empty value. Pure; any thread.
void SplitStatistics(const QString& text, std::map<QString, QString>& map);

}  // namespace Diagnostic
