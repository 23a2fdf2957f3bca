#include "app/screenshot_tour.h"

#include "app/main_frame.h"
#include "report/support_sender.h"
#include "ui/all_recomendations_window.h"
#include "ui/result_panel.h"
#include "ui/sf_tooltip.h"
#include "ui/start_panel.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTextCursor>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

constexpr int kFirstPaintMs = 800;
constexpr int kMidRunMs = 1500;
constexpr int kSettleMs = 400;

// The tour's state, shared by its steps; it lives as long as the window.
struct Tour {
  MainFrame* frame;
  QString dir;
  QString suffix;

  QString PathOf(const QString& name) const {
    return QDir(dir).filePath(name + QLatin1Char('-') + suffix + QStringLiteral(".png"));
  }
  // What the screen shows in `area` (global coordinates): windows of their
  // own, such as the balloon, are in the picture as the customer sees them.
  void SaveArea(const QString& name, const QRect& area) const {
    QScreen* screen = frame->screen();
    const QPixmap picture = screen != nullptr ? screen->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                                              : QPixmap();
    if (picture.isNull() || !picture.save(PathOf(name), "PNG")) {
      std::fprintf(stderr, "revizerar: cannot save %s\n", PathOf(name).toLocal8Bit().constData());
    }
  }
  void SaveWindow(const QString& name, const QWidget* window) const {
    SaveArea(name, QRect(window->mapToGlobal(QPoint(0, 0)), window->size()));
  }
};

// Runs `act` on the modal dialog the next step opens, once it is painted.
void OnNextDialog(QObject* context, std::function<void(QDialog*)> act, int tries = 100) {
  QTimer::singleShot(100, context, [context, act, tries] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr && tries > 0) {
      OnNextDialog(context, act, tries - 1);
      return;
    }
    if (dialog != nullptr) QTimer::singleShot(kSettleMs, dialog, [dialog, act] { act(dialog); });
  });
}

// A click of the left button at `point` of `widget`, as the mouse gives it.
void Click(QWidget* widget, const QPoint& point) {
  QCursor::setPos(widget->mapToGlobal(point));
  const QPointF local(point);
  const QPointF global(widget->mapToGlobal(point));
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &release);
}

// The result panel and what opens from it; each step waits for the last
// one's picture and closes what it opened.
void ResultTourAfterChart(const Tour& tour);

void ResultTour(const Tour& tour) {
  MainFrame* frame = tour.frame;
  ResultPanel* panel = frame->ResultView();
  tour.SaveWindow(QStringLiteral("result"), frame);
  // The call second by second, as the sound-quality row's link opens it,
  // alone on the screen before the rest of the tour.
  panel->ShowCallChart();
  if (QDialog* chart = panel->CallChartWindow()) {
    QTimer::singleShot(kSettleMs, frame, [tour, chart] {
      tour.SaveWindow(QStringLiteral("call-chart"), chart);
      chart->close();
      QTimer::singleShot(kSettleMs, tour.frame, [tour] { ResultTourAfterChart(tour); });
    });
    return;
  }
  ResultTourAfterChart(tour);
}

void ResultTourAfterChart(const Tour& tour) {
  MainFrame* frame = tour.frame;
  ResultPanel* panel = frame->ResultView();

  // The balloon of the first "возможная причина?" link, with the window around it.
  if (!panel->Links().empty()) {
    ResultRichEdit& view = panel->View();
    QTextCursor cursor(view.document());
    cursor.setPosition(panel->Links().begin()->first + 2);
    Click(view.viewport(), view.cursorRect(cursor).center());
    QApplication::processEvents();
    const QRect balloon = panel->ToolTip().isVisible() ? panel->ToolTip().frameGeometry() : QRect();
    const QRect window(frame->mapToGlobal(QPoint(0, 0)), frame->size());
    tour.SaveArea(QStringLiteral("result-balloon"), window.united(balloon));
    panel->HideToolTip();
  }
  // The recommendations window.
  if (panel->RecommendationsButton().isEnabled()) {
    panel->RecommendationsButton().click();
    QApplication::processEvents();
    if (AllRecomendationsWindow* window = panel->RecommendationsWindow()) {
      QTimer::singleShot(kSettleMs, window, [tour, window] {
        tour.SaveWindow(QStringLiteral("recommendations"), window);
        window->close();
      });
    }
  }
  QTimer::singleShot(2 * kSettleMs, frame, [tour, frame, panel] {
    // The report dialog, cancelled: nothing is sent.
    OnNextDialog(frame, [tour](QDialog* dialog) {
      tour.SaveWindow(QStringLiteral("report-dialog"), dialog);
      dialog->reject();
    });
    panel->SendButton().click();
    // The save dialog, cancelled.
    OnNextDialog(frame, [tour](QDialog* dialog) {
      tour.SaveWindow(QStringLiteral("save-dialog"), dialog);
      dialog->reject();
    });
    panel->SaveButton().click();
    // The note a failed send leaves beside the send button.
    SupportSendResult failed;
    failed.road = SupportRoad::kSupportMail;
    panel->ShowSendResult(failed);
    QTimer::singleShot(kSettleMs, frame, [tour, frame] {
      tour.SaveWindow(QStringLiteral("result-send-failed"), frame);
      frame->close();
    });
  });
}

}  // namespace

void StartScreenshotTour(MainFrame* frame, const QString& dir, const QString& login, const QString& suffix) {
  QDir().mkpath(dir);
  const Tour tour{frame, dir, suffix};
  QObject::connect(frame, &MainFrame::RunFinished, frame, [tour] {
    QTimer::singleShot(kSettleMs, tour.frame, [tour] { ResultTour(tour); });
  });
  QTimer::singleShot(kFirstPaintMs, frame, [tour, login] {
    MainFrame* frame = tour.frame;
    tour.SaveWindow(QStringLiteral("start"), frame);
    if (StartPanel::CStartPanelEdit* edit = frame->StartView()->LoginEdit()) edit->setText(login);
    frame->StartView()->StartButton()->click();
    QTimer::singleShot(kMidRunMs, frame, [tour] {
      // A run that ended sooner has no progress picture.
      if (tour.frame->CurrentView() == MainFrame::View::kProgress) tour.SaveWindow(QStringLiteral("progress"), tour.frame);
    });
  });
}
