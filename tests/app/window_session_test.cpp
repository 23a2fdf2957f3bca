// The real desktop program used as a person uses it: under Xvfb with the
// openbox window manager, driven by xdotool through the X server's own input,
// against the echo-test server on 127.0.0.23 (refusing the SIP login, so the
// result has recommendations) and an upload receiver on 127.0.0.1. The
// program runs from a folder of the test's own with a Russian bundle whose
// upload address names the receiver. Every step leaves a picture of the
// screen in <build>/window-session/.
//
// The test runs itself once more under an X server of its own (Xvfb), so
// that it and the program share one.
#include "tests/report/delivery_support.h"
#include "tests/support/echo_server_child.h"
#include "tests/support/pulse_daemon.h"
#include "tests/support/xvfb_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>


#include <cstdio>
#include <functional>
#include <vector>

namespace {

const QString kAddress = QStringLiteral("127.0.0.23");
const QString kLogin = QStringLiteral("demo@127.0.0.23");
const QString kShots = QStringLiteral(REVIZERAR_BINARY_DIR "/window-session");
constexpr char kUnderXvfb[] = "REVIZERAR_SESSION_UNDER_XVFB";

// Output of a short helper program (xdotool, xwininfo); empty on failure.
QString Run(const QString& program, const QStringList& arguments, int timeout_ms = 10000) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(timeout_ms)) {
    process.kill();
    process.waitForFinished(2000);
    return {};
  }
  return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

void Xdo(const QStringList& arguments) { Run(QStringLiteral("xdotool"), arguments); }

// A top-level X window's place on the screen, its frame left out.
QRect WindowRect(const QString& window) {
  const QString info = Run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
  auto value = [&info](const char* name) {
    const QRegularExpression pattern(QString::fromLatin1(name) + QStringLiteral(":\\s+(-?\\d+)"));
    return pattern.match(info).captured(1).toInt();
  };
  return {value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height")};
}

bool OverrideRedirect(const QString& window) {
  return Run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window})
      .contains(QStringLiteral("Override Redirect State: yes"));
}

bool WaitFor(const std::function<bool()>& done, int timeout_ms) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.hasExpired(timeout_ms)) return false;
    QTest::qWait(100);
  }
  return true;
}

bool IsWhite(QRgb pixel) { return qRed(pixel) == 255 && qGreen(pixel) == 255 && qBlue(pixel) == 255; }
// The red of an error rating, which its "возможная причина?" link shares.
bool IsErrorRed(QRgb pixel) { return qRed(pixel) > 140 && qGreen(pixel) < 90 && qBlue(pixel) < 90; }
bool IsBalloon(QRgb pixel) { return pixel == qRgb(255, 255, 225); }

// The "возможная причина?" links in `image`: each one's underline, a red
// line far longer than any stroke of a letter, from top to bottom.
QList<QRect> Links(const QImage& image) {
  QList<QRect> links;
  for (int y = 0; y < image.height(); ++y) {
    int run = 0;
    for (int x = 0; x <= image.width(); ++x) {
      if (x < image.width() && IsErrorRed(image.pixel(x, y))) {
        ++run;
        continue;
      }
      if (run >= 80 && (links.isEmpty() || y - links.last().bottom() > 4)) {
        links << QRect(x - run, y - 14, run, 15);  // the words stand above their underline
      }
      run = 0;
    }
  }
  return links;
}

// The buttons crossing row `y` of a white panel: runs that are not white.
QList<QRect> ButtonsOnRow(const QImage& image, int y) {
  QList<QRect> buttons;
  int start = -1;
  for (int x = 0; x <= image.width(); ++x) {
    const bool white = x == image.width() || IsWhite(image.pixel(x, y));
    if (!white && start < 0) start = x;
    if (white && start >= 0) {
      if (x - start >= 40) buttons << QRect(start, y - 8, x - start, 16);
      start = -1;
    }
  }
  return buttons;
}

