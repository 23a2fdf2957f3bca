#include "media/media_engine.h"

#include "platform/error_codes.h"

#include <QCoreApplication>
#include <QDir>
#include <QPluginLoader>

QString MediaPluginFolder() {
  // Without an application object there is no program folder to look in.
  if (QCoreApplication::instance() == nullptr) return {};
  return QCoreApplication::applicationDirPath() + QStringLiteral("/plugins");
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
