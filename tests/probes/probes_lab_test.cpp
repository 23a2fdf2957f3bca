// The ping and route trace checks, with their evaluators, against the real
// kernel: a lab of network namespaces with kernel forwarding routers. Each
// check runs in probe_lab_driver inside the lab's client namespace, whose
// hosts file names the lab's addresses and whose name lookups never leave the
// lab; so do the whole check tree and the console. Needs root (label root);
// skipped otherwise.
//
//   client 10.1.1.2 -- r1 -- r2 -- r3 -- service 10.1.4.2 .3 .4 .5
//                       \-- quiet 10.1.5.2 (ignores echo)
//   r3 answers "host unreachable" for 10.1.6.0/24.
//   r2 drops probes for 10.1.4.3 whose TTL runs out there (a silent hop);
//   r1 drops probes for 10.1.4.4 sent with TTL below 10, and for 10.1.4.5
//   with TTL below 11 (nine and ten silent hops).
#include "driver_output.h"
#include "tests/support/netns_lab.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <unistd.h>

namespace {

const QString kDriver = QStringLiteral(REVIZERAR_BINARY_DIR "/tests/probes/probe_lab_driver");
const QString kCli = QStringLiteral(REVIZERAR_CLI);
const QString kClient = QStringLiteral("client");
const QString kAllGroups = QStringLiteral("0 2147483647");
const QString kNoGroup = QStringLiteral("1 0");

// r3's name: longer than the 127 characters a hop record keeps.
QString LongRouterName() {
  const QString label = QStringLiteral("router-three-").leftJustified(63, QLatin1Char('x'));
  return label + QLatin1Char('.') + label + QLatin1Char('.') + label + QStringLiteral(".lab");
}

QString Stats(const QString& address, int sent, int received, int min, int max, int average) {
  const int lost = sent - received;
  return QStringLiteral(
             "Ping statistics for %1:\r\n\r\tPackets: Sent = %2, Received = %3, Lost = %4 (%5% loss),\n"
             "Approximate round trip times in milli-seconds:\r\n\tMinimum = %6ms, Maximum = %7ms, Average = %8ms")
      .arg(address).arg(sent).arg(received).arg(lost).arg(sent == 0 ? 0 : lost * 100 / sent).arg(min).arg(max)
      .arg(average);
}

}  // namespace

class ProbesLabTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase();
  void cleanupTestCase();
  void PingOfAnsweringHost_data();
  void PingOfAnsweringHost();
  void UnreachableAnswersAreLostRequests_data();
  void UnreachableAnswersAreLostRequests();
  void TraceHopByHop_data();
  void TraceHopByHop();
  void TraceGoesOnToTtl254WhileRoutersAnswer();
  void SilentHostsAndRoutes();
  void UnresolvedTarget_data();
  void UnresolvedTarget();
  void UnableToOpenIcmp_data();
  void UnableToOpenIcmp();
  void ConsoleHintWhenIcmpIsDenied_data();
  void ConsoleHintWhenIcmpIsDenied();
  void TreeBranchesOnRealVerdicts_data();
  void TreeBranchesOnRealVerdicts();

 private:
  DriverOutput Run(const QString& check, const QString& host, bool unprivileged = false);
  void SetGroupRange(const QString& range);

  std::unique_ptr<NetnsLab> lab_;
  QTemporaryDir driver_dir_;
  QString driver_;  // copies anyone may run, for the unprivileged runs
  QString cli_;
};