// The balloon's body in a picture of the screen; empty when none shows.
QRect Balloon(const QImage& screen) {
  QRect box;
  for (int y = 0; y < screen.height(); y += 2) {
    for (int x = 0; x < screen.width(); x += 2) {
      if (IsBalloon(screen.pixel(x, y))) box |= QRect(x, y, 1, 1);
    }
  }
  return box;
}

class Session {
 public:
  explicit Session(QProcess& program) : program_(program) {}

  // The screen as the user sees it, kept as NN-name.png.
  QImage Shot(const QString& name) {
    QTest::qWait(250);  // lets the program paint what the last input changed
    const QImage image = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    image.save(QDir(kShots).filePath(QStringLiteral("%1-%2.png").arg(++step_, 2, 10, QLatin1Char('0')).arg(name)));
    return image;
  }
  // The main window's client area alone.
  QImage Client(const QImage& screen) const { return screen.copy(WindowRect(main_)); }
  QRect MainRect() const { return WindowRect(main_); }

  // The program's visible top-level windows whose name matches `name`;
  // all of them for an empty one (its menus too).
  QStringList Windows(const QString& name = {}) const {
    QStringList arguments{QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
                          QStringLiteral("--pid"), QString::number(program_.processId())};
    if (!name.isEmpty()) arguments << QStringLiteral("--name") << name;
    const QString out = Run(QStringLiteral("xdotool"), arguments);
    return out.isEmpty() ? QStringList() : out.split(QLatin1Char('\n'));
  }
  QString WaitForWindow(const QString& name, int timeout_ms = 15000) const {
    QStringList found;
    WaitFor([&] { return !(found = Windows(name)).isEmpty(); }, timeout_ms);
    return found.isEmpty() ? QString() : found.first();
  }
  bool FindMain() {
    main_ = WaitForWindow(QStringLiteral("Kestrune"));
    return !main_.isEmpty();
  }
  QString Main() const { return main_; }

  // The result panel with at least one link, within `timeout_ms`, once it
  // has slid into place (two looks 300 ms apart find the links at one place).
  QList<QRect> WaitForLinks(int timeout_ms) {
    QList<QRect> links;
    QList<QRect> last;
    WaitFor(
        [&] {
          last = links;
          links = Links(Client(QGuiApplication::primaryScreen()->grabWindow(0).toImage()));
          if (links.isEmpty() || links != last) QTest::qWait(200);
          return !links.isEmpty() && links == last;
        },
        timeout_ms);
    return links;
  }
  bool WaitForNoLinks(int timeout_ms) {
    return WaitFor([&] { return Links(Client(QGuiApplication::primaryScreen()->grabWindow(0).toImage())).isEmpty(); },
                   timeout_ms);
  }

  // Clicks at `point` of the main window's client area.
  void ClickInMain(const QPoint& point, int button = 1) { ClickAt(MainRect().topLeft() + point, button); }
  static void ClickAt(const QPoint& screen_point, int button = 1) {
    Xdo({QStringLiteral("mousemove"), QString::number(screen_point.x()), QString::number(screen_point.y())});
    QTest::qWait(100);
    Xdo({QStringLiteral("click"), QString::number(button)});
  }
  static void Keys(const QStringList& keys) {
    for (const QString& key : keys) {
      Xdo({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), key});
      QTest::qWait(80);
    }
  }
  // Letters the keyboard map lacks (Cyrillic on Xvfb's US map) xdotool
  // types by changing the map for each one; the program must have read the
  // change before the key comes, so those go slowly.
  static void Type(const QString& text) {
    bool ascii = true;
    for (QChar c : text) ascii = ascii && c.unicode() < 128;
    Xdo({QStringLiteral("type"), QStringLiteral("--delay"), QString::number(ascii ? 30 : 150), text});
  }

  // The result panel's buttons by row, counted from the bottom (0: the
  // recommendations, repeat and finish row; 1: save; 2: send), left to right.
  QList<QRect> ButtonRow(int row) {
    const QImage client = Client(QGuiApplication::primaryScreen()->grabWindow(0).toImage());
    return ButtonsOnRow(client, client.height() - 32 - 44 * row);
  }

 private:
  QProcess& program_;
  QString main_;
  int step_ = 0;
};

