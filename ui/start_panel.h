#pragma once

#include "ui/colored_static_ctrl.h"
#include "ui/main_interface.h"

#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

// The first panel: what the program does, the login field and its prompt, and
// the start button. With the login known beforehand (from the command line)
// it has neither field nor prompt and starting needs no check; a line in
// their place says which login will be tested. The field has the keyboard
// focus when the window first shows. Window thread.
class StartPanel : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kLoginEditId = 1147;

  // The login field: an edit that empties itself of the placeholder on every
  // notification it gives (focus, click, change) and starts on Enter.
  class CStartPanelEdit : public QLineEdit {
   public:
    CStartPanelEdit(StartPanel& panel, const QString& text);

   protected:
    void focusInEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

   private:
    StartPanel& panel_;
    bool enter_pressed_ = false;
  };

  // Builds the controls; reads Login() to decide whether the field is needed.
  StartPanel(MainInterface& main, QWidget* parent = nullptr);

  // The start action: with no field, starts at once; otherwise checks the
  // typed login, and either makes it Login() and starts, or shows the warning
  // and puts the focus back into the field.
  void Start();

  CColoredStaticCtrl* AboutText() const { return about_; }
  QPushButton* StartButton() const { return start_; }
  CStartPanelEdit* LoginEdit() const { return edit_; }      // null without the field
  CColoredStaticCtrl* LoginPrompt() const { return prompt_; }  // null without the field
  // "Будет проверен логин: …" when the login was given beforehand; null otherwise.
  CColoredStaticCtrl* GivenLogin() const { return given_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  void OnEditNotification();
  void Layout();

  MainInterface& main_;
  CColoredStaticCtrl* about_ = nullptr;
  QPushButton* start_ = nullptr;
  CColoredStaticCtrl* prompt_ = nullptr;
  CStartPanelEdit* edit_ = nullptr;
  CColoredStaticCtrl* given_ = nullptr;
};
