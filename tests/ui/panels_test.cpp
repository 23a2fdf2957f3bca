// The start and progress panels on their own: layout, the placeholder, the
// warning for a bad login, Enter, and the cancel button. The panels talk to
// the main window only through MainInterface; this test's window records
// what they ask of it.
#include "engine/check_settings.h"
#include "engine/resources.h"
#include "engine/text_format.h"
#include "ui/main_fonts.h"
#include "ui/process_panel.h"
#include "ui/start_panel.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFontInfo>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

namespace {

// Stands in for the main window: counts StartCheck and CancelCheck calls so a test sees what a
// panel asked for, ignores RestartCheck, and hands the panels the program's fonts from
// MakeMainFonts.
class RecordingWindow : public MainInterface {
 public:
  const MainFonts& Fonts() const override { return fonts_; }
  void StartCheck() override { ++starts; }
  void CancelCheck() override { ++cancels; }
  void RestartCheck() override {}
  int starts = 0;
  int cancels = 0;

 private:
  MainFonts fonts_ = MakeMainFonts();
};

// Accepts the next message box that comes up within 10 s and notes its
// caption and text.
struct MessageBoxCatcher {
  QString caption;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  // Looks every 50 ms for a modal QMessageBox and re-arms with one try fewer while none is found:
  // 200 tries cover about 10 s, Arm(20) about one second. Armed before the click, since with a
  // modal box the click returns only once the callback has accepted it. The lambda captures this,
  // so the catcher must outlive its pending tries.
  void Arm(int tries_left = 200) {
    QTimer::singleShot(50, [this, tries_left] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        caption = box->windowTitle();
        text = box->text();
        icon = box->icon();
        box->accept();
      } else if (tries_left > 0) {
        Arm(tries_left - 1);
      }
    });
  }
};

}  // namespace

class PanelsTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // Runs before every test function: a login left in Login() by one test would make the next
  // StartPanel show the given login instead of the field.
  void init() { Login().clear(); }
  void StartLayout_data();
  void StartLayout();
  void StartFontsAndTexts();
  void PlaceholderGoesOnFocus();
  void LoginFieldHasTheFocusAtStart();
  void BadLoginWarnsAndKeepsThePanel_data();
  void BadLoginWarnsAndKeepsThePanel();
  void GoodLoginStartsAsTyped();
  void PastedLogin_data();
  void PastedLogin();
  void LoginGivenBeforehand();
  void ProgressLayout_data();
  void ProgressLayout();
  void ProgressLinesAndCancel();
};

// The box is centred: (800 - 350) / 2 = 225 and (600 - 400) / 2 = 100; a panel smaller than the
// box gives the box the panel's size at 0,0.
void PanelsTest::StartLayout_data() {
  QTest::addColumn<QSize>("size");
  QTest::addColumn<QPoint>("box");
  QTest::addColumn<QSize>("box_size");
  QTest::newRow("800 x 600 centres the 350 x 400 box") << QSize(800, 600) << QPoint(225, 100) << QSize(350, 400);
  QTest::newRow("600 x 460, the window's own size") << QSize(600, 460) << QPoint(125, 30) << QSize(350, 400);
  QTest::newRow("smaller than the box uses its own size") << QSize(300, 300) << QPoint(0, 0) << QSize(300, 300);
}

