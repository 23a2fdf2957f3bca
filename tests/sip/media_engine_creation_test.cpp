// Creating the media engine from the program's plugin folder: without a
// usable plugin creation fails with "class not registered", which the SIP
// call reports as its creation error.
#include "engine/helpers.h"
#include "media/media_engine.h"
#include "platform/error_codes.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class MediaEngineCreationTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void pluginFolderIsBesideTheProgram() {
    QCOMPARE(MediaPluginFolder(), QCoreApplication::applicationDirPath() + QStringLiteral("/plugins"));
  }

  void withoutUsablePlugin_data() {
    QTest::addColumn<QByteArray>("pluginBytes");  // empty: no plugin file at all
    QTest::newRow("no plugin file") << QByteArray();
    QTest::newRow("plugin file that is not a library") << QByteArray("not a shared object\n");
  }
  void withoutUsablePlugin() {
    QFETCH(QByteArray, pluginBytes);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    if (!pluginBytes.isEmpty()) {
      QFile file(folder.filePath(QStringLiteral("librevizerar_media_engine.so")));
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(pluginBytes);
    }
    const MediaEngineCreation creation = CreateMediaEngine(folder.path());
    QVERIFY(!creation.engine);
    QCOMPARE(creation.error, ErrorCode::kClassNotRegistered);
    QCOMPARE(SystemErrorText(creation.error), QStringLiteral("Class not registered"));
  }
};

QTEST_GUILESS_MAIN(MediaEngineCreationTest)
#include "media_engine_creation_test.moc"