void ProbesLabTest::initTestCase() {
  if (geteuid() != 0) QSKIP("needs root to build network namespaces");
  lab_ = std::make_unique<NetnsLab>(QStringLiteral("pl"));
  NetnsLab& lab = *lab_;
  lab.AddHost(kClient);
  lab.AddRouter(QStringLiteral("r1"));
  lab.AddRouter(QStringLiteral("r2"));
  lab.AddRouter(QStringLiteral("r3"));
  lab.AddHost(QStringLiteral("service"));
  lab.AddHost(QStringLiteral("quiet"));
  lab.Connect(kClient, QStringLiteral("10.1.1.2/24"), QStringLiteral("r1"), QStringLiteral("10.1.1.1/24"));
  lab.Connect(QStringLiteral("r1"), QStringLiteral("10.1.2.1/24"), QStringLiteral("r2"), QStringLiteral("10.1.2.2/24"));
  lab.Connect(QStringLiteral("r2"), QStringLiteral("10.1.3.1/24"), QStringLiteral("r3"), QStringLiteral("10.1.3.2/24"));
  lab.Connect(QStringLiteral("r3"), QStringLiteral("10.1.4.1/24"), QStringLiteral("service"),
              QStringLiteral("10.1.4.2/24"));
  lab.Connect(QStringLiteral("r1"), QStringLiteral("10.1.5.1/24"), QStringLiteral("quiet"),
              QStringLiteral("10.1.5.2/24"));
  for (const char* extra : {"10.1.4.3/24", "10.1.4.4/24", "10.1.4.5/24"}) {
    lab.AddAddress(QStringLiteral("service"), QStringLiteral("v3b"), QLatin1String(extra));
  }
  lab.Route(kClient, {QStringLiteral("default"), QStringLiteral("via"), QStringLiteral("10.1.1.1")});
  for (const char* net : {"10.1.3.0/24", "10.1.4.0/24", "10.1.6.0/24"}) {
    lab.Route(QStringLiteral("r1"), {QLatin1String(net), QStringLiteral("via"), QStringLiteral("10.1.2.2")});
  }
  for (const char* net : {"10.1.1.0/24", "10.1.5.0/24"}) {
    lab.Route(QStringLiteral("r2"), {QLatin1String(net), QStringLiteral("via"), QStringLiteral("10.1.2.1")});
  }
  for (const char* net : {"10.1.4.0/24", "10.1.6.0/24"}) {
    lab.Route(QStringLiteral("r2"), {QLatin1String(net), QStringLiteral("via"), QStringLiteral("10.1.3.2")});
  }
  lab.Route(QStringLiteral("r3"), {QStringLiteral("default"), QStringLiteral("via"), QStringLiteral("10.1.3.1")});
  lab.Route(QStringLiteral("service"), {QStringLiteral("default"), QStringLiteral("via"), QStringLiteral("10.1.4.1")});
  lab.Route(QStringLiteral("quiet"), {QStringLiteral("default"), QStringLiteral("via"), QStringLiteral("10.1.5.1")});
  lab.Sysctl(QStringLiteral("quiet"), QStringLiteral("net.ipv4.icmp_echo_ignore_all"), QStringLiteral("1"));
  lab.Nft(QStringLiteral("r2"), QStringLiteral("table ip lab {\n chain pre {\n"
                                               "  type filter hook prerouting priority -300;\n"
                                               "  ip daddr 10.1.4.3 ip ttl 1 drop\n }\n}\n"));
  lab.Nft(QStringLiteral("r1"), QStringLiteral("table ip lab {\n chain pre {\n"
                                               "  type filter hook prerouting priority -300;\n"
                                               "  ip daddr 10.1.4.4 ip ttl < 10 drop\n"
                                               "  ip daddr 10.1.4.5 ip ttl < 11 drop\n }\n}\n"));
  // A reject rule, not an unreachable route: the kernel sends the route's
  // errors at most once a second, the firewall's as fast as they are asked for.
  lab.Nft(QStringLiteral("r3"), QStringLiteral("table ip lab {\n chain relay {\n"
                                               "  type filter hook forward priority 0;\n"
                                               "  ip daddr 10.1.6.0/24 reject with icmp type host-unreachable\n"
                                               " }\n}\n"));
  lab.HostsFile(kClient, QStringLiteral("127.0.0.1 localhost\n"
                                        "10.1.1.1 r1.lab\n"
                                        "10.1.2.2 r2.lab\n"
                                        "10.1.3.2 %1\n"
                                        "10.1.4.2 service.lab\n"
                                        "10.1.4.3 silent-hop.lab\n"
                                        "10.1.4.4 nine-silent.lab\n"
                                        "10.1.4.5 ten-silent.lab\n"
                                        "10.1.5.2 quiet.lab\n"
                                        "10.1.6.1 gone.lab\n")
                             .arg(LongRouterName()));
  QVERIFY2(lab.Ok(), qPrintable(lab.Error()));

  QVERIFY(driver_dir_.isValid());
  driver_ = driver_dir_.path() + QStringLiteral("/probe_lab_driver");
  cli_ = driver_dir_.path() + QStringLiteral("/revizerar-cli");
  QVERIFY(QFile::setPermissions(driver_dir_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                        QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                        QFileDevice::ExeOther));
  for (const auto& [from, to] : {std::pair{kDriver, driver_}, std::pair{kCli, cli_}}) {
    QVERIFY(QFile::copy(from, to));
    QVERIFY(QFile::setPermissions(to, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                          QFileDevice::ExeOther));
  }
  SetGroupRange(kNoGroup);
}

