// The windows the result panel opens, offscreen: the recommendations window
// (refresh, copy-all through the bundle's menu, Escape, Tab), the report
// dialog built from the bundle's dialog resource (its rules), and the readers
// of the dialog and menu resources.

#include "engine/check_settings.h"
#include "engine/resources.h"
#include "result_test_host.h"
#include "ui/all_recomendations_window.h"
#include "ui/colored_static_ctrl.h"
#include "ui/report_dlg.h"
#include "ui/resource_templates.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QPointer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QToolTip>

using result_test::Item;
using result_test::TestHost;

namespace {

// Counts the top-level recommendations windows that are visible, so a test can check that opening
// again reuses the one window instead of adding another; hidden windows are not counted.
int OpenRecommendationWindows() {
  int count = 0;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (qobject_cast<AllRecomendationsWindow*>(widget) && widget->isVisible()) ++count;
  }
  return count;
}

// A recommendation with digits, a semicolon and a percent sign, and one made of HTML tags and an
// entity; the expected text below holds both verbatim, so the window must show markup as literal
// characters and not render it.
const QString kFirstText = QStringLiteral("Откройте порт 5060 для UDP; 100% потерь.");
const QString kMarkupText = QStringLiteral("<b>не жирный</b> &amp; <a href=\"javascript:x\">y</a>");

}  // namespace

class ResultWindowsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // The panel opens the recommendations window, refreshes it on a later opening, copies through
  // the context menu, and closes on Escape or its button, with Tab moving between its two
  // focusable widgets.
  void recommendationsWindowListsRefreshesAndCopies() {
    TestHost host;
    host.move(100, 100);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    ResultPanel& panel = host.Panel();
    // Only items with a recommendation reach the window: the Good item has none and is left out,
    // and each other item becomes "title:\nrecommendation\n\n" in the order given.
    panel.SetResults({Item(Rating::Error, "Подключение SIP UDP", {}, kFirstText), Item(Rating::Good, "Доступность DNS"),
                      Item(Rating::Satisfactory, "Разметка <i>", {}, kMarkupText)},
                     QString());
    QVERIFY(panel.RecommendationsButton().isEnabled());
    QTest::mouseClick(&panel.RecommendationsButton(), Qt::LeftButton);
    QPointer<AllRecomendationsWindow> window = panel.RecommendationsWindow();
    QVERIFY(window);
    QVERIFY(window->isVisible());
    QVERIFY(window->isWindow());
    QCOMPARE(window->windowTitle(), QStringLiteral("Все рекомендации"));
    QVERIFY(!window->windowIcon().isNull());
    // The window sits 50 pixels inside the panel on every side: the panel fills the 600×460 host,
    // so the window is 500×360 at the panel's global point (50, 50).
    QCOMPARE(window->geometry(), QRect(panel.mapToGlobal(QPoint(50, 50)), panel.size() - QSize(100, 100)));
    const QString expected = "Подключение SIP UDP:\n" + kFirstText + "\n\nРазметка <i>:\n" + kMarkupText + "\n\n";
    QCOMPARE(window->View().toPlainText(), expected);
    // The first block is an item's title and is bold; the block after it holds the recommendation
    // and has normal weight.
    const QTextBlock title = window->View().document()->firstBlock();
    QCOMPARE(title.begin().fragment().charFormat().fontWeight(), int(QFont::Bold));
    QCOMPARE(title.next().begin().fragment().charFormat().fontWeight(), int(QFont::Normal));
    QCOMPARE(window->CloseButton().text(), QStringLiteral("Отмена"));
    QCOMPARE(window->CloseButton().property("controlId").toInt(), AllRecomendationsWindow::kCloseButtonId);

    // A repeated run leaves the open window as it was until it is opened again,
    // and opening again refreshes the same window.
    panel.SetResults({Item(Rating::Error, "Новая", {}, "Новый текст")}, QString());
    // SetResults alone leaves an open window untouched; only the next ShowAllRecommendations
    // rewrites it.
    QCOMPARE(window->View().toPlainText(), expected);
    panel.ShowAllRecommendations();
    // Opening again must return the same object, which the QPointer still tracks, and leave
    // exactly one visible window.
    QCOMPARE(panel.RecommendationsWindow(), window.data());
    QCOMPARE(OpenRecommendationWindows(), 1);
    QCOMPARE(window->View().toPlainText(), QStringLiteral("Новая:\nНовый текст\n\n"));

    // The bundle's menu: its copy-all command copies everything and leaves no selection.
    std::unique_ptr<QMenu> menu(window->View().BuildContextMenu());
    QVERIFY(menu);
    QAction* copy_all = nullptr;
    for (QAction* action : menu->actions()) {
      if (action->data().toInt() == RecomendationsRichEdit::kCopyAllCommand) copy_all = action;
    }
    QVERIFY(copy_all);
    // The clipboard is seeded with other text, so the comparison after the trigger proves that the
    // action wrote it.
    QGuiApplication::clipboard()->setText(QStringLiteral("прежнее"));
    copy_all->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Новая:\nНовый текст\n\n"));
    QVERIFY(!window->View().textCursor().hasSelection());
    // A command number the view does not know is refused with false.
    QVERIFY(!window->View().HandleCommand(12345));
    menu.reset();  // a child of the view, which goes with the window

    // Tab moves between the view and the button; Escape closes the window.
    QApplication::setActiveWindow(window);  // the offscreen platform does not move activation by itself
    // QTRY_COMPARE polls until the requested activation has taken effect.
    QTRY_COMPARE(QApplication::activeWindow(), window.data());
    window->View().setFocus();
    QCOMPARE(QApplication::focusWidget(), &window->View());
    // Focus cycles over exactly two widgets: from the view to the button and back to the view.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), &window->CloseButton());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), &window->View());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    // The QPointer turns null only when the window is deleted, so Escape destroys the window
    // instead of merely hiding it, and the panel drops its pointer as well.
    QTRY_VERIFY(!window);
    QVERIFY(!panel.RecommendationsWindow());

    // The next opening makes a fresh window; its button closes it.
    panel.ShowAllRecommendations();
    // Since the previous window is gone, this opening builds a new one.
    window = panel.RecommendationsWindow();
    QVERIFY(window && window->isVisible());
    QTest::mouseClick(&window->CloseButton(), Qt::LeftButton);
    QTRY_VERIFY(!window);
  }

  void recommendationsWindowKeyboard() {
    TestHost host;
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    ResultPanel& panel = host.Panel();
    panel.SetResults({Item(Rating::Error, "Подключение SIP UDP", {}, kFirstText)}, QString());
    panel.ShowAllRecommendations();
    QPointer<AllRecomendationsWindow> window = panel.RecommendationsWindow();
    QVERIFY(window);
    QApplication::setActiveWindow(window);
    QTRY_COMPARE(QApplication::activeWindow(), window.data());
    RecomendationsRichEdit& view = window->View();
    view.setFocus();
    // The view shows no caret, focused or not.
    QCOMPARE(view.cursorWidth(), 0);

    // One Escape with the context menu open: its press closes the menu, its
    // release reaches the view and must not close the window as well.
    bool menu_was_open = false;
    // The menu runs while the context-menu event below is being handled, and the check after
    // sendEvent relies on this timer having fired by then; it records that a popup is open and
    // known to the view, then presses Escape on it.
    QTimer::singleShot(50, [&] {
      QWidget* popup = QApplication::activePopupWidget();
      menu_was_open = popup != nullptr && view.OpenMenu() != nullptr;
      if (popup) QTest::keyPress(popup, Qt::Key_Escape);
    });
    const QPoint inside(20, 20);
    // The event's position is local to the viewport, and its global position is derived from that
    // same point.
    QContextMenuEvent menu_event(QContextMenuEvent::Mouse, inside, view.viewport()->mapToGlobal(inside));
    QApplication::sendEvent(view.viewport(), &menu_event);
    QVERIFY(menu_was_open);
    QVERIFY(!view.OpenMenu());
    // The release of that same Escape goes to whatever holds focus once the menu has closed.
    QTest::keyRelease(QApplication::focusWidget(), Qt::Key_Escape);
    // The wait gives a deferred close the chance to happen, so the checks below would catch it.
    QTest::qWait(50);
    QVERIFY(window);
    QVERIFY(window->isVisible());

    // Enter and the keypad's Enter on the focused "Отмена" close the window.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
      panel.ShowAllRecommendations();
      window = panel.RecommendationsWindow();
      QVERIFY(window && window->isVisible());
      QApplication::setActiveWindow(window);
      window->CloseButton().setFocus();
      QTest::keyClick(&window->CloseButton(), key);
      QTRY_VERIFY(!window);
    }
  }

  // When a login is known, the locked e-mail field must look different from the editable name
  // field beside it, in both its pixels and its text color.
  void reportDialogDisabledEmailLooksDisabled() {
    // With the run's login the e-mail field is locked; it must look it, not
    // like the name field beside it.
    Login() = QStringLiteral("demo@example.test");
    CReportDlg dialog(nullptr);
    QVERIFY(dialog.IsBuilt());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QWidget* email = dialog.Field(CReportDlg::kEmailId);
    QWidget* name = dialog.Field(CReportDlg::kNameId);
    QVERIFY(!email->isEnabled());
    const QImage locked = email->grab().toImage();
    const QImage open = name->grab().toImage();
    // Right of any text, inside the frame: the field's background.
    const QPoint spot(email->width() - 6, email->height() / 2);
    QVERIFY2(locked.pixelColor(spot) != open.pixelColor(spot),
             qPrintable(locked.pixelColor(spot).name() + " " + open.pixelColor(spot).name()));
    QVERIFY(email->palette().color(QPalette::Disabled, QPalette::Text) !=
            name->palette().color(QPalette::Active, QPalette::Text));
    // The login is cleared again so that later tests build dialogs without one.
    Login() = QString();
  }

  // A dialog unit is a quarter of baseX across and an eighth of baseY down, rounded to the nearest
  // pixel: 258×6/4 = 387 and 225×13/8 = 365.625, which gives 366.
  void dialogUnitsRoundLikeTheSystem() {
    DialogUnits units;
    units.baseX = 6;  // the 8-point system font: 6 × 13 pixels
    units.baseY = 13;
    QCOMPARE(units.X(258), 387);
    QCOMPARE(units.Y(225), 366);
    QCOMPARE(units.X(7), 11);   // 10.5 rounds up
    QCOMPARE(units.Y(14), 23);  // 22.75
    QCOMPARE(units.X(0), 0);
  }

  // The dialog takes its size, the geometry of its fields, its colors and its buttons from the
  // bundle's dialog resource, with dialog units measured for the dialog's own font.
  void reportDialogIsBuiltFromTheResource() {
    Login() = QString();
    CReportDlg dialog(nullptr);
    QVERIFY(dialog.IsBuilt());
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Отправка данных о проверке качества соединения..."));
    const DialogUnits units = DialogUnits::ForFont(dialog.font());
    QCOMPARE(dialog.size(), QSize(units.X(258), units.Y(225)));
    QCOMPARE(dialog.Field(CReportDlg::kNameId)->geometry(), QRect(units.X(57), units.Y(7), units.X(194), units.Y(14)));
    QCOMPARE(dialog.Field(CReportDlg::kCommentId)->geometry(),
             QRect(units.X(7), units.Y(79), units.X(244), units.Y(118)));
    QCOMPARE(dialog.palette().color(QPalette::Window), QColor(Qt::white));
    // Each of these four ids must be a colored static label drawn black on white, like the window
    // behind it.
    for (int id : {1000, 1001, 1008, 1004}) {
      auto* label = qobject_cast<CColoredStaticCtrl*>(dialog.Field(id));
      QVERIFY(label);
      QCOMPARE(label->TextColor(), QColor(Qt::black));
      QCOMPARE(label->BackgroundColor(), QColor(Qt::white));
    }
    // Button 1 sends the report and is the default button; button 2 cancels.
    QCOMPARE(dialog.Button(1)->text(), QStringLiteral("Отправить"));
    QVERIFY(dialog.Button(1)->isDefault());
    QCOMPARE(dialog.Button(2)->text(), QStringLiteral("Отмена"));
    QVERIFY(dialog.Field(CReportDlg::kEmailId)->isEnabled());
  }

  // The rows give the limits: 200 characters for name and phone, 2000 for the comment. stoppedAt
  // is what RejectedField reports, 0 when the dialog accepted.
  void reportDialogRules_data() {
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("phone");
    QTest::addColumn<QString>("comment");
    QTest::addColumn<int>("result");    // 1 sent, 0 still open
    QTest::addColumn<int>("stoppedAt"); // field with the focus when it stays open
    const QString login = QStringLiteral("demo@sip.example");
    // With a login the e-mail is filled in, so an otherwise empty form still passes the
    // phone-or-e-mail rule.
    QTest::newRow("login known, everything else empty")
        << login << QString() << QString() << QString() << 1 << 0;
    QTest::newRow("name of 201 characters") << login << QString(201, 'n') << QString() << QString() << 0 << 1002;
    QTest::newRow("name of 200 characters") << login << QString(200, 'n') << QString() << QString() << 1 << 0;
    QTest::newRow("comment of exactly 2000 characters")
        << login << QString() << QString() << QString(2000, 'c') << 1 << 0;
    QTest::newRow("comment of 2001 characters") << login << QString() << QString() << QString(2001, 'c') << 0 << 1005;
    QTest::newRow("phone of 201 characters") << login << QString() << QString(201, '1') << QString() << 0 << 1007;
    QTest::newRow("no login, phone only") << QString() << QString() << "+7 900" << QString() << 1 << 0;
    // Control characters are neither stripped nor refused; Info hands them back unchanged.
    QTest::newRow("control characters are taken as typed")
        << QString() << QStringLiteral("И\x01в\x07\tан") << QStringLiteral("1\x1b") << QString() << 1 << 0;
  }
  void reportDialogRules() {
    QFETCH(QString, login);
    QFETCH(QString, name);
    QFETCH(QString, phone);
    QFETCH(QString, comment);
    QFETCH(int, result);
    QFETCH(int, stoppedAt);
    // The login is set before the dialog is built, because the e-mail field shows it from the
    // start.
    Login() = login;
    CReportDlg dialog(nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QCOMPARE(dialog.FieldText(CReportDlg::kEmailId), login);
    QCOMPARE(dialog.Field(CReportDlg::kEmailId)->isEnabled(), login.isEmpty());
    dialog.SetFieldText(CReportDlg::kNameId, name);
    dialog.SetFieldText(CReportDlg::kPhoneId, phone);
    dialog.SetFieldText(CReportDlg::kCommentId, comment);
    // Result 1 means the dialog accepted and hid; result 0 means it refused and stays visible with
    // the focus on the refused field.
    dialog.Button(1)->click();
    QCOMPARE(dialog.result(), result);
    QCOMPARE(dialog.isVisible(), result == 0);
    QCOMPARE(dialog.RejectedField(), stoppedAt);
    if (result == 0) {
      QCOMPARE(QApplication::focusWidget(), dialog.Field(stoppedAt));
      // A text refused for its length says why, beside the field.
      if (stoppedAt != CReportDlg::kEmailId) {
        // The limit depends on the field, so the comment row expects "Не больше 2000 символов,
        // сейчас 2001." and the name and phone rows expect 200 and 201.
        const int limit = stoppedAt == CReportDlg::kCommentId ? 2000 : 200;
        const QString why = QStringLiteral("Не больше %1 символов, сейчас %2.").arg(limit).arg(dialog.FieldText(stoppedAt).size());
        QCOMPARE(dialog.RefusalText(), why);
        // The tooltip appears asynchronously, so the test polls for it.
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), why);
      }
    } else {
      QVERIFY(dialog.RefusalText().isEmpty());
      const ReportInfo info = dialog.Info();
      // The dialog never fills in the subject; every other field is passed through as entered.
      QVERIFY(info.subject.isEmpty());
      QCOMPARE(info.realName, name);
      QCOMPARE(info.email, login);
      QCOMPARE(info.phone, phone);
      QCOMPARE(info.description, comment);
    }
  }

  void reportDialogWantsPhoneOrEmail() {
    Login() = QString();
    CReportDlg dialog(nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.SetFieldText(CReportDlg::kNameId, QStringLiteral("Иван"));
    QString text, caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // The click opens a modal message box and blocks; this timer runs inside the box's event loop,
    // waits for the box, copies what it says and accepts it so that the click returns.
    QTimer::singleShot(0, [&] {
      QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      text = box->text();
      caption = box->windowTitle();
      icon = box->icon();
      box->accept();
    });
    dialog.Button(1)->click();
    QCOMPARE(text, QStringLiteral("Ввeдите телефон или e-mail"));
    QCOMPARE(caption, dialog.windowTitle());
    QCOMPARE(icon, QMessageBox::Critical);
    QVERIFY(dialog.isVisible());
    // A refusal for having neither phone nor e-mail is attributed to the e-mail field.
    QCOMPARE(dialog.RejectedField(), int(CReportDlg::kEmailId));
  }

  void reportDialogCancelReturnsTwo_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("Escape") << "escape";
    QTest::newRow("close box") << "close";
    QTest::newRow("Отмена") << "cancel";
  }
  // Escape, the close box and the cancel button must all end DoModal with kCancel and leave Info
  // empty, even though a name was typed.
  void reportDialogCancelReturnsTwo() {
    QFETCH(QString, how);
    Login() = QStringLiteral("demo@sip.example");
    CReportDlg dialog(nullptr);
    // DoModal blocks, so the typing and the cancelling are queued to run inside its loop.
    QTimer::singleShot(0, [&] {
      dialog.SetFieldText(CReportDlg::kNameId, QStringLiteral("Иван"));
      if (how == "escape") QTest::keyClick(&dialog, Qt::Key_Escape);
      else if (how == "close") dialog.close();
      else dialog.Button(2)->click();
    });
    QCOMPARE(dialog.DoModal(), CReportDlg::kCancel);
    QVERIFY(dialog.Info().realName.isEmpty());
  }

  // The bundle's own dialog and menu resources must read cleanly; each hand-made document breaks a
  // single rule and must be refused.
  void resourceReaders_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("dialog");  // a dialog document, else a menu
    QTest::addColumn<bool>("valid");
    QTest::newRow("bundle's dialog") << Resources().Raw(1029, "DIALOG") << true << true;
    QTest::newRow("bundle's menu") << Resources().Raw(1031, "MENU") << false << true;
    QTest::newRow("dialog: not JSON") << QByteArray("{\"size\": [1, 2") << true << false;
    QTest::newRow("dialog: rectangle beyond the limit")
        << QByteArray(R"({"size":[10,10],"controls":[{"id":1,"kind":"edit","rect":[0,0,5000,10]}]})") << true << false;
    QTest::newRow("dialog: negative size") << QByteArray(R"({"size":[-1,10],"controls":[]})") << true << false;
    QTest::newRow("dialog: fractional id")
        << QByteArray(R"({"size":[10,10],"controls":[{"id":1.5,"kind":"edit","rect":[0,0,1,1]}]})") << true << false;
    QTest::newRow("dialog: unknown kind")
        << QByteArray(R"({"size":[10,10],"controls":[{"id":1,"kind":"listbox","rect":[0,0,1,1]}]})") << true << false;
    QTest::newRow("dialog: same id twice")
        << QByteArray(R"({"size":[10,10],"controls":[{"id":1,"kind":"edit","rect":[0,0,1,1]},)"
                      R"({"id":1,"kind":"static","rect":[0,0,1,1]}]})")
        << true << false;
    QTest::newRow("menu: empty submenu") << QByteArray(R"({"popups":[{"items":[{"text":"a","items":[]}]}]})") << false
                                         << false;
    QTest::newRow("menu: command 0") << QByteArray(R"({"popups":[{"items":[{"id":0,"text":"a"}]}]})") << false << false;
    // Twelve submenus are nested inside the popup around a single command, with a closing "}]" for
    // each.
    QByteArray deep = R"({"popups":[{"items":)";
    for (int i = 0; i < 12; ++i) deep += R"([{"text":"s","items":)";
    deep += R"([{"id":1,"text":"x"}])";
    for (int i = 0; i < 12; ++i) deep += "}]";
    deep += "}]}";
    QTest::newRow("menu: nested too deep") << deep << false << false;
  }
  void resourceReaders() {
    QFETCH(QByteArray, json);
    QFETCH(bool, dialog);
    QFETCH(bool, valid);
    QString error;
    // The reader is chosen by the dialog column; only whether it produced a result counts.
    const bool ok = dialog ? ReadDialogTemplate(json, &error).has_value() : ReadMenuTemplate(json, &error).has_value();
    QVERIFY2(ok == valid, qPrintable(error));
    // The error text must be filled exactly when reading fails and left empty on success.
    QCOMPARE(error.isEmpty(), valid);
  }
};

// QTEST_MAIN creates the application and runs every private slot; the moc include is needed
// because Q_OBJECT is declared in this .cpp file.
QTEST_MAIN(ResultWindowsTest)
#include "result_windows_test.moc"
