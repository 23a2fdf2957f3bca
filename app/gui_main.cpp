// revizerar: the desktop program. Options: "-l=login" presets the login,
// "-t=language id" chooses the language of the user interface.
#include "app/check_setup.h"
#include "app/command_line.h"
#include "app/language_support.h"
#include "app/main_frame.h"
#include "app/screenshot_tour.h"
#include "engine/check_settings.h"
#include "engine/resources.h"
#include "platform/stop_signals.h"

#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QSocketNotifier>

#include <cstdio>

int main(int argc, char** argv) {
  // SIGTERM and SIGINT close the window like the user would, so a session
  // ending or a Ctrl+C in the starting terminal also waits for the running
  // check.
  const int stop_fd = OpenStopSignals();

  QApplication app(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("Quendra"));
  QApplication::setApplicationName(QStringLiteral("Revizerar"));
  QApplication::setQuitOnLastWindowClosed(false);

  const QString bundle_error = DefaultBundleError();
  if (!bundle_error.isEmpty()) {
    std::fprintf(stderr, "revizerar: the program's resources are damaged: %s\n", qPrintable(bundle_error));
    QMessageBox::critical(nullptr, QStringLiteral("Revizerar"),
                          QStringLiteral("The program's resources are damaged:\n") + bundle_error);
    return 70;
  }

  const QString command_line = CommandLineText(QApplication::arguments().mid(1));
  const CommandLineOption login = FindCommandLineOption(command_line, QStringLiteral("-l"));
  const CommandLineOption language = FindCommandLineOption(command_line, QStringLiteral("-t"));
  if (login.present) Login() = login.value;
  app.setProperty("requestedLanguage", language.value);

  CLanguageSupport& languages = CLanguageSupport::Instance();
  languages.Choose(language.present ? RequestedLanguageId(language.value) : 0, FallbackLanguages());
  for (const QString& problem : languages.Problems()) {
    std::fprintf(stderr, "revizerar: language bundle not used: %s\n", problem.toLocal8Bit().constData());
  }
  // Qt's own texts (file dialog, message box buttons, context menus) in the
  // language the window speaks.
  InstallQtTranslations(languages.LoadedLanguage());

  auto* frame = new MainFrame(MakeCheckRegistry());
  if (const QScreen* screen = QApplication::primaryScreen()) {
    const QRect desktop = screen->geometry();
    frame->move(desktop.x() + (desktop.width() - MainFrame::kWidth) / 2,
                desktop.y() + (desktop.height() - MainFrame::kHeight) / 2);
  }
  QObject::connect(frame, &MainFrame::Closed, &app, [] { QApplication::exit(1); });

  QSocketNotifier* stop_notifier = nullptr;
  if (stop_fd >= 0) {
    stop_notifier = new QSocketNotifier(stop_fd, QSocketNotifier::Read, &app);
    QObject::connect(stop_notifier, &QSocketNotifier::activated, frame, [stop_fd, frame] {
      DrainStopSignals(stop_fd);
      frame->close();
    });
  }

  frame->show();
  const QString screenshots = qEnvironmentVariable("REVIZERAR_SCREENSHOTS");
  if (!screenshots.isEmpty()) {
    QString abbreviation = LanguageAbbreviation(languages.LoadedLanguage());
    if (abbreviation.isEmpty()) abbreviation = QString::number(languages.LoadedLanguage());
    // A run against a misbehaving server names its pictures apart ("fault-RUS").
    const QString variant = qEnvironmentVariable("REVIZERAR_SCREENSHOTS_VARIANT");
    if (!variant.isEmpty()) abbreviation = variant + QLatin1Char('-') + abbreviation;
    StartScreenshotTour(frame, screenshots, qEnvironmentVariable("REVIZERAR_SCREENSHOTS_LOGIN"), abbreviation);
  }
  const int code = app.exec();
  // Waits for the worker's current check when the window was closed mid-run.
  delete frame;
  delete stop_notifier;
  CloseStopSignals(stop_fd);
  return code;
}