void ProbesLabTest::cleanupTestCase() { lab_.reset(); }

DriverOutput ProbesLabTest::Run(const QString& check, const QString& host, bool unprivileged) {
  const NetnsLab::Output output = lab_->Exec(kClient, {driver_, check, host}, unprivileged);
  const DriverOutput parsed = DriverOutput::Parse(output.out);
  if (output.exit_code != 0 || !parsed.parsed) {
    qWarning("driver %s %s: exit %d\n%s\n%s", qPrintable(check), qPrintable(host), output.exit_code,
             output.out.constData(), output.err.constData());
  }
  return parsed;
}

void ProbesLabTest::SetGroupRange(const QString& range) {
  lab_->Sysctl(kClient, QStringLiteral("net.ipv4.ping_group_range"), range);
  QVERIFY2(lab_->Ok(), qPrintable(lab_->Error()));
}

void ProbesLabTest::PingOfAnsweringHost_data() {
  QTest::addColumn<QString>("groupRange");
  QTest::addColumn<bool>("unprivileged");
  QTest::addColumn<QString>("host");
  QTest::addColumn<QString>("label");
  QTest::addColumn<int>("ttl");
  QTest::addColumn<QString>("socket");
  QTest::newRow("host one hop away, raw socket (no ping group)")
      << kNoGroup << false << QStringLiteral("r1.lab") << QStringLiteral("r1.lab [10.1.1.1]") << 64
      << QStringLiteral("raw");
  QTest::newRow("host behind three routers, datagram socket")
      << kAllGroups << false << QStringLiteral("10.1.4.2") << QStringLiteral("service.lab [10.1.4.2]") << 61
      << QStringLiteral("datagram");
  QTest::newRow("unprivileged user, datagram socket")
      << kAllGroups << true << QStringLiteral("r1.lab") << QStringLiteral("r1.lab [10.1.1.1]") << 64
      << QStringLiteral("datagram");
}

void ProbesLabTest::PingOfAnsweringHost() {
  QFETCH(QString, groupRange);
  QFETCH(bool, unprivileged);
  QFETCH(QString, host);
  QFETCH(QString, label);
  QFETCH(int, ttl);
  QFETCH(QString, socket);
  SetGroupRange(groupRange);
  const DriverOutput run = Run(QStringLiteral("service"), host, unprivileged);
  SetGroupRange(kNoGroup);
  QVERIFY(run.parsed);
  QCOMPARE(run.socket, socket);

  const QString address = label.section(QLatin1Char('['), 1).chopped(1);
  QCOMPARE(run.moduleLines.size(), 13);
  QCOMPARE(run.moduleLines[0], QStringLiteral("Pinging %1 with 512 bytes of data:").arg(label));
  const QRegularExpression reply(QStringLiteral("^Reply from %1: bytes=512 time=(\\d+)ms TTL=%2$")
                                     .arg(QRegularExpression::escape(address))
                                     .arg(ttl));
  int min = INT_MAX, max = 0, total = 0;
  for (int i = 1; i <= 10; ++i) {
    const QRegularExpressionMatch m = reply.match(run.moduleLines[i]);
    QVERIFY2(m.hasMatch(), qPrintable(run.moduleLines[i]));
    const int time = m.captured(1).toInt();
    min = std::min(min, time);
    max = std::max(max, time);
    total += time;
  }
  QCOMPARE(run.moduleLines[11], QString());
  QCOMPARE(run.moduleLines[12], Stats(address, 10, 10, min, max, total / 10));
  QCOMPARE(run.ping[QStringLiteral("sent")], 10);
  QCOMPARE(run.ping[QStringLiteral("lost")], 0);
  QCOMPARE(run.ping[QStringLiteral("avg")], total / 10);
  QVERIFY(run.result);
  QVERIFY(run.verdict);
  QCOMPARE(run.items.size(), size_t{1});
  QCOMPARE(run.items[0].rating, QStringLiteral("good"));
  QCOMPARE(run.items[0].title, QStringLiteral("Сервис доступен"));
  QCOMPARE(run.items[0].value, QStringLiteral("%1ms").arg(total / 10));
  QCOMPARE(run.hint, QString());
}

