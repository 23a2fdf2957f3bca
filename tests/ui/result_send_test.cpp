// The result panel's save and send buttons, offscreen, with the real dialogs
// answered as a user would: the save dialog writes the log where the user
// chose; the send goes through the report dialog to the upload receiver on
// loopback (tests/report/delivery_peer.py) and, when the upload fails, to the
// recording xdg-email stand-in (the real one opens a desktop mail client).

#include "delivery_support.h"
#include "engine/check_settings.h"
#include "engine/resources.h"
#include "result_test_host.h"
#include "ui/colored_static_ctrl.h"
#include "ui/report_dlg.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>

using delivery_test::MailStandIn;
using delivery_test::ReadAll;
using delivery_test::ScratchHome;
using delivery_test::UploadPeer;
using result_test::ChooseAndAccept;
using result_test::Item;
using result_test::OnNextModal;
using result_test::TestHost;

Q_DECLARE_METATYPE(SupportSendResult)

namespace {

const QString kLog = QStringLiteral(
    "-------- Старт \"Проверка доступности сервера\" --------\r\nReply from 127.0.0.1: bytes=512 time=1ms TTL=64\r\n"
    "😀 вне BMP\r\n");

}  // namespace

class ResultSendTest : public QObject {
  Q_OBJECT

 private:
  ScratchHome home_;
  QString LogPath() const { return home_.RuntimeDir() + QStringLiteral("/Quendra/tester.log"); }

  static void Fill(TestHost& host) {
    host.Panel().SetResults({Item(Rating::Good, QStringLiteral("Доступность сервиса")),
                             Item(Rating::Error, QStringLiteral("Подключение SIP UDP"), {}, QStringLiteral("Откройте 5060."))},
                            kLog);
  }

  // Presses send and answers the report dialog with a name; the e-mail is the login.
  static void PressSend(ResultPanel& panel) {
    OnNextModal<CReportDlg>([](CReportDlg* dialog) {
      dialog->SetFieldText(CReportDlg::kNameId, QStringLiteral("Иван"));
      dialog->Button(1)->click();
    });
    QTest::mouseClick(&panel.SendButton(), Qt::LeftButton);
  }

  static SupportSendOptions Options(const QString& url, int mail_wait_ms = 10000) {
    SupportSendOptions options;
    options.uploadUrl = url;
    options.mailWaitMs = mail_wait_ms;
    return options;
  }

  // Sends through the dialog to the receiver at `url` and waits for the end
  // of the send, whose outcome goes to `result`.
  static void SendAndWait(ResultPanel& panel, const QString& url, SupportSendResult* result) {
    panel.SetSendOptions(Options(url));
    QSignalSpy finished(&panel, &ResultPanel::SendFinished);
    PressSend(panel);
    QVERIFY(finished.wait(20000));
    *result = finished.at(0).at(0).value<SupportSendResult>();
  }

 private Q_SLOTS:
  void initTestCase() {
    qRegisterMetaType<SupportSendResult>();
    QVERIFY(home_.Enter());
    Login() = QStringLiteral("demo@127.0.0.1");
  }

  void saveWritesTheLogByteForByte() {
    TestHost host;
    Fill(host);
    const QString chosen = home_.FilePath(QStringLiteral("results"));
    QString suffix, filter, initial;
    OnNextModal<QFileDialog>([&](QFileDialog* dialog) {
      suffix = dialog->defaultSuffix();
      filter = dialog->nameFilters().join(QLatin1Char('|'));
      initial = QFileInfo(dialog->selectedFiles().value(0)).fileName();
      ChooseAndAccept(dialog, chosen);
    });
    QTest::mouseClick(&host.Panel().SaveButton(), Qt::LeftButton);
    QCOMPARE(suffix, QStringLiteral("txt"));
    QCOMPARE(filter, QStringLiteral("*.txt"));
    QCOMPARE(initial, QStringLiteral("tester-result.txt"));  // the initial name with the default extension
    // The default extension is added; the bytes are the log and its rating line, no BOM.
    QCOMPARE(ReadAll(chosen + QStringLiteral(".txt")),
             (kLog + QStringLiteral("\r\nОценка качества соединения:Ошибка")).toUtf8());
  }

  void saveThatFailsSaysSoAndWritesNothing() {
    TestHost host;
    Fill(host);
    // A link whose target lies in a folder that is not there: the dialog takes
    // it as a new file, the write follows the link and fails (root may write
    // anywhere else).
    const QString target = home_.FilePath(QStringLiteral("missing/tester-result.txt"));
    const QString chosen = home_.FilePath(QStringLiteral("dangling.txt"));
    QVERIFY(QFile::link(target, chosen));
    QString message;
    OnNextModal<QFileDialog>([&](QFileDialog* dialog) {
      // The warning comes once the dialog has closed and the write failed.
      OnNextModal<QMessageBox>([&](QMessageBox* box) {
        message = box->text();
        box->accept();
      });
      ChooseAndAccept(dialog, chosen);
    });
    QTest::mouseClick(&host.Panel().SaveButton(), Qt::LeftButton);
    QVERIFY2(message.contains(chosen), qPrintable(message));
    QVERIFY(!QFile::exists(target));
    QVERIFY(QFileInfo(chosen).isSymLink());
    QVERIFY(QFile::remove(chosen));
    QCOMPARE(host.Panel().LogText(), kLog + QStringLiteral("\r\nОценка качества соединения:Ошибка"));
  }

