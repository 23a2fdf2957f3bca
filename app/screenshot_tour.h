#pragma once

#include <QString>

class MainFrame;

// Pictures of the window for the documentation: the start panel, the
// progress panel during a run and at its end, saved as PNG files
// DIR/start-LNG.png, DIR/progress-LNG.png and DIR/finished-LNG.png. The tour
// types `login` into the field when there is one, presses start, and closes
// the window once the last picture is saved. The desktop program takes it
// when the environment names a folder in REVIZERAR_SCREENSHOTS.
void StartScreenshotTour(MainFrame* frame, const QString& dir, const QString& login, const QString& language);