void ProbesLabTest::UnreachableAnswersAreLostRequests_data() {
  QTest::addColumn<QString>("groupRange");
  QTest::newRow("raw socket") << kNoGroup;
  QTest::newRow("datagram socket") << kAllGroups;
}

// A router's "host unreachable" is an answer, but not the host's: every
// request is printed as failed with the status text, and the service rates
// as not reachable.
void ProbesLabTest::UnreachableAnswersAreLostRequests() {
  QFETCH(QString, groupRange);
  SetGroupRange(groupRange);
  const DriverOutput run = Run(QStringLiteral("service"), QStringLiteral("gone.lab"));
  SetGroupRange(kNoGroup);
  QVERIFY(run.parsed);
  QCOMPARE(run.moduleLines.size(), 13);
  QCOMPARE(run.moduleLines[0], QStringLiteral("Pinging gone.lab [10.1.6.1] with 512 bytes of data:"));
  for (int i = 1; i <= 10; ++i) {
    QCOMPARE(run.moduleLines[i], QStringLiteral("Request error: 0x00002afb - The destination host was unreachable."));
  }
  QCOMPARE(run.moduleLines[12], Stats(QStringLiteral("10.1.6.1"), 10, 0, 0, 0, 0));
  QVERIFY(!run.result);
  QVERIFY(!run.verdict);
  QCOMPARE(run.items.size(), size_t{1});
  QCOMPARE(run.items[0].rating, QStringLiteral("error"));
  QCOMPARE(run.items[0].title, QStringLiteral("Сервис недоступен"));
  QCOMPARE(run.items[0].value, QStringLiteral("gone.lab"));
  QCOMPARE(run.items[0].recommendation, QStringLiteral("Не удалось получить ответ от gone.lab."));
}

void ProbesLabTest::TraceHopByHop_data() {
  QTest::addColumn<QString>("groupRange");
  QTest::addColumn<QString>("host");
  QTest::addColumn<QString>("destination");
  QTest::addColumn<QStringList>("hops");  // dotted address of each hop, "" for a silent one

  const QStringList route{QStringLiteral("10.1.1.1"), QStringLiteral("10.1.2.2"), QStringLiteral("10.1.3.2")};
  QTest::newRow("destination one hop away") << kNoGroup << QStringLiteral("r1.lab")
                                            << QStringLiteral("r1.lab [10.1.1.1]")
                                            << QStringList{QStringLiteral("10.1.1.1")};
  QTest::newRow("three routers, raw socket")
      << kNoGroup << QStringLiteral("service.lab") << QStringLiteral("service.lab [10.1.4.2]")
      << route + QStringList{QStringLiteral("10.1.4.2")};
  QTest::newRow("three routers, datagram socket (router answers from the error queue)")
      << kAllGroups << QStringLiteral("10.1.4.2") << QStringLiteral("service.lab [10.1.4.2]")
      << route + QStringList{QStringLiteral("10.1.4.2")};
  QTest::newRow("a silent router: stars and a dash, the trace goes on")
      << kNoGroup << QStringLiteral("silent-hop.lab") << QStringLiteral("silent-hop.lab [10.1.4.3]")
      << QStringList{QStringLiteral("10.1.1.1"), QString(), QStringLiteral("10.1.3.2"), QStringLiteral("10.1.4.3")};
}

