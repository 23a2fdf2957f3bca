// The main window driven like a user would, against the echo-test server on
// 127.0.0.12: a whole run, a cancel in the middle, the window closed
// mid-run; and the real program's exit code after a close.
#include "app/check_setup.h"
#include "app/main_frame.h"
#include "checks_that_fail_at_once.h"
#include "engine/check_settings.h"
#include "tests/support/echo_server_child.h"
#include "ui/process_panel.h"
#include "ui/start_panel.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <memory>

namespace {

const QString kLogin = QStringLiteral("demo@127.0.0.12");
// The echo-test server the login names, on the SIP port the checks call.
const QStringList kServerOptions = EchoServerChild::Listening(QStringLiteral("127.0.0.12"), 5060, 150);

// Types the login into the field and presses Enter there.
void EnterLogin(MainFrame& frame) {
  StartPanel::CStartPanelEdit* edit = frame.StartView()->LoginEdit();
  QVERIFY(edit != nullptr);
  QTest::mouseClick(edit, Qt::LeftButton);
  QCOMPARE(edit->text(), QString());  // the placeholder went on the click
  QTest::keyClicks(edit, kLogin);
  QTest::keyClick(edit, Qt::Key_Return);
}

bool WaitForView(MainFrame& frame, const QString& text, int timeout_ms) {
  return QTest::qWaitFor([&] { return frame.ProgressView()->LogView()->toPlainText().contains(text); }, timeout_ms);
}

// Each line of `part`, in order, is a line of `whole`.
bool LinesInOrder(const QString& part, const QString& whole) {
  const QStringList all = whole.split(QStringLiteral("\r\n"));
  qsizetype at = 0;
  for (const QString& line : part.split(QLatin1Char('\n'))) {
    while (at < all.size() && all[at] != line) ++at;
    if (at == all.size()) return false;
    ++at;
  }
  return true;
}

using app_test::ChecksThatFailAtOnce;

}  // namespace

class MainFrameTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void init() { Login().clear(); }
  void WholeRun();
  void CancelInTheMiddle();
  void ClosedMidRunDropsEventsAndEndsWithinOneCheck();
  void ProgramClosedExitsWithCodeOne();
  void SecondStartIsIgnoredAndRestartRunsAnew();
};

void MainFrameTest::WholeRun() {
  EchoServerChild server(QStringLiteral(REVIZERAR_ECHO_SERVER));
  if (!server.Start(kServerOptions)) QSKIP("port 5060 on 127.0.0.12 is taken");
  MainFrame frame(MakeCheckRegistry());
  frame.show();
  QVERIFY(QTest::qWaitForWindowExposed(&frame));
  QCOMPARE(frame.minimumSize(), QSize(600, 460));
  QCOMPARE(frame.windowTitle(), QStringLiteral("Kestrune - проверка качества соединения"));
  QVERIFY(!frame.windowIcon().isNull());
  QSignalSpy finished(&frame, &MainFrame::RunFinished);

  EnterLogin(frame);
  QCOMPARE(Login(), kLogin);
  QCOMPARE(frame.CurrentView(), MainFrame::View::kProgress);
  // The progress panel slides in from the right while the start panel leaves to the left.
  QVERIFY(frame.ProgressView()->isVisible());
  QVERIFY(frame.ProgressView()->x() > 0);
  QVERIFY(frame.StartView()->isVisible());
  QTest::qWait(100);
  QVERIFY(frame.ProgressView()->x() < 600);
  QVERIFY(frame.StartView()->x() < 0);
  QVERIFY(QTest::qWaitFor([&] { return frame.StartView()->isHidden(); }, 2000));
  QCOMPARE(frame.ProgressView()->pos(), QPoint(0, 0));
  QCOMPARE(frame.StartView()->pos(), QPoint(0, 0));
  // The domain lookup runs off the window thread; its answer arrives soon after.
  QTRY_COMPARE(frame.Settings().serviceHost, QStringLiteral("127.0.0.12"));

  QVERIFY(finished.wait(150000));
  const ProcessPanel* panel = frame.ProgressView();
  const QString log = panel->LogText();
  const QString view = panel->LogView()->toPlainText();
  // Level 0 lines only in the log text; level 1 lines in both, in order.
  QVERIFY(log.contains(QStringLiteral("SRV-request successful. Domain ip:127.0.0.12\r\n")));
  QVERIFY(!view.contains(QStringLiteral("SRV-request")));
  QVERIFY(log.contains(QStringLiteral("-------- Старт ")));
  QVERIFY(!view.contains(QStringLiteral("-------- ")));
  QVERIFY(view.startsWith(QStringLiteral("Проверка доступности сервера\n - Отлично\n\n")));
  QVERIFY(view.contains(QStringLiteral("Проверка подключения SIP TCP\n - Отлично\n")));
  QVERIFY2(LinesInOrder(view.trimmed(), log), qPrintable(view));
  // Every line goes to the log followed by CR LF; one ending in CR LF leaves an empty line.
  QVERIFY(log.startsWith(QStringLiteral("SRV-request successful. Domain ip:127.0.0.12\r\nCustomerId: Kestrune\r\n")));
  QVERIFY(log.endsWith(QStringLiteral("\r\n")));
  QVERIFY(log.contains(QStringLiteral(" - Отлично\r\n\r\n")));
  QCOMPARE(panel->ProgressBar()->value(), 100);
  QVERIFY(!panel->CancelButton()->isEnabled());
  QCOMPARE(frame.CurrentView(), MainFrame::View::kResult);
  QCOMPARE(finished.count(), 1);
}

