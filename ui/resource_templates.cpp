/*
 * Turns the JSON of a bundle's dialog and menu resources into DialogTemplate and MenuTemplate
 * values, checking each value against fixed bounds before any layout code sees it. Both public
 * readers first parse the bytes with ParseObject and then walk the fields through small typed
 * readers that share one Reader. The first reader that fails writes its message through Reader and
 * returns false, and every caller stops at once and returns nullopt, so the error names only the
 * first fault. Menu items recurse through ReadEntries under one shared entry count and a depth
 * limit.
 */
#include "ui/resource_templates.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace {

// Collects the first fault; every reader below returns false once one is set.
struct Reader {
  // Null when the caller wants no message; Fail then only returns false.
  QString* error;
  bool Fail(const QString& what) {
    if (error) *error = what;
    return false;
  }
};

bool ReadInt(Reader& reader, const QJsonObject& object, const QString& key, int low, int high, int* out,
             bool required) {
  const QJsonValue value = object.value(key);
  // An absent optional key leaves *out untouched, so the field keeps the default it already had.
  if (value.isUndefined()) {
    return required ? reader.Fail(QStringLiteral("missing \"%1\"").arg(key)) : true;
  }
  const double number = value.toDouble(-1.0);
  // The qint64 round trip rejects fractions: for 2.5 it gives 2.0, which differs from 2.5; both
  // bounds are inclusive.
  if (!value.isDouble() || number != double(qint64(number)) || number < low || number > high) {
    return reader.Fail(QStringLiteral("\"%1\" is not a whole number from %2 to %3").arg(key).arg(low).arg(high));
  }
  *out = int(number);
  return true;
}

bool ReadText(Reader& reader, const QJsonObject& object, const QString& key, QString* out, bool required) {
  const QJsonValue value = object.value(key);
  if (value.isUndefined()) {
    return required ? reader.Fail(QStringLiteral("missing \"%1\"").arg(key)) : true;
  }
  if (!value.isString()) return reader.Fail(QStringLiteral("\"%1\" is not a text").arg(key));
  *out = value.toString();
  // The text is stored before its length is checked, but on failure every caller drops the whole
  // template.
  if (out->size() > kMaxResourceText) return reader.Fail(QStringLiteral("\"%1\" is too long").arg(key));
  return true;
}

bool ReadBool(Reader& reader, const QJsonObject& object, const QString& key, bool* out) {
  const QJsonValue value = object.value(key);
  // An absent flag keeps the caller's default.
  if (value.isUndefined()) return true;
  if (!value.isBool()) return reader.Fail(QStringLiteral("\"%1\" is not true or false").arg(key));
  *out = value.toBool();
  return true;
}

// An array of exactly `count` whole numbers from 0 (or 1 when `positive`) to kMaxDialogUnits.
bool ReadUnits(Reader& reader, const QJsonObject& object, const QString& key, int count, bool positive,
               std::vector<int>* out) {
  const QJsonValue value = object.value(key);
  // A missing key is not an array, so these lists are always required; "rect": [1, 2, 3] fails
  // because four numbers are needed.
  if (!value.isArray() || value.toArray().size() != count) {
    return reader.Fail(QStringLiteral("\"%1\" is not a list of %2 numbers").arg(key).arg(count));
  }
  // Cleared so that only the numbers read here end up in the output.
  out->clear();
  for (const QJsonValue& item : value.toArray()) {
    const double number = item.toDouble(-1.0);
    // A dialog's size passes positive, so its width and height are never 0.
    if (!item.isDouble() || number != double(qint64(number)) || number < (positive ? 1 : 0) || number > kMaxDialogUnits) {
      return reader.Fail(QStringLiteral("\"%1\" holds a number out of range").arg(key));
    }
    out->push_back(int(number));
  }
  return true;
}