void ProbesLabTest::TraceHopByHop() {
  QFETCH(QString, groupRange);
  QFETCH(QString, host);
  QFETCH(QString, destination);
  QFETCH(QStringList, hops);
  SetGroupRange(groupRange);
  const DriverOutput run = Run(QStringLiteral("route"), host);
  SetGroupRange(kNoGroup);
  QVERIFY(run.parsed);

  const QMap<QString, QString> names{{QStringLiteral("10.1.1.1"), QStringLiteral("r1.lab")},
                                     {QStringLiteral("10.1.2.2"), QStringLiteral("r2.lab")},
                                     {QStringLiteral("10.1.3.2"), LongRouterName()},
                                     {QStringLiteral("10.1.4.2"), QStringLiteral("service.lab")},
                                     {QStringLiteral("10.1.4.3"), QStringLiteral("silent-hop.lab")}};
  QCOMPARE(run.moduleLines.size(), hops.size() + 3);
  QCOMPARE(run.moduleLines.first(), QStringLiteral("Tracing route to %1:").arg(destination));
  QCOMPARE(run.hops.size(), size_t(hops.size()));
  const QString time = QStringLiteral("(<1ms|\\d+ms)");
  for (int i = 0; i < hops.size(); ++i) {
    const QString& line = run.moduleLines[i + 1];
    const DriverOutput::Hop& hop = run.hops[size_t(i)];
    if (hops[i].isEmpty()) {
      QCOMPARE(line, QStringLiteral("%1\t*\t*\t*\t-").arg(i + 1, 3));
      QCOMPARE(hop.address, QStringLiteral("0"));
      QCOMPARE(hop.average, 0);
      QCOMPARE(hop.times[0], -1);
      QCOMPARE(hop.times[2], -1);
      QCOMPARE(hop.name, QString());
      continue;
    }
    const QString name = names.value(hops[i]);
    const QRegularExpression pattern(QStringLiteral("^%1\\t%2\\t%2\\t%2\\t%3$")
                                         .arg(i + 1, 3)
                                         .arg(time, QRegularExpression::escape(name + QStringLiteral(" [") + hops[i] +
                                                                               QLatin1Char(']'))));
    QVERIFY2(pattern.match(line).hasMatch(), qPrintable(line));
    QCOMPARE(hop.address, hops[i]);
    QCOMPARE(hop.name, name.left(127));  // the record keeps 127 characters of a long name
    QVERIFY(hop.times[0] >= 0 && hop.times[1] >= 0 && hop.times[2] >= 0);
    QCOMPARE(hop.average, (hop.times[0] + hop.times[1] + hop.times[2]) / 3);
  }
  QCOMPARE(run.moduleLines[hops.size() + 1], QString());
  QCOMPARE(run.moduleLines[hops.size() + 2], QStringLiteral("Trace complete."));
  QVERIFY(run.result);
  QVERIFY(run.verdict);
  QCOMPARE(run.items.size(), size_t{0});  // no hop is 50 ms slower than the one before
}

// Beyond r3 every probe is answered by r3's "host unreachable", never by the
// destination: each hop counts as answered, so only the TTL limit ends it.
void ProbesLabTest::TraceGoesOnToTtl254WhileRoutersAnswer() {
  const DriverOutput run = Run(QStringLiteral("route"), QStringLiteral("gone.lab"));
  QVERIFY(run.parsed);
  QCOMPARE(run.hops.size(), size_t{254});
  QCOMPARE(run.hops[3].address, QStringLiteral("10.1.3.2"));
  QCOMPARE(run.hops[253].address, QStringLiteral("10.1.3.2"));
  QCOMPARE(run.hops[253].name, LongRouterName().left(127));
  QVERIFY(run.moduleLines[254].startsWith(QStringLiteral("254\t")));
  QVERIFY(run.moduleLines[254].endsWith(LongRouterName() + QStringLiteral(" [10.1.3.2]")));
  QCOMPARE(run.moduleLines.size(), 257);
  QCOMPARE(run.moduleLines.last(), QStringLiteral("Trace complete."));
  QVERIFY(!run.result);
  QCOMPARE(run.items.size(), size_t{1});
  QCOMPARE(run.items[0].rating, QStringLiteral("satisfactory"));
  QCOMPARE(run.items[0].title, QStringLiteral("Задержки ICMP"));
  QCOMPARE(run.items[0].recommendation, QStringLiteral("Не удалось измерить задержки ICMP до сервиса."));
}

