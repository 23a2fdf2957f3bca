#pragma once

// A small main window for the result panel's tests: it implements the main
// window's interface the way the program's window does for this panel (fonts,
// RestartCheck resetting the panel) and counts the calls it gets.

#include "ui/main_interface.h"
#include "ui/result_panel.h"

#include <QWidget>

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
  return std::make_shared<ResultItem>(ResultItem{rating, title, value, recommendation});
}

}  // namespace result_test
