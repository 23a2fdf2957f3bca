// Renders the result panel and the windows it opens offscreen and writes each
// as a PNG into the folder given as the first argument, for the README and
// for a person to look at: the panel after a good, a satisfactory, an error
// and an interrupted run, the balloon, the recommendations window and the
// report dialog.

#include "engine/check_settings.h"
#include "engine/resources.h"
#include "result_test_host.h"
#include "ui/all_recomendations_window.h"
#include "ui/report_dlg.h"
#include "ui/sf_tooltip.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QPixmap>
#include <QTest>

#include <cstdio>

using result_test::Item;
using result_test::TestHost;

namespace {

// Prints "wrote" or "FAILED" with the path for each image, so a run lists every file's outcome;
// the bool it returns feeds the program's exit code.
bool Save(const QPixmap& pixmap, const QString& path) {
  const bool ok = pixmap.save(path);
  std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
  return ok;
}

// Every item is rated Good, which gives the all-good panel.
ResultList GoodRun() {
  return {Item(Rating::Good, ResourceString(1053), QStringLiteral("127.0.0.1 [localhost]")),
          Item(Rating::Good, ResourceString(1057), QStringLiteral("1 ms")),
          Item(Rating::Good, ResourceString(1068)),
          Item(Rating::Good, ResourceString(1030)),
          Item(Rating::Good, ResourceString(1031)),
          Item(Rating::Good, ResourceString(1061))};
}

// Mixes Good, Warning, Satisfactory and Error items, two of them with recommendation text; the
// balloon shot below reuses this run and takes the second entry of Links(), so the run must yield
// at least two links.
ResultList SatisfactoryRun() {
  return {Item(Rating::Good, ResourceString(1053), QStringLiteral("sip.kestrune.example [192.0.2.10]")),
          Item(Rating::Warning, QStringLiteral("Большие задержки на узле 198.51.100.1"), QStringLiteral("312 ms")),
          Item(Rating::Satisfactory, ResourceString(1057), QStringLiteral("180 ms"), ResourceString(1043)),
          Item(Rating::Error, ResourceString(1030), {},
               QStringLiteral("Не удалось подключиться к серверу по TCP, порт 5060. Разрешите исходящие TCP-соединения на "
                              "порт 5060 в брандмауэре или обратитесь к провайдеру.")),
          Item(Rating::Good, ResourceString(1031)),
          Item(Rating::Good, ResourceString(1061))};
}

// All checks pass except the last, which is an Error with a recommendation.
ResultList ErrorRun() {
  return {Item(Rating::Good, ResourceString(1053), QStringLiteral("sip.kestrune.example [192.0.2.10]")),
          Item(Rating::Good, ResourceString(1057), QStringLiteral("24 ms")),
          Item(Rating::Good, ResourceString(1068)),
          Item(Rating::Good, ResourceString(1030)),
          Item(Rating::Error, ResourceString(1061), {}, ResourceString(1040))};
}

// Only the first item completed; the rest are marked Interrupted.
ResultList InterruptedRun() {
  return {Item(Rating::Good, ResourceString(1053), QStringLiteral("sip.kestrune.example [192.0.2.10]")),
          Item(Rating::Interrupted, ResourceString(1057)),
          Item(Rating::Interrupted, ResourceString(1068)),
          Item(Rating::Interrupted, ResourceString(1030))};
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Without an argument the images go to "screenshots" under the current folder; mkpath creates
  // missing parents, and a folder that cannot be made shows up as FAILED saves.
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
  QDir().mkpath(folder);
  bool ok = true;
  // One short log is shared by every shot, since only the result list differs between them.
  const QString log = QStringLiteral("-------- Старт \"x\" --------\r\n");

  // The first member of each pair becomes the PNG's base name, so "result-good" is written as
  // result-good.png.
  const std::pair<const char*, ResultList> runs[] = {{"result-good", GoodRun()},
                                                      {"result-satisfactory", SatisfactoryRun()},
                                                      {"result-error", ErrorRun()},
                                                      {"result-interrupted", InterruptedRun()}};
  for (const auto& [name, items] : runs) {
    // A fresh host for each run keeps one shot's state out of the next.
    TestHost host;
    // The window must be shown and exposed before grab() can draw it laid out.
    host.show();
    (void)QTest::qWaitForWindowExposed(&host);
    host.Panel().SetResults(items, log);
    // Lets the panel lay out and repaint the new results before the grab.
    QApplication::processEvents();
    // The &= keeps ok false once any save fails, while the remaining shots are still taken.
    ok &= Save(host.grab(), folder + QStringLiteral("/%1.png").arg(QLatin1String(name)));
  }

  {
    // The balloon over the panel, as it stands after a click on the first link.
    TestHost host;
    host.show();
    (void)QTest::qWaitForWindowExposed(&host);
    ResultPanel& panel = host.Panel();
    panel.SetResults(SatisfactoryRun(), log);
    // The key of the second Links() entry is used as a text position; two characters past it puts
    // the click inside that link.
    const int link = std::next(panel.Links().begin())->first;
    QTextCursor cursor(panel.View().document());
    cursor.setPosition(link + 2);
    const QPoint point = panel.View().cursorRect(cursor).center();
    QCursor::setPos(panel.View().viewport()->mapToGlobal(point));
    QTest::mouseClick(panel.View().viewport(), Qt::LeftButton, {}, point);
    QApplication::processEvents();
    SFToolTip& tooltip = panel.ToolTip();
    // The balloon is a window of its own that may reach past the main window.
    const QRect area = host.geometry().united(tooltip.geometry());
    QPixmap shot(area.size());
    // Grey shows wherever neither window covers the area.
    shot.fill(QColor(90, 90, 90));
    QPainter painter(&shot);
    painter.drawPixmap(host.geometry().topLeft() - area.topLeft(), host.grab());
    // Clipping to the balloon's mask draws only its shaped region, not the corners of its
    // rectangle.
    painter.setClipRegion(tooltip.mask().translated(tooltip.geometry().topLeft() - area.topLeft()));
    painter.drawPixmap(tooltip.geometry().topLeft() - area.topLeft(), tooltip.grab());
    painter.end();
    ok &= Save(shot, folder + QStringLiteral("/result-tooltip.png"));

    panel.ShowAllRecommendations();
    QApplication::processEvents();
    // If no window opened, the shot is skipped and ok is left as it was.
    if (AllRecomendationsWindow* window = panel.RecommendationsWindow()) {
      // A fixed size makes the image the same on every run.
      window->resize(520, 360);
      QApplication::processEvents();
      ok &= Save(window->grab(), folder + QStringLiteral("/recommendations.png"));
    }
  }

  {
    // Login() is assigned before the dialog is constructed.
    Login() = QStringLiteral("ivanov@sip.kestrune.example");
    CReportDlg dialog(nullptr);
    dialog.SetFieldText(CReportDlg::kNameId, QStringLiteral("Иван Иванов"));
    dialog.SetFieldText(CReportDlg::kPhoneId, QStringLiteral("+7 900 123-45-67"));
    dialog.SetFieldText(CReportDlg::kCommentId, QStringLiteral("Собеседник слышит меня с опозданием."));
    dialog.show();
    (void)QTest::qWaitForWindowExposed(&dialog);
    ok &= Save(dialog.grab(), folder + QStringLiteral("/report-dialog.png"));
  }

  // Exits with 1 if any image failed to save.
  return ok ? 0 : 1;
}
