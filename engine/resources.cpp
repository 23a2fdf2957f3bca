/*
 * Opens resource bundles made of a string table and an optional version text below a Qt resource
 * root, and keeps the process's current bundle behind one mutex. The first reader opens the
 * compiled-in bundle lazily and falls back to an empty source that records why it failed. A
 * language bundle file is registered under a fresh resource root, opened, checked against the
 * program's version and its string ids, and only then swapped in; a refused one is unregistered
 * again. Replaced sources are kept for the rest of the process, so references handed out earlier
 * stay valid.
 */
#include "engine/resources.h"

#include "engine/sf_exception.h"
#include "engine/string_table.h"
#include "platform/error_codes.h"
#include "platform/program_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QResource>
#include <QStringList>

#include <atomic>
#include <set>
#include <mutex>

namespace {

constexpr auto kDefaultRoot = ":/revizerar";
constexpr auto kLanguageMapRoot = "/language";

// Guards g_current and g_default_error; Resources, SetResources and DefaultBundleError each take
// it.
std::mutex g_mutex;
std::shared_ptr<const ResourceSource> g_current;
QString g_default_error;

// An empty file and an unreadable one both give empty bytes, so callers tell them apart by `ok`
// alone.
QByteArray ReadFile(const QString& path, bool* ok) {
  QFile file(path);
  *ok = file.open(QIODevice::ReadOnly);
  return *ok ? file.readAll() : QByteArray();
}

// The Windows language id for the user's locale, used when the version block
// names no translation.
uint16_t UserDefaultLanguageId() {
  switch (QLocale().language()) {
    case QLocale::Russian: return 0x0419;
    case QLocale::Ukrainian: return 0x0422;
    case QLocale::German: return 0x0407;
    case QLocale::French: return 0x040C;
    default: return 0x0409;
  }
}

// The ids of the string table at `path`; empty when it cannot be read.
std::set<uint16_t> TableIds(const QString& path) {
  bool ok = false;
  // Read and parse failures are not reported here: a table that stops at a malformed line yields
  // the ids read before it.
  const StringTable table = ParseStringTable(ReadFile(path, &ok), path);
  std::set<uint16_t> ids;
  for (const auto& entry : table.entries) ids.insert(entry.first);
  return ids;
}

}  // namespace

std::unique_ptr<ResourceSource> ResourceSource::Open(const QString& root, QString* error) {
  auto source = std::unique_ptr<ResourceSource>(new ResourceSource);
  source->root_ = root;
  bool ok = false;
  const QString strings_path = root + QStringLiteral("/strings.txt");
  const QByteArray strings = ReadFile(strings_path, &ok);
  if (!ok) {
    if (error) *error = strings_path + QStringLiteral(": the string table cannot be read");
    return nullptr;
  }
  // The string table is required; the version text below is optional and only sets has_version_
  // when it can be read.
  StringTable table = ParseStringTable(strings, strings_path);
  if (!table.error.isEmpty()) {
    if (error) *error = table.error;
    return nullptr;
  }
  source->strings_ = std::move(table.entries);

  const QByteArray version = ReadFile(root + QStringLiteral("/version.txt"), &ok);
  if (ok) {
    source->has_version_ = true;
    // Each line is a key, one blank and a value; empty lines and lines starting with '#' are
    // skipped, and a later line with the same key overwrites the earlier one.
    for (const QByteArray& raw_line : version.split('\n')) {
      const QString line = QString::fromUtf8(raw_line).trimmed();
      if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
      const qsizetype blank = line.indexOf(QLatin1Char(' '));
      const QString key = blank < 0 ? line : line.left(blank);
      const QString value = blank < 0 ? QString() : line.mid(blank + 1).trimmed();
      if (key == QLatin1String("Translation")) {
        const QStringList parts = value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // Values are hexadecimal pairs: "Translation 0409 04B0 0419" gives the single pair
        // (0x0409, 0x04B0), and the unpaired last part is dropped; text that is not hexadecimal
        // reads as 0.
        for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
          source->translations_.emplace_back(static_cast<uint16_t>(parts[i].toUInt(nullptr, 16)),
                                             static_cast<uint16_t>(parts[i + 1].toUInt(nullptr, 16)));
        }
      } else {
        source->version_values_[key] = value;
      }
    }
  }
  return source;
}

