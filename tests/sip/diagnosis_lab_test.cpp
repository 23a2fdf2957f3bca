// The diagnosis of failed SIP checks against real faults: the console runs in
// a client namespace and calls the echo-test server (and SIPp) in a service
// namespace through a kernel router whose nftables rules make the fault. Each
// row checks the item's title, rating, cause code and the first words of its
// recommendation in the console's JSON. Needs root (label root); skipped
// otherwise.
//
//   client 10.2.1.2 -- r -- service 10.2.2.2  echo-test server
//                                   10.2.2.3  echo-test server that never answers
//                                   10.2.2.4  SIPp: 403 to a wrong digest answer
//                                   10.2.2.5  echo-test server that answers after 5 s
#include "sip_lab.h"
#include "tests/support/echo_server_child.h"
#include "tests/support/netns_lab.h"
#include "tests/support/pulse_daemon.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <unistd.h>

using sip_lab::kCli;
using sip_lab::kClient;
using sip_lab::kEchoServer;
using sip_lab::kRouter;
using sip_lab::kService;

namespace {

// RTP port of the echo-test server, for the rules that act on the call's audio.
constexpr int kRtpPort = 40000;

bool MediaEngineInstalled() { return QDir(QFileInfo(kCli).absolutePath() + QStringLiteral("/plugins")).exists(); }

// One expected result item: title, rating name, cause code, recommendation start.
struct Expected {
  QString title;
  QString rating;
  QString cause;
  QString advice;
};

QString UdpConnect() { return QStringLiteral("Проверка подключения SIP UDP"); }
QString TcpConnect() { return QStringLiteral("Проверка подключения SIP TCP"); }

}  // namespace

Q_DECLARE_METATYPE(Expected)
Q_DECLARE_METATYPE(QList<Expected>)

class DiagnosisLabTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase();
  void cleanupTestCase();
  void SipCheckNamesTheFault_data();
  void SipCheckNamesTheFault();
  void CallWithoutMediaEngine();
  void SoundOfTheCall_data();
  void SoundOfTheCall();
  void HealthyPathIsExcellent();
  void PingFilteredAndUdpBlockedWhileTcpWorks();
  void ServerUnreachableOverBothTransports();
  void ServerTakesTcpButAnswersNothing();

 private:
  // Loads `rules` (the body of a forward chain) into the router, in place of the previous ones.
  void SetRules(const QString& rules);
  // Runs the console in the client namespace; its JSON document.
  QJsonObject RunCli(const QStringList& arguments, int timeout_ms = 120000);
  void CheckItem(const QJsonObject& item, const Expected& expected);
  void StartInService(QProcess& process, const QStringList& command);

  std::unique_ptr<NetnsLab> lab_;
  // The sound server of the media calls: PULSE_SERVER when set, otherwise
  // a daemon of the test's own with null devices.
  std::unique_ptr<media_test::PulseDaemon> pulse_;
  QString pulse_server_;
  QTemporaryDir dir_;
  EchoServerChild echo_{kEchoServer};
  EchoServerChild silent_echo_{kEchoServer};
  EchoServerChild slow_echo_{kEchoServer};
  QProcess sipp_;
};

