#include "ui/all_recomendations_window.h"

#include "engine/resources.h"
#include "ui/resource_templates.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTextCursor>
#include <QTextFrame>

namespace {

constexpr uint16_t kTitleId = 1045;
constexpr uint16_t kCloseCaptionId = 1009;
constexpr uint16_t kIconId = 10001;
constexpr uint32_t kMenuId = 1031;

void AddEntries(QMenu& menu, const std::vector<MenuEntry>& entries, RecomendationsRichEdit& view) {
  for (const MenuEntry& entry : entries) {
    if (entry.separator) {
      menu.addSeparator();
    } else if (entry.IsSubmenu()) {
      AddEntries(*menu.addMenu(entry.text), entry.items, view);
    } else {
      QAction* action = menu.addAction(entry.text);
      action->setData(entry.id);
      const int id = entry.id;
      QObject::connect(action, &QAction::triggered, &view, [&view, id] { view.HandleCommand(id); });
    }
  }
}

}  // namespace

RecomendationsRichEdit::RecomendationsRichEdit(QWidget* parent) : QTextBrowser(parent) {
  setReadOnly(true);
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setUndoRedoEnabled(false);
  setTabChangesFocus(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // The text is read and copied, never typed into: no caret.
  setCursorWidth(0);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Base, Qt::white);
  palette.setColor(QPalette::Text, Qt::black);
  setPalette(palette);
  ApplyTextSettings();
}

void RecomendationsRichEdit::ApplyTextSettings() {
  QTextFrameFormat frame = document()->rootFrame()->frameFormat();
  frame.setLeftMargin(10);
  frame.setRightMargin(6);
  document()->rootFrame()->setFrameFormat(frame);
}

bool RecomendationsRichEdit::HandleCommand(int id) {
  switch (id) {
    case kCopyAllCommand: {
      selectAll();
      copy();
      QTextCursor cursor = textCursor();
      cursor.clearSelection();
      setTextCursor(cursor);
      return true;
    }
    case kEditCopy: copy(); return true;
    case kEditSelectAll: selectAll(); return true;
    // The view is read-only: the commands that would change it are known and do nothing.
    case kEditClear:
    case kEditClearAll:
    case kEditCut:
    case kEditPaste:
    case kEditUndo:
    case kEditRedo: return true;
    default: return false;
  }
}

QMenu* RecomendationsRichEdit::BuildContextMenu() {
  const std::optional<MenuTemplate> menu = ReadMenuTemplate(Resources().Raw(kMenuId, QStringLiteral("MENU")));
  if (!menu || menu->popups.empty() || menu->popups.front().items.empty()) return nullptr;
  auto* result = new QMenu(this);
  AddEntries(*result, menu->popups.front().items, *this);
  return result;
}

void RecomendationsRichEdit::contextMenuEvent(QContextMenuEvent* event) {
  if (open_menu_) return;
  QMenu* menu = BuildContextMenu();
  if (!menu) return;
  open_menu_ = menu;
  // A position on no screen (a pointer beyond the desktop's edge) is moved
  // horizontally onto the nearest one.
  QPoint at = event->globalPos();
  if (!QGuiApplication::screenAt(at)) {
    const QScreen* nearest = screen();
    if (nearest) at.setX(std::clamp(at.x(), nearest->geometry().left(), nearest->geometry().right()));
  }
  menu->exec(at);
  delete menu;
}

// ---------------------------------------------------------------------------

AllRecomendationsWindow::AllRecomendationsWindow(MainInterface& main, QWidget* parent)
    : QWidget(parent, Qt::Window), main_(main) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(ResourceString(kTitleId));
  QPixmap icon;
  if (icon.loadFromData(Resources().Raw(kIconId, QStringLiteral("ICON")))) setWindowIcon(QIcon(icon));
  view_ = new RecomendationsRichEdit(this);
  view_->setFont(main_.Fonts().normal);
  view_->document()->setDefaultFont(main_.Fonts().normal);
  close_button_ = new QPushButton(ResourceString(kCloseCaptionId), this);
  close_button_->setFont(main_.Fonts().normal);
  close_button_->setProperty("controlId", kCloseButtonId);
  close_button_->setFocusPolicy(Qt::StrongFocus);
  connect(close_button_, &QPushButton::clicked, this, &QWidget::close);
  setTabOrder(view_, close_button_);
  // Escape anywhere in this window closes it, whichever control has the focus.
  qApp->installEventFilter(this);
  resize(500, 400);
}

AllRecomendationsWindow::~AllRecomendationsWindow() { qApp->removeEventFilter(this); }

bool AllRecomendationsWindow::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::KeyPress && type != QEvent::KeyRelease) return QWidget::eventFilter(watched, event);
  const auto* key = static_cast<QKeyEvent*>(event);
  auto* widget = qobject_cast<QWidget*>(watched);
  // Popups (the view's context menu) are windows of their own: not "in" here.
  const bool here = widget != nullptr && (widget == this || isAncestorOf(widget));
  if (key->key() == Qt::Key_Escape) {
    // The window closes on the release of an Escape whose press came here
    // too: the press that closed the context menu went to the menu, and its
    // release must not close the window as well.
    if (type == QEvent::KeyPress && !key->isAutoRepeat()) escape_pressed_ = here && !view_->OpenMenu();
    if (type == QEvent::KeyRelease && here && !key->isAutoRepeat()) {
      const bool close_now = escape_pressed_ && !view_->OpenMenu();
      escape_pressed_ = false;
      if (close_now) {
        close();
        return true;
      }
    }
  } else if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && type == QEvent::KeyPress &&
             watched == close_button_ && close_button_->hasFocus()) {
    // A push button outside a dialog takes only the space bar; Enter on the
    // focused "Отмена" closes the window as it would in a dialog.
    close_button_->click();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

bool AllRecomendationsWindow::focusNextPrevChild(bool) {
  if (close_button_->hasFocus()) view_->setFocus(Qt::TabFocusReason);
  else close_button_->setFocus(Qt::TabFocusReason);
  return true;
}

void AllRecomendationsWindow::SetItems(const ResultList& items) {
  items_.clear();
  view_->clear();
  view_->ApplyTextSettings();
  for (const auto& item : items) {
    if (item) items_.push_back(item);
  }
  for (const auto& item : items_) AddItem(*item);
  QTextCursor cursor = view_->textCursor();
  cursor.clearSelection();
  cursor.movePosition(QTextCursor::Start);
  view_->setTextCursor(cursor);
}

void AllRecomendationsWindow::AddItem(const ResultItem& item) {
  if (item.recommendation.isEmpty()) return;
  QTextCursor cursor(view_->document());
  cursor.movePosition(QTextCursor::End);
  QTextCharFormat plain;
  plain.setForeground(Qt::black);
  QTextCharFormat bold = plain;
  bold.setFontWeight(QFont::Bold);
  // Plain characters only: markup in a title or a recommendation shows as typed.
  cursor.insertText(item.title + QLatin1Char(':'), bold);
  cursor.insertBlock(QTextBlockFormat(), plain);
  cursor.insertText(item.recommendation, plain);
  cursor.insertBlock(QTextBlockFormat(), plain);
  cursor.insertBlock(QTextBlockFormat(), plain);
}

void AllRecomendationsWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int w = width();
  const int h = height();
  const int c = close_button_->fontMetrics().horizontalAdvance(close_button_->text());
  view_->setGeometry(20, 20, w - 40, h - 84);
  close_button_->setGeometry(w - c - 44, h - 44, c + 24, 24);
}
