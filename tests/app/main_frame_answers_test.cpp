// The main window while the name server never answers. The process gets a
// mount namespace of its own whose /etc/resolv.conf names one loopback
// address, where this test holds a UDP socket on port 53 that reads nothing:
// every lookup of a name waits for the resolver's whole time-out. The window
// must slide to the progress panel at once after the press, keep answering
// meanwhile, and close at once without waiting for the lookup.
#include "app/check_setup.h"
#include "app/main_frame.h"
#include "engine/check_settings.h"
#include "platform/server_sockets.h"
#include "ui/process_panel.h"
#include "ui/start_panel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <memory>

namespace {

constexpr char kSilentServer[] = "127.0.0.61";
// A name no hosts file holds, so that only the silent server is asked.
const QString kLogin = QStringLiteral("demo@svc.silent-resolver.test");

QString g_setup_error;
DatagramPort g_silent_server;
std::unique_ptr<QTemporaryDir> g_dir;

QString ErrnoText(const char* what) { return QStringLiteral("%1: %2").arg(what, std::strerror(errno)); }

// The private namespace, the resolver file in it and the silent server; the
// namespace and the mount go with the process, the folder and the socket at
// its end.
QString PrepareSilentResolver() {
  if (::unshare(CLONE_NEWNS) != 0) return ErrnoText("unshare(CLONE_NEWNS)");
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return ErrnoText("mount private");
  g_dir = std::make_unique<QTemporaryDir>();
  const QString conf = g_dir->filePath(QStringLiteral("resolv.conf"));
  QFile file(conf);
  if (!file.open(QIODevice::WriteOnly)) return QStringLiteral("cannot write ") + conf;
  file.write(QByteArray("nameserver ") + kSilentServer + "\n");
  file.close();
  if (::mount(conf.toLocal8Bit().constData(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
    return ErrnoText("bind mount of /etc/resolv.conf");
  }
  const uint32_t error = g_silent_server.Bind(*Ipv4Endpoint::FromDotted(kSilentServer, 53));
  if (error != 0) {
    errno = static_cast<int>(error);
    return ErrnoText("silent name server on 127.0.0.61:53");
  }
  return {};
}

}  // namespace

class WindowAnswersTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase() {
    if (!g_setup_error.isEmpty()) QSKIP(qPrintable(g_setup_error));
  }
  void ProgressPanelAtOnceAndCloseAtOnce();
};

void WindowAnswersTest::ProgressPanelAtOnceAndCloseAtOnce() {
  Login().clear();
  auto frame = std::make_unique<MainFrame>(MakeCheckRegistry());
  frame->show();
  QVERIFY(QTest::qWaitForWindowExposed(frame.get()));
  QSignalSpy closed(frame.get(), &MainFrame::Closed);
  StartPanel::CStartPanelEdit* edit = frame->StartView()->LoginEdit();
  QVERIFY(edit != nullptr);
  edit->clear();
  QTest::keyClicks(edit, kLogin);

  // A ticking timer shows how long the window thread was held at a time.
  QElapsedTimer since_tick;
  qint64 longest_gap = 0;
  QTimer ticker;
  ticker.setInterval(10);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    longest_gap = std::max(longest_gap, since_tick.restart());
  });

  QElapsedTimer since_press;
  since_press.start();
  since_tick.start();
  ticker.start();
  QTest::keyClick(edit, Qt::Key_Return);
  const qint64 press_returned = since_press.elapsed();
  QVERIFY(QTest::qWaitFor([&] { return frame->ProgressView()->isVisible(); }, 5000));
  const qint64 panel_shown = since_press.elapsed();
  QVERIFY(QTest::qWaitFor([&] { return frame->ProgressView()->pos() == QPoint(0, 0) && frame->StartView()->isHidden(); },
                          5000));
  const qint64 panel_in = since_press.elapsed();
  QTest::qWait(1000);  // the lookup is still waiting for its answer
  ticker.stop();
  qInfo("press handled in %lld ms, progress panel shown after %lld ms and in place after %lld ms, "
        "longest wait between ticks %lld ms",
        static_cast<long long>(press_returned), static_cast<long long>(panel_shown),
        static_cast<long long>(panel_in), static_cast<long long>(longest_gap));
  // The slide itself takes 200 ms; the margins are for a loaded machine. A
  // lookup on the window thread holds it for the resolver's whole time-out.
  QVERIFY2(panel_shown < 300, qPrintable(QString::number(panel_shown)));
  QVERIFY2(panel_in < 1000, qPrintable(QString::number(panel_in)));
  QVERIFY2(longest_gap < 250, qPrintable(QString::number(longest_gap)));
  QCOMPARE(frame->CurrentView(), MainFrame::View::kProgress);
  QVERIFY(frame->ProgressView()->LogText().isEmpty());  // no check runs before the lookup has ended

  // Closed in the middle of the lookup: the window goes and the frame is
  // destroyed at once; no check ever starts (the settings still name the
  // brand's hosts, which a test must not reach).
  QElapsedTimer since_close;
  since_close.start();
  QVERIFY(frame->close());
  QCOMPARE(closed.count(), 1);
  QVERIFY(!frame->isVisible());
  frame.reset();
  const qint64 gone = since_close.elapsed();
  qInfo("window destroyed %lld ms after close", static_cast<long long>(gone));
  QVERIFY2(gone < 500, qPrintable(QString::number(gone)));
}

int main(int argc, char** argv) {
  // Before any thread exists: the namespace is the whole process's.
  g_setup_error = PrepareSilentResolver();
  int code = 0;
  {
    QApplication app(argc, argv);
    WindowAnswersTest test;
    code = QTest::qExec(&test, argc, argv);
  }
  g_silent_server.Close();
  g_dir.reset();
  return code;
}

#include "main_frame_answers_test.moc"