// The checks that wait out their time-outs run side by side (about 30 s in
// all), raw sockets all, so each also sees the others' ICMP traffic and must
// pick out its own answers.
void ProbesLabTest::SilentHostsAndRoutes() {
  struct Job {
    QString check, host;
    std::unique_ptr<QProcess> process;
  };
  Job jobs[] = {{QStringLiteral("service"), QStringLiteral("quiet.lab"), nullptr},
                {QStringLiteral("dns"), QStringLiteral("quiet.lab"), nullptr},
                {QStringLiteral("internet"), QStringLiteral("quiet.lab"), nullptr},
                {QStringLiteral("route"), QStringLiteral("nine-silent.lab"), nullptr},
                {QStringLiteral("route"), QStringLiteral("ten-silent.lab"), nullptr}};
  for (Job& job : jobs) {
    job.process = std::make_unique<QProcess>();
    job.process->start(QStringLiteral("ip"), lab_->ExecArgs(kClient, {driver_, job.check, job.host}));
  }
  std::vector<DriverOutput> runs;
  for (Job& job : jobs) {
    QVERIFY(job.process->waitForFinished(60000));
    runs.push_back(DriverOutput::Parse(job.process->readAllStandardOutput()));
    QVERIFY2(runs.back().parsed, qPrintable(job.check + QLatin1Char(' ') + job.host));
  }

  // A host that ignores echo: ten timed-out requests, 100 % loss, times 0.
  const DriverOutput& service = runs[0];
  QCOMPARE(service.moduleLines.size(), 13);
  QCOMPARE(service.moduleLines[0], QStringLiteral("Pinging quiet.lab [10.1.5.2] with 512 bytes of data:"));
  for (int i = 1; i <= 10; ++i) {
    QCOMPARE(service.moduleLines[i], QStringLiteral("Request error: 0x00002b02 - The request timed out."));
  }
  QCOMPARE(service.moduleLines[12], Stats(QStringLiteral("10.1.5.2"), 10, 0, 0, 0, 0));
  QCOMPARE(service.ping[QStringLiteral("loss")], 100);
  QVERIFY(!service.result);
  QCOMPARE(service.items.size(), size_t{1});
  QCOMPARE(service.items[0].title, QStringLiteral("Сервис недоступен"));

  // The brand site's name resolved and requests went out: DNS is fine.
  QVERIFY(runs[1].verdict);
  QCOMPARE(runs[1].items.size(), size_t{0});
  // No reply from the reference host: no Internet.
  QVERIFY(!runs[2].verdict);
  QCOMPARE(runs[2].items.size(), size_t{1});
  QCOMPARE(runs[2].items[0].rating, QStringLiteral("error"));
  QCOMPARE(runs[2].items[0].title, QStringLiteral("Internet не доступен"));

  // Nine silent hops, then the destination answers at TTL 10.
  const DriverOutput& nine = runs[3];
  QCOMPARE(nine.hops.size(), size_t{10});
  for (int i = 0; i < 9; ++i) QCOMPARE(nine.moduleLines[i + 1], QStringLiteral("%1\t*\t*\t*\t-").arg(i + 1, 3));
  QVERIFY(nine.moduleLines[10].startsWith(QStringLiteral(" 10\t")));
  QVERIFY(nine.moduleLines[10].endsWith(QStringLiteral("\tnine-silent.lab [10.1.4.4]")));
  QCOMPARE(nine.hops[9].address, QStringLiteral("10.1.4.4"));
  QVERIFY(nine.result);

  // Ten silent hops end the trace without the destination.
  const DriverOutput& ten = runs[4];
  QCOMPARE(ten.hops.size(), size_t{10});
  QCOMPARE(ten.moduleLines.size(), 13);
  QCOMPARE(ten.moduleLines[10], QStringLiteral(" 10\t*\t*\t*\t-"));
  QCOMPARE(ten.moduleLines[12], QStringLiteral("Trace complete."));
  QVERIFY(!ten.result);
  QCOMPARE(ten.items.size(), size_t{1});
  QCOMPARE(ten.items[0].title, QStringLiteral("Задержки ICMP"));
}