QString ResourceSource::String(uint16_t id) const {
  const auto it = strings_.find(id);
  return it == strings_.end() ? QString() : it->second;
}

QByteArray ResourceSource::Raw(uint32_t id, const QString& type) const {
  bool ok = false;
  return ReadFile(root_ + QLatin1Char('/') + type + QLatin1Char('/') + QString::number(id), &ok);
}

QString ResourceSource::VersionValue(const QString& path) const {
  const auto it = version_values_.find(path);
  return it == version_values_.end() ? QString() : it->second;
}

QString ResourceSource::VersionText() const {
  // Only a bundle whose version.txt could not be read throws; a readable file without the product
  // version key gives an empty text instead.
  if (!has_version_) throw Revizerar::Model::ESFException(static_cast<int32_t>(ErrorCode::kEFail));
  QString path;
  if (!translations_.empty()) {
    const auto [language, codepage] = translations_.front();
    // The pair (0x0419, 0x04B0) builds the key "\StringFileInfo\041904B0\ProductVersion", the same
    // form the version file uses as its key.
    path = QString::asprintf("\\StringFileInfo\\%02X%02X%02X%02X\\%s", language >> 8, language & 0xFF,
                             codepage >> 8, codepage & 0xFF, "ProductVersion");
  } else {
    // Without any Translation line, the key is built from the user locale's language id with a
    // fixed code page part.
    path = QString::asprintf("\\StringFileInfo\\%04X04B0\\%s", UserDefaultLanguageId(), "ProductVersion");
  }
  QString text = VersionValue(path);
  text.remove(QLatin1Char(' '));
  text.replace(QLatin1Char(','), QLatin1Char('.'));
  return text;
}

uint16_t ResourceSource::Language() const { return translations_.empty() ? 0 : translations_.front().first; }

// The compiled-in bundle sits in a static library; naming its initialiser here
// keeps the linker from dropping it.
static void InitDefaultBundle() { Q_INIT_RESOURCE(revizerar_bundle); }

const ResourceSource& Resources() {
  std::lock_guard lock(g_mutex);
  // The open happens under the lock, so concurrent first calls open the bundle once; the returned
  // reference stays valid after a later SetResources because the old source is retired, not freed.
  if (!g_current) {
    InitDefaultBundle();
    QString error;
    std::unique_ptr<ResourceSource> source = ResourceSource::Open(QString::fromLatin1(kDefaultRoot), &error);
    if (!source) {
      // An empty source keeps every caller working (missing ids give empty texts);
      // the programs check DefaultBundleError() at start and say what is wrong.
      g_default_error = error;
      source = std::unique_ptr<ResourceSource>(new ResourceSource);
    }
    g_current = std::move(source);
  }
  return *g_current;
}

void SetResources(std::unique_ptr<ResourceSource> source) {
  // A replaced source stays alive for the process, since a reader on another
  // thread may still hold a reference to it.
  static std::vector<std::shared_ptr<const ResourceSource>> retired;
  // The retired list is only touched under the same lock as the switch.
  std::lock_guard lock(g_mutex);
  if (g_current) retired.push_back(g_current);
  g_current = std::move(source);
}

