// The echo-test call through a provider's SIP edge, as hosted services run
// it: Kamailio on loopback record-routes, routes in-dialog requests only by
// their Route headers (a strict edge: Route-less ones are dropped or
// refused) and challenges every INVITE with 407, or with 401 in the other
// configuration. Behind it the echo-test account is our echo-test server or
// SIPp with RTP echo; media calls run through the real media engine on a
// private PulseAudio daemon.
#include "media/media_engine.h"
#include "media/media_test_support.h"
#include "tests/support/pulse_daemon.h"
#include "sip/sip_call.h"
#include "kamailio_edge.h"
#include "sip_test_support.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using Diagnostic::SipCause;
using Diagnostic::SIPCall;
using Diagnostic::SIPCallOptions;
using sip_test::EchoServer;
using sip_test::KamailioEdge;
using sip_test::kCallee;
using sip_test::kCaller;
using sip_test::kPassword;
using sip_test::RecordingModule;

namespace {

SIPCallOptions Through(const KamailioEdge& edge, uint32_t call_length_ms) {
  SIPCallOptions options;
  options.port = edge.Port();
  options.call_length_ms = call_length_ms;
  return options;
}

QString AudioFigures(const SIPCall& call) {
  QString text;
  for (const auto& [key, value] : call.Statistics()) text += key + u'=' + value + u' ';
  return text;
}

}  // namespace

class EdgeProxyTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() {
    for (const char* program : {"kamailio", "pulseaudio"}) {
      if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty()) {
        QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QString::fromLatin1(program))));
      }
    }
    pulse_ = std::make_unique<media_test::PulseDaemon>();
    QVERIFY2(pulse_->Ready(), "the private PulseAudio daemon did not start");
    qputenv("PULSE_SERVER", pulse_->Server().toLocal8Bit());
  }
  void cleanupTestCase() { pulse_.reset(); }

  // The full call through the edge to our echo-test server: both challenges
  // answered (the edge's and the account's), ACK and BYE routed through the
  // edge by the route set, audio both ways on the media rows.
  void echoServerBehindTheEdge_data() {
    QTest::addColumn<bool>("udp");
    QTest::addColumn<bool>("media");
    QTest::addColumn<QStringList>("defines");
    QTest::addColumn<QString>("edgeChallenge");
    QTest::newRow("407, UDP, audio") << true << true << QStringList{} << "SIP/2.0 407 Proxy Authentication Required";
    QTest::newRow("401, UDP, audio") << true << true << QStringList{QStringLiteral("EDGE_401")}
                                     << "SIP/2.0 401 Unauthorized";
    QTest::newRow("407, TCP, signalling") << false << false << QStringList{}
                                          << "SIP/2.0 407 Proxy Authentication Required";
  }
  void echoServerBehindTheEdge() {
    QFETCH(bool, udp);
    QFETCH(bool, media);
    QFETCH(QStringList, defines);
    QFETCH(QString, edgeChallenge);
    EchoServer server({});
    QVERIFY(server.Ready());
    KamailioEdge edge(QStringLiteral("sip:127.0.0.1:%1").arg(server.Port()), defines);
    QVERIFY2(edge.Ready(), qPrintable(edge.Log()));
    RecordingModule module;
    SIPCallOptions options = Through(edge, media ? 4000 : 1500);
    if (media) options.create_media_engine = [] { return CreateMediaEngine(media_test::PluginFolder()); };
    {
      SIPCall call(&module, QStringLiteral("127.0.0.1"), kCaller, kCallee, kPassword, udp, media, options);
      const bool outcome = call.Run();
      QVERIFY2(outcome, qPrintable(edge.Log().right(3000)));
      QCOMPARE(call.Cause(), SipCause::Passed);
      QCOMPARE(call.ByeStatusLine(), QStringLiteral("SIP/2.0 200 OK"));
      if (media) {
        QVERIFY2(call.Statistics().at(QStringLiteral("AUDIO_BYTES_SENT")).toInt() > 100 * 160, qPrintable(AudioFigures(call)));
        QVERIFY2(call.Statistics().at(QStringLiteral("AUDIO_BYTES_RECEIVED")).toInt() > 100 * 160,
                 qPrintable(AudioFigures(call)));
      }
    }
    // The edge's challenge and then the account's, each acknowledged; the
    // third INVITE carries both answers.
    QCOMPARE(module.Received(edgeChallenge).size(), 1);
    QCOMPARE(module.Received(QStringLiteral("SIP/2.0 401 Authentication required")).size(), 1);
    const QStringList invites = module.Sent(QStringLiteral("INVITE"));
    QCOMPARE(invites.size(), 3);
    QVERIFY(invites[2].contains(QStringLiteral("realm=\"edge.test\"")));
    QVERIFY(invites[2].contains(QStringLiteral("realm=\"127.0.0.1\"")));
    const QStringList acks = module.Sent(QStringLiteral("ACK"));
    QCOMPARE(acks.size(), 3);
    // The 2xx's ACK and the BYE name the edge in Route and the account's Contact as Request-URI.
    const QString route = QStringLiteral("\r\nRoute: <sip:127.0.0.1:%1;").arg(edge.Port());
    const QString target = QStringLiteral(" sip:echotest_in@127.0.0.1:%1").arg(server.Port());
    QVERIFY2(acks[2].contains(route) && acks[2].contains(QStringLiteral("ACK") + target), qPrintable(acks[2]));
    const QStringList byes = module.Sent(QStringLiteral("BYE"));
    QCOMPARE(byes.size(), 1);
    QVERIFY2(byes[0].contains(route) && byes[0].contains(QStringLiteral("BYE") + target), qPrintable(byes[0]));
    QCOMPARE(module.Count(QStringLiteral("In-dialog requests go to")), 0);

    const QString edge_log = edge.Stop();
    QVERIFY2(edge_log.contains(QStringLiteral("in-dialog ACK loose-routed")), qPrintable(edge_log));
    QVERIFY2(edge_log.contains(QStringLiteral("in-dialog BYE loose-routed")), qPrintable(edge_log));
    QVERIFY2(!edge_log.contains(QStringLiteral("Route-less")), qPrintable(edge_log));
    const QString log = server.Stop();
    QCOMPARE(sip_test::CountLines(log, QStringLiteral("call established")), 1);
    QVERIFY2(log.contains(QStringLiteral("-> 200 OK (call ended")), qPrintable(log));
    QCOMPARE(sip_test::CountLines(log, QStringLiteral("200 OK sent again")), 0);
  }

  // SIPp as the account behind the edge, with its RTP echo: SIPp ends well
  // only when the ACK and the BYE reached it through the edge.
  void sippBehindTheEdge() {
    if (QStandardPaths::findExecutable(QStringLiteral("sipp")).isEmpty()) QSKIP("sipp is not installed");
    const uint16_t port = sip_test::FreePort();
    const uint16_t media_port = sip_test::FreePort();
    QVERIFY(port != 0 && media_port != 0);
    sip_test::SippUas sipp(QStringLiteral("sipp_uas_routed.xml"), port, media_port, true,
                           {QStringLiteral("-rtp_echo")});
    QVERIFY2(sipp.Ready(), "sipp did not bind its port");
    KamailioEdge edge(QStringLiteral("sip:127.0.0.1:%1").arg(port), {});
    QVERIFY2(edge.Ready(), qPrintable(edge.Log()));

    RecordingModule module;
    SIPCallOptions options = Through(edge, 4000);
    options.create_media_engine = [] { return CreateMediaEngine(media_test::PluginFolder()); };
    bool outcome = false;
    QString figures;
    qint64 received = 0;
    {
      SIPCall call(&module, QStringLiteral("127.0.0.1"), kCaller, kCallee, kPassword, true, true, options);
      outcome = call.Run();
      figures = AudioFigures(call);
      if (call.Statistics().count(QStringLiteral("AUDIO_BYTES_RECEIVED")) != 0) {
        received = call.Statistics().at(QStringLiteral("AUDIO_BYTES_RECEIVED")).toLongLong();
      }
    }
    QByteArray diagnostics;
    const bool ended_well = sipp.Finish(&diagnostics);
    QVERIFY2(outcome, qPrintable(edge.Log().right(2000) + QString::fromUtf8(diagnostics)));
    QVERIFY2(ended_well, diagnostics.constData());
    QVERIFY2(received > 100 * 160, qPrintable(figures));
    QCOMPARE(module.Received(QStringLiteral("SIP/2.0 407 ")).size(), 1);
    QVERIFY(module.Sent(QStringLiteral("BYE")).value(0).contains(QStringLiteral("\r\nRoute: <sip:127.0.0.1:%1;").arg(edge.Port())));
    QCOMPARE(module.Count(QStringLiteral("BYE answered: SIP/2.0 200 OK")), 1);
  }

  // A wrong password through the edge: every answer is challenged again, each
  // challenge is acknowledged, and the call ends with the rejected account,
  // whether the edge asks with 407 or with 401.
  void wrongPassword_data() {
    QTest::addColumn<QStringList>("defines");
    QTest::addColumn<QString>("challenge");
    QTest::newRow("407") << QStringList{} << "SIP/2.0 407 ";
    QTest::newRow("401") << QStringList{QStringLiteral("EDGE_401")} << "SIP/2.0 401 ";
  }
  void wrongPassword() {
    QFETCH(QStringList, defines);
    QFETCH(QString, challenge);
    EchoServer server({});
    QVERIFY(server.Ready());
    KamailioEdge edge(QStringLiteral("sip:127.0.0.1:%1").arg(server.Port()), defines);
    QVERIFY2(edge.Ready(), qPrintable(edge.Log()));
    RecordingModule module;
    {
      SIPCall call(&module, QStringLiteral("127.0.0.1"), kCaller, kCallee, QStringLiteral("not-the-password"), true,
                   false, Through(edge, 1500));
      QVERIFY(!call.Run());
      QCOMPARE(Diagnostic::SipCauseCode(call.Cause()), QStringLiteral("sip-auth-rejected"));
    }
    QCOMPARE(module.Count(QStringLiteral("Auth error")), 1);
    QCOMPARE(module.Received(challenge).size(), SIPCall::kMaxChallenges + 1);
    QCOMPARE(module.Sent(QStringLiteral("INVITE")).size(), SIPCall::kMaxChallenges + 1);
    QCOMPARE(module.Sent(QStringLiteral("ACK")).size(), SIPCall::kMaxChallenges + 1);
    QCOMPARE(module.Sent(QStringLiteral("BYE")).size(), 0);
    QCOMPARE(module.Sent(QStringLiteral("CANCEL")).size(), 0);
    const QString edge_log = edge.Stop();
    // Each challenge's ACK reached the edge, on the INVITE's Request-URI.
    QCOMPARE(sip_test::CountLines(edge_log, QStringLiteral("request ACK sip:echotest_in@127.0.0.1 ")),
             SIPCall::kMaxChallenges + 1);
    // Nothing passed the edge.
    QCOMPARE(sip_test::CountLines(server.Stop(), QStringLiteral("] INVITE ")), 0);
  }

  // The edge itself refuses the call: the final response is acknowledged in
  // its transaction (the edge retransmits it until then, so one copy seen
  // means the ACK arrived in time) and names the result.
  void edgeRefuses_data() {
    QTest::addColumn<bool>("udp");
    QTest::addColumn<QString>("code");
    QTest::newRow("486 over UDP") << true << "486";
    QTest::newRow("503 over UDP") << true << "503";
    QTest::newRow("486 over TCP") << false << "486";
  }
  void edgeRefuses() {
    QFETCH(bool, udp);
    QFETCH(QString, code);
    KamailioEdge edge(QStringLiteral("sip:127.0.0.1:9"), {QStringLiteral("EDGE_ANSWER=%1").arg(code)});
    QVERIFY2(edge.Ready(), qPrintable(edge.Log()));
    RecordingModule module;
    QElapsedTimer timer;
    timer.start();
    {
      SIPCall call(&module, QStringLiteral("127.0.0.1"), kCaller, kCallee, kPassword, udp, false, Through(edge, 10000));
      QVERIFY(!call.Run());
      QCOMPARE(call.Cause(), SipCause::FinalResponse);
      QCOMPARE(call.FinalStatusLine(), QStringLiteral("SIP/2.0 %1 Edge Says No").arg(code));
    }
    // Over UDP the call stays 2 x T1 for a copy whose ACK was lost; it does not wait for the call length.
    QVERIFY(timer.elapsed() < 5000);
    QCOMPARE(module.Received(QStringLiteral("SIP/2.0 %1 ").arg(code)).size(), 1);
    QCOMPARE(module.Sent(QStringLiteral("ACK")).size(), 1);
    QCOMPARE(module.Sent(QStringLiteral("BYE")).size(), 0);
    QCOMPARE(module.Count(QStringLiteral("Unexpected packet from server: SIP/2.0 %1 Edge Says No").arg(code)), 1);
    const QString edge_log = edge.Stop();
    QCOMPARE(sip_test::CountLines(edge_log, QStringLiteral("request ACK sip:echotest_in@127.0.0.1 ")), 1);
  }

 private:
  std::unique_ptr<media_test::PulseDaemon> pulse_;
};

QTEST_GUILESS_MAIN(EdgeProxyTest)
#include "edge_proxy_test.moc"
