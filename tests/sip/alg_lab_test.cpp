// A router that rewrites SIP, made for real: the console runs in a client
// namespace behind a kernel router that masquerades the client's traffic
// (nftables), with and without the kernel's SIP helper (a conntrack helper of
// type "sip", which rewrites the addresses in SIP and SDP through NAT). The
// echo-test server tells what arrived; SIPp, which tells nothing, shows that
// nothing is claimed without that account. Needs root (label root); skipped
// otherwise.
//
//   client 10.4.1.2 -- r (masquerade) -- service 10.4.2.2  echo-test server
//                                                10.4.2.3  SIPp (built-in answering scenario)
#include "sip_lab.h"
#include "tests/support/echo_server_child.h"
#include "tests/support/netns_lab.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <unistd.h>

using sip_lab::kClient;
using sip_lab::kEchoServer;
using sip_lab::kRouter;
using sip_lab::kService;

namespace {

const QString kOutside = QStringLiteral("10.4.2.1");  // the router's address on the service's side

// Masquerade of the client's traffic, and optionally the SIP helper on port 5060 over both transports.
QString RouterRules(bool helper) {
  QString rules = QStringLiteral(
      "flush ruleset\n"
      "table ip lab {\n"
      "  chain out { type nat hook postrouting priority srcnat; ip saddr 10.4.1.0/24 ip daddr 10.4.2.0/24 masquerade; }\n");
  if (helper) {
    rules += QStringLiteral(
        "  ct helper sip-udp { type \"sip\" protocol udp; }\n"
        "  ct helper sip-tcp { type \"sip\" protocol tcp; }\n"
        "  chain in { type filter hook prerouting priority filter;\n"
        "    udp dport 5060 ct helper set \"sip-udp\"\n"
        "    tcp dport 5060 ct helper set \"sip-tcp\"\n"
        "  }\n");
  }
  return rules + QStringLiteral("}\n");
}

}  // namespace

class AlgLabTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase();
  void cleanupTestCase();
  void RouterThatRewritesSip_data();
  void RouterThatRewritesSip();
  void FarEndThatTellsNothing();

 private:
  QJsonObject RunCli(const QStringList& arguments);

  std::unique_ptr<NetnsLab> lab_;
  QTemporaryDir dir_;
  EchoServerChild echo_{kEchoServer};
  bool helper_loads_ = false;
};

void AlgLabTest::initTestCase() {
  if (geteuid() != 0) QSKIP("needs root to build network namespaces");
  if (QStandardPaths::findExecutable(QStringLiteral("nft")).isEmpty()) QSKIP("nft is not installed (package nftables)");
  QVERIFY(dir_.isValid());
  lab_ = std::make_unique<NetnsLab>(QStringLiteral("alg"));
  NetnsLab& lab = *lab_;
  lab.AddHost(kClient);
  lab.AddRouter(kRouter);
  lab.AddHost(kService);
  lab.Connect(kClient, QStringLiteral("10.4.1.2/24"), kRouter, QStringLiteral("10.4.1.1/24"));
  lab.Connect(kRouter, kOutside + QStringLiteral("/24"), kService, QStringLiteral("10.4.2.2/24"));
  lab.AddAddress(kService, QStringLiteral("v1b"), QStringLiteral("10.4.2.3/24"));
  // The service has no route to the client's network: only masqueraded traffic gets an answer.
  lab.Route(kClient, {QStringLiteral("default"), QStringLiteral("via"), QStringLiteral("10.4.1.1")});
  lab.HostsFile(kClient, QStringLiteral("127.0.0.1 localhost\n"));
  QVERIFY2(lab.Ok(), qPrintable(lab.Error()));
  // The kernel's SIP helper is built in or a module; without it the rows that need it skip.
  NetnsLab probe_lab(QStringLiteral("algprobe"));
  probe_lab.AddHost(QStringLiteral("p"));
  probe_lab.Nft(QStringLiteral("p"), RouterRules(true));
  helper_loads_ = probe_lab.Ok();
  if (!helper_loads_) qWarning("the kernel's SIP conntrack helper cannot be loaded: %s", qPrintable(probe_lab.Error()));

  const QStringList in_service = QStringList{QStringLiteral("ip")} + lab_->ExecArgs(kService, {});
  QVERIFY(echo_.Start(EchoServerChild::Listening(QStringLiteral("10.4.2.2"), 5060, 600), in_service));
}

void AlgLabTest::cleanupTestCase() {
  echo_.Stop();
  lab_.reset();
}

QJsonObject AlgLabTest::RunCli(const QStringList& arguments) {
  return sip_lab::RunConsole(*lab_, dir_.filePath(QStringLiteral("run.json")), {}, arguments, 120000);
}

void AlgLabTest::RouterThatRewritesSip_data() {
  QTest::addColumn<bool>("helper");
  QTest::addColumn<QString>("check");
  for (const bool helper : {false, true}) {
    for (const char* check : {"sip-udp", "sip-tcp"}) {
      const QByteArray name = QByteArray(helper ? "NAT with the SIP helper, " : "NAT without a SIP helper, ") + check;
      QTest::newRow(name.constData()) << helper << QString::fromLatin1(check);
    }
  }
}

