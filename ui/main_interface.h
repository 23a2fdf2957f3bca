#pragma once

#include <QFont>

// The three fonts the main window owns for its whole life; every panel sets
// its controls' fonts from them.
struct MainFonts {
  QFont normal;  // pixel height 16
  QFont bold;    // pixel height 16, weight 700
  QFont large;   // pixel height 20
};

// What the main window offers its panels. Window thread only.
class MainInterface {
 public:
  virtual ~MainInterface() = default;
  virtual const MainFonts& Fonts() const = 0;
  // First run: slides the progress panel in, resolves the login's domain into
  // the settings and starts the worker.
  virtual void StartCheck() = 0;
  // Asks the running check sequence to stop at the next check boundary.
  virtual void CancelCheck() = 0;
  // A further run from the result panel, with the settings as they are.
  virtual void RestartCheck() = 0;
};