void DiagnosisLabTest::initTestCase() {
  if (geteuid() != 0) QSKIP("needs root to build network namespaces");
  if (QStandardPaths::findExecutable(QStringLiteral("nft")).isEmpty()) QSKIP("nft is not installed (package nftables)");
  QVERIFY(dir_.isValid());
  pulse_server_ = qEnvironmentVariable("PULSE_SERVER");
  if (pulse_server_.isEmpty()) {
    pulse_ = std::make_unique<media_test::PulseDaemon>();
    if (pulse_->Ready()) pulse_server_ = pulse_->Server();
  }
  lab_ = std::make_unique<NetnsLab>(QStringLiteral("diag"));
  NetnsLab& lab = *lab_;
  lab.AddHost(kClient);
  lab.AddRouter(kRouter);
  lab.AddHost(kService);
  lab.Connect(kClient, QStringLiteral("10.2.1.2/24"), kRouter, QStringLiteral("10.2.1.1/24"));
  lab.Connect(kRouter, QStringLiteral("10.2.2.1/24"), kService, QStringLiteral("10.2.2.2/24"));
  for (const char* extra : {"10.2.2.3/24", "10.2.2.4/24", "10.2.2.5/24"}) {
    lab.AddAddress(kService, QStringLiteral("v1b"), QLatin1String(extra));
  }
  lab.Route(kClient, {QStringLiteral("default"), QStringLiteral("via"), QStringLiteral("10.2.1.1")});
  lab.Route(kService, {QStringLiteral("default"), QStringLiteral("via"), QStringLiteral("10.2.2.1")});
  // The brand site resolves to the service, so that a run whose service ping
  // got no reply goes on to the route trace and the SIP checks.
  lab.HostsFile(kClient, QStringLiteral("127.0.0.1 localhost\n10.2.2.2 sip.lab www.kestrune.example\n"));
  QVERIFY2(lab.Ok(), qPrintable(lab.Error()));

  // "ip netns exec" runs the command in its own place, so each process is the server itself.
  const QStringList in_service = QStringList{QStringLiteral("ip")} + lab_->ExecArgs(kService, {});
  QVERIFY(echo_.Start(EchoServerChild::Listening(QStringLiteral("10.2.2.2"), 5060, 600) +
                          QStringList{QStringLiteral("--rtp-port"), QString::number(kRtpPort)},
                      in_service));
  QVERIFY(silent_echo_.Start(
      EchoServerChild::Listening(QStringLiteral("10.2.2.3"), 5060, 600) + QStringList{QStringLiteral("--never-answer")},
      in_service));
  QVERIFY(slow_echo_.Start(EchoServerChild::Listening(QStringLiteral("10.2.2.5"), 5060, 600) +
                               QStringList{QStringLiteral("--answer-delay-ms"), QStringLiteral("5000")},
                           in_service));
  if (!QStandardPaths::findExecutable(QStringLiteral("sipp")).isEmpty()) {
    sipp_.setWorkingDirectory(dir_.path());
    StartInService(sipp_, {QStringLiteral("sipp"), QStringLiteral("-sf"),
                           QStringLiteral(REVIZERAR_SOURCE_DIR "/tests/sip/sipp_uas_digest.xml"), QStringLiteral("-i"),
                           QStringLiteral("10.2.2.4"), QStringLiteral("-p"), QStringLiteral("5060"),
                           QStringLiteral("-t"), QStringLiteral("u1"), QStringLiteral("-m"), QStringLiteral("1"),
                           QStringLiteral("-timeout"), QStringLiteral("300s"), QStringLiteral("-nostdin")});
  }
}

void DiagnosisLabTest::cleanupTestCase() {
  echo_.Stop();
  silent_echo_.Stop();
  slow_echo_.Stop();
  sip_lab::Stop(sipp_);
  lab_.reset();
}

void DiagnosisLabTest::StartInService(QProcess& process, const QStringList& command) {
  process.start(QStringLiteral("ip"), lab_->ExecArgs(kService, command));
  QVERIFY(process.waitForStarted(5000));
}

void DiagnosisLabTest::SetRules(const QString& rules) {
  lab_->Nft(kRouter, QStringLiteral("flush ruleset\ntable ip lab {\n chain relay {\n"
                                    "  type filter hook forward priority 0;\n%1\n }\n}\n")
                         .arg(rules));
  QVERIFY2(lab_->Ok(), qPrintable(lab_->Error()));
}

QJsonObject DiagnosisLabTest::RunCli(const QStringList& arguments, int timeout_ms) {
  // The sound server is handed on to the media call; the unix socket is
  // reached from the client's namespace by its path.
  QStringList launcher;
  if (!pulse_server_.isEmpty()) launcher = {QStringLiteral("env"), QStringLiteral("PULSE_SERVER=") + pulse_server_};
  return sip_lab::RunConsole(*lab_, dir_.filePath(QStringLiteral("run.json")), launcher, arguments, timeout_ms);
}

void DiagnosisLabTest::CheckItem(const QJsonObject& item, const Expected& expected) {
  QCOMPARE(item[QStringLiteral("title")].toString(), expected.title);
  QCOMPARE(item[QStringLiteral("rating")].toString(), expected.rating);
  QCOMPARE(item[QStringLiteral("cause")].toString(), expected.cause);
  const QString advice = item[QStringLiteral("recommendation")].toString();
  if (expected.advice.isEmpty()) {
    QVERIFY2(advice.isEmpty(), qPrintable(advice));
  } else {
    QVERIFY2(advice.startsWith(expected.advice), qPrintable(advice));
  }
}

