// Fuzz target of the dialog and menu resource readers (a bundle is a file
// next to the program): any bytes are read as both kinds; an accepted
// document must hold only what the readers promise, with no crash or hang.
#include "ui/resource_templates.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

int CountEntries(const std::vector<MenuEntry>& entries, int depth) {
  if (depth > kMaxMenuDepth + 1) std::abort();
  int count = 0;
  for (const MenuEntry& entry : entries) {
    ++count;
    if (entry.IsSubmenu()) count += CountEntries(entry.items, depth + 1);
    else if (!entry.separator && (entry.id < 1 || entry.id > 65535)) std::abort();
    if (entry.text.size() > kMaxResourceText) std::abort();
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  QString error;
  if (const auto dialog = ReadDialogTemplate(bytes, &error)) {
    if (!error.isEmpty() || dialog->controls.size() > size_t(kMaxDialogControls)) std::abort();
    if (dialog->size.width() < 1 || dialog->size.width() > kMaxDialogUnits || dialog->size.height() < 1 ||
        dialog->size.height() > kMaxDialogUnits || dialog->fontPoints < 1 || dialog->fontPoints > 72) {
      std::abort();
    }
    for (const DialogControl& control : dialog->controls) {
      const QRect& r = control.rect;
      if (r.left() < 0 || r.top() < 0 || r.width() < 0 || r.height() < 0 || r.left() > kMaxDialogUnits ||
          r.top() > kMaxDialogUnits || r.width() > kMaxDialogUnits || r.height() > kMaxDialogUnits) {
        std::abort();
      }
      if (control.text.size() > kMaxResourceText || control.id < 0 || control.id > 65535) std::abort();
    }
  } else if (error.isEmpty()) {
    std::abort();
  }
  error.clear();
  if (const auto menu = ReadMenuTemplate(bytes, &error)) {
    int count = 0;
    for (const MenuEntry& popup : menu->popups) count += 1 + CountEntries(popup.items, 2);
    if (!error.isEmpty() || count > kMaxMenuEntries) std::abort();
  } else if (error.isEmpty()) {
    std::abort();
  }
  return 0;
}