void PanelsTest::StartLayout() {
  QFETCH(QSize, size);
  QFETCH(QPoint, box);
  QFETCH(QSize, box_size);
  RecordingWindow window;
  StartPanel panel(window);
  panel.resize(size);
  panel.show();
  const int W = box_size.width();
  const int H = box_size.height();
  // The about text is inset by 20 on three sides and ends 96 above the box's bottom; the corner
  // form of QRect is inclusive, hence the minus one: at 800 x 600 it spans 245,120 to 554,403.
  QCOMPARE(panel.AboutText()->geometry(), QRect(box + QPoint(20, 20), QPoint(box.x() + W - 20, box.y() + H - 96) - QPoint(1, 1)));
  QPushButton* start = panel.StartButton();
  const int caption = QFontMetrics(start->font()).horizontalAdvance(start->text());
  // The button is the caption plus 56 wide and 56 high, centred in the box with its top 76 above
  // the box's bottom; the 300 x 20 field sits 40 above the button, the prompt 20 above that. At
  // 800 x 600: button top 424, field 384, prompt 364.
  const QRect button(box.x() + (W - caption - 56) / 2, box.y() + H - 76, caption + 56, 56);
  QCOMPARE(start->geometry(), button);
  const QRect edit(button.left() + (button.width() - 300) / 2, button.top() - 40, 300, 20);
  QCOMPARE(panel.LoginEdit()->geometry(), edit);
  QCOMPARE(panel.LoginPrompt()->geometry(), edit.translated(0, -20));
}

void PanelsTest::StartFontsAndTexts() {
  RecordingWindow window;
  StartPanel panel(window);
  QCOMPARE(panel.AboutText()->text(), ResourceString(10009));
  QCOMPARE(panel.AboutText()->font().pixelSize(), 20);
  QCOMPARE(panel.StartButton()->text(), QStringLiteral("Запустить проверку"));
  QCOMPARE(panel.StartButton()->font().pixelSize(), 16);
  QCOMPARE(panel.LoginPrompt()->text(), QStringLiteral("Укажите логин пользователя:"));
  QCOMPARE(panel.LoginPrompt()->TextColor(), QColor(Qt::black));
  QCOMPARE(panel.LoginPrompt()->BackgroundColor(), QColor(Qt::white));
  QCOMPARE(panel.LoginEdit()->text(), QStringLiteral("логин@домен"));
  QCOMPARE(window.Fonts().bold.weight(), QFont::Bold);
  // The family asked for is checked as stored; what fontconfig resolves it to is checked through
  // QFontInfo below.
  QCOMPARE(window.Fonts().normal.family(), QStringLiteral("Microsoft Sans Serif"));
  // Without that family, fontconfig's Arial alias stands in where it is
  // installed (Debian: fonts-liberation2), with the Cyrillic of the texts.
  if (!QFontDatabase::hasFamily(QStringLiteral("Microsoft Sans Serif")) &&
      QFontDatabase::hasFamily(QStringLiteral("Liberation Sans"))) {
    QCOMPARE(QFontInfo(window.Fonts().normal).family(), QStringLiteral("Liberation Sans"));
    QVERIFY(QFontMetrics(window.Fonts().normal).inFont(QChar(0x0416)));  // Ж
  }
  QCOMPARE(QFontInfo(window.Fonts().large).pixelSize(), 20);
}

void PanelsTest::PlaceholderGoesOnFocus() {
  RecordingWindow window;
  StartPanel panel(window);
  // Built with the placeholder as its text; the focus (which the field gets
  // as soon as its window is active) takes it away.
  QCOMPARE(panel.LoginEdit()->text(), QStringLiteral("логин@домен"));
  panel.show();
  QVERIFY(QTest::qWaitForWindowExposed(&panel));
  panel.LoginEdit()->setFocus();
  // QTRY because the focus change and what it does to the text come through events.
  QTRY_COMPARE(panel.LoginEdit()->text(), QString());
  // Nothing puts it back.
  panel.StartButton()->setFocus();
  QCOMPARE(panel.LoginEdit()->text(), QString());
}

void PanelsTest::LoginFieldHasTheFocusAtStart() {
  RecordingWindow window;
  StartPanel panel(window);
  panel.show();
  QApplication::setActiveWindow(&panel);  // the offscreen platform does not activate by itself
  QTRY_COMPARE(QApplication::focusWidget(), panel.LoginEdit());
  // The focus took the placeholder text away; it stays as the grey hint.
  QCOMPARE(panel.LoginEdit()->text(), QString());
  QCOMPARE(panel.LoginEdit()->placeholderText(), QStringLiteral("логин@домен"));
  QTest::keyClicks(panel.LoginEdit(), QStringLiteral("demo@example.test"));
  QCOMPARE(panel.LoginEdit()->text(), QStringLiteral("demo@example.test"));
}