void DiagnosisLabTest::SipCheckNamesTheFault_data() {
  QTest::addColumn<QString>("rules");
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<QList<Expected>>("items");

  const QString host = QStringLiteral("10.2.2.2");
  const auto udp = [&host](const QStringList& extra = {}) {
    return QStringList{QStringLiteral("--service-host"), host, QStringLiteral("--check"), QStringLiteral("sip-udp")} +
           extra;
  };
  const auto tcp = [&host]() {
    return QStringList{QStringLiteral("--service-host"), host, QStringLiteral("--check"), QStringLiteral("sip-tcp")};
  };
  const QString good = QStringLiteral("good");
  const QString error = QStringLiteral("error");

  QTest::newRow("healthy path: the UDP check passes, the large OPTIONS is answered")
      << QString() << udp() << QList<Expected>{{UdpConnect(), good, QStringLiteral("ok"), QString()}};
  QTest::newRow("UDP to 5060 dropped: no answer within 3 s")
      << QStringLiteral("udp dport 5060 drop") << udp()
      << QList<Expected>{{UdpConnect(), error, QStringLiteral("sip-no-answer"),
                          QStringLiteral("Сервер SIP 10.2.2.2 не ответил по UDP")}};
  // The quota matches until the first datagram has used it up: only the first INVITE is lost.
  QTest::newRow("first UDP INVITE lost: its retransmission is answered")
      << QStringLiteral("udp dport 5060 quota until 100 bytes drop") << udp()
      << QList<Expected>{{UdpConnect(), good, QStringLiteral("ok"), QString()}};
  QTest::newRow("UDP to 5060 rejected with ICMP port unreachable")
      << QStringLiteral("udp dport 5060 reject with icmp type port-unreachable") << udp()
      << QList<Expected>{{UdpConnect(), error, QStringLiteral("sip-refused"),
                          QStringLiteral("Сервер SIP 10.2.2.2 отказал в соединении на порт 5060 по UDP")}};
  QTest::newRow("TCP to 5060 reset")
      << QStringLiteral("tcp dport 5060 reject with tcp reset") << tcp()
      << QList<Expected>{{TcpConnect(), error, QStringLiteral("sip-refused"),
                          QStringLiteral("Сервер SIP 10.2.2.2 отказал в соединении на порт 5060 по TCP")}};
  QTest::newRow("TCP to 5060 dropped: the handshake times out")
      << QStringLiteral("tcp dport 5060 drop") << tcp()
      << QList<Expected>{{TcpConnect(), error, QStringLiteral("sip-connect-timeout"),
                          QStringLiteral("Сервер SIP 10.2.2.2 не ответил по TCP")}};
  QTest::newRow("server that never answers")
      << QString()
      << QStringList{QStringLiteral("--service-host"), QStringLiteral("10.2.2.3"), QStringLiteral("--check"),
                     QStringLiteral("sip-udp")}
      << QList<Expected>{{UdpConnect(), error, QStringLiteral("sip-no-answer"),
                          QStringLiteral("Сервер SIP 10.2.2.3 не ответил по UDP")}};
  QTest::newRow("server that takes the TCP connection and never answers: not blamed on a firewall")
      << QString()
      << QStringList{QStringLiteral("--service-host"), QStringLiteral("10.2.2.3"), QStringLiteral("--check"),
                     QStringLiteral("sip-tcp")}
      << QList<Expected>{{TcpConnect(), error, QStringLiteral("sip-no-answer"),
                          QStringLiteral("Сервер SIP 10.2.2.3 принял соединение по TCP, но так и не ответил")}};
  for (const char* transport : {"sip-tcp", "sip-udp"}) {
    const bool over_udp = QLatin1String(transport) == QLatin1String("sip-udp");
    QTest::newRow(over_udp ? "server that answers after 5 s over UDP: a slow answer with its time"
                           : "server that answers after 5 s over TCP: a slow answer with its time")
        << QString()
        << QStringList{QStringLiteral("--service-host"), QStringLiteral("10.2.2.5"), QStringLiteral("--check"),
                       QLatin1String(transport)}
        << QList<Expected>{{over_udp ? UdpConnect() : TcpConnect(), error, QStringLiteral("sip-slow-answer"),
                            QStringLiteral("Сервер SIP 10.2.2.5 ответил через 5,")}};
  }
  QTest::newRow("wrong password: the echo-test server challenges until the call gives up")
      << QString() << udp({QStringLiteral("--sip-password"), QStringLiteral("wrong")})
      << QList<Expected>{{UdpConnect(), error, QStringLiteral("sip-auth-rejected"),
                          QStringLiteral("Сервер отклонил учетную запись эхо-теста")}};
  if (!QStandardPaths::findExecutable(QStringLiteral("sipp")).isEmpty()) {
    QTest::newRow("SIPp answers a wrong digest answer with 403")
        << QString()
        << QStringList{QStringLiteral("--service-host"), QStringLiteral("10.2.2.4"), QStringLiteral("--check"),
                       QStringLiteral("sip-udp"), QStringLiteral("--echo-uri"), QStringLiteral("echotest@127.0.0.1"),
                       QStringLiteral("--sip-password"), QStringLiteral("wrong")}
        << QList<Expected>{{UdpConnect(), error, QStringLiteral("sip-auth-rejected"),
                            QStringLiteral("Сервер отклонил учетную запись эхо-теста")}};
  }
  QTest::newRow("service name that does not resolve")
      << QString()
      << QStringList{QStringLiteral("--service-host"), QStringLiteral("nowhere.lab"), QStringLiteral("--check"),
                     QStringLiteral("sip-tcp")}
      << QList<Expected>{{TcpConnect(), error, QStringLiteral("sip-name-not-resolved"),
                          QStringLiteral("Не найден IP адрес сервера SIP nowhere.lab")}};
  QTest::newRow("IP fragments dropped: the call passes, the large OPTIONS is lost")
      << QStringLiteral("ip frag-off & 0x1fff != 0 drop") << udp()
      << QList<Expected>{{UdpConnect(), good, QStringLiteral("ok"), QString()},
                         {QStringLiteral("Фрагментированные UDP-пакеты не проходят"), QStringLiteral("warning"),
                          QStringLiteral("udp-fragments-dropped"), QStringLiteral("Большие SIP-сообщения по UDP")}};
}