// The program and its Russian bundle in `folder`, the bundle's upload
// address replaced by `upload_url`. False when something could not be made.
bool MakeProgramFolder(const QString& folder, const QString& upload_url) {
  const QDir bundle(QStringLiteral(RUSSIAN_BUNDLE_DIR));
  const QDir target(folder);
  QFile strings(bundle.filePath(QStringLiteral("strings.txt")));
  if (!strings.open(QIODevice::ReadOnly)) return false;
  QString table = QString::fromUtf8(strings.readAll());
  table.replace(QRegularExpression(QStringLiteral("^10002 \"[^\"]*\"$"), QRegularExpression::MultilineOption),
                QStringLiteral("10002 \"%1\"").arg(upload_url));
  QFile out(target.filePath(QStringLiteral("strings.txt")));
  if (!out.open(QIODevice::WriteOnly) || out.write(table.toUtf8()) < 0) return false;
  out.close();
  for (const char* name : {"version.txt", "sound102.wav", "icon10001.png", "DIALOG_1029.json", "MENU_1031.json"}) {
    if (!QFile::copy(bundle.filePath(QString::fromLatin1(name)), target.filePath(QString::fromLatin1(name)))) {
      return false;
    }
  }
  QFile qrc(target.filePath(QStringLiteral("bundle.qrc")));
  if (!qrc.open(QIODevice::WriteOnly)) return false;
  qrc.write(
      "<!DOCTYPE RCC><RCC version=\"1.0\"><qresource prefix=\"/revizerar\">\n"
      "<file alias=\"strings.txt\">strings.txt</file>\n<file alias=\"version.txt\">version.txt</file>\n"
      "<file alias=\"WAVE/102\">sound102.wav</file>\n<file alias=\"ICON/10001\">icon10001.png</file>\n"
      "<file alias=\"DIALOG/1029\">DIALOG_1029.json</file>\n<file alias=\"MENU/1031\">MENU_1031.json</file>\n"
      "</qresource></RCC>\n");
  qrc.close();
  // Russian as spoken in Moldova (-t=2073) finds revizerarRUM.rcc beside the
  // program; the program's own Russian would need no file.
  QProcess rcc;
  rcc.start(QStringLiteral(QT_RCC), {QStringLiteral("--binary"), qrc.fileName(), QStringLiteral("-o"),
                                     target.filePath(QStringLiteral("revizerarRUM.rcc"))});
  if (!rcc.waitForFinished(30000) || rcc.exitCode() != 0) return false;
  // The program file itself (a link would lead the bundle search back to
  // the build tree) and its media engine plugin.
  if (::link(REVIZERAR_GUI, qPrintable(target.filePath(QStringLiteral("revizerar")))) != 0 &&
      !QFile::copy(QStringLiteral(REVIZERAR_GUI), target.filePath(QStringLiteral("revizerar")))) {
    return false;
  }
  return QFile::link(QFileInfo(QStringLiteral(REVIZERAR_GUI)).absolutePath() + QStringLiteral("/plugins"),
                     target.filePath(QStringLiteral("plugins")));
}

}  // namespace

class WindowSessionTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void UsedAsAPersonDoes();
};

