// The plugin that the program loads from its plugin folder to create media engines.
#include "media/engine/g711_media_engine.h"
#include "media/media_engine.h"

#include <QObject>

class RevizerarMediaEnginePlugin : public QObject, public MediaEnginePlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID RevizerarMediaEnginePlugin_iid)
  Q_INTERFACES(MediaEnginePlugin)

 public:
  std::unique_ptr<MediaEngine> CreateEngine() override { return std::make_unique<media::G711MediaEngine>(); }
};

#include "media_engine_plugin.moc"