void ProbesLabTest::UnresolvedTarget_data() {
  QTest::addColumn<QString>("host");
  QTest::newRow("name the lab does not know") << QStringLiteral("nohost.lab");
  QTest::newRow("empty") << QString();
  QTest::newRow("longer than any host name") << QString(300, QLatin1Char('a')) + QStringLiteral(".lab");
  QTest::newRow("not a host name") << QStringLiteral("service lab");
}

void ProbesLabTest::UnresolvedTarget() {
  QFETCH(QString, host);
  const QString line = QStringLiteral("Could not find IP address for %1: 0x80072af9 - No such host is known.").arg(host);

  const DriverOutput service = Run(QStringLiteral("service"), host);
  QVERIFY(service.parsed);
  QCOMPARE(service.moduleLines, QStringList{line});
  QCOMPARE(service.ping[QStringLiteral("sent")], 0);
  QCOMPARE(service.items.size(), size_t{1});
  QCOMPARE(service.items[0].title, QStringLiteral("Адрес сервиса не найден"));
  QCOMPARE(service.items[0].value, host);
  QVERIFY(service.items[0].recommendation.startsWith(QStringLiteral("Не найден IP адрес сервера %1.").arg(host)));

  const DriverOutput dns = Run(QStringLiteral("dns"), host);
  QVERIFY(!dns.verdict);
  QCOMPARE(dns.items.size(), size_t{1});
  QCOMPARE(dns.items[0].title, QStringLiteral("DNS не доступен"));

  const DriverOutput route = Run(QStringLiteral("route"), host);
  QCOMPARE(route.moduleLines, QStringList{line});
  QVERIFY(route.hops.empty());
  QVERIFY(!route.result);
}

void ProbesLabTest::UnableToOpenIcmp_data() {
  QTest::addColumn<QString>("check");
  QTest::addColumn<QString>("firstLine");
  QTest::newRow("ping") << QStringLiteral("service") << QStringLiteral("Pinging r1.lab [10.1.1.1] with 512 bytes of data:");
  QTest::newRow("route trace") << QStringLiteral("route") << QStringLiteral("Tracing route to r1.lab [10.1.1.1]:");
}

// An unprivileged user outside the ping group has no ICMP socket of either kind.
void ProbesLabTest::UnableToOpenIcmp() {
  QFETCH(QString, check);
  QFETCH(QString, firstLine);
  const DriverOutput run = Run(check, QStringLiteral("r1.lab"), true);
  QVERIFY(run.parsed);
  QCOMPARE(run.moduleLines,
           (QStringList{firstLine, QStringLiteral("Unable to open ICMP service: 0x00000001 - Operation not permitted")}));
  QVERIFY(!run.result);
  QCOMPARE(run.socket, QStringLiteral("none 1"));
  QVERIFY(run.hint.contains(QStringLiteral("net.ipv4.ping_group_range")));
  QVERIFY(run.hint.contains(QStringLiteral("CAP_NET_RAW")));
  if (check == QLatin1String("service")) {
    QCOMPARE(run.ping[QStringLiteral("sent")], 0);
    QCOMPARE(run.items[0].title, QStringLiteral("Адрес сервиса не найден"));
  } else {
    QVERIFY(run.hops.empty());
  }
}

void ProbesLabTest::ConsoleHintWhenIcmpIsDenied_data() {
  QTest::addColumn<bool>("unprivileged");
  QTest::newRow("unprivileged user outside the ping group: hint") << true;
  QTest::newRow("root with a raw socket: no hint") << false;
}

