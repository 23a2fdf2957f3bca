#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <set>
#include <vector>

// Windows language ids (LANGID: primary language in the low 10 bits,
// sub-language above them) and their three-letter abbreviations, the names
// per-language bundles carry: revizerar + "ENU" + ".rcc".

// The abbreviation of `language_id` ("ENU" for 0x0409); a primary language
// alone (0x0009) gives that of its default sub-language. Empty when unknown.
QString LanguageAbbreviation(unsigned language_id);

// The language id of a locale: its language and territory when the table has
// them, else its language with the default sub-language; 0 when unknown.
unsigned LanguageIdOfLocale(const QLocale& locale);

// The locale of `language_id` (QLocale::c() when the table lacks it).
QLocale LocaleOfLanguage(unsigned language_id);

// Installs Qt's own translations for `language_id` from Qt's translations
// folder (the desktop's qt6-translations-l10n), so that Qt's dialogs, buttons
// and context menus speak the window's language. Returns the files loaded;
// none when Qt has no translation for the language, or needs none (English,
// the language Qt's texts are written in). Replaces the translations
// an earlier call installed. Window thread, after the application object exists.
QStringList InstallQtTranslations(unsigned language_id);

// The languages tried after the requested one, in order: the user's
// user-interface language, the system's user-interface language, the user's
// language, the system's language. An entry is 0 when it is unknown.
std::vector<unsigned> FallbackLanguages();

// The choice of the user-interface language and the per-language bundle that
// carries it. A bundle is a file beside the program named after the program
// file (without an extension such as ".exe"), the language's abbreviation and
// ".rcc"; loaded, it replaces the whole compiled-in bundle. Window thread, at
// start, before any worker runs.
class CLanguageSupport {
 public:
  // The process-wide object for the running program.
  static CLanguageSupport& Instance();

  // `program_path` names the program file whose folder and name the bundles
  // follow; `default_language` is the language of the compiled-in bundle.
  CLanguageSupport(QString program_path, unsigned default_language);

  // Tries `requested`, then each of `fallbacks`, then the default language
  // (which always succeeds); returns the language that was loaded.
  unsigned Choose(unsigned requested, const std::vector<unsigned>& fallbacks);

  // Tries one language: itself, its primary language alone, and its primary
  // language with the default sub-language. False for 0.
  bool TryLanguage(unsigned language_id);

  // Loads one language exactly: the default language makes the compiled-in
  // bundle the source again; any other needs a known abbreviation and a bundle
  // file that registers, parses and has every id of the compiled-in table.
  bool LoadLanguage(unsigned language_id);

  QString BundlePath(const QString& abbreviation) const;
  unsigned DefaultLanguage() const { return default_language_; }
  unsigned LoadedLanguage() const { return loaded_language_; }
  // Why bundle files that were there could not be used, one text each.
  const QStringList& Problems() const { return problems_; }

 private:
  QString program_path_;
  unsigned default_language_;
  unsigned loaded_language_;
  QStringList problems_;
  std::set<QString> rejected_;
};
