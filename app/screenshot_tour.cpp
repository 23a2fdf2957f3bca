#include "app/screenshot_tour.h"

#include "app/main_frame.h"
#include "ui/start_panel.h"

#include <QDir>
#include <QPixmap>
#include <QTimer>

#include <cstdio>

namespace {

constexpr int kFirstPaintMs = 800;
constexpr int kMidRunMs = 1500;
constexpr int kSettleMs = 400;

void Save(MainFrame* frame, const QString& dir, const QString& name, const QString& language) {
  const QString path = QDir(dir).filePath(name + QLatin1Char('-') + language + QStringLiteral(".png"));
  if (!frame->grab().save(path, "PNG")) {
    std::fprintf(stderr, "revizerar: cannot save %s\n", path.toLocal8Bit().constData());
  }
}

}  // namespace

void StartScreenshotTour(MainFrame* frame, const QString& dir, const QString& login, const QString& language) {
  QDir().mkpath(dir);
  QObject::connect(frame, &MainFrame::RunFinished, frame, [=] {
    QTimer::singleShot(kSettleMs, frame, [=] {
      Save(frame, dir, QStringLiteral("finished"), language);
      frame->close();
    });
  });
  QTimer::singleShot(kFirstPaintMs, frame, [=] {
    Save(frame, dir, QStringLiteral("start"), language);
    if (StartPanel::CStartPanelEdit* edit = frame->StartView()->LoginEdit()) edit->setText(login);
    frame->StartView()->StartButton()->click();
    QTimer::singleShot(kMidRunMs, frame, [=] { Save(frame, dir, QStringLiteral("progress"), language); });
  });
}
