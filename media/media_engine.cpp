#include "media/media_engine.h"

#include "platform/error_codes.h"
#include "platform/program_file.h"

#include <QDir>
#include <QPluginLoader>

QString MediaPluginFolder() {
  // Beside the real program file, not beside the link in bin/ it was started by.
  const QString folder = ProgramFolder();
  if (folder.isEmpty()) return {};
  return folder + QStringLiteral("/plugins");
}

MediaEngineCreation CreateMediaEngine(const QString& plugin_folder) {
  MediaEngineCreation creation;
  creation.error = ErrorCode::kClassNotRegistered;
  if (plugin_folder.isEmpty()) return creation;

  // The loader adds the platform's prefix and suffix to the base name. The
  // plugin stays loaded for the life of the process, as Qt keeps it anyway.
  QPluginLoader loader(QDir(plugin_folder).filePath(QString::fromUtf16(kMediaEnginePluginName)));
  auto* plugin = qobject_cast<MediaEnginePlugin*>(loader.instance());
  if (plugin == nullptr) return creation;
  creation.engine = plugin->CreateEngine();
  creation.error = creation.engine ? 0 : ErrorCode::kEFail;
  return creation;
}

MediaEngineCreation CreateMediaEngine() { return CreateMediaEngine(MediaPluginFolder()); }
