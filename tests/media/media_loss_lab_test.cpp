// The media call through a network namespace link that drops RTP from the
// far end: the console runs in one namespace, our echo-test server in the
// other, and nftables in the server's namespace drops a known share of its
// RTP packets, then all of them. Needs root.
#include "tests/support/netns_lab.h"
#include "engine/resources.h"
#include "media_test_support.h"
#include "sip/sip_test_support.h"

#include <QTest>

namespace {

constexpr int kRtpPort = 40000;

QString Value(const QString& output, const QString& key) {
  const qsizetype at = output.lastIndexOf(key + QStringLiteral(": "));
  if (at < 0) return {};
  const qsizetype from = at + key.size() + 2;
  return output.mid(from, output.indexOf(u'\n', from) - from).trimmed();
}

}  // namespace

class MediaLossLabTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void lossOnTheWayBack_data() {
    QTest::addColumn<int>("dropPercent");
    QTest::newRow("a fifth of the echo dropped") << 20;
    QTest::newRow("every echoed packet dropped") << 100;
  }
  void lossOnTheWayBack() {
    QFETCH(int, dropPercent);
    if (::geteuid() != 0) QSKIP("network namespaces need root");
    media_test::PulseDaemon pulse;
    QVERIFY(pulse.Ready());

    NetnsLab lab(QStringLiteral("rvz-media"));
    lab.AddHost(QStringLiteral("caller"));
    lab.AddHost(QStringLiteral("far"));
    lab.Connect(QStringLiteral("caller"), QStringLiteral("10.77.0.1/24"), QStringLiteral("far"),
                QStringLiteral("10.77.0.2/24"));
    const QString rule = dropPercent >= 100
                             ? QStringLiteral("udp sport %1 drop").arg(kRtpPort)
                             : QStringLiteral("udp sport %1 numgen random mod 100 < %2 drop").arg(kRtpPort).arg(dropPercent);
    lab.Nft(QStringLiteral("far"),
            QStringLiteral("table ip lab {\n chain out {\n  type filter hook output priority 0;\n  %1\n }\n}\n").arg(rule));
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
    const bool finished = cli.waitForFinished(45000);
    if (!finished) cli.kill();
    cli.waitForFinished(2000);
    server.terminate();
    server.waitForFinished(5000);
    const QString output = QString::fromUtf8(cli.readAll());
    QVERIFY2(finished, "the console did not end");

    const int sent = Value(output, QStringLiteral("AUDIO_PACKETS_SENT")).toInt();
    QVERIFY2(sent > 800, qPrintable(output.right(2000)));
    if (dropPercent >= 100) {
      QCOMPARE(Value(output, QStringLiteral("AUDIO_BYTES_RECEIVED")), QStringLiteral("0"));
      QCOMPARE(cli.exitCode(), 2);  // the call check fails
      QCOMPARE(Value(output, QStringLiteral("AUDIO_RTT_METHOD")), QString());
      return;
    }
    // The call itself passes; a fifth of the sound lost rates the sound
    // quality that follows it as an error, and that last item rates the run.
    QVERIFY2(output.contains(QStringLiteral("Качество звука")), qPrintable(output.right(2000)));
    QCOMPARE(cli.exitCode(), 2);
    const double loss = Value(output, QStringLiteral("AUDIO_LOSS_PERCENT")).toDouble();
    // 20 % of about 880 packets: the binomial spread is about 1.4 points.
    QVERIFY2(std::fabs(loss - dropPercent) <= 5.0, qPrintable(QString::number(loss)));
    const double returned = Value(output, QStringLiteral("AUDIO_ECHO_RETURNED_PERCENT")).toDouble();
    QVERIFY2(std::fabs(returned - (100 - dropPercent)) <= 6.0, qPrintable(QString::number(returned)));
    QVERIFY(Value(output, QStringLiteral("AUDIO_MOS")).toDouble() < 4.0);
  }
};

QTEST_GUILESS_MAIN(MediaLossLabTest)
#include "media_loss_lab_test.moc"
