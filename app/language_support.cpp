/*
 * Links numeric language ids to three-letter abbreviations and Qt locales through kLanguages, and
 * gathers fallback ids from the user's locale and the system locale files. The CLanguageSupport
 * singleton keeps the program path, the compiled-in bundle's language, the loaded language, and
 * the problems and rejected paths met so far. Choose tries the requested id, then each fallback,
 * then the compiled-in language. TryLanguage widens each id, and LoadLanguage installs a bundle
 * beside the program only when it opens and carries every compiled-in string id.
 * InstallQtTranslations separately loads Qt's own texts.
 */
#include "app/language_support.h"

#include "engine/resources.h"
#include "engine/string_table.h"
#include "platform/program_file.h"

#include <QFile>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>
#include <QResource>

#include <atomic>
#include <memory>
#include <set>

namespace {

struct LanguageRow {
  unsigned id;
  const char* abbreviation;
  QLocale::Language language;
  QLocale::Territory territory;
};

// The first row of a primary language is its default sub-language.
constexpr LanguageRow kLanguages[] = {
    {0x0419, "RUS", QLocale::Russian, QLocale::Russia},
    {0x0819, "RUM", QLocale::Russian, QLocale::Moldova},
    {0x0409, "ENU", QLocale::English, QLocale::UnitedStates},
    {0x0809, "ENG", QLocale::English, QLocale::UnitedKingdom},
    {0x0C09, "ENA", QLocale::English, QLocale::Australia},
    {0x1009, "ENC", QLocale::English, QLocale::Canada},
    {0x1409, "ENZ", QLocale::English, QLocale::NewZealand},
    {0x1809, "ENI", QLocale::English, QLocale::Ireland},
    {0x0422, "UKR", QLocale::Ukrainian, QLocale::Ukraine},
    {0x0423, "BEL", QLocale::Belarusian, QLocale::Belarus},
    {0x043F, "KKZ", QLocale::Kazakh, QLocale::Kazakhstan},
    {0x0443, "UZL", QLocale::Uzbek, QLocale::Uzbekistan},
    {0x042C, "AZE", QLocale::Azerbaijani, QLocale::Azerbaijan},
    {0x0437, "KAT", QLocale::Georgian, QLocale::Georgia},
    {0x042B, "HYE", QLocale::Armenian, QLocale::Armenia},
    {0x0440, "KYR", QLocale::Kyrgyz, QLocale::Kyrgyzstan},
    {0x0428, "TAJ", QLocale::Tajik, QLocale::Tajikistan},
    {0x0407, "DEU", QLocale::German, QLocale::Germany},
    {0x0807, "DES", QLocale::German, QLocale::Switzerland},
    {0x0C07, "DEA", QLocale::German, QLocale::Austria},
    {0x040C, "FRA", QLocale::French, QLocale::France},
    {0x080C, "FRB", QLocale::French, QLocale::Belgium},
    {0x0C0C, "FRC", QLocale::French, QLocale::Canada},
    {0x0410, "ITA", QLocale::Italian, QLocale::Italy},
    {0x0C0A, "ESN", QLocale::Spanish, QLocale::Spain},
    {0x080A, "ESM", QLocale::Spanish, QLocale::Mexico},
    {0x0416, "PTB", QLocale::Portuguese, QLocale::Brazil},
    {0x0816, "PTG", QLocale::Portuguese, QLocale::Portugal},
    {0x0413, "NLD", QLocale::Dutch, QLocale::Netherlands},
    {0x0813, "NLB", QLocale::Dutch, QLocale::Belgium},
    {0x0415, "PLK", QLocale::Polish, QLocale::Poland},
    {0x0405, "CSY", QLocale::Czech, QLocale::Czechia},
    {0x041B, "SKY", QLocale::Slovak, QLocale::Slovakia},
    {0x0424, "SLV", QLocale::Slovenian, QLocale::Slovenia},
    {0x041A, "HRV", QLocale::Croatian, QLocale::Croatia},
    {0x0402, "BGR", QLocale::Bulgarian, QLocale::Bulgaria},
    {0x0418, "ROM", QLocale::Romanian, QLocale::Romania},
    {0x040E, "HUN", QLocale::Hungarian, QLocale::Hungary},
    {0x0408, "ELL", QLocale::Greek, QLocale::Greece},
    {0x041F, "TRK", QLocale::Turkish, QLocale::Turkey},
    {0x0425, "ETI", QLocale::Estonian, QLocale::Estonia},
    {0x0426, "LVI", QLocale::Latvian, QLocale::Latvia},
    {0x0427, "LTH", QLocale::Lithuanian, QLocale::Lithuania},
    {0x040B, "FIN", QLocale::Finnish, QLocale::Finland},
    {0x041D, "SVE", QLocale::Swedish, QLocale::Sweden},
    {0x0406, "DAN", QLocale::Danish, QLocale::Denmark},
    {0x0414, "NOR", QLocale::NorwegianBokmal, QLocale::Norway},
    {0x040F, "ISL", QLocale::Icelandic, QLocale::Iceland},
    {0x040D, "HEB", QLocale::Hebrew, QLocale::Israel},
    {0x0401, "ARA", QLocale::Arabic, QLocale::SaudiArabia},
    {0x0429, "FAR", QLocale::Persian, QLocale::Iran},
    {0x041E, "THA", QLocale::Thai, QLocale::Thailand},
    {0x042A, "VIT", QLocale::Vietnamese, QLocale::Vietnam},
    {0x0421, "IND", QLocale::Indonesian, QLocale::Indonesia},
    {0x0411, "JPN", QLocale::Japanese, QLocale::Japan},
    {0x0412, "KOR", QLocale::Korean, QLocale::SouthKorea},
    {0x0804, "CHS", QLocale::Chinese, QLocale::China},
    {0x0404, "CHT", QLocale::Chinese, QLocale::Taiwan},
};

// An id splits into its low ten bits, the primary language (id & kPrimaryMask), and the bits above
// them (id >> 10); kDefaultSubLanguage is that upper part equal to 1. For 0x0C07 the primary is
// 0x007 and the upper part is 3.
constexpr unsigned kPrimaryMask = 0x3FF;
constexpr unsigned kDefaultSubLanguage = 0x400;

// An exact row comes first; otherwise a bare primary id from 1 to 0x3FF takes the first row with
// that primary, so 0x009 finds 0x0409, ENU. Other unlisted ids, such as 0x2009, give null.
const LanguageRow* RowOf(unsigned id) {
  for (const LanguageRow& row : kLanguages) {
    if (row.id == id) return &row;
  }
  if (id != 0 && id <= kPrimaryMask) {
    for (const LanguageRow& row : kLanguages) {
      if ((row.id & kPrimaryMask) == id) return &row;
    }
  }
  return nullptr;
}

// The language id of a POSIX locale name such as "de_AT.UTF-8"; 0 for "C",
// "POSIX" or an empty name.
unsigned LanguageIdOfName(const QString& name) {
  // "de_AT.UTF-8" and "de_AT@euro" both leave "de_AT" for QLocale.
  QString base = name.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('@'), 0, 0);
  if (base.isEmpty() || base == QLatin1String("C") || base == QLatin1String("POSIX")) return 0;
  return LanguageIdOfLocale(QLocale(base));
}