void PanelsTest::BadLoginWarnsAndKeepsThePanel_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<bool>("keep_placeholder");
  // A null string skips setText and leaves the placeholder text in the field; the empty row sets
  // "" itself. Both must warn.
  QTest::newRow("placeholder still there") << QString() << true;
  QTest::newRow("domain without a dot") << "user@example" << false;
  QTest::newRow("empty") << "" << false;
  QTest::newRow("10 000 characters") << QString(10000, QLatin1Char('x')) << false;
  QTest::newRow("control characters") << QStringLiteral("a\u0007b@c.d\u001b") << false;
}

// Every bad login must show the warning, call no StartCheck, leave Login() empty and give the
// focus back to the field.
void PanelsTest::BadLoginWarnsAndKeepsThePanel() {
  QFETCH(QString, typed);
  QFETCH(bool, keep_placeholder);
  RecordingWindow window;
  StartPanel panel(window);
  panel.show();
  QVERIFY(QTest::qWaitForWindowExposed(&panel));
  if (!keep_placeholder) panel.LoginEdit()->setText(typed);
  MessageBoxCatcher box;
  box.Arm();
  QTest::mouseClick(panel.StartButton(), Qt::LeftButton);
  QCOMPARE(box.caption, QStringLiteral("Ошибка"));
  QCOMPARE(box.text, QStringLiteral("Введите логин пользователя!"));
  QCOMPARE(box.icon, QMessageBox::Warning);
  QCOMPARE(window.starts, 0);
  QVERIFY(Login().isEmpty());
  QCOMPARE(panel.focusWidget(), panel.LoginEdit());
}

void PanelsTest::GoodLoginStartsAsTyped() {
  RecordingWindow window;
  StartPanel panel(window);
  panel.show();
  QVERIFY(QTest::qWaitForWindowExposed(&panel));
  QTest::mouseClick(panel.LoginEdit(), Qt::LeftButton);
  QTest::keyClicks(panel.LoginEdit(), QStringLiteral("77#Demo@Sip.Example"));
  // Enter in the field starts like the button.
  QTest::keyClick(panel.LoginEdit(), Qt::Key_Enter);
  QCOMPARE(window.starts, 1);
  QCOMPARE(Login(), QStringLiteral("77#Demo@Sip.Example"));  // prefix and case kept
}

void PanelsTest::PastedLogin_data() {
  QTest::addColumn<QString>("pasted");
  QTest::addColumn<QString>("login");  // empty: refused with the warning
  // Line breaks and blanks around the login are dropped and a break inside it joins the pieces;
  // joined the same way, the last row holds two at signs, which the rule refuses.
  QTest::newRow("line break after it") << "demo@sip.example\n" << "demo@sip.example";
  QTest::newRow("CR LF after it") << "demo@sip.example\r\n" << "demo@sip.example";
  QTest::newRow("blank lines and spaces around it") << "\r\n  demo@sip.example \t\r\n\r\n" << "demo@sip.example";
  QTest::newRow("broken over two lines") << "demo@sip.\nexample" << "demo@sip.example";
  QTest::newRow("two logins on two lines") << "demo@sip.example\nuser@sip.example" << "";
}

// A login copied from a mail or a web page often brings a line break along.
void PanelsTest::PastedLogin() {
  QFETCH(QString, pasted);
  QFETCH(QString, login);
  RecordingWindow window;
  StartPanel panel(window);
  panel.show();
  QVERIFY(QTest::qWaitForWindowExposed(&panel));
  QGuiApplication::clipboard()->setText(pasted);
  QTest::mouseClick(panel.LoginEdit(), Qt::LeftButton);
  QTest::keyClick(panel.LoginEdit(), Qt::Key_V, Qt::ControlModifier);
  // Outlives the row: its tries run on for a second where no box comes.
  static MessageBoxCatcher box;
  // Fresh fields for this row, so a caption or text caught in an earlier row cannot pass here.
  box = MessageBoxCatcher();
  // About a second: a good login brings no box, so waiting longer would only slow the row.
  box.Arm(20);
  QTest::keyClick(panel.LoginEdit(), Qt::Key_Enter);
  QCOMPARE(Login(), login);
  QCOMPARE(window.starts, login.isEmpty() ? 0 : 1);
  QCOMPARE(box.text, login.isEmpty() ? QStringLiteral("Введите логин пользователя!") : QString());
}