void DiagnosisLabTest::SipCheckNamesTheFault() {
  QFETCH(QString, rules);
  QFETCH(QStringList, arguments);
  QFETCH(QList<Expected>, items);
  SetRules(rules);
  const QJsonObject run = RunCli(arguments);
  const QJsonArray results = run[QStringLiteral("results")].toArray();
  QCOMPARE(results.size(), items.size());
  for (qsizetype i = 0; i < items.size(); ++i) CheckItem(results[i].toObject(), items[i]);
}

void DiagnosisLabTest::CallWithoutMediaEngine() {
  if (MediaEngineInstalled()) {
    QSKIP("a media engine plugin is installed next to the console");
  }
  SetRules(QString());
  const QJsonObject run = RunCli(
      {QStringLiteral("--service-host"), QStringLiteral("10.2.2.2"), QStringLiteral("--check"), QStringLiteral("sip-call")});
  const QJsonArray results = run[QStringLiteral("results")].toArray();
  QCOMPARE(results.size(), 1);
  CheckItem(results[0].toObject(), {QStringLiteral("Проверка вызова SIP UDP"), QStringLiteral("error"),
                                    QStringLiteral("media-engine-missing"),
                                    QStringLiteral("Звуковой компонент программы не установлен")});
}

void DiagnosisLabTest::SoundOfTheCall_data() {
  QTest::addColumn<QString>("rules");
  QTest::addColumn<QString>("callCause");
  QTest::addColumn<QStringList>("soundCauses");  // acceptable causes of the sound row; empty: no row
  QTest::addColumn<QString>("advice");           // start of the last row's recommendation

  const QString rtp = QString::number(kRtpPort);
  QTest::newRow("healthy path: a good call and good sound")
      << QString() << QStringLiteral("ok") << QStringList{QStringLiteral("sound-quality-good")} << QString();
  QTest::newRow("RTP from the server dropped: none came back")
      << QStringLiteral("ip saddr 10.2.2.2 udp sport %1 drop").arg(rtp) << QStringLiteral("rtp-none-received")
      << QStringList() << QStringLiteral("Для прохождения медиапотоков (RTP-трафик)");
  QTest::newRow("3 % of the RTP to the server dropped: good or fair sound")
      << QStringLiteral("udp dport %1 numgen random mod 100 < 3 drop").arg(rtp) << QStringLiteral("ok")
      << QStringList{QStringLiteral("sound-quality-good"), QStringLiteral("sound-quality-fair")} << QString();
  // Loss seen through the echo is taken as both directions' (one listener
  // hears about half of it): 30 % of it is poor sound.
  QTest::newRow("30 % of the RTP to the server dropped: poor sound")
      << QStringLiteral("udp dport %1 numgen random mod 100 < 30 drop").arg(rtp) << QStringLiteral("ok")
      << QStringList{QStringLiteral("sound-quality-poor")} << QStringLiteral("Качество звука снижено. Причины:");
}

