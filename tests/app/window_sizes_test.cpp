// The main window at its minimum size and at 4K (3840 x 2160), each panel,
// the recommendations window and the report dialog: every text the customer
// must read is shown whole, and no control leaves its window. CTest runs it
// once more with QT_SCALE_FACTOR=2.
#include "app/main_frame.h"
#include "checks_that_fail_at_once.h"
#include "engine/check_settings.h"
#include "ui/all_recomendations_window.h"
#include "ui/process_panel.h"
#include "ui/report_dlg.h"
#include "ui/result_panel.h"
#include "ui/start_panel.h"

#include <QAbstractButton>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

using app_test::ChecksThatFailAtOnce;

// What in `window` is cut: a label whose text does not fit, a button whose
// caption does not, a control outside the window. Empty when nothing is.
QStringList Clipped(QWidget* window) {
  QStringList clipped;
  const QRect inside = window->rect();
  for (QWidget* widget : window->findChildren<QWidget*>()) {
    if (!widget->isVisibleTo(window) || widget->width() <= 0) continue;
    const QString name = QString::fromLatin1(widget->metaObject()->className());
    if (!inside.contains(QRect(widget->mapTo(window, QPoint(0, 0)), widget->size())) &&
        widget->parentWidget() == window) {
      clipped << name + QStringLiteral(" outside the window");
    }
    if (auto* label = qobject_cast<QLabel*>(widget); label != nullptr && !label->text().isEmpty()) {
      // A label that elides on purpose carries the whole text as its tooltip.
      if (label->toolTip() == label->text() || label->textFormat() == Qt::RichText) continue;
      const QRect room = label->contentsRect();
      const bool fits = label->wordWrap()
                            ? label->heightForWidth(room.width()) <= room.height() + 1
                            : label->fontMetrics().horizontalAdvance(label->text()) <= room.width() &&
                                  label->fontMetrics().height() <= room.height() + 1;
      if (!fits) clipped << QStringLiteral("label \"%1\" in %2x%3").arg(label->text()).arg(room.width()).arg(room.height());
    }
    if (auto* button = qobject_cast<QAbstractButton*>(widget); button != nullptr && !button->text().isEmpty()) {
      const int caption = button->fontMetrics().horizontalAdvance(QString(button->text()).remove(QLatin1Char('&')));
      if (caption + 8 > button->width() || button->fontMetrics().height() > button->height()) {
        clipped << QStringLiteral("button \"%1\" %2 wide").arg(button->text()).arg(button->width());
      }
    }
  }
  return clipped;
}

}  // namespace

class WindowSizesTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void NothingCutAtAnySize_data();
  void NothingCutAtAnySize();
};

void WindowSizesTest::NothingCutAtAnySize_data() {
  QTest::addColumn<QSize>("size");
  QTest::newRow("minimum") << QSize(0, 0);
  QTest::newRow("4K") << QSize(3840, 2160);
}

void WindowSizesTest::NothingCutAtAnySize() {
  QFETCH(QSize, size);
  Login().clear();
  MainFrame frame{ChecksThatFailAtOnce()};
  frame.resize(size.isEmpty() ? frame.minimumSize() : size);
  frame.show();
  QVERIFY(QTest::qWaitForWindowExposed(&frame));
  QCOMPARE(frame.size(), size.isEmpty() ? QSize(MainFrame::kWidth, MainFrame::kHeight) : size);
  QVERIFY2(Clipped(&frame).isEmpty(), qPrintable(QStringLiteral("start: ") + Clipped(&frame).join(QStringLiteral(", "))));

  QSignalSpy finished(&frame, &MainFrame::RunFinished);
  QTest::keyClicks(frame.StartView()->LoginEdit(), QStringLiteral("demo@127.0.0.14"));
  QTest::keyClick(frame.StartView()->LoginEdit(), Qt::Key_Enter);
  QTRY_COMPARE(frame.CurrentView(), MainFrame::View::kProgress);
  QTest::qWait(MainFrame::kSlideMs + 200);  // the panel slides in
  QTest::mouseClick(frame.ProgressView()->CancelButton(), Qt::LeftButton);  // the longer "stopping" caption
  QVERIFY2(Clipped(&frame).isEmpty(), qPrintable(QStringLiteral("progress: ") + Clipped(&frame).join(QStringLiteral(", "))));
  QTRY_VERIFY_WITH_TIMEOUT(finished.count() > 0, 30000);
  QTest::qWait(MainFrame::kSlideMs + 200);
  QVERIFY2(Clipped(&frame).isEmpty(), qPrintable(QStringLiteral("result: ") + Clipped(&frame).join(QStringLiteral(", "))));

  ResultPanel* result = frame.ResultView();
  if (result->RecommendationsButton().isEnabled()) {
    result->ShowAllRecommendations();
    AllRecomendationsWindow* all = result->RecommendationsWindow();
    QVERIFY(all != nullptr);
    QVERIFY(QTest::qWaitForWindowExposed(all));
    QVERIFY2(Clipped(all).isEmpty(), qPrintable(QStringLiteral("recommendations: ") + Clipped(all).join(QStringLiteral(", "))));
    all->close();
  }

  QStringList dialog_clipped{QStringLiteral("the report dialog did not open")};
  QTimer::singleShot(300, &frame, [&] {
    if (auto* dialog = qobject_cast<CReportDlg*>(QApplication::activeModalWidget())) {
      dialog_clipped = Clipped(dialog);
      dialog->reject();
    }
  });
  result->SendToSupport();
  QVERIFY2(dialog_clipped.isEmpty(), qPrintable(QStringLiteral("report dialog: ") + dialog_clipped.join(QStringLiteral(", "))));
}

QTEST_MAIN(WindowSizesTest)
#include "window_sizes_test.moc"