// A variable of the system's locale file, where the distribution keeps one.
QString SystemLocaleValue(const char* variable) {
  // /etc/locale.conf is read first; a file that is missing or lacks the variable falls through to
  // the next one, and the first matching line wins.
  for (const char* path : {"/etc/locale.conf", "/etc/default/locale"}) {
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly)) continue;
    const QByteArray prefix = QByteArray(variable) + '=';
    while (!file.atEnd()) {
      QByteArray line = file.readLine().trimmed();
      if (!line.startsWith(prefix)) continue;
      line = line.mid(prefix.size());
      // A value starting with a quote loses its first and last character: LANG="de_DE.UTF-8" gives
      // de_DE.UTF-8.
      if (line.size() >= 2 && (line.startsWith('"') || line.startsWith('\''))) line = line.mid(1, line.size() - 2);
      return QString::fromLocal8Bit(line);
    }
  }
  return QString();
}

std::set<uint16_t> TableIds(const QString& path) {
  QFile file(path);
  std::set<uint16_t> ids;
  if (!file.open(QIODevice::ReadOnly)) return ids;
  const StringTable table = ParseStringTable(file.readAll(), path);
  for (const auto& entry : table.entries) ids.insert(entry.first);
  return ids;
}

}  // namespace

QString LanguageAbbreviation(unsigned language_id) {
  const LanguageRow* row = RowOf(language_id);
  return row != nullptr ? QString::fromLatin1(row->abbreviation) : QString();
}

