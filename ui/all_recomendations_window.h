#pragma once

#include "engine/result_item.h"
#include "ui/main_interface.h"

#include <QPointer>
#include <QTextBrowser>
#include <QWidget>

#include <QMenu>
class QPushButton;

// The read-only view of the recommendations window. Its context menu is the
// first submenu of menu resource 1031 of the current bundle (none when the
// bundle has no readable menu); commands go to HandleCommand.
class RecomendationsRichEdit : public QTextBrowser {
  Q_OBJECT
 public:
  // Copies the whole text to the clipboard and leaves no selection.
  static constexpr int kCopyAllCommand = 32774;
  // The standard edit commands of the system this replaces.
  static constexpr int kEditClear = 0xE120;
  static constexpr int kEditClearAll = 0xE121;
  static constexpr int kEditCopy = 0xE122;
  static constexpr int kEditCut = 0xE123;
  static constexpr int kEditPaste = 0xE125;
  static constexpr int kEditSelectAll = 0xE12A;
  static constexpr int kEditUndo = 0xE12B;
  static constexpr int kEditRedo = 0xE12C;

  explicit RecomendationsRichEdit(QWidget* parent);
  void ApplyTextSettings();

  // Carries out a menu command; false for an id the view does not know.
  bool HandleCommand(int id);
  // The context menu built from menu resource 1031, its actions carrying
  // their command ids as data; null when the bundle has none. The caller owns it.
  QMenu* BuildContextMenu();
  // The menu open now; null when none is.
  QMenu* OpenMenu() const { return open_menu_; }

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  QPointer<QMenu> open_menu_;
};

// The top-level window with every recommendation of the last run: each item
// that has one, its title in bold followed by ":", then the text. Escape or
// "Отмена" closes it, Tab moves between the view and the button. It deletes
// itself when closed; the result panel opens a fresh one next time. Window
// thread only.
class AllRecomendationsWindow : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kCloseButtonId = 10000;

  AllRecomendationsWindow(MainInterface& main, QWidget* parent);
  ~AllRecomendationsWindow() override;

  // Empties the window and fills it with `items`, in order.
  void SetItems(const ResultList& items);
  const ResultList& Items() const { return items_; }
  RecomendationsRichEdit& View() { return *view_; }
  QPushButton& CloseButton() { return *close_button_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Tab and Shift+Tab go between the view and the button only.
  bool focusNextPrevChild(bool next) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void AddItem(const ResultItem& item);

  MainInterface& main_;
  ResultList items_;
  RecomendationsRichEdit* view_ = nullptr;
  QPushButton* close_button_ = nullptr;
  bool escape_pressed_ = false;  // the last Escape press came to this window, not to a popup
};