// A login set before the panel is built replaces the field and the prompt, and the button starts
// with it unchecked: "not even checked" would fail the rule.
void PanelsTest::LoginGivenBeforehand() {
  Login() = QStringLiteral("not even checked");
  RecordingWindow window;
  StartPanel panel(window);
  panel.resize(600, 460);
  QVERIFY(panel.LoginEdit() == nullptr);
  QVERIFY(panel.LoginPrompt() == nullptr);
  // It says which login will be tested, whole, or its start and end when it
  // is too long for the panel.
  QVERIFY(panel.GivenLogin() != nullptr);
  QCOMPARE(panel.GivenLogin()->text(), QStringLiteral("Будет проверен логин: not even checked"));
  QVERIFY(!panel.GivenLogin()->geometry().intersects(panel.StartButton()->geometry()));
  QTest::mouseClick(panel.StartButton(), Qt::LeftButton);
  QCOMPARE(window.starts, 1);
  QCOMPARE(Login(), QStringLiteral("not even checked"));
}

void PanelsTest::ProgressLayout_data() {
  QTest::addColumn<QSize>("size");
  QTest::newRow("600 x 460") << QSize(600, 460);
  QTest::newRow("1000 x 700") << QSize(1000, 700);
}

// Heading, log and bar span the width less 20 on each side. The log runs from 44 to h - 108, the
// bar from h - 88 to h - 64, the cancel button from h - 44 to h - 20: 20 pixels between each.
void PanelsTest::ProgressLayout() {
  QFETCH(QSize, size);
  RecordingWindow window;
  ProcessPanel panel(window);
  panel.resize(size);
  panel.show();
  const int w = size.width();
  const int h = size.height();
  QCOMPARE(panel.Heading()->geometry(), QRect(20, 20, w - 40, 24));
  QCOMPARE(panel.LogView()->geometry(), QRect(20, 44, w - 40, h - 152));
  QCOMPARE(panel.ProgressBar()->geometry(), QRect(20, h - 88, w - 40, 24));
  QPushButton* cancel = panel.CancelButton();
  const int c = QFontMetrics(cancel->font()).horizontalAdvance(cancel->text());
  // The cancel button is its caption plus 24 wide, centred: with a 60-pixel caption at width 600,
  // x = (600 - 84) / 2 = 258.
  QCOMPARE(cancel->geometry(), QRect((w - c - 24) / 2, h - 44, c + 24, 24));
  if (h == 460) {
    QCOMPARE(panel.ProgressBar()->y(), 372);
    QCOMPARE(cancel->y(), 416);
    QCOMPARE(panel.LogView()->height(), 308);
  }
  QCOMPARE(panel.Heading()->text(), QStringLiteral("Ход проверки"));
  QCOMPARE(panel.Heading()->font().weight(), QFont::Bold);
}

