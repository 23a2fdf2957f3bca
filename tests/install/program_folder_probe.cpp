// Prints where the running program looks for its bundles and plugin, one
// "key=value" line each, so that a test can start it through links.
#include "engine/resources.h"
#include "media/media_engine.h"
#include "platform/program_file.h"

#include <cstdio>

int main() {
  // No application object: the lookup must not need one.
  std::printf("file=%s\n", ProgramFilePath().toUtf8().constData());
  std::printf("folder=%s\n", ProgramFolder().toUtf8().constData());
  std::printf("plugins=%s\n", MediaPluginFolder().toUtf8().constData());
  std::printf("bundle=%s\n", LanguageBundlePath(QStringLiteral("TST")).toUtf8().constData());
  return 0;
}
