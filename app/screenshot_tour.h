#pragma once

#include <QString>

class MainFrame;

// Pictures of the window for the documentation, taken from the screen as the
// customer sees it: the start panel, the progress panel during the run, the
// result panel at its end, the balloon of its first link and the
// recommendations window when the run left recommendations, the report
// dialog and the save dialog (both cancelled: nothing is sent or written),
// and the note a failed send leaves. Saved as DIR/NAME-SUFFIX.png. The tour
// types `login` into the field when there is one, presses start, and closes
// the window once the last picture is saved. The desktop program takes it
// when the environment names a folder in REVIZERAR_SCREENSHOTS. Window thread.
void StartScreenshotTour(MainFrame* frame, const QString& dir, const QString& login, const QString& suffix);