// The UDP call with audio through the media engine plugin. It needs the
// plugin next to the console and a sound server the client namespace reaches;
// without them the media call cannot run at all.
void DiagnosisLabTest::SoundOfTheCall() {
  if (!MediaEngineInstalled()) QSKIP("the media engine plugin is not built next to the console");
  if (pulse_server_.isEmpty()) QSKIP("the media call needs a sound server: pulseaudio did not start");
  QFETCH(QString, rules);
  QFETCH(QString, callCause);
  QFETCH(QStringList, soundCauses);
  QFETCH(QString, advice);
  SetRules(rules);
  const QJsonObject run = RunCli(
      {QStringLiteral("--service-host"), QStringLiteral("10.2.2.2"), QStringLiteral("--check"), QStringLiteral("sip-call")});
  const QJsonArray results = run[QStringLiteral("results")].toArray();
  QCOMPARE(results.size(), soundCauses.isEmpty() ? 1 : 2);
  QCOMPARE(results[0].toObject()[QStringLiteral("title")].toString(), QStringLiteral("Проверка вызова SIP UDP"));
  QCOMPARE(results[0].toObject()[QStringLiteral("cause")].toString(), callCause);
  QVERIFY(!run[QStringLiteral("mediaStatistics")].toObject().isEmpty());
  const QJsonObject last = results.last().toObject();
  if (!soundCauses.isEmpty()) {
    qInfo("sound quality: %s, %s", qPrintable(last[QStringLiteral("value")].toString()),
          qPrintable(last[QStringLiteral("cause")].toString()));
    QCOMPARE(last[QStringLiteral("title")].toString(), QStringLiteral("Качество звука"));
    QVERIFY(last[QStringLiteral("value")].toString().startsWith(QStringLiteral("MOS ")));
    QVERIFY2(soundCauses.contains(last[QStringLiteral("cause")].toString()),
             qPrintable(last[QStringLiteral("cause")].toString()));
  }
  if (!advice.isEmpty()) {
    QVERIFY2(last[QStringLiteral("recommendation")].toString().startsWith(advice),
             qPrintable(last[QStringLiteral("recommendation")].toString()));
  }
}

// The whole sequence on a path without faults: every row Good, the sound
// quality row last, and "Отлично" overall. Needs the media call (see above).
void DiagnosisLabTest::HealthyPathIsExcellent() {
  if (!MediaEngineInstalled()) QSKIP("the media engine plugin is not built next to the console");
  if (pulse_server_.isEmpty()) QSKIP("the media call needs a sound server: pulseaudio did not start");
  SetRules(QString());
  const QJsonObject run = RunCli({QStringLiteral("--service-host"), QStringLiteral("10.2.2.2")}, 240000);
  const QJsonArray results = run[QStringLiteral("results")].toArray();
  QVERIFY(!results.isEmpty());
  for (const QJsonValue& value : results) {
    const QJsonObject item = value.toObject();
    QVERIFY2(item[QStringLiteral("rating")].toString() == u"good",
             qPrintable(item[QStringLiteral("title")].toString() + QLatin1Char(' ') +
                        item[QStringLiteral("cause")].toString()));
  }
  const QJsonObject last = results.last().toObject();
  QCOMPARE(last[QStringLiteral("title")].toString(), QStringLiteral("Качество звука"));
  QCOMPARE(last[QStringLiteral("cause")].toString(), QStringLiteral("sound-quality-good"));
  const QJsonObject overall = run[QStringLiteral("overall")].toObject();
  QCOMPARE(overall[QStringLiteral("word")].toString(), QStringLiteral("Отлично"));
}

