// The echo-test call against our echo-test server, a real SIP peer on
// loopback, with short call limits: healthy calls over both transports, and
// the server's ways of misbehaving.
#include "platform/error_codes.h"
#include "sip/sip_call.h"
#include "sip_test_support.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <unistd.h>

using Diagnostic::SIPCall;
using Diagnostic::SIPCallOptions;
using sip_test::EchoServer;
using sip_test::kCallee;
using sip_test::kCaller;
using sip_test::kPassword;
using sip_test::RecordingModule;

namespace {

SIPCallOptions Short(uint16_t port) {
  SIPCallOptions options;
  options.port = port;
  options.call_length_ms = 1500;
  return options;
}

// The CSeq number of a request block.
int CSeqOf(const QString& block) {
  static const QRegularExpression pattern(QStringLiteral("\r\nCSeq: (\\d+) "));
  return pattern.match(block).captured(1).toInt();
}

QString BranchOf(const QString& block) {
  static const QRegularExpression pattern(QStringLiteral("branch=(z9hG4bK[a-z0-9]+)"));
  return pattern.match(block).captured(1);
}

}  // namespace

class CallEchoServerTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void healthyCall_data() {
    QTest::addColumn<bool>("udp");
    QTest::addColumn<QStringList>("serverArguments");
    QTest::addColumn<QString>("challengeLine");
    QTest::newRow("TCP") << false << QStringList{} << "SIP/2.0 401 Authentication required";
    QTest::newRow("UDP") << true << QStringList{} << "SIP/2.0 401 Authentication required";
    QTest::newRow("UDP, challenge with the standard reason phrase")
        << true << QStringList{QStringLiteral("--reason-unauthorized")} << "SIP/2.0 401 Unauthorized";
  }
  void healthyCall() {
    QFETCH(bool, udp);
    QFETCH(QStringList, serverArguments);
    QFETCH(QString, challengeLine);
    EchoServer server(serverArguments);
    QVERIFY(server.Ready());
    RecordingModule module;
    QElapsedTimer timer;
    timer.start();
    {
      SIPCall call(&module, QStringLiteral("127.0.0.1"), kCaller, kCallee, kPassword, udp, false, Short(server.Port()));
      QVERIFY(call.Run());
      QVERIFY(call.Statistics().empty());
      // The server's account of the INVITE: it arrived as sent, from this very socket.
      QVERIFY(call.Path().mirrored);
      QVERIFY(call.Path().ignored.isEmpty());
      QVERIFY(call.Path().rewritten.isEmpty());
      QVERIFY(!call.Path().behind_nat);
    }
    QCOMPARE(module.Count(QStringLiteral("no NAT")), 1);
    QCOMPARE(module.Count(QStringLiteral("The INVITE reached the server unchanged")), 1);
    QVERIFY(timer.elapsed() >= 1500);
    QVERIFY(timer.elapsed() < 4000);
    QCOMPARE(module.Count(QStringLiteral("Stop call from tester")), 1);

    const QStringList invites = module.Sent(QStringLiteral("INVITE"));
    const QStringList acks = module.Sent(QStringLiteral("ACK"));
    const QStringList byes = module.Sent(QStringLiteral("BYE"));
    QCOMPARE(invites.size(), 2);
    QCOMPARE(acks.size(), 2);
    QCOMPARE(byes.size(), 1);
    QCOMPARE(module.Received(challengeLine).size(), 1);
    QCOMPARE(module.Received(QStringLiteral("SIP/2.0 180 Ringing")).size(), 1);
    QVERIFY(module.Received(QStringLiteral("SIP/2.0 200 OK")).size() >= 1);

    const QString via = udp ? QStringLiteral("Via: SIP/2.0/UDP 127.0.0.1:") : QStringLiteral("Via: SIP/2.0/TCP 127.0.0.1:");
    for (const QString& block : invites + acks + byes) QVERIFY2(block.contains(via), qPrintable(block));
    QVERIFY(!invites[0].contains(QStringLiteral("Authorization:")));
    // The digest covers the Request-URI; qop and nc are tokens, not quoted strings.
    QVERIFY(invites[1].contains(QStringLiteral("uri=\"sip:echotest_in@127.0.0.1\", qop=auth, algorithm=MD5, nc=00000001, cnonce=\"")));

    // CSeq and branches: the 401's ACK reuses the first INVITE's; the 200's ACK is a new transaction.
    const int first = CSeqOf(invites[0]);
    QCOMPARE(CSeqOf(acks[0]), first);
    QCOMPARE(BranchOf(acks[0]), BranchOf(invites[0]));
    QCOMPARE(CSeqOf(invites[1]), first + 1);
    QCOMPARE(CSeqOf(acks[1]), first + 1);
    QVERIFY(BranchOf(acks[1]) != BranchOf(invites[1]));
    QCOMPARE(CSeqOf(byes[0]), first + 2);
    // ACK and BYE of the dialog go to the Contact of the 200 OK.
    const QString target = QStringLiteral("sip:echotest_in@127.0.0.1:%1%2 SIP/2.0")
                               .arg(server.Port())
                               .arg(udp ? QString() : QStringLiteral(";transport=tcp"));
    QVERIFY2(acks[1].startsWith(QStringLiteral("SIP-OUT:\r\nACK ") + target), qPrintable(acks[1]));
    QVERIFY(byes[0].startsWith(QStringLiteral("SIP-OUT:\r\nBYE ") + target));
    // The BYE's final response is logged and kept.
    QCOMPARE(module.Count(QStringLiteral("BYE answered: SIP/2.0 200 OK")), 1);

    const QString log = server.Stop();
    QCOMPARE(sip_test::CountLines(log, QStringLiteral("authenticated as echotest@127.0.0.1")), 1);
    QCOMPARE(sip_test::CountLines(log, QStringLiteral("] BYE ")), 1);
    QVERIFY2(log.contains(QStringLiteral("-> 200 OK (call ended")), qPrintable(log));
  }

  // A server that rejects every answer: five INVITEs, an ACK for each of the
  // five challenges, then "Auth error"; no BYE, since no dialog came to be.
  void challengedForever_data() {
    QTest::addColumn<QStringList>("serverArguments");
    QTest::addColumn<QString>("serverVerdict");
    QTest::newRow("server that challenges forever") << QStringList{QStringLiteral("--challenge-forever")}
                                                    << "(challenge-forever)";
    QTest::newRow("wrong password") << QStringList{QStringLiteral("--password"), QStringLiteral("not-the-password")}
                                    << "(digest mismatch)";
  }
  void challengedForever() {
    QFETCH(QStringList, serverArguments);
    QFETCH(QString, serverVerdict);
    EchoServer server(serverArguments);
    QVERIFY(server.Ready());
    RecordingModule module;
    {
      SIPCall call(&module, QStringLiteral("127.0.0.1"), kCaller, kCallee, kPassword, true, false, Short(server.Port()));
      QVERIFY(!call.Run());
    }
    const QStringList invites = module.Sent(QStringLiteral("INVITE"));
    QCOMPARE(invites.size(), 5);
    for (int i = 1; i < 5; ++i) QVERIFY(invites[i].contains(QStringLiteral("\r\nAuthorization: Digest ")));
    QCOMPARE(module.Sent(QStringLiteral("ACK")).size(), 5);
    QCOMPARE(module.Count(QStringLiteral("Auth error")), 1);
    QCOMPARE(module.Sent(QStringLiteral("BYE")).size(), 0);
    QCOMPARE(module.Count(QStringLiteral("Stop call from tester")), 0);

    const QString log = server.Stop();
    QCOMPARE(sip_test::CountLines(log, QStringLiteral("] INVITE ")), 5);
    QCOMPARE(sip_test::CountLines(log, QStringLiteral("] ACK ")), 5);
    QVERIFY(sip_test::CountLines(log, serverVerdict) >= 4);
  }

  void serverThatNeverAnswers() {
    EchoServer server({QStringLiteral("--never-answer")});
    QVERIFY(server.Ready());
    RecordingModule module;
    QElapsedTimer timer;
    timer.start();
    SIPCallOptions options;
    options.port = server.Port();  // the real 3000 ms answer limit
    // A call length shorter than the answer limit must not end an unanswered
    // call as held.
    options.call_length_ms = 300;
    options.late_answer_ms = 1000;
    {
      SIPCall call(&module, QStringLiteral("127.0.0.1"), kCaller, kCallee, kPassword, true, false, options);
      QVERIFY(!call.Run());
      QCOMPARE(call.Cause(), Diagnostic::SipCause::NoAnswer);
    }
    QVERIFY(timer.elapsed() >= 4000);
    QVERIFY(timer.elapsed() < 6000);
    QCOMPARE(module.Count(QStringLiteral("Timeout: 3000ms")), 1);
    QCOMPARE(module.Count(QStringLiteral("No answer within 1000ms more either")), 1);
    // Over UDP the unanswered INVITE goes again at 500 ms and 1.5 s, the same
    // request each time; the next copy (3.5 s) would be past the answer time,
    // and none goes while the call listens for a late answer.
    const QStringList invites = module.Sent(QStringLiteral("INVITE"));
    QCOMPARE(invites.size(), 3);
    QCOMPARE(invites[1], invites[0]);
    QCOMPARE(invites[2], invites[0]);
    QCOMPARE(module.Sent(QStringLiteral("BYE")).size(), 0);
    QCOMPARE(sip_test::CountLines(server.Stop(), QStringLiteral("(no answer: never-answer)")), 3);
  }

  // A server that answers every INVITE only after 5 s, with the product's
  // limits: the call fails at 3 s as before, and the late listening measures
  // the answer, then cancels the INVITE its 100 Trying left open.
  void slowServer_data() {
    QTest::addColumn<bool>("udp");
    QTest::newRow("UDP") << true;
    QTest::newRow("TCP") << false;
  }
  void slowServer() {
    QFETCH(bool, udp);
    EchoServer server({QStringLiteral("--answer-delay-ms"), QStringLiteral("5000")});
    QVERIFY(server.Ready());
    RecordingModule module;
    QElapsedTimer timer;
    timer.start();
    SIPCallOptions options;
    options.port = server.Port();
    {
      SIPCall call(&module, QStringLiteral("127.0.0.1"), kCaller, kCallee, kPassword, udp, false, options);
      QVERIFY(!call.Run());
      QCOMPARE(call.Cause(), Diagnostic::SipCause::SlowAnswer);
      QVERIFY2(call.LateAnswerMs() >= 5000 && call.LateAnswerMs() < 6000, qPrintable(QString::number(call.LateAnswerMs())));
    }
    QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(module.Count(QStringLiteral("Timeout: 3000ms")), 1);
    QCOMPARE(module.Count(QStringLiteral("listening 10000ms more for a late answer")), 1);
    QCOMPARE(module.Sent(QStringLiteral("CANCEL")).size() >= 1, true);
    QCOMPARE(module.Count(QStringLiteral("CANCEL answered: SIP/2.0 200 OK")), 1);
    const QString log = server.Stop();
    QVERIFY2(log.contains(QStringLiteral("-> 200 OK, 487 Request Terminated for the INVITE")), qPrintable(log));
  }

  // A 200 OK without Contact gives no remote target: the call ends with the
  // cause named, and sends nothing to an address the dialog did not give.
  void okWithoutContact() {
    EchoServer server({QStringLiteral("--no-contact")});
    QVERIFY(server.Ready());
    RecordingModule module;
    {
      SIPCall call(&module, QStringLiteral("127.0.0.1"), kCaller, kCallee, kPassword, false, false, Short(server.Port()));
      QVERIFY(!call.Run());
      QCOMPARE(call.Cause(), Diagnostic::SipCause::BadResponse);
      QCOMPARE(call.BadResponseDetail(), QStringLiteral("the 2xx has no Contact"));
    }
    QCOMPARE(module.Count(QStringLiteral("The server's answer cannot be followed: the 2xx has no Contact")), 1);
    // Only the 401's ACK went out.
    QCOMPARE(module.Sent(QStringLiteral("ACK")).size(), 1);
    QCOMPARE(module.Sent(QStringLiteral("BYE")).size(), 0);
    server.Stop();
  }

  // The tester's stop comes before any final response (the server waits 5 s
  // between its answers): no dialog, so the INVITE is cancelled, and the 487
  // that ends it is acknowledged in its transaction.
  void stopBeforeAnyFinalResponseCancels_data() {
    QTest::addColumn<bool>("udp");
    QTest::newRow("UDP") << true;
    QTest::newRow("TCP") << false;
  }
  void stopBeforeAnyFinalResponseCancels() {
    QFETCH(bool, udp);
    EchoServer server({QStringLiteral("--gap-ms"), QStringLiteral("5000")});
    QVERIFY(server.Ready());
    RecordingModule module;
    {
      SIPCall call(&module, QStringLiteral("127.0.0.1"), kCaller, kCallee, kPassword, udp, false, Short(server.Port()));
      QVERIFY(call.Run());
      QVERIFY(call.ByeStatusLine().isEmpty());
    }
    const QStringList invites = module.Sent(QStringLiteral("INVITE"));
    const QStringList cancels = module.Sent(QStringLiteral("CANCEL"));
    const QStringList acks = module.Sent(QStringLiteral("ACK"));
    QCOMPARE(module.Sent(QStringLiteral("BYE")).size(), 0);
    QCOMPARE(cancels.size(), 1);
    QCOMPARE(BranchOf(cancels[0]), BranchOf(invites.last()));
    QCOMPARE(CSeqOf(cancels[0]), CSeqOf(invites.last()));
    QCOMPARE(module.Count(QStringLiteral("CANCEL answered: SIP/2.0 200 OK")), 1);
    QCOMPARE(module.Received(QStringLiteral("SIP/2.0 487 Request Terminated")).size(), 1);
    QCOMPARE(acks.size(), 1);
    QCOMPARE(BranchOf(acks[0]), BranchOf(invites.last()));
    const QString log = server.Stop();
    QVERIFY2(log.contains(QStringLiteral("-> 200 OK, 487 Request Terminated for the INVITE")), qPrintable(log));
    QCOMPARE(sip_test::CountLines(log, QStringLiteral("] ACK ")), 1);
  }

  // 100 Trying and 180 Ringing come in one TCP read: each is handled on its
  // own and at once, and the 200 OK is acknowledged before the server has to
  // send it again.
  void twoResponsesInOneTcpRead() {
    EchoServer server({QStringLiteral("--coalesce")});
    QVERIFY(server.Ready());
    RecordingModule module;
    SIPCallOptions options = Short(server.Port());
    options.call_length_ms = 2500;
    {
      SIPCall call(&module, QStringLiteral("127.0.0.1"), kCaller, kCallee, kPassword, false, false, options);
      QVERIFY(call.Run());
    }
    const QStringList trying = module.Received(QStringLiteral("SIP/2.0 100 Trying"));
    QCOMPARE(trying.size(), 2);
    // Each message was handled on its own: the block of the coalesced 100 holds no 180.
    QVERIFY(!trying[1].contains(QStringLiteral("180 Ringing")));
    QCOMPARE(module.Received(QStringLiteral("SIP/2.0 180 Ringing")).size(), 1);
    QVERIFY(!module.Received(QStringLiteral("SIP/2.0 180 Ringing"))[0].contains(QStringLiteral("200 OK")));
    QVERIFY(module.Received(QStringLiteral("SIP/2.0 200 OK")).size() >= 1);
    // One ACK for the challenge, one for the 200 OK.
    QCOMPARE(module.Sent(QStringLiteral("ACK")).size(), 2);
    const QString log = server.Stop();
    QVERIFY(log.contains(QStringLiteral("call established")));
    QVERIFY2(!log.contains(QStringLiteral("200 OK sent again (no ACK yet)")), qPrintable(log));
  }

  // The server's own BYE is a request: the call drops it unseen, holds the
  // call to its length and ends it with its own BYE, which the server no
  // longer knows.
  void byeFromTheServer() {
    EchoServer server({QStringLiteral("--bye-after"), QStringLiteral("0")});
    QVERIFY(server.Ready());
    RecordingModule module;
    {
      SIPCall call(&module, QStringLiteral("127.0.0.1"), kCaller, kCallee, kPassword, true, false, Short(server.Port()));
      QVERIFY(call.Run());
    }
    QCOMPARE(module.Received(QStringLiteral("BYE")).size(), 0);
    QCOMPARE(module.Count(QStringLiteral("Stop call from tester")), 1);
    const QString log = server.Stop();
    QVERIFY(log.contains(QStringLiteral("BYE sent (bye-after 0 s)")));
    QVERIFY(log.contains(QStringLiteral("-> 481 Call/Transaction Does Not Exist")));
  }

  // With media on and no media engine, the transport connects and nothing is sent.
  void mediaCallWithoutEngine() {
    EchoServer server({});
    QVERIFY(server.Ready());
    QTemporaryDir empty_plugins;
    RecordingModule module;
    SIPCallOptions options = Short(server.Port());
    options.create_media_engine = [&] { return CreateMediaEngine(empty_plugins.path()); };
    {
      SIPCall call(&module, QStringLiteral("127.0.0.1"), kCaller, kCallee, kPassword, false, true, options);
      QVERIFY(!call.Run());
      QCOMPARE(call.GetState(), SIPCall::State::Failed);
    }
    QCOMPARE(module.lines.size(), size_t(1));
    QCOMPARE(module.lines[0].text, QStringLiteral("CreateInstance error: 0x80040154 - Class not registered"));
    QCOMPARE(module.lines[0].level, 1);
    QVERIFY(server.WaitForLog(QStringLiteral(" closed")));
    const QString log = server.Stop();
    QVERIFY(log.contains(QStringLiteral(" connected")));
    QVERIFY(!log.contains(QStringLiteral("INVITE")));
  }

  // Nothing listens on the UDP port: the kernel's port-unreachable answer to
  // the INVITE ends the call at its next wait.
  void nobodyListensOnUdp() {
    const uint16_t port = sip_test::FreePort();
    QVERIFY(port != 0);
    RecordingModule module;
    QElapsedTimer timer;
    timer.start();
    {
      SIPCall call(&module, QStringLiteral("127.0.0.1"), kCaller, kCallee, kPassword, true, false,
                   Short(port));
      QVERIFY(!call.Run());
    }
    QVERIFY(timer.elapsed() < 1000);
    QCOMPARE(module.Count(QStringLiteral("Socket error at event:  111 - Connection refused")), 1);
    QCOMPARE(module.Sent(QStringLiteral("BYE")).size(), 0);
  }

  // RTP that belongs to no call is dropped, not echoed (calls are the
  // hardening test's), and the count shows at the stop.
  void serverDropsRtpOutsideACallAndStopsOnSignal() {
    EchoServer server({});
    QVERIFY(server.Ready());
    DatagramPort rtp;
    QCOMPARE(rtp.Bind(Ipv4Endpoint{0x7f000001, 0}), 0u);
    const QByteArray packet = QByteArray::fromHex("80000001000000a0deadbeef") + QByteArray(160, '\x55');
    QVERIFY(rtp.SendTo(Ipv4Endpoint{0x7f000001, server.RtpPort()}, packet.constData(), static_cast<size_t>(packet.size())));
    SocketWaiter waiter;
    waiter.Add(rtp.Handle(), true, false);
    uint32_t error = 0;
    QCOMPARE(waiter.Wait(500, &error), 0);
    rtp.Close();
    const QString log = server.Stop();
    QCOMPARE(server.Process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(server.Process().exitCode(), 0);
    QVERIFY2(log.contains(QStringLiteral("stopped; RTP packets echoed: 0; dropped: not of a call 1,")), qPrintable(log));
  }

  // The server ends cleanly on either stop signal, and by itself after --duration.
  void serverStops_data() {
    QTest::addColumn<int>("signal");  // 0: none, wait for the duration
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("--duration 1") << 0;
  }
  void serverStops() {
    QFETCH(int, signal);
    EchoServer server({}, signal == 0 ? 1 : 60);
    QVERIFY(server.Ready());
    QElapsedTimer timer;
    timer.start();
    if (signal != 0) ::kill(static_cast<pid_t>(server.Process().processId()), signal);
    QVERIFY(server.Process().waitForFinished(5000));
    QVERIFY(signal != 0 || timer.elapsed() >= 700);
    QVERIFY(timer.elapsed() < 3000);
    QCOMPARE(server.Process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(server.Process().exitCode(), 0);
    QVERIFY(server.Log().contains(QStringLiteral("stopped; RTP packets echoed: 0")));
  }
};

QTEST_GUILESS_MAIN(CallEchoServerTest)
#include "call_echo_server_test.moc"