// The console ends its output with the hint, once, only when no ICMP socket
// could be opened.
void ProbesLabTest::ConsoleHintWhenIcmpIsDenied() {
  QFETCH(bool, unprivileged);
  const NetnsLab::Output output =
      lab_->Exec(kClient, {cli_, QStringLiteral("--check"), QStringLiteral("service"), QStringLiteral("--service-host"),
                           QStringLiteral("r1.lab")},
                 unprivileged);
  const QStringList lines = QString::fromUtf8(output.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  QVERIFY2(!lines.isEmpty(), output.err.constData());
  const qsizetype hints = lines.filter(QStringLiteral("net.ipv4.ping_group_range")).size();
  if (unprivileged) {
    QCOMPARE(output.exit_code, 2);
    QCOMPARE(hints, qsizetype{1});
    QVERIFY(lines.last().contains(QStringLiteral("net.ipv4.ping_group_range")));
    QVERIFY(lines.last().contains(QStringLiteral("CAP_NET_RAW")));
  } else {
    QCOMPARE(output.exit_code, 0);
    QCOMPARE(hints, qsizetype{0});
  }
}

void ProbesLabTest::TreeBranchesOnRealVerdicts_data() {
  QTest::addColumn<QStringList>("hosts");  // service host, brand site, reference host
  QTest::addColumn<QStringList>("runs");   // check, its outcome, the evaluator's verdict
  QTest::addColumn<QStringList>("items");  // rating and title
  const QStringList stand_ins{QStringLiteral("error|Проверка аудиоустройств"),
                              QStringLiteral("error|Проверка подключения SIP TCP"),
                              QStringLiteral("error|Проверка подключения SIP UDP")};
  const QStringList stand_in_runs{QStringLiteral("audio 0 0"), QStringLiteral("sip-tcp 0 0"),
                                  QStringLiteral("sip-udp 0 0")};
  QTest::newRow("service answers: the route trace follows")
      << QStringList{QStringLiteral("service.lab"), QStringLiteral("nohost.lab"), QStringLiteral("nohost.lab")}
      << QStringList{QStringLiteral("service 1 1"), QStringLiteral("route 1 1")} + stand_in_runs
      << QStringList{QStringLiteral("good|Сервис доступен")} + stand_ins;
  QTest::newRow("only a router answers for the service, the brand site's name resolves")
      << QStringList{QStringLiteral("gone.lab"), QStringLiteral("quiet.lab"), QStringLiteral("nohost.lab")}
      << QStringList{QStringLiteral("service 0 0"), QStringLiteral("dns 0 1"), QStringLiteral("route 0 0")} +
             stand_in_runs
      << QStringList{QStringLiteral("error|Сервис недоступен"), QStringLiteral("satisfactory|Задержки ICMP")} +
             stand_ins;
  QTest::newRow("nothing reachable: the run ends after three checks")
      << QStringList{QStringLiteral("gone.lab"), QStringLiteral("nohost.lab"), QStringLiteral("gone.lab")}
      << QStringList{QStringLiteral("service 0 0"), QStringLiteral("dns 0 0"), QStringLiteral("internet 0 0")}
      << QStringList{QStringLiteral("error|Сервис недоступен"), QStringLiteral("error|DNS не доступен"),
                     QStringLiteral("error|Internet не доступен")};
}

// The whole tree with the real probes and their evaluators; the sound device
// and SIP nodes are the driver's, which fail at once.
void ProbesLabTest::TreeBranchesOnRealVerdicts() {
  QFETCH(QStringList, hosts);
  QFETCH(QStringList, runs);
  QFETCH(QStringList, items);
  const NetnsLab::Output output = lab_->Exec(kClient, QStringList{driver_, QStringLiteral("tree")} + hosts);
  const DriverOutput run = DriverOutput::Parse(output.out);
  QVERIFY2(run.parsed, output.err.constData());
  QCOMPARE(run.runs, runs);
  QStringList got;
  for (const DriverOutput::Item& item : run.items) got << item.rating + QLatin1Char('|') + item.title;
  QCOMPARE(got, items);
  // The last item is an error in every row.
  QCOMPARE(run.overall, QStringLiteral("error recommendations"));
}

QTEST_GUILESS_MAIN(ProbesLabTest)
#include "probes_lab_test.moc"
