#pragma once

#include <QByteArray>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>
#include <vector>

// Readers of the two window resources of a bundle: the layout of a dialog
// (DIALOG/<id>) and a context menu (MENU/<id>), both JSON documents. A bundle
// comes from a file next to the program, so the readers accept only what they
// can lay out safely: bounded numbers, bounded sizes, known kinds. Any thread.

// One control of a dialog, its rectangle in dialog units.
struct DialogControl {
  int id = 0;             // 0 to 65535
  QString kind;           // "static", "edit" or "button"
  QString align;          // statics: "left" (default), "right" or "center"
  QString text;
  QRect rect;             // left, top, width, height in dialog units, each 0 to 4096
  int buddy = 0;          // statics: id of the control they label; 0 for none
  int maxLength = 0;      // edits: most characters accepted on confirm; 0 for no limit
  bool isDefault = false; // buttons: the default push button
  bool multiline = false; // edits: several lines
};

struct DialogTemplate {
  QString title;
  QString fontFace;   // "MS Shell Dlg" stands for the system's dialog font
  int fontPoints = 8; // 1 to 72
  QSize size;         // dialog units, each 1 to 4096
  std::vector<DialogControl> controls;  // at most kMaxDialogControls

  // The control with `id`; null when there is none.
  const DialogControl* Find(int id) const;
};

inline constexpr int kMaxDialogControls = 256;
inline constexpr int kMaxDialogUnits = 4096;
inline constexpr int kMaxResourceText = 4096;

// Reads a dialog document: {"title", "font": {"face", "points"}, "size": [w, h],
// "controls": [{"id", "kind", "text", "rect": [l, t, w, h], "align", "buddy",
// "max_length", "default", "multiline"}]}. Returns nullopt and sets `error`
// (when given) for anything else, naming the first fault.
std::optional<DialogTemplate> ReadDialogTemplate(const QByteArray& json, QString* error = nullptr);

// One entry of a menu: a command (id and text), a separator, or a submenu
// (text and items).
struct MenuEntry {
  int id = 0;  // command id, 1 to 65535; 0 for a separator or a submenu
  QString text;
  bool separator = false;
  std::vector<MenuEntry> items;  // not empty for a submenu
  bool IsSubmenu() const { return !items.empty(); }
};

struct MenuTemplate {
  std::vector<MenuEntry> popups;  // the menu bar's entries; a context menu shows the first one's items
};

inline constexpr int kMaxMenuDepth = 8;
inline constexpr int kMaxMenuEntries = 1024;

// Reads a menu document: {"popups": [{"text", "items": [{"id", "text"} |
// {"separator": true} | {"text", "items": [...]}]}]}, nested at most
// kMaxMenuDepth deep and with at most kMaxMenuEntries entries in all. Returns
// nullopt and sets `error` (when given) for anything else.
std::optional<MenuTemplate> ReadMenuTemplate(const QByteArray& json, QString* error = nullptr);