void WindowSessionTest::UsedAsAPersonDoes() {
  for (const char* tool : {"xdotool", "openbox", "xwininfo"}) {
    if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
      QSKIP(qPrintable(QStringLiteral("%1 is not installed (see scripts/setup.sh)").arg(QString::fromLatin1(tool))));
    }
  }
  QVERIFY(QDir().mkpath(kShots));
  for (const QString& old : QDir(kShots).entryList({QStringLiteral("*.png")})) QFile::remove(QDir(kShots).filePath(old));

  QTemporaryDir work(QStringLiteral(REVIZERAR_BINARY_DIR "/window-session-XXXXXX"));
  QVERIFY(work.isValid());
  const QDir dir(work.path());
  for (const char* sub : {"program", "home", "runtime", "documents"}) QVERIFY(dir.mkpath(QString::fromLatin1(sub)));
  QFile::setPermissions(dir.filePath(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

  delivery_test::UploadPeer peer(QStringLiteral("ok"), work.path(), 240);
  QVERIFY(peer.Port() > 0);
  delivery_test::MailStandIn mail;  // a failed upload must not open a real mail program
  QVERIFY(MakeProgramFolder(dir.filePath(QStringLiteral("program")), peer.Url()));

  EchoServerChild server(QStringLiteral(REVIZERAR_ECHO_SERVER));
  server.DiscardLog();
  if (!server.Start(EchoServerChild::Listening(kAddress, 5060, 240) + QStringList{QStringLiteral("--challenge-forever")})) {
    QSKIP("port 5060 on 127.0.0.23 is taken");
  }
  media_test::PulseDaemon pulse;

  QProcess openbox;
  openbox.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  openbox.setStandardOutputFile(QProcess::nullDevice());
  openbox.start(QStringLiteral("openbox"), {});
  QVERIFY(openbox.waitForStarted());
  QTest::qWait(500);

  QProcess program;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("QT_QPA_PLATFORM"));
  env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("runtime")));
  if (pulse.Ready()) env.insert(QStringLiteral("PULSE_SERVER"), pulse.Server());
  program.setProcessEnvironment(env);
  program.setProcessChannelMode(QProcess::ForwardedChannels);
  program.setWorkingDirectory(dir.filePath(QStringLiteral("documents")));
  program.start(dir.filePath(QStringLiteral("program/revizerar")), {QStringLiteral("-t=2073")});
  QVERIFY(program.waitForStarted());
  // Whatever fails below, the program does not outlive the test.
  auto stop = qScopeGuard([&] {
    if (program.state() != QProcess::NotRunning) {
      program.kill();
      program.waitForFinished(5000);
    }
    openbox.kill();
    openbox.waitForFinished(5000);
  });

  Session session(program);
  QVERIFY2(session.FindMain(), "the main window did not show");
  session.Shot(QStringLiteral("start"));

  // The login field has the keyboard focus: typing and Enter start the run.
  Session::Type(kLogin);
  session.Shot(QStringLiteral("login-typed"));
  Session::Keys({QStringLiteral("Return")});
  QList<QRect> links = session.WaitForLinks(60000);
  session.Shot(QStringLiteral("result"));
  QVERIFY2(links.size() >= 2, "the result panel shows no two recommendation links");

  // A click on the first link shows its balloon, which covers the next link.
  const QRect first = links[0];
  const QRect second = links[1];
  const QRect frame = session.MainRect();
  session.ClickInMain(first.center() - QPoint(first.width() / 2 - 12, 0));
  QImage screen = session.Shot(QStringLiteral("balloon"));
  const QRect balloon = Balloon(screen);
  QVERIFY2(!balloon.isEmpty(), "no balloon after a click on the link");
  const QPoint under = frame.topLeft() + QPoint(std::max(second.left(), balloon.left() - frame.left()) + 12,
                                                second.center().y());
  QVERIFY2(balloon.contains(under) && !IsErrorRed(screen.pixel(under)), "the balloon does not cover the second link");
  // The X server finds the main window under the pointer there, not the
  // balloon: the balloon lets the pointer through.
  Xdo({QStringLiteral("mousemove"), QString::number(under.x()), QString::number(under.y())});
  QTest::qWait(150);
  const QString location = Run(QStringLiteral("xdotool"), {QStringLiteral("getmouselocation"), QStringLiteral("--shell")});
  const QString pointed = QRegularExpression(QStringLiteral("WINDOW=(\\d+)")).match(location).captured(1);
  QVERIFY(!pointed.isEmpty());
  QVERIFY2(!OverrideRedirect(pointed), "the balloon takes the pointer over the link it covers");
  Xdo({QStringLiteral("click"), QStringLiteral("1")});
  screen = session.Shot(QStringLiteral("balloon-of-the-covered-link"));
  const QRect moved = Balloon(screen);
  QVERIFY2(!moved.isEmpty(), "the click on the covered link showed no balloon");
  // The new balloon hangs from the point clicked.
  QVERIFY2(moved.top() >= under.y() - 2 && moved.top() <= under.y() + 14 && moved.top() > balloon.top(),
           qPrintable(QStringLiteral("balloon at %1,%2 after a click at %3,%4")
                          .arg(moved.left()).arg(moved.top()).arg(under.x()).arg(under.y())));

  // Moving the window by the window manager takes the balloon away.
  Xdo({QStringLiteral("windowmove"), session.Main(), QString::number(frame.left() - 120),
       QString::number(frame.top() - 60)});
  QVERIFY(WaitFor([&] { return session.MainRect().topLeft() != frame.topLeft(); }, 5000));
  screen = session.Shot(QStringLiteral("moved"));
  QVERIFY2(Balloon(screen).isEmpty(), "the balloon stayed behind when the window moved");

  // The recommendations window; Escape with its context menu open closes
  // the menu only, the next Escape the window.
  QList<QRect> bottom = session.ButtonRow(0);
  QCOMPARE(bottom.size(), 3);
  session.ClickInMain(bottom[0].center());
  const QString all = session.WaitForWindow(QStringLiteral("Все рекомендации"));
  QVERIFY2(!all.isEmpty(), "the recommendations window did not open");
  const QRect all_rect = WindowRect(all);
  session.Shot(QStringLiteral("recommendations"));
  const int before_menu = session.Windows().size();
  Session::ClickAt(all_rect.topLeft() + QPoint(all_rect.width() / 2, all_rect.height() / 3), 3);
  QVERIFY2(WaitFor([&] { return session.Windows().size() > before_menu; }, 5000),
           "no context menu");
  session.Shot(QStringLiteral("recommendations-menu"));
  Session::Keys({QStringLiteral("Escape")});
  QVERIFY(WaitFor([&] { return session.Windows().size() == before_menu; }, 5000));
  QTest::qWait(500);
  QVERIFY2(!session.Windows(QStringLiteral("Все рекомендации")).isEmpty(),
           "one Escape closed the window together with its menu");
  session.Shot(QStringLiteral("recommendations-menu-closed"));
  Session::Keys({QStringLiteral("Escape")});
  QVERIFY2(WaitFor([&] { return session.Windows(QStringLiteral("Все рекомендации")).isEmpty(); }, 5000),
           "Escape did not close the recommendations window");

  // Save through the real file dialog, to a name typed there.
  const QString saved = dir.filePath(QStringLiteral("documents/saved-log.txt"));
  const QList<QRect> save_row = session.ButtonRow(1);
  QVERIFY(!save_row.isEmpty());
  const int windows_before = session.Windows().size();
  session.ClickInMain(save_row[0].center());
  QVERIFY2(WaitFor([&] { return session.Windows().size() > windows_before; }, 10000),
           "the save dialog did not open");
  QTest::qWait(500);
  session.Shot(QStringLiteral("save-dialog"));
  Session::Keys({QStringLiteral("ctrl+a")});
  Session::Type(saved);
  Session::Keys({QStringLiteral("Return")});
  QVERIFY2(WaitFor([&] { return QFileInfo(saved).size() > 0; }, 10000), "nothing was saved");
  QVERIFY(WaitFor([&] { return session.Windows().size() == windows_before; }, 5000));
  {
    QFile file(saved);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    QVERIFY2(text.contains(QStringLiteral("-------- Старт")) && text.contains(QStringLiteral("\r\n")),
             qPrintable(text.left(300)));
  }
  session.Shot(QStringLiteral("saved"));

  // Send: the report dialog opens with the name field focused; Enter sends
  // to the receiver on loopback.
  const QList<QRect> send_row = session.ButtonRow(2);
  QVERIFY(!send_row.isEmpty());
  session.ClickInMain(send_row[0].center());
  const QString report = session.WaitForWindow(QStringLiteral("Отправка данных"));
  QVERIFY2(!report.isEmpty(), "the report dialog did not open");
  Session::Type(QStringLiteral("Иван Петров"));
  session.Shot(QStringLiteral("report-dialog"));
  Session::Keys({QStringLiteral("Return")});
  QVERIFY2(WaitFor([&] { return !peer.Requests().isEmpty(); }, 30000), "nothing reached the upload receiver");
  const QString request = QString::fromUtf8(QJsonDocument(peer.Requests().first()).toJson());
  QVERIFY2(request.contains(QStringLiteral("Иван Петров")) && request.contains(kLogin), qPrintable(request.left(600)));
  QVERIFY(WaitFor([&] { return session.Windows(QStringLiteral("Отправка данных")).isEmpty(); }, 5000));
  QTest::qWait(1500);
  session.Shot(QStringLiteral("sent"));

  // Repeat: the progress panel, then a new result.
  bottom = session.ButtonRow(0);
  QCOMPARE(bottom.size(), 3);
  session.ClickInMain(bottom[1].center());
  QVERIFY2(session.WaitForNoLinks(10000), "the repeat left the result panel in place");
  links = session.WaitForLinks(60000);
  session.Shot(QStringLiteral("repeated"));
  QVERIFY2(links.size() >= 2, "the repeated run shows no recommendation links");

  // Close during a run: a server that never answers keeps the SIP check
  // waiting; the window goes at once, the program ends after that check.
  server.Stop();
  QVERIFY(server.Start(EchoServerChild::Listening(kAddress, 5060, 120) + QStringList{QStringLiteral("--never-answer")}));
  bottom = session.ButtonRow(0);
  QCOMPARE(bottom.size(), 3);
  session.ClickInMain(bottom[1].center());
  QVERIFY(session.WaitForNoLinks(10000));
  QTest::qWait(1500);
  session.Shot(QStringLiteral("running"));
  QElapsedTimer closing;
  closing.start();
  Session::Keys({QStringLiteral("alt+F4")});
  QVERIFY2(WaitFor([&] { return session.Windows(QStringLiteral("Kestrune")).isEmpty(); }, 2000),
           "the window stayed after the close");
  const qint64 window_gone_ms = closing.elapsed();
  session.Shot(QStringLiteral("closed"));
  QVERIFY2(program.waitForFinished(60000), "the program did not end after the running check");
  qInfo("window gone %lld ms after the close, program ended after %lld ms", window_gone_ms, closing.elapsed());
  QCOMPARE(program.exitStatus(), QProcess::NormalExit);
  QCOMPARE(program.exitCode(), 1);
}

