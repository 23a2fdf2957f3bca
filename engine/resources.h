#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

// A resource source: one bundle of string table, version block and raw
// resources (sound, icon, dialog, menu). The program's own Russian bundle is
// compiled in; a per-language bundle replaces it as a whole, never in part.
class ResourceSource {
 public:
  // Opens the bundle below `root` (":/revizerar" for the compiled-in one).
  // Returns null and sets `error` ("file:line: what") when its string table is
  // missing or malformed.
  static std::unique_ptr<ResourceSource> Open(const QString& root, QString* error);

  // Text of a string-table entry; empty when the id is missing.
  QString String(uint16_t id) const;

  // Bytes of raw resource `id` of `type` ("WAVE", "ICON", "DIALOG", "MENU");
  // empty when there is none.
  QByteArray Raw(uint32_t id, const QString& type) const;

  // Value at a version path such as "\StringFileInfo\041904B0\ProductVersion";
  // empty when the path is missing.
  QString VersionValue(const QString& path) const;

  // The program version text: "ProductVersion" of the first translation of the
  // version block, blanks removed and "," turned into ".". Throws
  // Revizerar::Model::ESFException (E_FAIL) when the bundle has no version block.
  QString VersionText() const;

  // Language id of the first translation pair (0 when there is none).
  uint16_t Language() const;

  const QString& Root() const { return root_; }

 private:
  QString root_;
  std::map<uint16_t, QString> strings_;
  bool has_version_ = false;
  std::vector<std::pair<uint16_t, uint16_t>> translations_;
  std::map<QString, QString> version_values_;
};

// The current resource source of the process. The first call opens the
// compiled-in bundle. Replace it only on the main thread before any worker
// runs (the language choice at program start); readers may be on any thread:
// a lock guards the switch, and a replaced source is kept alive for readers
// that still hold it.
const ResourceSource& Resources();

// Makes `source` the current resource source.
void SetResources(std::unique_ptr<ResourceSource> source);

// Registers a per-language bundle file (.rcc) and makes it the current source.
// False, with `error` set, when the file is missing, cannot be registered or is
// malformed, or when `required_version` is given and the bundle is not one of
// this program: its version text differs from it, or it lacks an id of the
// compiled-in string table. The current source is then unchanged.
bool LoadLanguageBundle(const QString& rcc_path, QString* error, const QString& required_version = {});

// The product name every program's bundles may be named after: the desktop
// program's bundles serve the console too.
inline constexpr char16_t kBundleProductName[] = u"revizerar";

// Where the running program's bundle for `abbreviation` (three letters, "ENU")
// lies: in the folder of the real program file (links followed), named after
// the program file ("revizerar-cliENU.rcc") or else after the product
// ("revizerarENU.rcc"). The first of the two that exists; empty when neither
// does or the program file is unknown.
QString LanguageBundlePath(const QString& abbreviation);

// Makes the running program's bundle for `abbreviation` the current source.
// It must carry the version of the compiled-in bundle and every id of its
// string table: a bundle left from another version of the program is refused. False, with `error` naming the
// bundle (or the folder searched) and what is wrong; the current source is
// then unchanged and the program goes on with it.
bool LoadProgramLanguageBundle(const QString& abbreviation, QString* error);

// Why the compiled-in bundle could not be opened; empty when it opened.
QString DefaultBundleError();

// Shorthand for Resources().String(id).
QString ResourceString(uint16_t id);
