// A third-party softphone, baresip, calling our echo-test server as a
// customer's phone would: directly, and through the provider's edge
// (Kamailio, tests/sip/kamailio_edge.cfg) that record-routes and challenges
// with 407. baresip runs headless with a configuration folder of the test's
// own, plays a short WAV file as its microphone and hangs up by itself when
// the file ends; the server must authenticate it, echo its RTP, take its
// ACK and BYE, and keep nothing of the call.
#include "kamailio_edge.h"
#include "media/media_test_support.h"
#include "sip_test_support.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTest>

#include <memory>

using sip_test::EchoServer;
using sip_test::KamailioEdge;

namespace {

// baresip with its own configuration folder: the account of the echo-test
// identity (through `outbound` when given), G.711 only, a WAV file of 2 s as
// its microphone, the player a dummy device; the call is dialled by a command
// given on its command line.
class Baresip {
 public:
  Baresip(const QString& outbound, const QString& dial) {
    if (!dir_.isValid()) return;
    QFile wav(dir_.filePath(QStringLiteral("voice.wav")));
    if (!wav.open(QIODevice::WriteOnly) || wav.write(media_test::NoiseWav(2.0)) <= 0) return;
    wav.close();
    QFile config(dir_.filePath(QStringLiteral("config")));
    if (!config.open(QIODevice::WriteOnly)) return;
    config.write(QStringLiteral("poll_method\tepoll\n"
                                "sip_listen\t127.0.0.1:0\n"
                                "audio_player\taubridge,rvz\n"
                                "audio_alert\taubridge,rvz\n"
                                "audio_source\taufile,%1\n"
                                "module_path\t/usr/lib/baresip/modules\n"
                                "module\tg711.so\n"
                                "module\taufile.so\n"
                                "module\taubridge.so\n"
                                "module_app\taccount.so\n"
                                "module_app\tmenu.so\n")
                     .arg(wav.fileName())
                     .toUtf8());
    config.close();
    QFile accounts(dir_.filePath(QStringLiteral("accounts")));
    if (!accounts.open(QIODevice::WriteOnly)) return;
    QString account = QStringLiteral("<sip:echotest@127.0.0.1>;auth_pass=%1;regint=0;audio_codecs=PCMU")
                          .arg(sip_test::kPassword);
    if (!outbound.isEmpty()) account += QStringLiteral(";outbound=\"%1\"").arg(outbound);
    accounts.write(account.toUtf8() + '\n');
    accounts.close();
    process_.setProcessChannelMode(QProcess::MergedChannels);
    // -t bounds its life whatever happens to the call.
    process_.start(QStringLiteral("baresip"), {QStringLiteral("-f"), dir_.path(), QStringLiteral("-t"),
                                               QStringLiteral("25"), QStringLiteral("-e"),
                                               QStringLiteral("/dial ") + dial});
    started_ = process_.waitForStarted(5000);
  }
  ~Baresip() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(2000);
    }
  }
  bool Started() const { return started_; }
  // Waits at most `timeout_ms` for `needle` in baresip's output.
  bool WaitFor(const QString& needle, int timeout_ms) {
    QElapsedTimer timer;
    timer.start();
    while (!Output().contains(needle) && timer.elapsed() < timeout_ms) process_.waitForReadyRead(100);
    return Output().contains(needle);
  }
  QString Output() {
    output_ += QString::fromUtf8(process_.readAll());
    return output_;
  }
  // Ends baresip (SIGTERM, then kill) and returns its output.
  QString Stop() {
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
      process_.kill();
      process_.waitForFinished(2000);
    }
    return Output();
  }

 private:
  QTemporaryDir dir_;
  QProcess process_;
  QString output_;
  bool started_ = false;
};

}  // namespace

class SoftphoneTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() {
    for (const char* program : {"baresip", "kamailio"}) {
      if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty()) {
        QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QString::fromLatin1(program))));
      }
    }
  }

  void callsTheEchoServer_data() {
    QTest::addColumn<bool>("throughEdge");
    QTest::newRow("directly") << false;
    QTest::newRow("through the edge") << true;
  }
  void callsTheEchoServer() {
    QFETCH(bool, throughEdge);
    EchoServer server({});
    QVERIFY(server.Ready());
    std::unique_ptr<KamailioEdge> edge;
    QString outbound;
    if (throughEdge) {
      edge = std::make_unique<KamailioEdge>(QStringLiteral("sip:127.0.0.1:%1").arg(server.Port()), QStringList{});
      QVERIFY2(edge->Ready(), qPrintable(edge->Log()));
      outbound = QStringLiteral("sip:127.0.0.1:%1;lr").arg(edge->Port());
    }
    Baresip phone(outbound, QStringLiteral("sip:echotest_in@127.0.0.1:%1").arg(server.Port()));
    QVERIFY(phone.Started());
    // The WAV file lasts 2 s; the phone hangs up when it ends.
    const bool ended = phone.WaitFor(QStringLiteral("terminated (duration"), 20000);
    const QString output = phone.Stop();
    QVERIFY2(ended, qPrintable(output.right(3000)));
    QVERIFY2(output.contains(QStringLiteral("Call established")), qPrintable(output.right(3000)));

    const QString log = server.Stop();
    QCOMPARE(sip_test::CountLines(log, QStringLiteral("(authenticated as echotest)")), 1);
    QCOMPARE(sip_test::CountLines(log, QStringLiteral("call established")), 1);
    // The BYE reached the server in the dialog, after RTP had been echoed.
    static const QRegularExpression bye(QStringLiteral("BYE \\d+ -> 200 OK \\(call ended; RTP packets echoed so far: (\\d+)\\)"));
    const QRegularExpressionMatch match = bye.match(log);
    QVERIFY2(match.hasMatch(), qPrintable(log));
    QVERIFY2(match.captured(1).toInt() > 50, qPrintable(log));
    // Nothing of the call is left: the counters at the stop hold no call.
    const QStringList counters = log.split(u'\n').filter(QStringLiteral("RTP packets echoed: "));
    QVERIFY2(!counters.isEmpty() && counters.last().contains(QStringLiteral("; calls: 0;")), qPrintable(log));
    if (edge) {
      const QString edge_log = edge->Stop();
      QCOMPARE(sip_test::CountLines(edge_log, QStringLiteral("challenge 407")), 1);
      QVERIFY2(edge_log.contains(QStringLiteral("in-dialog ACK loose-routed")), qPrintable(edge_log));
      QVERIFY2(edge_log.contains(QStringLiteral("in-dialog BYE loose-routed")), qPrintable(edge_log));
      QVERIFY2(!edge_log.contains(QStringLiteral("Route-less")), qPrintable(edge_log));
    }
  }
};

QTEST_GUILESS_MAIN(SoftphoneTest)
#include "softphone_test.moc"