int main(int argc, char** argv) {
  // Once more under an X server of its own, which it leaves once that run
  // has ended, however it ended.
  if (!qEnvironmentVariableIsSet(kUnderXvfb)) {
    QCoreApplication app(argc, argv);
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
      std::printf("SKIP: Xvfb is not installed (Debian package xvfb)\n");
      return 0;
    }
    const XvfbServer x_server;
    if (!x_server.Ready()) {
      std::printf("FAIL: Xvfb did not start\n");
      return 1;
    }
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kUnderXvfb), QStringLiteral("1"));
    env.insert(QStringLiteral("DISPLAY"), x_server.Display());
    env.remove(QStringLiteral("XAUTHORITY"));
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::ForwardedChannels);
    run.start(QCoreApplication::applicationFilePath(), QCoreApplication::arguments().mid(1));
    if (!run.waitForStarted(10000)) return 1;
    if (!run.waitForFinished(380000)) {
      std::printf("FAIL: the session under Xvfb did not end within 380 s\n");
      run.kill();
      run.waitForFinished(5000);
      return 1;
    }
    return run.exitStatus() == QProcess::NormalExit ? run.exitCode() : 1;
  }
  qputenv("QT_QPA_PLATFORM", "xcb");
  QGuiApplication app(argc, argv);
  WindowSessionTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "window_session_test.moc"
