// The whole way once: a login, a real check run against the echo-test server
// on 127.0.0.13:5060 (the program's SIP checks always call port 5060), the
// worker's lines and end event handed to the result panel as the main window
// does, then the send button delivering that run's log to the upload receiver
// on loopback.

#include "app/check_setup.h"
#include "delivery_support.h"
#include "engine/check_settings.h"
#include "engine/check_worker.h"
#include "engine/resources.h"
#include "result_test_host.h"
#include "ui/colored_static_ctrl.h"
#include "ui/report_dlg.h"

#include <QTextBlock>

#include <QApplication>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using delivery_test::MailStandIn;
using delivery_test::ScratchHome;
using delivery_test::UploadPeer;
using result_test::TestHost;

Q_DECLARE_METATYPE(SupportSendResult)

namespace {

const QString kAddress = QStringLiteral("127.0.0.13");

// The main window's side of the worker: every event becomes a queued call on
// the window thread; the end hands the log and the results to the panel.
class PanelFeeder : public CheckWorkerListener {
 public:
  explicit PanelFeeder(TestHost& host) : host_(host) {}
  void Attach(CheckWorker* worker) { worker_ = worker; }
  void OnLine(const QString& text, int) override {
    QMetaObject::invokeMethod(&host_, [this, text] { log_ += text + QStringLiteral("\r\n"); }, Qt::QueuedConnection);
  }
  void StartIdleTimer() override {}
  void OnProgress(int) override {}
  void OnFinished() override {
    QMetaObject::invokeMethod(&host_, [this] {
      host_.Panel().SetResults(worker_->Results(), log_);
      finished = true;
    }, Qt::QueuedConnection);
  }
  const QString& Log() const { return log_; }
  bool finished = false;

 private:
  TestHost& host_;
  CheckWorker* worker_ = nullptr;
  QString log_;
};

}  // namespace

class ResultEndToEndTest : public QObject {
  Q_OBJECT

 private:
  ScratchHome home_;

 private Q_SLOTS:
  void initTestCase() {
    qRegisterMetaType<SupportSendResult>();
    QVERIFY(home_.Enter());
  }

  void runShowsResultsAndSendsThatLog() {
    QProcess server;
    // Stopped on every way out of the test, also a failed check.
    const auto stop = qScopeGuard([&server] {
      server.terminate();
      if (!server.waitForFinished(10000)) {
        server.kill();
        server.waitForFinished(5000);
      }
    });
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QStringLiteral(REVIZERAR_ECHO_SERVER), {"--address", kAddress, "--port", "5060", "--duration", "120"});
    QVERIFY(server.waitForStarted());
    if (!server.waitForReadyRead(5000) || !server.readAllStandardOutput().contains("listening on")) {
      QSKIP("port 5060 on 127.0.0.13 is taken");
    }
    MailStandIn stand_in;
    UploadPeer peer(QStringLiteral("ok"), home_.Path(), 150);
    QVERIFY(peer.Port() > 0);

    TestHost host;
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    Login() = QStringLiteral("demo@") + kAddress;
    CheckSettings settings = DefaultCheckSettings();
    PrepareSettingsFromLogin(Login(), settings, nullptr);
    PanelFeeder feeder(host);
    {
      CheckWorker worker(&feeder, MakeCheckRegistry());
      feeder.Attach(&worker);
      worker.Start(&settings);
      QTRY_VERIFY_WITH_TIMEOUT(feeder.finished, 120000);
      worker.Wait();
    }

    ResultPanel& panel = host.Panel();
    QVERIFY(!panel.Items().empty());
    // The service answered on loopback: its check is the first item and is good.
    QCOMPARE(panel.Items().front()->rating, Rating::Good);
    QCOMPARE(panel.Items().front()->title, ResourceString(1019));
    QCOMPARE(panel.View().document()->blockCount(), int(panel.Items().size()) + 1);
    QCOMPARE(panel.View().document()->firstBlock().text().left(2), QStringLiteral("● "));
    const Rating overall = OverallRating(panel.Items());
    QCOMPARE(panel.RatingValue().text(), RatingWord(overall));
    QCOMPARE(panel.LogText(), feeder.Log() + "\r\n" + ResourceString(1010) + RatingWord(overall));
    QVERIFY(panel.LogText().contains("-------- Старт \"" + ResourceString(103) + "\" --------"));

    SupportSendOptions options;
    options.uploadUrl = peer.Url();
    options.mailWaitMs = 10000;
    panel.SetSendOptions(options);
    QSignalSpy finished(&panel, &ResultPanel::SendFinished);
    QTimer::singleShot(0, [] {
      QTRY_VERIFY(qobject_cast<CReportDlg*>(QApplication::activeModalWidget()));
      auto* dialog = qobject_cast<CReportDlg*>(QApplication::activeModalWidget());
      dialog->SetFieldText(CReportDlg::kCommentId, QStringLiteral("Проверка от начала до конца"));
      dialog->Button(1)->click();
    });
    QTest::mouseClick(&panel.SendButton(), Qt::LeftButton);
    QVERIFY(finished.wait(30000));
    QVERIFY(finished.at(0).at(0).value<SupportSendResult>().delivered);
    const QList<QJsonObject> requests = peer.Requests();
    QCOMPARE(requests.size(), 1);
    const QJsonObject fields = requests[0].value(QStringLiteral("fields")).toObject();
    QCOMPARE(fields.value(QStringLiteral("email")).toString(), Login());
    QCOMPARE(fields.value(QStringLiteral("description")).toString(), QStringLiteral("Проверка от начала до конца"));
    const QJsonArray files = requests[0].value(QStringLiteral("files")).toArray();
    QCOMPARE(files.size(), 1);
    const QJsonArray entries = files[0].toObject().value(QStringLiteral("zip")).toObject().value(QStringLiteral("entries")).toArray();
    QCOMPARE(entries.size(), 1);
    QCOMPARE(QByteArray::fromHex(entries[0].toObject().value(QStringLiteral("data_hex")).toString().toLatin1()),
             panel.LogText().toUtf8());
    QCOMPARE(panel.SendNote().text(), ResourceString(2102));
  }
};

QTEST_MAIN(ResultEndToEndTest)
#include "result_end_to_end_test.moc"
