// The echo-test call against a third-party SIP peer: SIPp playing the
// echo-test account with a digest challenge, over UDP and TCP on loopback.
// SIPp checks our digest answer with its own code and fails its call (and
// answers 403) when the answer is wrong.
#include "sip/sip_call.h"
#include "sip_test_support.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>


using Diagnostic::SIPCall;
using Diagnostic::SIPCallOptions;
using sip_test::RecordingModule;

using sip_test::FreePort;

class CallSippTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() {
    if (QStandardPaths::findExecutable(QStringLiteral("sipp")).isEmpty()) {
      QSKIP("sipp is not installed (Debian package sip-tester)");
    }
  }

  void digestChallengedCall_data() {
    QTest::addColumn<bool>("udp");
    QTest::newRow("UDP") << true;
    QTest::newRow("TCP") << false;
  }
  void digestChallengedCall() {
    QFETCH(bool, udp);
    const uint16_t port = FreePort();
    const uint16_t media_port = FreePort();
    QVERIFY(port != 0 && media_port != 0);
    sip_test::SippUas sipp(QStringLiteral("sipp_uas_digest.xml"), port, media_port, udp);
    QVERIFY2(sipp.Ready(), "sipp did not bind its port");

    RecordingModule module;
    SIPCallOptions options;
    options.port = port;
    options.call_length_ms = 1500;
    bool outcome = false;
    {
      SIPCall call(&module, QStringLiteral("127.0.0.1"), QStringLiteral("echotest@127.0.0.1"),
                   QStringLiteral("echotest_in@127.0.0.1"), QStringLiteral("Vex7Onid"), udp, false, options);
      outcome = call.Run();
    }
    QByteArray diagnostics;
    const bool ended_well = sipp.Finish(&diagnostics);

    QVERIFY2(outcome, diagnostics.constData());
    QVERIFY2(ended_well, diagnostics.constData());
    QCOMPARE(module.Received(QStringLiteral("SIP/2.0 401 Unauthorized")).size(), 1);
    QCOMPARE(module.Sent(QStringLiteral("INVITE")).size(), 2);
    QCOMPARE(module.Sent(QStringLiteral("ACK")).size(), 2);
    QCOMPARE(module.Sent(QStringLiteral("BYE")).size(), 1);
    // ACK and BYE went to SIPp's Contact.
    QVERIFY(module.Sent(QStringLiteral("BYE"))[0].startsWith(
        QStringLiteral("SIP-OUT:\r\nBYE sip:echotest_in@127.0.0.1:%1;transport=%2 SIP/2.0")
            .arg(port)
            .arg(udp ? QStringLiteral("UDP") : QStringLiteral("TCP"))));
  }
};

QTEST_GUILESS_MAIN(CallSippTest)
#include "call_sipp_test.moc"