// The whole sequence: the service drops ping, UDP to 5060 is dropped, TCP
// works. The ping failure is explained by the SIP check that passed, and the
// UDP failure is named as blocked since TCP passed.
void DiagnosisLabTest::PingFilteredAndUdpBlockedWhileTcpWorks() {
  SetRules(QStringLiteral("ip daddr 10.2.2.2 icmp type echo-request drop\n  udp dport 5060 drop"));
  const QJsonObject run = RunCli({QStringLiteral("--service-host"), QStringLiteral("10.2.2.2")}, 240000);
  const QJsonArray results = run[QStringLiteral("results")].toArray();
  QVERIFY(!results.isEmpty());
  bool saw_service = false;
  bool saw_tcp = false;
  bool saw_udp = false;
  for (const QJsonValue& value : results) {
    const QJsonObject item = value.toObject();
    const QString check = item[QStringLiteral("check")].toString();
    if (check == u"service") {
      saw_service = true;
      CheckItem(item, {QStringLiteral("Сервис недоступен"), QStringLiteral("warning"), QStringLiteral("icmp-filtered"),
                       QStringLiteral("Сервер 10.2.2.2 не отвечает на ping")});
    } else if (check == u"sip-tcp") {
      saw_tcp = true;
      CheckItem(item, {TcpConnect(), QStringLiteral("good"), QStringLiteral("ok"), QString()});
    } else if (check == u"sip-udp" || check == u"sip-call") {
      saw_udp = true;
      QCOMPARE(item[QStringLiteral("rating")].toString(), QStringLiteral("error"));
      QCOMPARE(item[QStringLiteral("cause")].toString(), QStringLiteral("sip-udp-blocked"));
      QVERIFY(item[QStringLiteral("recommendation")].toString().startsWith(
          QStringLiteral("Сервер SIP не ответил по UDP на порт 5060, хотя по TCP")));
    }
  }
  QVERIFY(saw_service && saw_tcp && saw_udp);
  QCOMPARE(run[QStringLiteral("overall")].toObject()[QStringLiteral("rating")].toString(), QStringLiteral("error"));
}

// The whole sequence with SIP refused over both transports: both items name
// the server as unreachable on 5060.
void DiagnosisLabTest::ServerUnreachableOverBothTransports() {
  SetRules(QStringLiteral("tcp dport 5060 reject with tcp reset\n"
                          "  udp dport 5060 reject with icmp type port-unreachable"));
  const QJsonObject run = RunCli({QStringLiteral("--service-host"), QStringLiteral("10.2.2.2")}, 240000);
  int sip_items = 0;
  for (const QJsonValue& value : run[QStringLiteral("results")].toArray()) {
    const QJsonObject item = value.toObject();
    const QString check = item[QStringLiteral("check")].toString();
    if (check == u"service") CheckItem(item, {QStringLiteral("Сервис доступен"), QStringLiteral("good"),
                                              QStringLiteral("ok"), QString()});
    if (!check.startsWith(u"sip-")) continue;
    ++sip_items;
    QCOMPARE(item[QStringLiteral("cause")].toString(), QStringLiteral("sip-server-unreachable"));
    QVERIFY(item[QStringLiteral("recommendation")].toString().startsWith(
        QStringLiteral("Сервер SIP 10.2.2.2 недоступен на порту 5060 ни по UDP, ни по TCP")));
  }
  QCOMPARE(sip_items, 2);
}

// The whole sequence against a server that takes the TCP connection and
// answers nothing over either transport: both items name the server's own
// fault, not a firewall, and the late listening shows in the log.
void DiagnosisLabTest::ServerTakesTcpButAnswersNothing() {
  SetRules(QString());
  const QJsonObject run = RunCli({QStringLiteral("--service-host"), QStringLiteral("10.2.2.3")}, 240000);
  int sip_items = 0;
  for (const QJsonValue& value : run[QStringLiteral("results")].toArray()) {
    const QJsonObject item = value.toObject();
    if (!item[QStringLiteral("check")].toString().startsWith(u"sip-")) continue;
    ++sip_items;
    QCOMPARE(item[QStringLiteral("rating")].toString(), QStringLiteral("error"));
    QCOMPARE(item[QStringLiteral("cause")].toString(), QStringLiteral("sip-no-answer"));
    const QString advice = item[QStringLiteral("recommendation")].toString();
    QVERIFY2(advice.startsWith(QStringLiteral(
                 "Сервер SIP 10.2.2.3 принимает соединения, но не отвечает на вызовы ни по TCP, ни по UDP")),
             qPrintable(advice));
  }
  QCOMPARE(sip_items, 2);
}

QTEST_GUILESS_MAIN(DiagnosisLabTest)
#include "diagnosis_lab_test.moc"