  void sendUploadsWithTheDialogsData() {
    MailStandIn stand_in;
    UploadPeer peer(QStringLiteral("ok"), home_.Path());
    QVERIFY(peer.Port() > 0);
    TestHost host;
    host.show();
    Fill(host);
    ResultPanel& panel = host.Panel();
    SupportSendResult result;
    SendAndWait(panel, peer.Url(), &result);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(result.road, SupportRoad::kUpload);
    QVERIFY(result.delivered);
    QCOMPARE(stand_in.Calls().size(), 0);
    const QList<QJsonObject> requests = peer.Requests();
    QCOMPARE(requests.size(), 1);
    const QJsonObject fields = requests[0].value(QStringLiteral("fields")).toObject();
    QCOMPARE(fields.value(QStringLiteral("realName")).toString(), QStringLiteral("Иван"));
    QCOMPARE(fields.value(QStringLiteral("email")).toString(), QStringLiteral("demo@127.0.0.1"));
    QCOMPARE(fields.value(QStringLiteral("subject")).toString(), "tester-" + ResourceString(10005));
    QCOMPARE(ReadAll(LogPath()), panel.LogText().toUtf8());
    // The user is told, the window is usable again.
    QVERIFY(panel.SendNote().isVisible());
    QCOMPARE(panel.SendNote().text(), ResourceString(2102));
    QVERIFY(panel.SendButton().isEnabled());
    QVERIFY(!QGuiApplication::overrideCursor());
  }

  void failedUploadGoesToTheMailProgram_data() {
    QTest::addColumn<QByteArray>("mail");
    QTest::addColumn<bool>("delivered");
    QTest::addColumn<int>("note");
    QTest::newRow("mail program takes it") << QByteArray() << true << 2103;
    QTest::newRow("mail program fails too") << QByteArray("fail:3") << false << 2104;
  }
  void failedUploadGoesToTheMailProgram() {
    QFETCH(QByteArray, mail);
    QFETCH(bool, delivered);
    QFETCH(int, note);
    MailStandIn stand_in;
    stand_in.SetMode(mail);
    UploadPeer peer(QStringLiteral("error"), home_.Path());
    QVERIFY(peer.Port() > 0);
    TestHost host;
    Fill(host);
    ResultPanel& panel = host.Panel();
    SupportSendResult result;
    SendAndWait(panel, peer.Url(), &result);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(result.road, SupportRoad::kSupportMail);
    QCOMPARE(result.delivered, delivered);
    QCOMPARE(peer.Requests().size(), 1);
    const auto calls = stand_in.Calls();
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls[0].Value(QStringLiteral("--to")), ResourceString(10003));
    QCOMPARE(calls[0].Value(QStringLiteral("--subject")), "tester-" + ResourceString(10005));
    QCOMPARE(panel.SendNote().text(), ResourceString(uint16_t(note)));
    QCOMPARE(panel.SendNote().TextColor(), delivered ? RatingColor(Rating::Good) : RatingColor(Rating::Error));
  }

  // While the mail program hangs the window keeps working: wait cursor, send
  // disabled, a second send does nothing, and closing the window waits for
  // the report instead of cutting it off.
  void windowStaysAliveWhileSending() {
    MailStandIn stand_in;
    stand_in.SetMode("hang");
    UploadPeer peer(QStringLiteral("error"), home_.Path());
    QVERIFY(peer.Port() > 0);
    auto host = std::make_unique<TestHost>();
    host->show();
    Fill(*host);
    ResultPanel& panel = host->Panel();
    panel.SetSendOptions(Options(peer.Url(), 2000));
    QFile::remove(LogPath());
    PressSend(panel);
    QTRY_VERIFY(panel.Sending());
    QVERIFY(!panel.SendButton().isEnabled());
    QVERIFY(QGuiApplication::overrideCursor());
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    QCOMPARE(panel.SendNote().text(), ResourceString(2101));
    // Events are handled meanwhile: a repaint request is served.
    int repaints = 0;
    QTimer::singleShot(0, [&] { ++repaints; });
    QTRY_COMPARE(repaints, 1);
    QVERIFY(panel.Sending());
    // A second send while the first runs opens no dialog.
    panel.SendToSupport();
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(panel.Sending());
    QElapsedTimer clock;
    clock.start();
    host.reset();  // closing the window while the send runs
    QVERIFY(clock.elapsed() < 15000);
    QVERIFY(!QGuiApplication::overrideCursor());
    QCOMPARE(ReadAll(LogPath()), (kLog + QStringLiteral("\r\nОценка качества соединения:Ошибка")).toUtf8());
  }

  void cancelledDialogSendsNothing() {
    MailStandIn stand_in;
    UploadPeer peer(QStringLiteral("ok"), home_.Path());
    QVERIFY(peer.Port() > 0);
    TestHost host;
    Fill(host);
    ResultPanel& panel = host.Panel();
    panel.SetSendOptions(Options(peer.Url()));
    OnNextModal<CReportDlg>([](CReportDlg* dialog) {
      QTest::keyClick(dialog, Qt::Key_Escape);
    });
    QTest::mouseClick(&panel.SendButton(), Qt::LeftButton);
    QVERIFY(!panel.Sending());
    QVERIFY(!panel.SendNote().isVisible());
    QTest::qWait(200);
    QCOMPARE(peer.Requests().size(), 0);
    QCOMPARE(stand_in.Calls().size(), 0);
  }
};

QTEST_MAIN(ResultSendTest)
#include "result_send_test.moc"
