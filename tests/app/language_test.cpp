// The choice of the user-interface language: the id table, the tries per
// language, and real bundles beside a program, whole, damaged, empty or short.
#include "app/language_support.h"
#include "engine/resources.h"

#include "ui/result_test_host.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// The language the built-in resources start in, and the one every CLanguageSupport here is given
// as the program's own language; tests that change the language reload it at the end.
constexpr unsigned kRussian = 0x0419;

bool CopyAs(const QString& from, const QString& to) { return QFile::copy(from, to); }

// True only when the file opens and every byte is written; a short write counts as a failure.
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
  void QtTextsSpeakTheWindowsLanguage_data();
  void QtTextsSpeakTheWindowsLanguage();

 private:
  // Holds the copied English bundle and, during BadBundlesAreNotUsed, the damaged one; removed
  // with the test object.
  QTemporaryDir dir_;
  // A program path inside dir_ whose file never exists: only its directory and name matter, since
  // bundle paths are built from them.
  QString program_;
};

// Only an ENU bundle is placed beside program_, so every choice that reaches another language
// finds no bundle. The last check makes sure the string comparisons below start from the Russian
// resources.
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
  // A bare primary id, with zero sub-language bits, maps to the abbreviation of that language's
  // default sub-language.
  QTest::newRow("primary English alone is its default") << 0x0009u << "ENU";
  QTest::newRow("primary Russian alone") << 0x0019u << "RUS";
  QTest::newRow("none") << 0u << "";
  QTest::newRow("unknown primary") << 0x03FFu << "";
  // This id shares Russian's primary language but has a sub-language the table lacks, so it gets
  // no abbreviation rather than "RUS".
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
  // de_LI is missing from the table, so the id becomes German's default 0x0407, not 0 for the
  // whole locale.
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
  // fallbacks are four ids tried in order after the requested one. Zero entries are passed over:
  // in the system's-language row, 0x040C has no bundle, the two zeros are skipped, and 0x0409
  // finds ENU.
  QTest::addColumn<std::vector<unsigned>>("fallbacks");
  QTest::addColumn<uint>("chosen");
  QTest::addColumn<QString>("cancel");
  const std::vector<unsigned> none{0, 0, 0, 0};
  QTest::newRow("-t=1033 with the ENU bundle") << 0x0409u << none << 0x0409u << "Cancel";
  // There is no ENG bundle, but the primary id 0x0009 maps to ENU, so the ENU bundle is loaded and
  // the chosen id is 0x0009, not 0x0409.
  QTest::newRow("British English falls back to the primary language")
      << 0x0809u << none << 0x0009u << "Cancel";
  QTest::newRow("no bundle: the user's UI language next")
      << 0x0407u << std::vector<unsigned>{0x0409, 0, 0, 0} << 0x0409u << "Cancel";
  QTest::newRow("no bundle: down to the system's language")
      << 0x0407u << std::vector<unsigned>{0x040C, 0, 0, 0x0409} << 0x0409u << "Cancel";
  // None of 0x0407, 0x040C or 0x0410 has a bundle beside the program, so the choice ends at the
  // program's own Russian and the cancel text stays Russian.
  QTest::newRow("nothing fits: the program's own Russian") << 0x0407u << std::vector<unsigned>{0x040C, 0, 0x0410, 0}
                                                           << kRussian << "Отмена";
  QTest::newRow("no -t, no locale") << 0u << none << kRussian << "Отмена";
  QTest::newRow("Russian asked: the program's own") << kRussian << std::vector<unsigned>{0x0409, 0, 0, 0} << kRussian
                                                     << "Отмена";
}

// Choose also loads the chosen resources, which ResourceString(1009) shows through the cancel
// text. LoadLanguage(kRussian) at the end puts the Russian strings back, so the next row starts
// from the same state.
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
  // Every row except the last names a problem text that must appear. The last row's text is empty,
  // and contains("") always holds, so for the truncated bundle only the problem count and the path
  // prefix are checked.
  QTest::newRow("empty file") << QByteArray() << "not a resource bundle";
  QTest::newRow("damaged file") << QByteArray("qres\0\0\0\x03garbage", 15) << "not a resource bundle";
  QFile short_bundle(QStringLiteral(SHORT_BUNDLE));
  QVERIFY(short_bundle.open(QIODevice::ReadOnly));
  QTest::newRow("bundle that lacks strings") << short_bundle.readAll() << "lacks the string ids";
  QFile english(QStringLiteral(ENGLISH_BUNDLE));
  QVERIFY(english.open(QIODevice::ReadOnly));
  QTest::newRow("cut short") << english.readAll().left(300) << "";
}

// Each row overwrites the DEU bundle and asks for German with no usable fallbacks. The bad bundle
// must be refused, Russian kept, and exactly one problem reported, starting with that bundle's
// path.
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

// The bundle path keeps the program's directory and name, case included, drops a ".exe" ending and
// appends the abbreviation and ".rcc". For example, "/opt/rvz/Revizerar.exe" with "ENU" gives
// "/opt/rvz/RevizerarENU.rcc".
void LanguageTest::BundleNameFollowsTheProgram() {
  CLanguageSupport plain(QStringLiteral("/opt/rvz/revizerar"), kRussian);
  QCOMPARE(plain.BundlePath(QStringLiteral("ENU")), QStringLiteral("/opt/rvz/revizerarENU.rcc"));
  CLanguageSupport windows(QStringLiteral("/opt/rvz/Revizerar.exe"), kRussian);
  QCOMPARE(windows.BundlePath(QStringLiteral("ENU")), QStringLiteral("/opt/rvz/RevizerarENU.rcc"));
}