// Behind NAT either way, and recorded so; only the helper's rewriting is a
// warning, naming what changed, before the check's own good row.
void AlgLabTest::RouterThatRewritesSip() {
  QFETCH(bool, helper);
  QFETCH(QString, check);
  if (helper && !helper_loads_) QSKIP("the kernel's SIP conntrack helper cannot be loaded on this machine");
  lab_->Nft(kRouter, RouterRules(helper));
  QVERIFY2(lab_->Ok(), qPrintable(lab_->Error()));
  const QJsonObject run =
      RunCli({QStringLiteral("--service-host"), QStringLiteral("10.4.2.2"), QStringLiteral("--check"), check});
  const QJsonArray results = run[QStringLiteral("results")].toArray();
  QCOMPARE(results.size(), helper ? 2 : 1);
  const QJsonObject own = results.last().toObject();
  QCOMPARE(own[QStringLiteral("cause")].toString(), QStringLiteral("ok"));

  const QJsonObject details =
      run[QStringLiteral("checks")].toArray().first().toObject()[QStringLiteral("details")].toObject();
  qInfo("%s", QJsonDocument(details).toJson(QJsonDocument::Compact).constData());
  QCOMPARE(details[QStringLiteral("behindNat")].toString(), QStringLiteral("yes"));
  QVERIFY2(details[QStringLiteral("seenAs")].toString().startsWith(kOutside + u':'),
           qPrintable(details[QStringLiteral("seenAs")].toString()));
  QCOMPARE(details[QStringLiteral("sipMirror")].toString(), QStringLiteral("yes"));
  const QString rewritten = details[QStringLiteral("sipRewritten")].toString();
  if (!helper) {
    QVERIFY2(rewritten.isEmpty(), qPrintable(rewritten));
    return;
  }
  // The helper writes the router's outside address into Via, Contact and the SDP.
  for (const QString& field : {QStringLiteral("Via 10.4.1.2:"), QStringLiteral("Contact 10.4.1.2:"),
                               QStringLiteral("SDP c= 10.4.1.2 → 10.4.2.1"), QStringLiteral("SDP o= 10.4.1.2 → 10.4.2.1")}) {
    QVERIFY2(rewritten.contains(field), qPrintable(rewritten));
  }
  const QJsonObject warning = results.first().toObject();
  QCOMPARE(warning[QStringLiteral("rating")].toString(), QStringLiteral("warning"));
  QCOMPARE(warning[QStringLiteral("cause")].toString(), QStringLiteral("sip-alg-detected"));
  QCOMPARE(warning[QStringLiteral("title")].toString(), QStringLiteral("Роутер изменяет SIP-сообщения (SIP ALG)"));
  QCOMPARE(warning[QStringLiteral("check")].toString(), check);
  const QString advice = warning[QStringLiteral("recommendation")].toString();
  const QString transport = check == u"sip-udp" ? QStringLiteral("UDP") : QStringLiteral("TCP");
  QVERIFY2(advice.startsWith(QStringLiteral("По пути к серверу SIP-сообщения проверки по %1 были изменены: ").arg(transport)),
           qPrintable(advice));
  QVERIFY2(advice.contains(rewritten), qPrintable(advice));
  QCOMPARE(run[QStringLiteral("overall")].toObject()[QStringLiteral("rating")].toString(),
           QStringLiteral("satisfactory"));
}

// SIPp tells nothing of what arrived: with the helper rewriting, the call
// passes and nothing is claimed about the router.
void AlgLabTest::FarEndThatTellsNothing() {
  if (!helper_loads_) QSKIP("the kernel's SIP conntrack helper cannot be loaded on this machine");
  if (QStandardPaths::findExecutable(QStringLiteral("sipp")).isEmpty()) QSKIP("sipp is not installed");
  lab_->Nft(kRouter, RouterRules(true));
  QVERIFY2(lab_->Ok(), qPrintable(lab_->Error()));
  QProcess sipp;
  sipp.setWorkingDirectory(dir_.path());
  sipp.start(QStringLiteral("ip"), lab_->ExecArgs(kService, {QStringLiteral("sipp"), QStringLiteral("-sn"),
                                                             QStringLiteral("uas"), QStringLiteral("-i"),
                                                             QStringLiteral("10.4.2.3"), QStringLiteral("-p"),
                                                             QStringLiteral("5060"), QStringLiteral("-m"),
                                                             QStringLiteral("1"), QStringLiteral("-timeout"),
                                                             QStringLiteral("90s"), QStringLiteral("-nostdin")}));
  QVERIFY(sipp.waitForStarted(5000));
  QTest::qWait(500);  // its socket is bound
  const QJsonObject run = RunCli({QStringLiteral("--service-host"), QStringLiteral("10.4.2.3"), QStringLiteral("--check"),
                                  QStringLiteral("sip-udp"), QStringLiteral("--echo-uri"),
                                  QStringLiteral("echotest@10.4.2.3")});
  sip_lab::Stop(sipp);
  const QJsonArray results = run[QStringLiteral("results")].toArray();
  QCOMPARE(results.size(), 1);
  QCOMPARE(results[0].toObject()[QStringLiteral("cause")].toString(), QStringLiteral("ok"));
  const QJsonObject details =
      run[QStringLiteral("checks")].toArray().first().toObject()[QStringLiteral("details")].toObject();
  QVERIFY(!details.contains(QStringLiteral("sipMirror")));
  QVERIFY(!details.contains(QStringLiteral("sipRewritten")));
}

QTEST_GUILESS_MAIN(AlgLabTest)
#include "alg_lab_test.moc"