bool LoadLanguageBundle(const QString& rcc_path, QString* error, const QString& required_version) {
  // Each registration gets its own root ("/language0", "/language1", ...), so a new bundle never
  // collides with one registered earlier whose source may still be read.
  static std::atomic<int> counter{0};
  const QFileInfo info(rcc_path);
  if (!info.exists()) {
    if (error) *error = rcc_path + QStringLiteral(": no such file");
    return false;
  }
  if (!info.isFile() || !info.isReadable()) {
    if (error) *error = rcc_path + QStringLiteral(": not a readable file");
    return false;
  }
  const QString map_root = QString::fromLatin1(kLanguageMapRoot) + QString::number(counter++);
  if (!QResource::registerResource(rcc_path, map_root)) {
    if (error) *error = rcc_path + QStringLiteral(": not a resource bundle, or unreadable");
    return false;
  }
  std::unique_ptr<ResourceSource> source =
      ResourceSource::Open(QLatin1Char(':') + map_root + QStringLiteral("/revizerar"), error);
  if (source && !required_version.isEmpty()) {
    QString version;
    try {
      version = source->VersionText();
    } catch (const Revizerar::Model::ESFException&) {
      // No version block at all: it cannot be shown to belong to this program.
    }
    // A bundle without a version block leaves `version` empty, so it is refused whenever a version
    // is required.
    if (version != required_version) {
      if (error) {
        *error = rcc_path + QStringLiteral(": the bundle is of version \"%1\", the program of version \"%2\"")
                                .arg(version, required_version);
      }
      source.reset();
    }
  }
  // Only ids missing from the bundle refuse it; ids the compiled-in table lacks are allowed.
  if (source && !required_version.isEmpty()) {
    // A bundle replaces the whole compiled-in one: a missing text would leave
    // a blank line or label.
    const std::set<uint16_t> own_ids = TableIds(QString::fromLatin1(kDefaultRoot) + QStringLiteral("/strings.txt"));
    const std::set<uint16_t> ids = TableIds(source->Root() + QStringLiteral("/strings.txt"));
    QStringList missing;
    for (uint16_t id : own_ids) {
      if (ids.count(id) == 0) missing << QString::number(id);
    }
    if (!missing.isEmpty()) {
      // The set is ordered, so ids come out ascending, as in ": lacks the string ids 1052, 1059".
      if (error) *error = rcc_path + QStringLiteral(": lacks the string ids ") + missing.join(QStringLiteral(", "));
      source.reset();
    }
  }
  if (!source) {
    // Undoes the registration so a refused bundle's files do not stay mounted under its root.
    QResource::unregisterResource(rcc_path, map_root);
    return false;
  }
  SetResources(std::move(source));
  return true;
}

QString LanguageBundlePath(const QString& abbreviation) {
  const QString folder = ProgramFolder();
  if (folder.isEmpty() || abbreviation.isEmpty()) return {};
  const QDir dir(folder);
  // The file named after the program is tried first, so a program-specific bundle wins over the
  // shared product one.
  for (const QString& base : {ProgramBaseName(), QString::fromUtf16(kBundleProductName)}) {
    const QString path = dir.filePath(base + abbreviation + QStringLiteral(".rcc"));
    if (QFileInfo::exists(path)) return path;
  }
  return {};
}

bool LoadProgramLanguageBundle(const QString& abbreviation, QString* error) {
  const QString path = LanguageBundlePath(abbreviation);
  if (path.isEmpty()) {
    if (error) {
      *error = QStringLiteral("no bundle for the language \"%1\" (%2%1.rcc) in %3")
                   .arg(abbreviation, QString::fromUtf16(kBundleProductName),
                        ProgramFolder().isEmpty() ? QStringLiteral("the program's folder") : ProgramFolder());
    }
    return false;
  }
  // The version of the program is the one of its compiled-in bundle, whatever
  // source is current.
  static const QString own_version = [] {
    QString error_text;
    InitDefaultBundle();
    const std::unique_ptr<ResourceSource> own = ResourceSource::Open(QString::fromLatin1(kDefaultRoot), &error_text);
    if (!own) return QString();
    try {
      return own->VersionText();
    } catch (const Revizerar::Model::ESFException&) {
      return QString();
    }
  }();
  // An unknown own version becomes "?" rather than empty, because an empty required_version would
  // skip both the version and the id checks.
  return LoadLanguageBundle(path, error, own_version.isEmpty() ? QStringLiteral("?") : own_version);
}

QString DefaultBundleError() {
  (void)Resources();
  std::lock_guard lock(g_mutex);
  return g_default_error;
}

// Resolved against whichever source is current at the time of the call, so text read before a
// bundle switch keeps its old language.
QString ResourceString(uint16_t id) { return Resources().String(id); }
