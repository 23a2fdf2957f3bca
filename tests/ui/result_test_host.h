#pragma once

// A small main window for the result panel's tests: it implements the main
// window's interface the way the program's window does for this panel (fonts,
// RestartCheck resetting the panel) and counts the calls it gets.

#include "ui/main_interface.h"
#include "ui/result_panel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace result_test {

inline MainFonts TestFonts() {
  MainFonts fonts;
  fonts.normal.setPixelSize(16);
  fonts.bold.setPixelSize(16);
  fonts.bold.setWeight(QFont::Bold);
  fonts.large.setPixelSize(20);
  return fonts;
}

class TestHost : public QWidget, public MainInterface {
 public:
  TestHost() : fonts_(TestFonts()) {
    resize(600, 460);
    panel_ = new ResultPanel(*this, this);
    panel_->setGeometry(rect());
  }
  const MainFonts& Fonts() const override { return fonts_; }
  void StartCheck() override { ++starts; }
  void CancelCheck() override { ++cancels; }
  void RestartCheck() override {
    ++restarts;
    panel_->Reset();
  }
  ResultPanel& Panel() { return *panel_; }

  int starts = 0;
  int cancels = 0;
  int restarts = 0;

 protected:
  void resizeEvent(QResizeEvent*) override {
    if (panel_) panel_->setGeometry(rect());
  }

 private:
  MainFonts fonts_;
  ResultPanel* panel_ = nullptr;
};

inline std::shared_ptr<ResultItem> Item(Rating rating, const QString& title, const QString& value = {},
                                        const QString& recommendation = {}) {
  return std::make_shared<ResultItem>(ResultItem{rating, title, value, recommendation, {}, {}});
}

// Runs `act` on the next modal window of type T as soon as it is shown; gives
// up after five seconds (the test then fails on what the act did not do).
template <typename T>
void OnNextModal(std::function<void(T*)> act) {
  auto* timer = new QTimer;
  auto* clock = new QElapsedTimer;
  clock->start();
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, clock, act] {
    T* window = qobject_cast<T*>(QApplication::activeModalWidget());
    if (!window && clock->elapsed() < 5000) return;
    timer->stop();
    timer->deleteLater();
    delete clock;
    if (window) act(window);
  });
  timer->start();
}

// Types `path` into the save dialog's name field and accepts it. The dialog
// applies its initial name only once its folder has been read, which may be
// after a selectFile() of ours; the typed name is what accept() takes.
inline void ChooseAndAccept(QFileDialog* dialog, const QString& path) {
  if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) edit->setText(path);
  else dialog->selectFile(path);
  QMetaObject::invokeMethod(dialog, "accept");
}

}  // namespace result_test