unsigned LanguageIdOfLocale(const QLocale& locale) {
  if (locale.language() == QLocale::C || locale.language() == QLocale::AnyLanguage) return 0;
  // An exact language and territory row comes first, else the first row of that language folded to
  // its default sub-language: German in Liechtenstein finds 0x0407 and gives 0x007 | 0x400 =
  // 0x0407.
  for (const LanguageRow& row : kLanguages) {
    if (row.language == locale.language() && row.territory == locale.territory()) return row.id;
  }
  for (const LanguageRow& row : kLanguages) {
    if (row.language == locale.language()) return (row.id & kPrimaryMask) | kDefaultSubLanguage;
  }
  return 0;
}

QLocale LocaleOfLanguage(unsigned language_id) {
  const LanguageRow* row = RowOf(language_id);
  // An unknown id gives the C locale, which InstallQtTranslations takes as nothing to load.
  return row != nullptr ? QLocale(row->language, row->territory) : QLocale::c();
}

QStringList InstallQtTranslations(unsigned language_id) {
  // The translators of an earlier call; owned by the application object.
  static std::vector<QTranslator*> installed;
  for (QTranslator* translator : installed) {
    QCoreApplication::removeTranslator(translator);
    delete translator;
  }
  installed.clear();
  QStringList loaded;
  const QLocale locale = LocaleOfLanguage(language_id);
  if (locale.language() == QLocale::C) return loaded;
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  // "qtbase" holds the dialogs, buttons and context menus the window uses.
  auto* translator = new QTranslator(QCoreApplication::instance());
  // QTranslator::load tries the locale's names from most to least specific, such as qtbase_de_AT
  // then qtbase_de, in Qt's translations folder; a translator that fails to load or install is
  // deleted at once.
  if (translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), folder) &&
      QCoreApplication::installTranslator(translator)) {
    installed.push_back(translator);
    loaded << translator->filePath();
  } else {
    delete translator;
  }
  return loaded;
}

std::vector<unsigned> FallbackLanguages() {
  const QLocale user = QLocale::system();
  const QStringList ui_languages = user.uiLanguages();
  // The user's first UI language, with "-" turned into "_" so that "de-AT" parses like a POSIX
  // name.
  const unsigned user_ui =
      ui_languages.isEmpty() ? 0 : LanguageIdOfName(QString(ui_languages.first()).replace(QLatin1Char('-'), QLatin1Char('_')));
  // Only the first entry of a colon-separated LANGUAGE list counts; LC_MESSAGES, then LANG, stand
  // in when it is absent.
  QString system_ui = SystemLocaleValue("LANGUAGE").section(QLatin1Char(':'), 0, 0);
  if (system_ui.isEmpty()) system_ui = SystemLocaleValue("LC_MESSAGES");
  if (system_ui.isEmpty()) system_ui = SystemLocaleValue("LANG");
  // The order of trial is user UI language, system UI language, user locale, system LANG; entries
  // may be 0, which TryLanguage skips.
  return {user_ui, LanguageIdOfName(system_ui), LanguageIdOfLocale(user), LanguageIdOfName(SystemLocaleValue("LANG"))};
}

CLanguageSupport& CLanguageSupport::Instance() {
  // Built once on the first call; the default language is the one the compiled-in bundle declares,
  // or 0 when that bundle cannot be opened.
  static CLanguageSupport support(ProgramFilePath(), [] {
    (void)Resources();  // registers the compiled-in bundle
    QString error;
    const std::unique_ptr<ResourceSource> own = ResourceSource::Open(QStringLiteral(":/revizerar"), &error);
    return own ? unsigned(own->Language()) : 0u;
  }());
  return support;
}

CLanguageSupport::CLanguageSupport(QString program_path, unsigned default_language)
    : program_path_(std::move(program_path)),
      default_language_(default_language),
      loaded_language_(default_language) {}

