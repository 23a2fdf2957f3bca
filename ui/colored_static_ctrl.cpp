/*
 * Gives a QLabel fixed text and background colours for the enabled and the disabled state, with an
 * invalid colour standing for a system one. SetColors and SetDisabledColors only store their pair;
 * ApplyPalette then turns all four stored colours into the label's palette, so the two setters can
 * be called in either order.
 */
#include "ui/colored_static_ctrl.h"

#include <QPalette>

// Delegates to the text constructor, so a label made without text gets the same palette setup.
CColoredStaticCtrl::CColoredStaticCtrl(QWidget* parent) : CColoredStaticCtrl(QString(), parent) {}

// Auto-fill makes the Window role actually paint the background, and plain text format stops
// captions from being read as rich text.
CColoredStaticCtrl::CColoredStaticCtrl(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setAutoFillBackground(true);
  setTextFormat(Qt::PlainText);
  ApplyPalette();
}

void CColoredStaticCtrl::SetColors(const QColor& text, const QColor& background) {
  text_ = text;
  background_ = background;
  ApplyPalette();
  update();
}

void CColoredStaticCtrl::SetDisabledColors(const QColor& text, const QColor& background) {
  disabled_text_ = text;
  disabled_background_ = background;
  ApplyPalette();
  update();
}

void CColoredStaticCtrl::ApplyPalette() {
  // Resolved against the application's palette each time, so a system colour
  // stays the system's.
  const QPalette system = QPalette();
  // Starts from the label's current palette so roles other than the four set below keep their
  // values.
  QPalette p = palette();
  const QColor text = text_.isValid() ? text_ : system.color(QPalette::Active, QPalette::ButtonText);
  const QColor back = background_.isValid() ? background_ : system.color(QPalette::Active, QPalette::Button);
  const QColor dtext =
      disabled_text_.isValid() ? disabled_text_ : system.color(QPalette::Disabled, QPalette::WindowText);
  const QColor dback =
      disabled_background_.isValid() ? disabled_background_ : system.color(QPalette::Disabled, QPalette::Button);
  // Inactive gets the enabled colours too; without it the label would switch to the inactive
  // group's colours when its window loses focus.
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    p.setColor(group, QPalette::WindowText, text);
    p.setColor(group, QPalette::Window, back);
  }
  p.setColor(QPalette::Disabled, QPalette::WindowText, dtext);
  p.setColor(QPalette::Disabled, QPalette::Window, dback);
  setPalette(p);
}
