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
// compiled-in bundle. Replace it only on the window thread before any worker
// runs (the language choice at program start); readers may be on any thread.
const ResourceSource& Resources();

// Makes `source` the current resource source.
void SetResources(std::unique_ptr<ResourceSource> source);

// Registers a per-language bundle file (.rcc) and makes it the current source.
// False, with `error` set, when the file cannot be registered or is malformed;
// the current source is then unchanged.
bool LoadLanguageBundle(const QString& rcc_path, QString* error);

// Why the compiled-in bundle could not be opened; empty when it opened.
QString DefaultBundleError();

// Shorthand for Resources().String(id).
QString ResourceString(uint16_t id);