void PanelsTest::ProgressLinesAndCancel() {
  RecordingWindow window;
  ProcessPanel panel(window);
  panel.resize(600, 460);
  panel.show();
  panel.AppendLine(QStringLiteral("Проверка доступности сервера"), 1);
  panel.AppendLine(QStringLiteral("Reply from 127.0.0.1: bytes=512 time=0ms TTL=64"), 0);
  panel.AppendLine(QStringLiteral(" - Отлично\r\n"), 1);
  panel.AppendLine(QString(), 0);
  // The level 0 reply line shows only in LogText. LogText adds CRLF to every line as given, so the
  // line already ending in CRLF gets a second one and the empty line a third.
  QCOMPARE(panel.LogView()->toPlainText(), QStringLiteral("Проверка доступности сервера\n - Отлично\n\n"));
  QCOMPARE(panel.LogText(), QStringLiteral("Проверка доступности сервера\r\nReply from 127.0.0.1: bytes=512 time=0ms "
                                           "TTL=64\r\n - Отлично\r\n\r\n\r\n"));
  QVERIFY(panel.LogView()->isReadOnly());
  QCOMPARE(panel.ProgressBar()->minimum(), 0);
  QCOMPARE(panel.ProgressBar()->maximum(), 100);

  // The check that runs, and for how long, from its opening log line to its closing one.
  const QString title = QStringLiteral("Проверка подключения SIP TCP");
  panel.AppendLine(title, 1);
  // A level 0 line in the format of ResourceString(1012) with the title makes RunningCheck show
  // that title with seconds from 0; a line in the format of 1013 clears it.
  panel.AppendLine(Format(ResourceString(1012), title), 0);
  QCOMPARE(panel.RunningCheck()->text(), QStringLiteral("Проверка подключения SIP TCP… 0 с"));
  // The counter moves once a second; 3 s leaves room for the first tick.
  QTRY_COMPARE_WITH_TIMEOUT(panel.RunningCheck()->text(), QStringLiteral("Проверка подключения SIP TCP… 1 с"), 3000);
  QVERIFY(!panel.RunningCheck()->geometry().intersects(panel.LogView()->geometry()));
  QVERIFY(panel.RunningCheck()->fontMetrics().horizontalAdvance(panel.RunningCheck()->text()) <=
          panel.RunningCheck()->width());

  // After "Отмена" the button says the run stops after the running check.
  QTest::mouseClick(panel.CancelButton(), Qt::LeftButton);
  QVERIFY(!panel.CancelButton()->isEnabled());
  QCOMPARE(panel.CancelButton()->text(), QStringLiteral("Остановка после текущей проверки…"));
  QVERIFY(panel.CancelButton()->width() >= panel.CancelButton()->fontMetrics().horizontalAdvance(panel.CancelButton()->text()));
  // A disabled button gets no mouse events, so this second click does not reach CancelCheck and
  // the count stays 1.
  QTest::mouseClick(panel.CancelButton(), Qt::LeftButton);
  QCOMPARE(window.cancels, 1);
  panel.AppendLine(Format(ResourceString(1013), QStringLiteral("1 с")), 0);
  QCOMPARE(panel.RunningCheck()->text(), QString());

  // A check with a time limit counts up to it ("0 с из 1"), then on alone;
  // the limit belongs to that check only.
  panel.SetNextCheckTimeLimit(900);
  panel.AppendLine(Format(ResourceString(1012), title), 0);
  QCOMPARE(panel.RunningCheck()->text(), QStringLiteral("Проверка подключения SIP TCP… 0 с из 1"));
  QTRY_COMPARE_WITH_TIMEOUT(panel.RunningCheck()->text(), QStringLiteral("Проверка подключения SIP TCP… 2 с"), 4000);
  panel.AppendLine(Format(ResourceString(1013), QStringLiteral("2 с")), 0);
  panel.AppendLine(Format(ResourceString(1012), title), 0);
  QCOMPARE(panel.RunningCheck()->text(), QStringLiteral("Проверка подключения SIP TCP… 0 с"));
  panel.AppendLine(Format(ResourceString(1013), QStringLiteral("0 с")), 0);

  panel.ProgressBar()->setValue(40);
  // Reset must bring back the enabled "Отмена" button and empty the bar, the view and LogText for
  // the next run.
  panel.Reset();
  QVERIFY(panel.CancelButton()->isEnabled());
  QCOMPARE(panel.CancelButton()->text(), QStringLiteral("Отмена"));
  QCOMPARE(panel.ProgressBar()->value(), 0);
  QCOMPARE(panel.LogView()->toPlainText(), QString());
  QCOMPARE(panel.LogText(), QString());
}

// QTEST_MAIN makes a QApplication, which the panels as widgets need.
QTEST_MAIN(PanelsTest)
#include "panels_test.moc"
