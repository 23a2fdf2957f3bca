// The shipped edge configuration that spreads echo-test calls over several
// echo-test servers (tools/examples/kamailio-echo-dispatcher.cfg), run as it
// is with Kamailio on loopback in front of two of our servers: calls land on
// both, and when one server stops mid-test the next calls still pass on the
// other.
#include "kamailio_edge.h"
#include "sip/sip_call.h"
#include "sip_test_support.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using Diagnostic::SIPCall;
using Diagnostic::SIPCallOptions;
using sip_test::EchoServer;
using sip_test::KamailioEdge;
using sip_test::RecordingModule;

namespace {

// One short signalling call through the dispatcher; true when it passed with
// a 200 OK (the dispatcher's own 100 Trying would let a call without a server
// pass the signalling check). Longer than the dispatcher's 1 s for an answer,
// so that a call first sent to a stopped server can move on.
bool Call(uint16_t port, QString* log) {
  RecordingModule module;
  SIPCallOptions options;
  options.port = port;
  options.call_length_ms = 2000;
  SIPCall call(&module, QStringLiteral("127.0.0.1"), sip_test::kCaller, sip_test::kCallee, sip_test::kPassword, true,
               false, options);
  const bool outcome = call.Run() && !module.Received(QStringLiteral("SIP/2.0 200 OK")).isEmpty();
  if (!outcome) {
    for (const sip_test::Line& line : module.lines) *log += line.text + u'\n';
  }
  return outcome;
}

}  // namespace

class EchoDispatcherTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() {
    if (QStandardPaths::findExecutable(QStringLiteral("kamailio")).isEmpty()) QSKIP("kamailio is not installed");
  }

  void callsSpreadAndSurviveAStoppedServer() {
    EchoServer first({});
    EchoServer second({});
    QVERIFY(first.Ready() && second.Ready());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile list(dir.filePath(QStringLiteral("dispatcher.list")));
    QVERIFY(list.open(QIODevice::WriteOnly));
    list.write(QStringLiteral("1 sip:127.0.0.1:%1\n1 sip:127.0.0.1:%2\n").arg(first.Port()).arg(second.Port()).toUtf8());
    list.close();
    KamailioEdge dispatcher(QString(),
                            {QStringLiteral("DISPATCHER_LIST=\"%1\"").arg(list.fileName()),
                             QStringLiteral("PING_INTERVAL=1"), QStringLiteral("ANSWER_TIMEOUT_MS=1000")},
                            QStringLiteral(REVIZERAR_SOURCE_DIR "/tools/examples/kamailio-echo-dispatcher.cfg"));
    QVERIFY2(dispatcher.Ready(), qPrintable(dispatcher.Log()));

    QString failures;
    for (int i = 0; i < 4; ++i) QVERIFY2(Call(dispatcher.Port(), &failures), qPrintable(failures + dispatcher.Log()));
    // Round robin by call: two calls each, each answered (challenge and all) by one server.
    QVERIFY(first.WaitForLog(QStringLiteral("call ended")));
    QVERIFY(second.WaitForLog(QStringLiteral("call ended")));
    QCOMPARE(sip_test::CountLines(first.Log(), QStringLiteral("(authenticated as echotest")), 2);
    const QString second_log = second.Stop();
    QCOMPARE(sip_test::CountLines(second_log, QStringLiteral("(authenticated as echotest")), 2);
    QCOMPARE(sip_test::CountLines(second_log, QStringLiteral("-> 200 OK (call ended")), 2);
    // Both servers were asked OPTIONS.
    QVERIFY(second_log.contains(QStringLiteral("] OPTIONS ")));

    // The second server has stopped: every next call passes on the first,
    // whether the dispatcher has noticed it by its OPTIONS yet or moves the
    // call after the INVITE went unanswered.
    for (int i = 0; i < 3; ++i) QVERIFY2(Call(dispatcher.Port(), &failures), qPrintable(failures + dispatcher.Log()));
    const QString first_log = first.Stop();
    QVERIFY2(sip_test::CountLines(first_log, QStringLiteral("(authenticated as echotest")) == 5, qPrintable(first_log));
    QCOMPARE(sip_test::CountLines(first_log, QStringLiteral("-> 200 OK (call ended")), 5);
    dispatcher.Stop();
  }
};

QTEST_GUILESS_MAIN(EchoDispatcherTest)
#include "echo_dispatcher_test.moc"
