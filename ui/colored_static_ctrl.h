#pragma once

#include <QColor>
#include <QLabel>

// A label with colours of its own for the enabled and the disabled state.
// It starts with the system's button text on the button face while enabled
// and grey text on the button face while disabled; the panels set black on
// white right after creating each label.
class CColoredStaticCtrl : public QLabel {
  Q_OBJECT
 public:
  explicit CColoredStaticCtrl(QWidget* parent = nullptr);
  CColoredStaticCtrl(const QString& text, QWidget* parent = nullptr);

  // Colours of the enabled state. An invalid colour stands for the system's
  // one: button text for the text, button face for the background.
  void SetColors(const QColor& text, const QColor& background);
  // Colours of the disabled state, with the same rule (grey text for the text).
  void SetDisabledColors(const QColor& text, const QColor& background);

  QColor TextColor() const { return text_; }
  QColor BackgroundColor() const { return background_; }

 private:
  void ApplyPalette();

  QColor text_;
  QColor background_;
  QColor disabled_text_;
  QColor disabled_background_;
};

// A Windows colour value (0x00BBGGRR) as a colour.
inline QColor ColorFromColorRef(unsigned colorref) {
  return QColor(int(colorref & 0xFF), int((colorref >> 8) & 0xFF), int((colorref >> 16) & 0xFF));
}