std::optional<QJsonObject> ParseObject(Reader& reader, const QByteArray& json) {
  QJsonParseError parse_error;
  const QJsonDocument document = QJsonDocument::fromJson(json, &parse_error);
  if (parse_error.error != QJsonParseError::NoError) {
    // The message carries Qt's description and the byte offset of the parse fault.
    reader.Fail(QStringLiteral("not JSON: %1 at %2").arg(parse_error.errorString()).arg(parse_error.offset));
    return std::nullopt;
  }
  // A top-level array is valid JSON, but both documents must be objects.
  if (!document.isObject()) {
    reader.Fail(QStringLiteral("not a JSON object"));
    return std::nullopt;
  }
  return document.object();
}

bool ReadControl(Reader& reader, const QJsonObject& object, DialogControl* control) {
  if (!ReadInt(reader, object, QStringLiteral("id"), 0, 65535, &control->id, true)) return false;
  if (!ReadText(reader, object, QStringLiteral("kind"), &control->kind, true)) return false;
  if (control->kind != QStringLiteral("static") && control->kind != QStringLiteral("edit") &&
      control->kind != QStringLiteral("button")) {
    return reader.Fail(QStringLiteral("control %1 has an unknown kind").arg(control->id));
  }
  if (!ReadText(reader, object, QStringLiteral("text"), &control->text, false)) return false;
  // Preset because ReadText leaves the field as it is when "align" is absent, so the check below
  // also accepts a missing key.
  control->align = QStringLiteral("left");
  if (!ReadText(reader, object, QStringLiteral("align"), &control->align, false)) return false;
  if (control->align != QStringLiteral("left") && control->align != QStringLiteral("right") &&
      control->align != QStringLiteral("center")) {
    return reader.Fail(QStringLiteral("control %1 has an unknown alignment").arg(control->id));
  }
  std::vector<int> rect;
  if (!ReadUnits(reader, object, QStringLiteral("rect"), 4, false, &rect)) return false;
  control->rect = QRect(rect[0], rect[1], rect[2], rect[3]);
  if (!ReadInt(reader, object, QStringLiteral("buddy"), 0, 65535, &control->buddy, false)) return false;
  // The cap is 1 << 20, that is 1048576 characters.
  if (!ReadInt(reader, object, QStringLiteral("max_length"), 0, 1 << 20, &control->maxLength, false)) return false;
  if (!ReadBool(reader, object, QStringLiteral("default"), &control->isDefault)) return false;
  return ReadBool(reader, object, QStringLiteral("multiline"), &control->multiline);
}

bool ReadEntries(Reader& reader, const QJsonValue& value, int depth, int* count, std::vector<MenuEntry>* out) {
  // Popup items start at depth 1, so nine levels of nesting give depth 9 and fail.
  if (depth > kMaxMenuDepth) return reader.Fail(QStringLiteral("menu nested too deep"));
  if (!value.isArray()) return reader.Fail(QStringLiteral("\"items\" is not a list"));
  for (const QJsonValue& item : value.toArray()) {
    // The count is shared across the whole menu and includes separators and submenus, so the limit
    // is on the total, not on each list.
    if (++*count > kMaxMenuEntries) return reader.Fail(QStringLiteral("too many menu entries"));
    if (!item.isObject()) return reader.Fail(QStringLiteral("a menu entry is not an object"));
    const QJsonObject object = item.toObject();
    MenuEntry entry;
    if (!ReadBool(reader, object, QStringLiteral("separator"), &entry.separator)) return false;
    // A separator reads neither text nor id; any other keys it has are ignored.
    if (entry.separator) {
      out->push_back(std::move(entry));
      continue;
    }
    if (!ReadText(reader, object, QStringLiteral("text"), &entry.text, true)) return false;
    // The presence of "items" makes the entry a submenu, and its id stays 0.
    if (object.contains(QStringLiteral("items"))) {
      if (!ReadEntries(reader, object.value(QStringLiteral("items")), depth + 1, count, &entry.items)) return false;
      // An empty submenu is refused because IsSubmenu tests for items, so it would pass as a
      // command with id 0.
      if (entry.items.empty()) return reader.Fail(QStringLiteral("an empty submenu"));
    } else if (!ReadInt(reader, object, QStringLiteral("id"), 1, 65535, &entry.id, true)) {
      return false;
    }
    out->push_back(std::move(entry));
  }
  return true;
}

}  // namespace

