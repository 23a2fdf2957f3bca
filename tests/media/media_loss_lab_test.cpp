// The media call through a network namespace link made hostile for real:
// the console runs in one namespace, our echo-test server in the other;
// nftables drops a known share of the RTP one way or both, or refuses the
// caller's own sends, the caller's process is stopped for a while, or a
// relay of the test's own delays each packet by its own random time. Needs root.
#include "tests/support/netns_lab.h"
#include "engine/resources.h"
#include "media_test_support.h"
#include "sip/sip_test_support.h"

#include <QRegularExpression>
#include <QTest>

#include <signal.h>

#include <cmath>

namespace {

constexpr int kRtpPort = 40000;
constexpr int kRelayPort = 40010;     // the jitter relay, facing the engine
constexpr int kRelayOutPort = 40011;  // the jitter relay, facing the far end

QString Value(const QString& output, const QString& key) {
  const qsizetype at = output.lastIndexOf(key + QStringLiteral(": "));
  if (at < 0) return {};
  const qsizetype from = at + key.size() + 2;
  return output.mid(from, output.indexOf(u'\n', from) - from).trimmed();
}

}  // namespace

// The path conditions of the lab table.
enum Path {
  kBackDropped,      // a share of the echo dropped on its way back
  kEachWayDropped,   // a share dropped on the way out and again on the way back
  kSendsRefused,     // the caller's own firewall refuses a share of its sends
  kCallerStopped,    // the caller's process stopped for half a second
  kJitter,           // every packet held for its own random time, both ways
  kUplinkDropped,    // a share dropped on the way to the far end only
};

class MediaLossLabTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void pathConditions_data() {
    QTest::addColumn<int>("path");
    QTest::addColumn<int>("dropPercent");
    QTest::newRow("a fifth of the echo dropped") << int(kBackDropped) << 20;
    QTest::newRow("every echoed packet dropped") << int(kBackDropped) << 100;
    QTest::newRow("10 % dropped one way, on the way back") << int(kBackDropped) << 10;
    QTest::newRow("10 % dropped each way") << int(kEachWayDropped) << 10;
    QTest::newRow("5 % dropped on the uplink only") << int(kUplinkDropped) << 5;
    QTest::newRow("5 % dropped on the downlink only") << int(kBackDropped) << 5;
    QTest::newRow("10 % of the sends refused here") << int(kSendsRefused) << 10;
    QTest::newRow("the caller stopped for 0.5 s") << int(kCallerStopped) << 0;
    QTest::newRow("up to 100 ms of random delay each way") << int(kJitter) << 0;
  }
  void pathConditions() {
    QFETCH(int, path);
    QFETCH(int, dropPercent);
    if (::geteuid() != 0) QSKIP("network namespaces need root");
    if (path == kJitter && QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty()) {
      QSKIP("the jitter relay needs python3");
    }
    media_test::PulseDaemon pulse;
    QVERIFY(pulse.Ready());

    NetnsLab lab(QStringLiteral("rvz-media"));
    lab.AddHost(QStringLiteral("caller"));
    lab.AddHost(QStringLiteral("far"));
    lab.Connect(QStringLiteral("caller"), QStringLiteral("10.77.0.1/24"), QStringLiteral("far"),
                QStringLiteral("10.77.0.2/24"));
    auto share = [dropPercent](const QString& match) {
      return dropPercent >= 100 ? match + QStringLiteral(" drop")
                                : match + QStringLiteral(" counter\n  ") + match +
                                      QStringLiteral(" numgen random mod 100 < %1 counter drop").arg(dropPercent);
    };
    QString far_rules;
    QString caller_rules;
    if (path == kBackDropped || path == kEachWayDropped) {
      far_rules += QStringLiteral(" chain out {\n  type filter hook output priority 0;\n  %1\n }\n")
                       .arg(share(QStringLiteral("udp sport %1").arg(kRtpPort)));
    }
    if (path == kEachWayDropped || path == kUplinkDropped) {
      far_rules += QStringLiteral(" chain in {\n  type filter hook input priority 0;\n  %1\n }\n")
                       .arg(share(QStringLiteral("udp dport %1").arg(kRtpPort)));
    }
    if (path == kSendsRefused) {
      caller_rules += QStringLiteral(" chain out {\n  type filter hook output priority 0;\n  %1\n }\n")
                          .arg(share(QStringLiteral("udp dport %1").arg(kRtpPort)));
    }
    if (path == kJitter) {
      // The engine's RTP for the far end goes to the relay instead; the
      // relay's own packets to the far end pass.
      caller_rules += QStringLiteral(
                          " chain out {\n  type nat hook output priority -100;\n"
                          "  ip daddr 10.77.0.2 udp dport %1 udp sport != %2 dnat to 10.77.0.1:%3\n }\n")
                          .arg(kRtpPort)
                          .arg(kRelayOutPort)
                          .arg(kRelayPort);
    }
    if (!far_rules.isEmpty()) lab.Nft(QStringLiteral("far"), QStringLiteral("table ip lab {\n%1}\n").arg(far_rules));
    if (!caller_rules.isEmpty()) {
      lab.Nft(QStringLiteral("caller"), QStringLiteral("table ip lab {\n%1}\n").arg(caller_rules));
    }
    lab.HostsFile(QStringLiteral("caller"), QStringLiteral("127.0.0.1 localhost\n10.77.0.2 far.lab\n"));
    QVERIFY2(lab.Ok(), qPrintable(lab.Error()));

    QProcess server;
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(QStringLiteral("ip"),
                 lab.ExecArgs(QStringLiteral("far"),
                              {sip_test::EchoServerPath(), QStringLiteral("--address"), QStringLiteral("10.77.0.2"),
                               QStringLiteral("--port"), QStringLiteral("5060"), QStringLiteral("--rtp-port"),
                               QString::number(kRtpPort), QStringLiteral("--duration"), QStringLiteral("60")}));
    QVERIFY(server.waitForStarted(5000));
    QVERIFY(server.waitForReadyRead(5000));

    QProcess relay;
    if (path == kJitter) {
      relay.setProcessChannelMode(QProcess::MergedChannels);
      relay.start(QStringLiteral("ip"),
                  lab.ExecArgs(QStringLiteral("caller"),
                               {QStringLiteral("python3"), QStringLiteral(REVIZERAR_SOURCE_DIR "/tests/media/jitter_relay.py"),
                                QStringLiteral("--listen"), QStringLiteral("10.77.0.1:%1").arg(kRelayPort),
                                QStringLiteral("--out"), QStringLiteral("10.77.0.1:%1").arg(kRelayOutPort),
                                QStringLiteral("--far"), QStringLiteral("10.77.0.2:%1").arg(kRtpPort),
                                QStringLiteral("--max-delay-ms"), QStringLiteral("100"), QStringLiteral("--duration"),
                                QStringLiteral("50")}));
      QVERIFY(relay.waitForStarted(5000));
      QVERIFY(relay.waitForReadyRead(5000));
    }

    QProcess cli;
    cli.setProcessChannelMode(QProcess::MergedChannels);
    cli.start(QStringLiteral("ip"),
              lab.ExecArgs(QStringLiteral("caller"),
                           {QStringLiteral("env"), QStringLiteral("PULSE_SERVER=") + pulse.Server(),
                            QStringLiteral(REVIZERAR_BINARY_DIR "/app/revizerar-cli"), QStringLiteral("--service-host"),
                            QStringLiteral("10.77.0.2"), QStringLiteral("--echo-uri"), QStringLiteral("echotest@10.77.0.2"),
                            QStringLiteral("--sip-user"), QStringLiteral("echotest_in@10.77.0.2"),
                            QStringLiteral("--sip-password"), QStringLiteral("Vex7Onid"), QStringLiteral("--verbose"),
                            QStringLiteral("--check"), QStringLiteral("sip-call")}));
    if (path == kCallerStopped && cli.waitForStarted(5000)) {
      // "ip netns exec" and "env" each run the next program in their own
      // process: the console is the process started.
      QThread::msleep(4000);
      ::kill(static_cast<pid_t>(cli.processId()), SIGSTOP);
      QThread::msleep(500);
      ::kill(static_cast<pid_t>(cli.processId()), SIGCONT);
    }
    const bool finished = cli.waitForFinished(45000);
    if (!finished) cli.kill();
    cli.waitForFinished(2000);
    server.terminate();
    server.waitForFinished(5000);
    if (relay.state() != QProcess::NotRunning) {
      relay.terminate();
      relay.waitForFinished(5000);
    }
    const QString output = QString::fromUtf8(cli.readAll());
    const QString server_log = QString::fromUtf8(server.readAll());
    QVERIFY2(finished, "the console did not end");

    const int sent = Value(output, QStringLiteral("AUDIO_PACKETS_SENT")).toInt();
    QVERIFY2(sent > 800 || (path == kSendsRefused && sent > 700), qPrintable(output.right(2000)));
    if (dropPercent >= 100) {
      QCOMPARE(Value(output, QStringLiteral("AUDIO_BYTES_RECEIVED")), QStringLiteral("0"));
      QCOMPARE(cli.exitCode(), 2);  // the call check fails
      QCOMPARE(Value(output, QStringLiteral("AUDIO_RTT_METHOD")), QString());
      return;
    }
    QVERIFY2(output.contains(QStringLiteral("Качество звука")), qPrintable(output.right(2000)));
    const double loss = Value(output, QStringLiteral("AUDIO_LOSS_PERCENT")).toDouble();
    const double returned = Value(output, QStringLiteral("AUDIO_ECHO_RETURNED_PERCENT")).toDouble();
    const double ppl = Value(output, QStringLiteral("AUDIO_EMODEL_PPL_PERCENT")).toDouble();
    const double mos = Value(output, QStringLiteral("AUDIO_MOS")).toDouble();
    const QString figures = QStringLiteral("loss %1, returned %2, Ppl %3, MOS %4\n%5")
                                .arg(loss)
                                .arg(returned)
                                .arg(ppl)
                                .arg(mos)
                                .arg(output.right(2500));
    // The share of the RTP that nftables really dropped in a chain of the far
    // end (its first rule counts every packet, the second the dropped ones):
    // the truth the figures are held to.
    auto dropped = [&lab](const char* chain) {
      const NetnsLab::Output listing =
          lab.Exec(QStringLiteral("far"), {QStringLiteral("nft"), QStringLiteral("list"), QStringLiteral("chain"),
                                           QStringLiteral("ip"), QStringLiteral("lab"), QString::fromLatin1(chain)});
      static const QRegularExpression counter(QStringLiteral("counter packets (\\d+)"));
      std::vector<double> counts;
      for (auto it = counter.globalMatch(QString::fromUtf8(listing.out)); it.hasNext();) {
        counts.push_back(it.next().captured(1).toDouble());
      }
      return counts.size() == 2 && counts[0] > 0 ? 100 * counts[1] / counts[0] : -1.0;
    };
    // The sound item advises (it is not Good) only below MOS 4.0.
    const bool reduced = output.contains(QStringLiteral("Качество звука снижено"));
    // What the server says it received of our stream when the call ended.
    const QString server_figures = server_log.section(QStringLiteral(" ended: "), -1).section(u'\n', 0, 0);
    const double server_loss = server_figures.section(QStringLiteral("lost "), 1).section(u' ', 0, 0).toDouble();
    const double uplink = Value(output, QStringLiteral("UPLINK_LOSS_PERCENT")).toDouble();
    const double downlink = Value(output, QStringLiteral("DOWNLINK_LOSS_PERCENT")).toDouble();
    qInfo("uplink %.2f %% (server: %s), downlink %.2f %%", uplink, qPrintable(server_figures), downlink);
    qInfo("%s", qPrintable(figures.section(u'\n', 0, 0) + QStringLiteral(", jitter ") +
                          Value(output, QStringLiteral("AUDIO_JITTER_MS")) + QStringLiteral(", late frames ") +
                          Value(output, QStringLiteral("AUDIO_FRAMES_LATE")) + QStringLiteral(", refused ") +
                          Value(output, QStringLiteral("AUDIO_PACKETS_SEND_FAILED"))));
    // About 880 packets: the binomial spread of a 10-20 % share is 1-1.4 points.
    switch (path) {
      case kBackDropped:
        // A share lost on the way back is the round-trip loss; the server's
        // reports show it all on the downlink, which the model rates.
        QVERIFY2(std::fabs(loss - dropPercent) <= 5.0, qPrintable(figures));
        QVERIFY2(std::fabs(returned - (100 - dropPercent)) <= 6.0, qPrintable(figures));
        QVERIFY2(server_loss < 1.0 && uplink < 1.0, qPrintable(server_figures + u'\n' + figures));
        {
          // The tester's downlink is what nftables really dropped of the echo,
          // within a point (its figure covers the packets of the last report).
          const double truth = dropped("out");
          QVERIFY2(std::fabs(truth - dropPercent) <= 4.0 && std::fabs(downlink - truth) <= 1.0,
                   qPrintable(QStringLiteral("dropped %1 %\n").arg(truth) + figures));
        }
        QVERIFY2(std::fabs(ppl - downlink) <= 2.0, qPrintable(figures));
        // 5 % rates near MOS 4.0, where the item may be Good and advise nothing.
        QVERIFY2(output.contains(QStringLiteral("потери на пути от сервера к вам")) || (dropPercent <= 5 && !reduced),
                 qPrintable(figures));
        QVERIFY2(!output.contains(QStringLiteral("потери на пути от вас к серверу")), qPrintable(figures));
        if (dropPercent >= 20) {
          // A fifth of the sound lost rates the sound quality that follows the
          // call as an error, and that last item rates the run.
          QCOMPARE(cli.exitCode(), 2);
          QVERIFY(mos < 4.0);
        }
        break;
      case kEachWayDropped:
        // 10 % each way: 19 % of the round trip, each direction 10 % as the
        // server's reports tell them apart, both named.
        QVERIFY2(std::fabs(loss - 19) <= 6.0, qPrintable(figures));
        QVERIFY2(std::fabs(server_loss - dropPercent) <= 4.0, qPrintable(server_figures));
        QVERIFY2(std::fabs(uplink - dropPercent) <= 4.0 && std::fabs(downlink - dropPercent) <= 4.0,
                 qPrintable(figures));
        QVERIFY2(std::fabs(ppl - dropPercent) <= 4.0, qPrintable(figures));
        QVERIFY2(output.contains(QStringLiteral("потери на пути от вас к серверу")) &&
                     output.contains(QStringLiteral("потери на пути от сервера к вам")),
                 qPrintable(figures));
        break;
      case kUplinkDropped:
        // Lost on the way to the server: the server counts it, the tester
        // shows it on the uplink with a clean downlink, and names the uplink.
        {
          // The server counts exactly what nftables dropped on its way in; the
          // tester's uplink is the server's figure of its last report.
          const double truth = dropped("in");
          QVERIFY2(std::fabs(truth - dropPercent) <= 4.0 && std::fabs(server_loss - truth) <= 0.5,
                   qPrintable(QStringLiteral("dropped %1 %\n").arg(truth) + server_figures));
          QVERIFY2(std::fabs(uplink - server_loss) <= 1.0, qPrintable(figures));
        }
        QVERIFY2(downlink < 1.0, qPrintable(figures));
        QVERIFY2(std::fabs(ppl - uplink) <= 1.0, qPrintable(figures));
        QVERIFY2(output.contains(QStringLiteral("потери на пути от вас к серверу")) || !reduced, qPrintable(figures));
        QVERIFY2(!output.contains(QStringLiteral("потери на пути от сервера к вам")), qPrintable(figures));
        break;
      case kSendsRefused: {
        // Nothing was lost on the network; the refused sends are this computer's, and named so.
        const double failed = Value(output, QStringLiteral("AUDIO_PACKETS_SEND_FAILED")).toDouble();
        QVERIFY2(std::fabs(100 * failed / (failed + sent) - dropPercent) <= 5.0, qPrintable(figures));
        QVERIFY2(Value(output, QStringLiteral("AUDIO_PACKETS_LOST")).toInt() <= 1, qPrintable(figures));
        // The echo's timestamps step over what was not sent: concealed, nothing late.
        QVERIFY2(Value(output, QStringLiteral("AUDIO_FRAMES_LATE")).toInt() <= 2, qPrintable(figures));
        QVERIFY2(output.contains(QStringLiteral("не удалось отправить с этого компьютера")), qPrintable(figures));
        break;
      }
      case kCallerStopped:
        // Our own pause is no loss on the network.
        QVERIFY2(Value(output, QStringLiteral("AUDIO_PACKETS_LOST")).toInt() <= 1, qPrintable(figures));
        QVERIFY2(loss < 1.0 && returned >= 97, qPrintable(figures));
        break;
      case kJitter: {
        // Nothing lost, but much of the sound comes too late to be played:
        // at most Satisfactory, naming jitter.
        const double jitter = Value(output, QStringLiteral("AUDIO_JITTER_MS")).toDouble();
        QVERIFY2(jitter >= 20, qPrintable(figures));
        QVERIFY2(loss < 1.0, qPrintable(figures));
        QVERIFY2(mos < 4.0, qPrintable(figures));
        QVERIFY2(output.contains(QStringLiteral("джиттер")), qPrintable(figures));
        QCOMPARE(cli.exitCode(), 2);
        break;
      }
      default: QFAIL("no such path");
    }
  }
};

QTEST_GUILESS_MAIN(MediaLossLabTest)
#include "media_loss_lab_test.moc"
