// The choice of the user-interface language: the id table, the tries per
// language, and real bundles beside a program, whole, damaged, empty or short.
#include "app/language_support.h"
#include "engine/resources.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr unsigned kRussian = 0x0419;

bool CopyAs(const QString& from, const QString& to) { return QFile::copy(from, to); }

bool WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace

class LanguageTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase();
  void Abbreviation_data();
  void Abbreviation();
  void LocaleToId_data();
  void LocaleToId();
  void Choice_data();
  void Choice();
  void BadBundlesAreNotUsed_data();
  void BadBundlesAreNotUsed();
  void BundleNameFollowsTheProgram();

 private:
  QTemporaryDir dir_;
  QString program_;
};

void LanguageTest::initTestCase() {
  QVERIFY(dir_.isValid());
  program_ = dir_.filePath(QStringLiteral("revizerar"));
  QVERIFY(CopyAs(QStringLiteral(ENGLISH_BUNDLE), dir_.filePath(QStringLiteral("revizerarENU.rcc"))));
  QCOMPARE(Resources().Language(), kRussian);
}

void LanguageTest::Abbreviation_data() {
  QTest::addColumn<uint>("id");
  QTest::addColumn<QString>("abbreviation");
  QTest::newRow("US English") << 0x0409u << "ENU";
  QTest::newRow("British English") << 0x0809u << "ENG";
  QTest::newRow("Russian") << 0x0419u << "RUS";
  QTest::newRow("Ukrainian") << 0x0422u << "UKR";
  QTest::newRow("German") << 0x0407u << "DEU";
  QTest::newRow("primary English alone is its default") << 0x0009u << "ENU";
  QTest::newRow("primary Russian alone") << 0x0019u << "RUS";
  QTest::newRow("none") << 0u << "";
  QTest::newRow("unknown primary") << 0x03FFu << "";
  QTest::newRow("unknown sub-language") << 0x7C19u << "";
}

void LanguageTest::Abbreviation() {
  QFETCH(uint, id);
  QFETCH(QString, abbreviation);
  QCOMPARE(LanguageAbbreviation(id), abbreviation);
}

void LanguageTest::LocaleToId_data() {
  QTest::addColumn<QString>("locale");
  QTest::addColumn<uint>("id");
  QTest::newRow("en_US") << "en_US" << 0x0409u;
  QTest::newRow("en_GB") << "en_GB" << 0x0809u;
  QTest::newRow("ru_RU") << "ru_RU" << 0x0419u;
  QTest::newRow("territory not in the table: default sub-language") << "de_LI" << 0x0407u;
  QTest::newRow("C") << "C" << 0u;
}

void LanguageTest::LocaleToId() {
  QFETCH(QString, locale);
  QFETCH(uint, id);
  QCOMPARE(LanguageIdOfLocale(QLocale(locale)), id);
}

void LanguageTest::Choice_data() {
  QTest::addColumn<uint>("requested");
  QTest::addColumn<std::vector<unsigned>>("fallbacks");
  QTest::addColumn<uint>("chosen");
  QTest::addColumn<QString>("cancel");
  const std::vector<unsigned> none{0, 0, 0, 0};
  QTest::newRow("-t=1033 with the ENU bundle") << 0x0409u << none << 0x0409u << "Cancel";
  QTest::newRow("British English falls back to the primary language")
      << 0x0809u << none << 0x0009u << "Cancel";
  QTest::newRow("no bundle: the user's UI language next")
      << 0x0407u << std::vector<unsigned>{0x0409, 0, 0, 0} << 0x0409u << "Cancel";
  QTest::newRow("no bundle: down to the system's language")
      << 0x0407u << std::vector<unsigned>{0x040C, 0, 0, 0x0409} << 0x0409u << "Cancel";
  QTest::newRow("nothing fits: the program's own Russian") << 0x0407u << std::vector<unsigned>{0x040C, 0, 0x0410, 0}
                                                           << kRussian << "Отмена";
  QTest::newRow("no -t, no locale") << 0u << none << kRussian << "Отмена";
  QTest::newRow("Russian asked: the program's own") << kRussian << std::vector<unsigned>{0x0409, 0, 0, 0} << kRussian
                                                     << "Отмена";
}

void LanguageTest::Choice() {
  QFETCH(uint, requested);
  QFETCH(std::vector<unsigned>, fallbacks);
  QFETCH(uint, chosen);
  QFETCH(QString, cancel);
  CLanguageSupport support(program_, kRussian);
  QCOMPARE(support.Choose(requested, fallbacks), chosen);
  QCOMPARE(ResourceString(1009), cancel);
  QCOMPARE(support.Problems(), QStringList());
  support.LoadLanguage(kRussian);
}

void LanguageTest::BadBundlesAreNotUsed_data() {
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<QString>("problem");
  QTest::newRow("empty file") << QByteArray() << "not a resource bundle";
  QTest::newRow("damaged file") << QByteArray("qres\0\0\0\x03garbage", 15) << "not a resource bundle";
  QFile short_bundle(QStringLiteral(SHORT_BUNDLE));
  QVERIFY(short_bundle.open(QIODevice::ReadOnly));
  QTest::newRow("bundle that lacks strings") << short_bundle.readAll() << "lacks the string ids";
  QFile english(QStringLiteral(ENGLISH_BUNDLE));
  QVERIFY(english.open(QIODevice::ReadOnly));
  QTest::newRow("cut short") << english.readAll().left(300) << "";
}

void LanguageTest::BadBundlesAreNotUsed() {
  QFETCH(QByteArray, bytes);
  QFETCH(QString, problem);
  QVERIFY(WriteBytes(dir_.filePath(QStringLiteral("revizerarDEU.rcc")), bytes));
  CLanguageSupport support(program_, kRussian);
  QCOMPARE(support.Choose(0x0407, {0, 0, 0, 0}), kRussian);
  QCOMPARE(ResourceString(1009), QStringLiteral("Отмена"));
  QCOMPARE(support.Problems().size(), 1);
  QVERIFY2(support.Problems().first().startsWith(dir_.filePath(QStringLiteral("revizerarDEU.rcc"))),
           qPrintable(support.Problems().first()));
  QVERIFY2(support.Problems().first().contains(problem), qPrintable(support.Problems().first()));
}

void LanguageTest::BundleNameFollowsTheProgram() {
  CLanguageSupport plain(QStringLiteral("/opt/rvz/revizerar"), kRussian);
  QCOMPARE(plain.BundlePath(QStringLiteral("ENU")), QStringLiteral("/opt/rvz/revizerarENU.rcc"));
  CLanguageSupport windows(QStringLiteral("/opt/rvz/Revizerar.exe"), kRussian);
  QCOMPARE(windows.BundlePath(QStringLiteral("ENU")), QStringLiteral("/opt/rvz/RevizerarENU.rcc"));
}

QTEST_GUILESS_MAIN(LanguageTest)
#include "language_test.moc"