// Linear search that returns the first match; the reader also uses it to detect duplicate ids.
const DialogControl* DialogTemplate::Find(int id) const {
  for (const DialogControl& control : controls) {
    if (control.id == id) return &control;
  }
  return nullptr;
}

std::optional<DialogTemplate> ReadDialogTemplate(const QByteArray& json, QString* error) {
  Reader reader{error};
  const std::optional<QJsonObject> root = ParseObject(reader, json);
  if (!root) return std::nullopt;
  DialogTemplate dialog;
  if (!ReadText(reader, *root, QStringLiteral("title"), &dialog.title, false)) return std::nullopt;
  const QJsonValue font = root->value(QStringLiteral("font"));
  if (!font.isUndefined()) {
    if (!font.isObject()) {
      reader.Fail(QStringLiteral("\"font\" is not an object"));
      return std::nullopt;
    }
    // Both keys are optional; if absent, fontFace stays empty and fontPoints stays 8.
    if (!ReadText(reader, font.toObject(), QStringLiteral("face"), &dialog.fontFace, false) ||
        !ReadInt(reader, font.toObject(), QStringLiteral("points"), 1, 72, &dialog.fontPoints, false)) {
      return std::nullopt;
    }
  }
  std::vector<int> size;
  if (!ReadUnits(reader, *root, QStringLiteral("size"), 2, true, &size)) return std::nullopt;
  dialog.size = QSize(size[0], size[1]);
  const QJsonValue controls = root->value(QStringLiteral("controls"));
  if (!controls.isArray()) {
    reader.Fail(QStringLiteral("\"controls\" is not a list"));
    return std::nullopt;
  }
  // The list is bounded before any control is read, so an oversized list is rejected without
  // reading its items.
  if (controls.toArray().size() > kMaxDialogControls) {
    reader.Fail(QStringLiteral("too many controls"));
    return std::nullopt;
  }
  for (const QJsonValue& item : controls.toArray()) {
    if (!item.isObject()) {
      reader.Fail(QStringLiteral("a control is not an object"));
      return std::nullopt;
    }
    DialogControl control;
    if (!ReadControl(reader, item.toObject(), &control)) return std::nullopt;
    // Find runs before the push, so it sees only earlier controls; id 0 may appear any number of
    // times, for example for several unlabelled statics.
    if (dialog.Find(control.id) && control.id != 0) {
      reader.Fail(QStringLiteral("control id %1 stands twice").arg(control.id));
      return std::nullopt;
    }
    dialog.controls.push_back(std::move(control));
  }
  return dialog;
}

std::optional<MenuTemplate> ReadMenuTemplate(const QByteArray& json, QString* error) {
  Reader reader{error};
  const std::optional<QJsonObject> root = ParseObject(reader, json);
  if (!root) return std::nullopt;
  const QJsonValue popups = root->value(QStringLiteral("popups"));
  if (!popups.isArray()) {
    reader.Fail(QStringLiteral("\"popups\" is not a list"));
    return std::nullopt;
  }
  MenuTemplate menu;
  int count = 0;
  for (const QJsonValue& item : popups.toArray()) {
    // Popups count toward the same total as their entries.
    if (++count > kMaxMenuEntries) {
      reader.Fail(QStringLiteral("too many menu entries"));
      return std::nullopt;
    }
    if (!item.isObject()) {
      reader.Fail(QStringLiteral("a popup is not an object"));
      return std::nullopt;
    }
    MenuEntry popup;
    // A popup's text is optional, but its "items" must be a list; unlike a submenu, a popup may
    // have an empty list.
    if (!ReadText(reader, item.toObject(), QStringLiteral("text"), &popup.text, false) ||
        !ReadEntries(reader, item.toObject().value(QStringLiteral("items")), 1, &count, &popup.items)) {
      return std::nullopt;
    }
    menu.popups.push_back(std::move(popup));
  }
  return menu;
}
