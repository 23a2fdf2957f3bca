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

using sip_test::Bound;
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
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const uint16_t port = FreePort();
    const uint16_t media_port = FreePort();
    QVERIFY(port != 0 && media_port != 0);

    QProcess sipp;
    sipp.setWorkingDirectory(work.path());
    sipp.setProcessChannelMode(QProcess::MergedChannels);
    sipp.start(QStringLiteral("sipp"),
               {QStringLiteral("-sf"), QStringLiteral(REVIZERAR_SOURCE_DIR "/tests/sip/sipp_uas_digest.xml"),
                QStringLiteral("-i"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(port),
                QStringLiteral("-mi"), QStringLiteral("127.0.0.1"), QStringLiteral("-mp"), QString::number(media_port),
                QStringLiteral("-t"), udp ? QStringLiteral("u1") : QStringLiteral("t1"), QStringLiteral("-m"),
                QStringLiteral("1"), QStringLiteral("-timeout"), QStringLiteral("20s"), QStringLiteral("-timeout_error"),
                QStringLiteral("-nostdin"), QStringLiteral("-trace_err"), QStringLiteral("-error_file"),
                work.filePath(QStringLiteral("errors.log"))});
    QVERIFY(sipp.waitForStarted(5000));
    for (int i = 0; i < 100 && !Bound(port, udp); ++i) QTest::qWait(50);
    QVERIFY2(Bound(port, udp), "sipp did not bind its port");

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
    const bool finished = sipp.waitForFinished(10000);
    if (!finished) {
      sipp.kill();
      sipp.waitForFinished(2000);
    }
    QByteArray diagnostics = sipp.readAll().right(2000);
    QFile errors(work.filePath(QStringLiteral("errors.log")));
    if (errors.open(QIODevice::ReadOnly)) diagnostics += "\n" + errors.readAll().right(2000);

    QVERIFY2(outcome, diagnostics.constData());
    QVERIFY2(finished, diagnostics.constData());
    QVERIFY2(sipp.exitStatus() == QProcess::NormalExit && sipp.exitCode() == 0, diagnostics.constData());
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