// QTEST_MAIN builds a full QApplication, which the windows, dialogs and menus below need; the
// member definitions that follow it are already declared, so their place in the file does not
// matter.
QTEST_MAIN(LanguageTest)
void LanguageTest::QtTextsSpeakTheWindowsLanguage_data() {
  QTest::addColumn<uint>("language");
  QTest::addColumn<QString>("bundle");
  QTest::newRow("Russian") << kRussian << QString();
  QTest::newRow("English") << 0x0409u << QStringLiteral(ENGLISH_BUNDLE);
}

void LanguageTest::QtTextsSpeakTheWindowsLanguage() {
  // Qt's own texts (the save dialog, context menus) follow the language the
  // window speaks: Russian by default, English with "-t=1033".
  QFETCH(uint, language);
  QFETCH(QString, bundle);
  QString error;
  // The English row loads the English bundle first so the panel's own strings are English; the
  // Russian row keeps the built-in resources.
  if (!bundle.isEmpty()) QVERIFY2(LoadLanguageBundle(bundle, &error), qPrintable(error));
  // Runs on every exit from this function, early QVERIFY returns included: it reopens the built-in
  // resources and installs the Qt translations for language 0.
  const auto restore = qScopeGuard([] {
    SetResources(ResourceSource::Open(QStringLiteral(":/revizerar"), nullptr));
    InstallQtTranslations(0);
  });
  const bool russian = language == kRussian;
  // Qt's texts are English as written: English needs no file.
  const QStringList loaded = InstallQtTranslations(language);
  // Russian needs at least one translation file installed; for English the list may be empty.
  if (russian) QVERIFY(!loaded.isEmpty());
  // A Russian text has Cyrillic letters; an English one is Qt's source text.
  auto speaks = [russian](const QString& text, const QString& english) {
    // A text passes as Russian if any of its characters is Cyrillic. As English it must equal Qt's
    // source text exactly, "&" mnemonics included.
    const bool cyrillic = std::any_of(text.begin(), text.end(), [](QChar c) { return c.script() == QChar::Script_Cyrillic; });
    return russian ? cyrillic : text == english;
  };

  result_test::TestHost host;
  host.show();
  QVERIFY(QTest::qWaitForWindowExposed(&host));
  ResultPanel& panel = host.Panel();
  panel.SetResults({result_test::Item(Rating::Good, QStringLiteral("DNS"))}, QStringLiteral("log\r\n"));

  // The save dialog, as the save button opens it.
  QStringList seen;
  // SaveToFile blocks in the modal dialog's own event loop, so the inspection is queued to run
  // inside that loop. QTRY_VERIFY waits until the dialog is the active modal widget. The widgets
  // are found by Qt's object names, and reject() closes the dialog so SaveToFile returns.
  QTimer::singleShot(0, [&] {
    QTRY_VERIFY(qobject_cast<QFileDialog*>(QApplication::activeModalWidget()) != nullptr);
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    const auto* look_in = dialog->findChild<QLabel*>(QStringLiteral("lookInLabel"));
    const auto* file_name = dialog->findChild<QLabel*>(QStringLiteral("fileNameLabel"));
    const auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    if (look_in) seen << look_in->text();
    if (file_name) seen << file_name->text();
    if (buttons && buttons->button(QDialogButtonBox::Save)) seen << buttons->button(QDialogButtonBox::Save)->text();
    if (buttons && buttons->button(QDialogButtonBox::Cancel)) seen << buttons->button(QDialogButtonBox::Cancel)->text();
    dialog->reject();
  });
  panel.SaveToFile();
  // The texts are collected in the order look-in, file name, Save, Cancel, which matches the
  // english list index by index; a widget that is not found leaves fewer than four.
  QCOMPARE(seen.size(), 4);
  const QStringList english = {"Look in:", "File &name:", "&Save", "Cancel"};
  for (int i = 0; i < seen.size(); ++i) QVERIFY2(speaks(seen[i], english[i]), qPrintable(seen[i]));

  // The result view's context menu.
  std::unique_ptr<QMenu> menu(panel.View().createStandardContextMenu(QPoint(5, 5)));
  // createStandardContextMenu hands the menu to the caller, and the unique_ptr deletes it when the
  // function ends.
  QVERIFY(menu);
  QStringList items;
  for (QAction* action : menu->actions()) {
    if (!action->isSeparator()) items << action->text();
  }
  QVERIFY(!items.isEmpty());
  if (russian) {
    // For Russian the second argument to speaks is not used, so an empty one is passed.
    for (const QString& item : items) QVERIFY2(speaks(item, {}), qPrintable(item));  // every item Russian
  } else {
    // An English item may carry its shortcut after a tab, so both forms of "Select All" are
    // accepted.
    QVERIFY2(items.contains(QStringLiteral("Select All")) || items.contains(QStringLiteral("Select All\tCtrl+A")),
             qPrintable(items.join(QLatin1Char('|'))));
  }
}

#include "language_test.moc"
