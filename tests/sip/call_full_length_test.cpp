// One SIP connection check with the product's own time limits against our
// echo-test server: the tester holds the answered call for 18 seconds, then
// ends it with BYE.
#include "engine/resources.h"
#include "sip/sip_module.h"
#include "sip_test_support.h"

#include <QTest>

class CallFullLengthTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void connectionCheckOverTcp() {
    sip_test::EchoServer server({}, 60);
    QVERIFY(server.Ready());
    sip_test::RecordingModule listener;
    Diagnostic::SIPCallOptions options;
    options.port = server.Port();  // every limit at its default
    Diagnostic::SIP check(&listener, QStringLiteral("127.0.0.1"), QStringLiteral("echotest@127.0.0.1"),
                          QStringLiteral("echotest_in@127.0.0.1"), QStringLiteral("Vex7Onid"), QStringLiteral("TCP"),
                          false, options);
    QCOMPARE(check.Title(), ResourceString(123) + QStringLiteral("TCP"));
    QVERIFY(check.Run());
    QVERIFY(check.Result());
    const uint64_t duration_ms = check.EndTime() - check.StartTime();
    QVERIFY2(duration_ms >= 18000 && duration_ms < 19500, qPrintable(QString::number(duration_ms)));
    QVERIFY(check.GetLog().contains(QStringLiteral("Stop call from tester\r\n")));
    QCOMPARE(listener.Sent(QStringLiteral("BYE")).size(), 1);
    const QString log = server.Stop();
    QVERIFY(log.contains(QStringLiteral("authenticated as echotest@127.0.0.1")));
    QVERIFY(log.contains(QStringLiteral("-> 200 OK (call ended")));
  }
};

QTEST_GUILESS_MAIN(CallFullLengthTest)
#include "call_full_length_test.moc"