void MainFrameTest::CancelInTheMiddle() {
  // A server that never answers holds the SIP TCP check for its time-out.
  EchoServerChild server(QStringLiteral(REVIZERAR_ECHO_SERVER));
  if (!server.Start(kServerOptions + QStringList{"--never-answer"})) QSKIP("port 5060 on 127.0.0.12 is taken");
  MainFrame frame(MakeCheckRegistry());
  frame.show();
  QSignalSpy finished(&frame, &MainFrame::RunFinished);
  EnterLogin(frame);
  QVERIFY(WaitForView(frame, QStringLiteral("Проверка подключения SIP TCP"), 90000));

  QPushButton* cancel = frame.ProgressView()->CancelButton();
  QElapsedTimer timer;
  timer.start();
  QTest::mouseClick(cancel, Qt::LeftButton);
  QVERIFY(!cancel->isEnabled());
  QTest::mouseClick(cancel, Qt::LeftButton);  // a second press does nothing
  QVERIFY(finished.wait(20000));
  qInfo("run ended %lld ms after cancel", static_cast<long long>(timer.elapsed()));
  const QString view = frame.ProgressView()->LogView()->toPlainText();
  // The running check ended; no later one started.
  QVERIFY(view.contains(QStringLiteral("Проверка подключения SIP TCP\n - ")));
  QVERIFY2(!view.contains(QStringLiteral("Проверка подключения SIP UDP")), qPrintable(view));
  QVERIFY(!view.contains(QStringLiteral("Проверка вызова SIP")));
  QCOMPARE(finished.count(), 1);
}

void MainFrameTest::ClosedMidRunDropsEventsAndEndsWithinOneCheck() {
  EchoServerChild server(QStringLiteral(REVIZERAR_ECHO_SERVER));
  if (!server.Start(kServerOptions + QStringList{"--never-answer"})) QSKIP("port 5060 on 127.0.0.12 is taken");
  auto frame = std::make_unique<MainFrame>(MakeCheckRegistry());
  frame->show();
  QSignalSpy closed(frame.get(), &MainFrame::Closed);
  QSignalSpy finished(frame.get(), &MainFrame::RunFinished);
  EnterLogin(*frame);
  QVERIFY(WaitForView(*frame, QStringLiteral("Проверка подключения SIP TCP"), 90000));

  QElapsedTimer timer;
  timer.start();
  QVERIFY(frame->close());
  QCOMPARE(closed.count(), 1);
  QVERIFY(!frame->isVisible());
  const QString log = frame->ProgressView()->LogText();
  // The worker goes on to the end of its check; nothing it reports reaches
  // the closed window.
  QTest::qWait(500);
  QCOMPARE(frame->ProgressView()->LogText(), log);
  frame.reset();
  const qint64 ended_ms = timer.elapsed();
  qInfo("window destroyed %lld ms after close", static_cast<long long>(ended_ms));
  QVERIFY2(ended_ms < 12000, qPrintable(QString::number(ended_ms)));
  QCOMPARE(finished.count(), 0);
}

void MainFrameTest::ProgramClosedExitsWithCodeOne() {
  // SIGTERM closes the window as the user would; the loop then ends with 1.
  QProcess program;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  program.setProcessEnvironment(env);
  program.start(QStringLiteral(REVIZERAR_GUI), {"-l=" + kLogin, "-t=abc"});
  QVERIFY(program.waitForStarted());
  QTest::qWait(1500);
  QCOMPARE(program.state(), QProcess::Running);
  ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
  const bool ended = program.waitForFinished(10000);
  if (!ended) {
    program.kill();
    program.waitForFinished();
  }
  QVERIFY(ended);
  QCOMPARE(program.exitStatus(), QProcess::NormalExit);
  QCOMPARE(program.exitCode(), 1);
}

void MainFrameTest::SecondStartIsIgnoredAndRestartRunsAnew() {
  // No server: the run only needs to exist. The login's domain is an address,
  // so nothing is asked of a name server.
  Login() = QStringLiteral("demo@127.0.0.13");
  MainFrame frame{ChecksThatFailAtOnce()};
  frame.show();
  QSignalSpy finished(&frame, &MainFrame::RunFinished);
  QVERIFY(frame.StartView()->LoginEdit() == nullptr);
  QVERIFY(frame.StartView()->LoginPrompt() == nullptr);
  QPushButton* start = frame.StartView()->StartButton();
  QTest::mouseClick(start, Qt::LeftButton);
  QTest::mouseClick(start, Qt::LeftButton);
  frame.StartCheck();
  QVERIFY(finished.wait(30000));
  QTest::qWait(300);
  QCOMPARE(finished.count(), 1);
  QCOMPARE(frame.ProgressView()->LogText().count(QStringLiteral("CustomerId:")), 1);

  // A further run starts from an empty view, log and bar, with the settings as they are.
  const int first_progress = frame.ProgressView()->ProgressBar()->value();
  QVERIFY(first_progress > 0);
  frame.RestartCheck();
  QCOMPARE(frame.ProgressView()->ProgressBar()->value(), 0);
  QCOMPARE(frame.CurrentView(), MainFrame::View::kProgress);
  QVERIFY(frame.ProgressView()->CancelButton()->isEnabled());
  QVERIFY(!frame.ProgressView()->LogText().contains(QStringLiteral("SRV-request")));
  QVERIFY(finished.wait(30000));
  QCOMPARE(frame.ProgressView()->LogText().count(QStringLiteral("CustomerId:")), 1);
  QVERIFY(frame.ProgressView()->LogText().startsWith(QStringLiteral("CustomerId:")));
  QCOMPARE(frame.ProgressView()->ProgressBar()->value(), first_progress);
}

QTEST_MAIN(MainFrameTest)
#include "main_frame_test.moc"