QString CLanguageSupport::BundlePath(const QString& abbreviation) const {
  const QFileInfo program(program_path_);
  QString name = program.fileName();
  // "/opt/r/revizerar" with ENU gives "/opt/r/revizerarENU.rcc"; a trailing .exe, in any letter
  // case, is dropped first.
  if (name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive)) name.chop(4);
  return program.absolutePath() + QLatin1Char('/') + name + abbreviation + QStringLiteral(".rcc");
}

// Returns the language now loaded; if even the compiled-in bundle fails to open, loaded_language_
// keeps its earlier value.
unsigned CLanguageSupport::Choose(unsigned requested, const std::vector<unsigned>& fallbacks) {
  if (TryLanguage(requested)) return loaded_language_;
  for (unsigned language : fallbacks) {
    if (TryLanguage(language)) return loaded_language_;
  }
  LoadLanguage(default_language_);
  return loaded_language_;
}

bool CLanguageSupport::TryLanguage(unsigned language_id) {
  // 0 and values beyond 16 bits are skipped without loading anything.
  if (language_id == 0 || language_id > 0xFFFF) return false;
  if (LoadLanguage(language_id)) return true;
  // Widening for 0x0C07 when no DEA bundle exists: first the bare primary 0x007, which RowOf maps
  // to DEU, then 0x007 | 0x400 = 0x0407, DEU again. A bare primary such as 0x007 skips this step,
  // and an id whose upper part is already 1 skips the next.
  if (language_id >= kDefaultSubLanguage && LoadLanguage(language_id & kPrimaryMask)) return true;
  if ((language_id >> 10) != 1 && LoadLanguage((language_id & kPrimaryMask) | kDefaultSubLanguage)) return true;
  return false;
}

bool CLanguageSupport::LoadLanguage(unsigned language_id) {
  // The compiled-in language is served by reopening the built-in bundle, never by a file beside
  // the program.
  if (language_id == default_language_) {
    QString error;
    std::unique_ptr<ResourceSource> own = ResourceSource::Open(QStringLiteral(":/revizerar"), &error);
    if (!own) return false;
    SetResources(std::move(own));
    loaded_language_ = language_id;
    return true;
  }
  const QString abbreviation = LanguageAbbreviation(language_id);
  if (abbreviation.isEmpty()) return false;
  const QString path = BundlePath(abbreviation);
  if (!QFileInfo::exists(path)) return false;
  // A language and its primary language alone share a file: one verdict each.
  if (rejected_.count(path) != 0) return false;

  // Each bundle gets a root of its own; a replaced one stays registered, since
  // a reader on another thread may still hold texts of the source it made.
  static std::atomic<int> counter{0};
  // Roots run /language-choice0, /language-choice1 and so on, so no two registrations collide.
  const QString map_root = QStringLiteral("/language-choice") + QString::number(counter++);
  if (!QResource::registerResource(path, map_root)) {
    problems_ << path + QStringLiteral(": not a resource bundle, or unreadable");
    rejected_.insert(path);
    return false;
  }
  // The bundle's own tree sits under its map root, for example ":/language-choice0/revizerar" for
  // the first one.
  const QString root = QLatin1Char(':') + map_root + QStringLiteral("/revizerar");
  QString error;
  std::unique_ptr<ResourceSource> source = ResourceSource::Open(root, &error);
  if (!source) {
    problems_ << path + QStringLiteral(": ") + error;
    rejected_.insert(path);
    QResource::unregisterResource(path, map_root);
    return false;
  }
  // A bundle replaces the compiled-in one as a whole, so one that lacks a text
  // would leave a blank label or log line: it is not used.
  const std::set<uint16_t> own_ids = TableIds(QStringLiteral(":/revizerar/strings.txt"));
  const std::set<uint16_t> ids = TableIds(root + QStringLiteral("/strings.txt"));
  QStringList missing;
  for (uint16_t id : own_ids) {
    if (ids.count(id) == 0) missing << QString::number(id);
  }
  if (!missing.isEmpty()) {
    problems_ << path + QStringLiteral(": lacks the string ids ") + missing.join(QStringLiteral(", "));
    rejected_.insert(path);
    QResource::unregisterResource(path, map_root);
    return false;
  }
  // Only here, after every check has passed, does the bundle replace the program's resources.
  SetResources(std::move(source));
  loaded_language_ = language_id;
  return true;
}
