// The ping and route trace checks and their evaluators over a scripted
// network: lookups, reverse names and echo answers come from the test. The
// evaluators' thresholds need round trips of 180 to 201 ms and hop delays of
// 50 ms and more, which the lab's kernel cannot produce (it has no delay
// emulation); the rest of the checks' behaviour is covered against the real
// kernel by probes_lab_test. The overall rating of a run is judged here too,
// from the items the real evaluators make of constructed module results.
#include "engine/check_worker.h"
#include "engine/evaluators.h"
#include "engine/resources.h"
#include "media/media_evaluators.h"
#include "platform/error_codes.h"
#include "platform/server_sockets.h"
#include "probes/icmp_ping.h"
#include "probes/probe_checks.h"
#include "probes/probe_evaluators.h"
#include "probes/tracert.h"
#include "sip/sip_evaluators.h"

#include <QTest>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>

namespace {

// The address in network byte order, as the probes carry it.
uint32_t Address(const char* dotted) {
  const uint32_t host = Ipv4Endpoint::FromDotted(dotted, 0).value_or(Ipv4Endpoint{}).address;
  const unsigned char bytes[4] = {static_cast<unsigned char>(host >> 24), static_cast<unsigned char>(host >> 16),
                                  static_cast<unsigned char>(host >> 8), static_cast<unsigned char>(host)};
  uint32_t network_order = 0;
  std::memcpy(&network_order, bytes, sizeof network_order);
  return network_order;
}

const QString kHost = QStringLiteral("service.test");
// The only address Lookup returns and the only destination that Channel::Echo accepts without
// clearing `requests_as_expected`.
const uint32_t kDestination = Address("10.9.9.9");

// Round trips in the scripts: microseconds, or one of these answers.
constexpr int kTimedOut = -1;
constexpr int kUnreachable = -2;  // a router's "host unreachable"
constexpr int kExpired = -3;      // a router's "TTL expired in transit"

// Builds one scripted echo result. A timeout leaves `answered` false and carries no address. The
// two router errors are answered but carry no round trip. Any other value is a success with TTL 57
// and 512 bytes, which the ping lines print.
IcmpEchoReply Answer(int round_trip_us, uint32_t from) {
  IcmpEchoReply reply;
  if (round_trip_us == kTimedOut) {
    reply.status = ErrorCode::kIpReqTimedOut;
    return reply;
  }
  reply.answered = true;
  reply.address_be = from;
  reply.ttl = 57;
  if (round_trip_us == kUnreachable || round_trip_us == kExpired) {
    reply.status = round_trip_us == kUnreachable ? ErrorCode::kIpDestHostUnreachable : ErrorCode::kIpTtlExpiredTransit;
    reply.address_be = Address("10.9.0.1");
    return reply;
  }
  reply.status = ErrorCode::kIpSuccess;
  // Kept in microseconds; the checks truncate to whole milliseconds, so 1999 µs prints as 1 ms and
  // 400 µs as "<1ms" in a trace.
  reply.round_trip_us = static_cast<uint32_t>(round_trip_us);
  reply.data_size = 512;
  return reply;
}

// Stands in for name lookup, reverse names and the ICMP socket, and records what the checks asked
// for so the tests can verify the requests as well as the results.
class ScriptedNetwork : public Diagnostic::ProbeNetwork {
 public:
  // The answer to the n-th echo call of a run (0 first), for the TTL asked.
  std::function<IcmpEchoReply(int call, int ttl)> answer;
  std::map<uint32_t, QString> names{{kDestination, kHost}};
  // With `resolves` false, Lookup fails with kHostNotFound; with `opens` false, OpenEcho fails
  // with EPERM. The evaluators judge both cases alike.
  bool resolves = true;
  bool opens = true;
  // What the checks asked for.
  std::vector<int> ttls;
  // Counted per call, so a test can prove that each address was asked about exactly once.
  std::map<uint32_t, int> reverse_lookups;  // by address
  bool requests_as_expected = true;

  // Answers only for kHost, with the single destination address.
  Ipv4Lookup Lookup(const QString& host) override {
    Ipv4Lookup lookup;
    if (resolves && host == kHost) lookup.addresses_be = {kDestination};
    else lookup.error = ErrorCode::kHostNotFound;
    return lookup;
  }
  // The call is counted before the lookup, so unknown addresses count too; an unknown address gets
  // an empty name.
  QString ReverseName(uint32_t address_be) override {
    ++reverse_lookups[address_be];
    const auto it = names.find(address_be);
    return it == names.end() ? QString() : it->second;
  }
  // `*error` is written only on failure; on success a new Channel bound to this network is
  // returned.
  std::unique_ptr<Diagnostic::EchoChannel> OpenEcho(uint32_t* error) override {
    if (!opens) {
      *error = EPERM;
      return nullptr;
    }
    return std::make_unique<Channel>(this);
  }

 private:
  // Keeps a plain pointer back to the network, so the network must outlive every channel it opens.
  class Channel : public Diagnostic::EchoChannel {
   public:
    explicit Channel(ScriptedNetwork* network) : network_(network) {}
    IcmpEchoReply Echo(uint32_t destination_be, std::span<const uint8_t> data, int ttl, uint32_t timeout_ms,
                       std::span<uint8_t> reply_data) override {
      const bool filled = std::all_of(data.begin(), data.end(), [](uint8_t b) { return b == 0xAA; });
      if (destination_be != kDestination || data.size() != 512 || !filled || timeout_ms != 1000 ||
          reply_data.size() < 512) {
        network_->requests_as_expected = false;
      }
      network_->ttls.push_back(ttl);
      // `calls_` belongs to the channel, so the call numbers passed to `answer` start again at 0
      // for each channel opened.
      return network_->answer(calls_++, ttl);
    }

   private:
    ScriptedNetwork* network_;
    int calls_ = 0;
  };
};

std::shared_ptr<ScriptedNetwork> PingNetwork(const QList<int>& round_trips) {
  auto network = std::make_shared<ScriptedNetwork>();
  // Call n of a run gets entry n of `round_trips`; QList::value falls back to kTimedOut past the
  // end, so an empty list makes every request time out. Every real reply comes from the
  // destination.
  network->answer = [round_trips](int call, int) { return Answer(round_trips.value(call, kTimedOut), kDestination); };
  return network;
}

// A route of one hop per entry of `hopMs` (all three probes alike, -1 a
// silent hop); hop n is 10.9.0.n named "hopn.test", except that the last one
// is the destination when `reached`.
std::shared_ptr<ScriptedNetwork> TraceNetwork(const QList<int>& hopMs, bool reached) {
  auto network = std::make_shared<ScriptedNetwork>();
  for (int i = 1; i < hopMs.size(); ++i) {
    network->names[Address(qPrintable(QStringLiteral("10.9.0.%1").arg(i)))] = QStringLiteral("hop%1.test").arg(i);
  }
  network->answer = [hopMs, reached](int, int ttl) {
    // TTL t reads entry t-1. TTLs beyond the list and entries of -1 time out; for {10, 70}, TTL 2
    // answers after 70000 µs.
    const int ms = hopMs.value(ttl - 1, -1);
    if (ms < 0) return Answer(kTimedOut, 0);
    // Only the probe whose TTL equals the list length answers from the destination, and only when
    // `reached`.
    const bool last = ttl == hopMs.size() && reached;
    return Answer(ms * 1000, last ? kDestination : Address(qPrintable(QStringLiteral("10.9.0.%1").arg(ttl))));
  };
  return network;
}

// A finished check with a given outcome and log, standing in for the sound
// device and SIP modules, whose evaluators read only Result(), Title() and
// GetLog() (the modules themselves are tested against real devices and peers).
class FinishedCheck : public Diagnostic::Module {
 public:
  // The module is never started; Run, Result and Title just return what the constructor was given.
  FinishedCheck(QString title, bool ok, const QStringList& log = {})
      : Module(nullptr), title_(std::move(title)), ok_(ok) {
    // Each log line is reported separately; the audio evaluator later turns a two-line log into "
    // - …\r\nx\r\n", one CRLF after each line.
    for (const QString& line : log) Diagnostic::ReportFormat(this, 0, u"%s", line);
  }
  bool Run() override { return ok_; }
  void Stop() override {}
  bool Result() const override { return ok_; }
  QString Title() const override { return title_; }

 private:
  QString title_;
  bool ok_;
};

// `count` copies of `value` followed by `rest`; Repeat(7, kTimedOut, {10000, 20000, 33000}) is ten
// entries, the last three answered.
QList<int> Repeat(int count, int value, QList<int> rest = {}) {
  QList<int> list(count, value);
  return list + rest;
}

// A result item reduced to its four strings, with the rating given by name, so that a whole item
// can be compared in one QCOMPARE.
struct Item {
  QString rating, title, value, recommendation;
  bool operator==(const Item&) const = default;
};

// Runs `evaluator` on `module` and returns its verdict and items.
std::pair<bool, std::vector<Item>> Evaluate(Evaluator evaluator, std::shared_ptr<Diagnostic::Module> module) {
  // A fresh worker per call, so the returned items come from this one evaluation only.
  CheckWorker worker(nullptr);
  CheckNode node;
  node.module = std::move(module);
  const bool verdict = evaluator(worker, node);
  std::vector<Item> items;
  for (const auto& item : worker.Results()) {
    items.push_back({RatingName(item->rating), item->title, item->value, item->recommendation});
  }
  return {verdict, items};
}

}  // namespace

namespace QTest {
// Lets QCOMPARE print an Item as [rating|title|value|recommendation] on failure; QTest takes
// ownership of the qstrdup copy and frees it.
template <>
char* toString(const Item& item) {
  return qstrdup(qPrintable(QStringLiteral("[%1|%2|%3|%4]").arg(item.rating, item.title, item.value,
                                                                 item.recommendation)));
}
}  // namespace QTest

// Each slot that has a `_data` partner runs once per row that partner adds.
class ProbesScriptedTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void PingLinesAndStatistics_data();
  void PingLinesAndStatistics();
  void ServiceEvaluation_data();
  void ServiceEvaluation();
  void DnsAndInternetEvaluation_data();
  void DnsAndInternetEvaluation();
  void RouteEvaluation_data();
  void RouteEvaluation();
  void TraceLinesAndRecords();
  void TraceSilentStretches_data();
  void TraceSilentStretches();
  void AudioAndSipEvaluation_data();
  void AudioAndSipEvaluation();
  void OverallRatingOfRuns_data();
  void OverallRatingOfRuns();
  void RegistrationInstallsTheChecks();
};

void ProbesScriptedTest::PingLinesAndStatistics_data() {
  QTest::addColumn<QList<int>>("roundTrips");
  QTest::addColumn<QList<int>>("stats");  // sent, received, lost, loss, min, max, total, average
  // Seven timeouts, then 10, 20 and 33 ms: 3 of 10 received, 70 % lost, total 63 ms, average 63 /
  // 3 = 21 ms.
  QTest::newRow("three answers of ten: 70 % loss, truncated mean")
      << Repeat(7, kTimedOut, {10000, 20000, 33000}) << QList<int>{10, 3, 7, 70, 10, 33, 63, 21};
  // 5, 0 (400 µs), 7, 0 and six times 5 ms give a total of 42 ms; the average 42 / 10 truncates to
  // 4 ms and the minimum stays 0.
  QTest::newRow("replies of 0 ms keep the minimum at 0")
      << QList<int>{5000, 400, 7000, 0, 5000, 5000, 5000, 5000, 5000, 5000} << QList<int>{10, 10, 0, 0, 0, 7, 42, 4};
  // Eight replies of 12 ms add up to 96 ms; the two router errors are counted as lost, giving 20 %
  // loss and no effect on the times.
  QTest::newRow("router errors are lost requests, not replies")
      << Repeat(8, 12000, {kUnreachable, kExpired}) << QList<int>{10, 8, 2, 20, 12, 12, 96, 12};
  QTest::newRow("round trips are truncated to whole milliseconds")
      << Repeat(10, 1999) << QList<int>{10, 10, 0, 0, 1, 1, 10, 1};
}

void ProbesScriptedTest::PingLinesAndStatistics() {
  QFETCH(QList<int>, roundTrips);
  QFETCH(QList<int>, stats);
  auto network = PingNetwork(roundTrips);
  Diagnostic::ICMPPing ping(nullptr, kHost, network);
  // Run succeeds when at least one reply was received.
  QCOMPARE(ping.Run(), stats[1] > 0);
  QVERIFY(network->requests_as_expected);
  QCOMPARE(network->ttls, std::vector<int>(10, 0));  // the system's default TTL

  // Element 0 is the heading, 1 to 10 are one line per request, 11 is blank, and 12 to 14 are the
  // statistics.
  const QStringList lines = ping.GetLog().split(QStringLiteral("\r\n"));
  QCOMPARE(lines[0], QStringLiteral("Pinging service.test [10.9.9.9] with 512 bytes of data:"));
  for (int i = 0; i < 10; ++i) {
    const int rtt = roundTrips[i];
    const QString expected =
        rtt == kTimedOut      ? QStringLiteral("Request error: 0x00002b02 - The request timed out.")
        : rtt == kUnreachable ? QStringLiteral("Request error: 0x00002afb - The destination host was unreachable.")
        : rtt == kExpired     ? QStringLiteral("Request error: 0x00002b05 - The TTL expired in transit.")
                              : QStringLiteral("Reply from 10.9.9.9: bytes=512 time=%1ms TTL=57").arg(rtt / 1000);
    QCOMPARE(lines[i + 1], expected);
  }
  QCOMPARE(lines[11], QString());
  QCOMPARE(lines[12], QStringLiteral("Ping statistics for 10.9.9.9:"));
  // This element begins with "\r\t" and holds a lone "\n". Neither is a CRLF, so the packet counts
  // and the round-trip heading stay in one element.
  QCOMPARE(lines[13], QStringLiteral("\r\tPackets: Sent = %1, Received = %2, Lost = %3 (%4% loss),\nApproximate round "
                                     "trip times in milli-seconds:")
                          .arg(stats[0]).arg(stats[1]).arg(stats[2]).arg(stats[3]));
  // The total is not printed; stats[6] is checked only through TotalTime below.
  QCOMPARE(lines[14], QStringLiteral("\tMinimum = %1ms, Maximum = %2ms, Average = %3ms")
                          .arg(stats[4]).arg(stats[5]).arg(stats[7]));
  const QList<int> values{int(ping.Sent()),        int(ping.Received()),    int(ping.Lost()),
                          int(ping.LossPercent()), int(ping.MinimumTime()), int(ping.MaximumTime()),
                          int(ping.TotalTime()),   int(ping.AverageTime())};
  QCOMPARE(values, stats);
  QVERIFY(ping.StartTime() > 0 && ping.EndTime() >= ping.StartTime());
}

void ProbesScriptedTest::ServiceEvaluation_data() {
  QTest::addColumn<QList<int>>("roundTrips");
  QTest::addColumn<bool>("resolves");
  QTest::addColumn<bool>("opens");
  QTest::addColumn<Item>("item");
  QTest::addColumn<bool>("verdict");
  const QString slow = QStringLiteral(
      "Проблема может быть вызвана запущенными сетевыми приложениями, полностью использующими ширину канала "
      "(uTorrent, DC++, Download Manager, ...). Необходимо настроить их для совместного использования, то есть "
      "ограничить скорость в прямом и обратном каналах (upload/download). Либо существуют проблемы с каналом связи, "
      "в этом случае, необходимо связаться с провайдером.");
  const QString not_found = QStringLiteral(
      "Не найден IP адрес сервера service.test. Ошибка может быть вызвана проблемой с DNS сервером. Для решения "
      "необходимо проверить работу DNS сервера, либо обратиться к провайдеру.");
  const Item good{QStringLiteral("good"), QStringLiteral("Сервис доступен"), QStringLiteral("180ms"), QString()};
  // Nine replies of 180 ms and one loss: 10 % loss still counts as good, and the value is the 180
  // ms average.
  QTest::newRow("1 of 10 lost (10 %, not more), 180 ms") << Repeat(9, 180000, {kTimedOut}) << true << true << good
                                                        << true;
  // An average over 200 ms turns the item into a warning with the bandwidth advice, while the loss
  // alone would have passed.
  QTest::newRow("1 of 10 lost, 201 ms: slow")
      << Repeat(9, 201000, {kTimedOut}) << true << true
      << Item{QStringLiteral("warning"), QStringLiteral("Сервис доступен с большими задержками"),
              QStringLiteral("201ms"), slow}
      << true;
  QTest::newRow("exactly 200 ms still passes")
      << Repeat(10, 200000) << true << true
      << Item{QStringLiteral("good"), QStringLiteral("Сервис доступен"), QStringLiteral("200ms"), QString()} << true;
  // 20 % loss is an error whose value and advice both carry the percentage, even though the 5 ms
  // replies are fast.
  QTest::newRow("2 of 10 lost")
      << Repeat(8, 5000, {kTimedOut, kTimedOut}) << true << true
      << Item{QStringLiteral("error"), QStringLiteral("Большие потери пакетов к сервису"), QStringLiteral("20%"),
              QStringLiteral("20% пакетов, отправленных серверу service.test, не были получены. Это указывает на "
                             "проблемы с каналом связи. Для решения необходимо обратиться к провайдеру.")}
      << false;
  // Router errors are no replies, so nothing reached the service; the value is the host name.
  QTest::newRow("only router errors: not reachable")
      << Repeat(10, kUnreachable) << true << true
      << Item{QStringLiteral("error"), QStringLiteral("Сервис недоступен"), kHost,
              QStringLiteral("Не удалось получить ответ от service.test.")}
      << false;
  QTest::newRow("name not resolved")
      << QList<int>{} << false << true
      << Item{QStringLiteral("error"), QStringLiteral("Адрес сервиса не найден"), kHost, not_found} << false;
  // Without a socket nothing is sent, and the evaluator reports the same "address not found" item
  // as for a failed lookup.
  QTest::newRow("no ICMP socket: nothing sent, judged alike")
      << QList<int>{} << true << false
      << Item{QStringLiteral("error"), QStringLiteral("Адрес сервиса не найден"), kHost, not_found} << false;
}

void ProbesScriptedTest::ServiceEvaluation() {
  QFETCH(QList<int>, roundTrips);
  QFETCH(bool, resolves);
  QFETCH(bool, opens);
  QFETCH(Item, item);
  QFETCH(bool, verdict);
  auto network = PingNetwork(roundTrips);
  network->resolves = resolves;
  network->opens = opens;
  auto ping = std::make_shared<Diagnostic::ICMPPing>(nullptr, kHost, network);
  ping->Run();
  // The evaluator reads the finished ping, so Run must come first.
  const auto [answer, items] = Evaluate(EvaluateService, ping);
  QCOMPARE(answer, verdict);
  QCOMPARE(items.size(), size_t{1});
  QCOMPARE(items[0], item);
}

void ProbesScriptedTest::DnsAndInternetEvaluation_data() {
  QTest::addColumn<bool>("internet");
  QTest::addColumn<QList<int>>("roundTrips");
  QTest::addColumn<bool>("resolves");
  QTest::addColumn<bool>("verdict");
  QTest::addColumn<QString>("errorTitle");  // empty: no item
  // The DNS evaluator passes once the name resolves, even if every request timed out.
  QTest::newRow("DNS: name resolved, nothing answered") << false << QList<int>{} << true << true << QString();
  QTest::newRow("DNS: name not resolved") << false << QList<int>{} << false << false << QStringLiteral("DNS не доступен");
  // The Internet evaluator needs at least one real reply; one in ten is enough, and router errors
  // do not count.
  QTest::newRow("Internet: one reply of ten") << true << QList<int>{3000} << true << true << QString();
  QTest::newRow("Internet: no reply") << true << QList<int>{} << true << false << QStringLiteral("Internet не доступен");
  QTest::newRow("Internet: only router errors")
      << true << Repeat(10, kUnreachable) << true << false << QStringLiteral("Internet не доступен");
  QTest::newRow("Internet: name not resolved") << true << QList<int>{} << false << false
                                               << QStringLiteral("Internet не доступен");
}

void ProbesScriptedTest::DnsAndInternetEvaluation() {
  QFETCH(bool, internet);
  QFETCH(QList<int>, roundTrips);
  QFETCH(bool, resolves);
  QFETCH(bool, verdict);
  QFETCH(QString, errorTitle);
  auto network = PingNetwork(roundTrips);
  network->resolves = resolves;
  auto ping = std::make_shared<Diagnostic::ICMPPing>(nullptr, kHost, network);
  ping->Run();
  const auto [answer, items] = Evaluate(internet ? EvaluateInternet : EvaluateDns, ping);
  QCOMPARE(answer, verdict);
  // A passing DNS or Internet evaluation adds no item at all.
  if (errorTitle.isEmpty()) {
    QCOMPARE(items.size(), size_t{0});
    return;
  }
  QCOMPARE(items.size(), size_t{1});
  QCOMPARE(items[0].rating, QStringLiteral("error"));
  QCOMPARE(items[0].title, errorTitle);
  QCOMPARE(items[0].value, QString());
  // Only the opening of the advice is checked; the value is empty for both evaluators.
  QVERIFY(items[0].recommendation.startsWith(internet ? QStringLiteral("Необходимо проверить настройку")
                                                      : QStringLiteral("Не получен ответ от указанного")));
}

void ProbesScriptedTest::RouteEvaluation_data() {
  QTest::addColumn<QList<int>>("hopMs");  // one time per hop, all three probes alike; -1 a silent hop
  QTest::addColumn<bool>("reached");
  QTest::addColumn<QStringList>("warnings");  // "hop name|value"
  // 10→70 is a jump of 60 ms and warns. 70→75 does not. The fifth hop is compared with the silent
  // fourth one, not with 75, so its 60 ms warns although it is lower than 75.
  QTest::newRow("jumps from the hop before, also from a silent one")
      << QList<int>{10, 70, 75, -1, 60} << true
      << QStringList{QStringLiteral("hop2.test|70ms"), QStringLiteral("service.test|60ms")};
  // The first hop is compared with nothing before it, so 120 ms warns; 80 after 120 does not.
  QTest::newRow("a slow first hop; a faster one after it")
      << QList<int>{120, 80} << true << QStringList{QStringLiteral("hop1.test|120ms")};
  // A jump must exceed 50 ms; 10→60 is exactly 50 and raises nothing.
  QTest::newRow("a jump of exactly 50 ms is fine") << QList<int>{10, 60} << true << QStringList{};
  // An unreached route gives no hop warnings, only the single "satisfactory" item checked below.
  QTest::newRow("destination not reached") << QList<int>{10, 200} << false << QStringList{};
}

void ProbesScriptedTest::RouteEvaluation() {
  QFETCH(QList<int>, hopMs);
  QFETCH(bool, reached);
  QFETCH(QStringList, warnings);
  auto trace = std::make_shared<Diagnostic::Tracert>(nullptr, kHost, TraceNetwork(hopMs, reached));
  // Run reports whether the destination answered.
  QCOMPARE(trace->Run(), reached);
  const auto [answer, items] = Evaluate(EvaluateRoute, trace);
  QCOMPARE(answer, reached);
  if (!reached) {
    QCOMPARE(items.size(), size_t{1});
    QCOMPARE(items[0], (Item{QStringLiteral("satisfactory"), QStringLiteral("Задержки ICMP"), QString(),
                             QStringLiteral("Не удалось измерить задержки ICMP до сервиса.")}));
    return;
  }
  QCOMPARE(items.size(), size_t(warnings.size()));
  for (size_t i = 0; i < items.size(); ++i) {
    const QStringList parts = warnings[qsizetype(i)].split(QLatin1Char('|'));
    // One warning per slow hop, in hop order; the title names the hop and the value is its time.
    QCOMPARE(items[i], (Item{QStringLiteral("warning"), QStringLiteral("Большие задержки на узле ") + parts[0],
                             parts[1], QString()}));
  }
}

// Line layout and hop records: mixed answers, answers under a millisecond,
// a hop answered by two routers, an address without a name.
void ProbesScriptedTest::TraceLinesAndRecords() {
  // Script entries are taken by call number across the whole trace; the TTL is ignored.
  auto network = std::make_shared<ScriptedNetwork>();
  const uint32_t first = Address("10.9.0.1");
  const uint32_t second = Address("10.9.0.2");
  const uint32_t other = Address("10.9.0.22");
  network->names[first] = QStringLiteral("first.test");
  network->names[other] = QStringLiteral("other.test");
  // Calls 0-2: TTL 1; 3-5: TTL 2; 6-8: TTL 3 (the destination).
  const QList<std::pair<int, uint32_t>> script{{10000, first},  {kTimedOut, 0}, {21000, first},
                                               {kTimedOut, 0},  {400, second},  {2500, other},
                                               {999, kDestination}, {1000, kDestination}, {kTimedOut, 0}};
  network->answer = [script](int call, int) { return Answer(script[call].first, script[call].second); };
  Diagnostic::Tracert trace(nullptr, kHost, network);
  QVERIFY(trace.Run());
  QVERIFY(network->requests_as_expected);
  // Three probes per TTL, and none after the destination's hop: nine calls in all.
  QCOMPARE(network->ttls, (std::vector<int>{1, 1, 1, 2, 2, 2, 3, 3, 3}));
  QCOMPARE(trace.GetLog(), QStringLiteral("Tracing route to service.test [10.9.9.9]:\r\n"
                                          "  1\t10ms\t*\t21ms\tfirst.test [10.9.0.1]\r\n"
                                          "  2\t*\t<1ms\t2ms\t10.9.0.2\r\n"
                                          "  3\t<1ms\t1ms\t*\tservice.test [10.9.9.9]\r\n"
                                          "\r\n"
                                          "Trace complete.\r\n"));
  const std::vector<Diagnostic::HopRecord>& hops = trace.Hops();
  QCOMPARE(hops.size(), size_t{3});
  // Hop 1 answered 10 and 21 ms, and (10 + 21) / 2 truncates to 15; the silent probe is not
  // counted, since counting it would give 10.
  QCOMPARE(hops[0].averageTime, 15u);
  QCOMPARE(hops[0].probeTimes, (std::array<int32_t, 3>{10, -1, 21}));
  QCOMPARE(hops[0].hostName, QStringLiteral("first.test"));
  // The first answer names the hop; the other router's time still counts.
  QCOMPARE(hops[1].address, second);
  QCOMPARE(hops[1].hostName, QStringLiteral("10.9.0.2"));
  // Hop 2's answers of 400 µs and 2500 µs come out as 1 ms.
  QCOMPARE(hops[1].averageTime, 1u);
  QCOMPARE(hops[2].address, kDestination);
  // 999 µs and 1000 µs come out as 0 ms, below the 1 ms that was printed for one of them.
  QCOMPARE(hops[2].averageTime, 0u);
  // Each address is looked up once, the destination too (first for the
  // heading, then as the last hop), the other router of hop 2 not at all.
  QCOMPARE(network->reverse_lookups, (std::map<uint32_t, int>{{first, 1}, {second, 1}, {kDestination, 1}}));
}

void ProbesScriptedTest::TraceSilentStretches_data() {
  QTest::addColumn<QList<int>>("hopMs");
  QTest::addColumn<bool>("reached");
  QTest::newRow("nine silent, an answer, nine silent, the destination: the count starts again")
      << Repeat(9, -1, {5}) + Repeat(9, -1, {7}) << true;
  QTest::newRow("ten silent hops after an answer end the trace")
      << Repeat(1, 5) + Repeat(10, -1) + QList<int>{7} << false;
}

void ProbesScriptedTest::TraceSilentStretches() {
  QFETCH(QList<int>, hopMs);
  QFETCH(bool, reached);
  // The network always lets the last hop reach the destination; whether the trace gets there is
  // decided by the silent count alone.
  Diagnostic::Tracert trace(nullptr, kHost, TraceNetwork(hopMs, true));
  QCOMPARE(trace.Run(), reached);
  // Every hop is recorded when the destination is reached; otherwise every hop except the unprobed
  // last one.
  const size_t probed = reached ? size_t(hopMs.size()) : size_t(hopMs.size() - 1);
  QCOMPARE(trace.Hops().size(), probed);
  const QStringList lines = trace.GetLog().split(QStringLiteral("\r\n"));
  // Element 0 is the heading, so element `probed` is the last hop line. Hop numbers are padded to
  // three characters, and an all-silent line ends in "-".
  QCOMPARE(lines[int(probed)], reached ? QStringLiteral(" 20\t7ms\t7ms\t7ms\tservice.test [10.9.9.9]")
                                       : QStringLiteral(" 11\t*\t*\t*\t-"));
  // A blank line and "Trace complete." follow even when the destination was not reached.
  QCOMPARE(lines[int(probed) + 2], QStringLiteral("Trace complete."));
}

void ProbesScriptedTest::AudioAndSipEvaluation_data() {
  QTest::addColumn<bool>("sip");
  QTest::addColumn<bool>("ok");
  QTest::addColumn<QStringList>("log");
  QTest::addColumn<QString>("recommendation");
  const QString rtp = ResourceString(1040);
  // Confirms that the resource lookup returns the port range advice before the rows depend on it.
  QVERIFY(rtp.startsWith(QStringLiteral("Для прохождения медиапотоков (RTP-трафик)")));
  QTest::newRow("usable sound devices") << false << true << QStringList{QStringLiteral("devices found")} << QString();
  // A failed sound check with a log uses that log as its advice, each line followed by CRLF.
  QTest::newRow("sound devices failed: their log is the advice")
      << false << false << QStringList{QStringLiteral(" - Отсутствуют устройства записи звука"), QStringLiteral("x")}
      << QStringLiteral(" - Отсутствуют устройства записи звука\r\nx\r\n");
  QTest::newRow("sound devices failed without a log") << false << false << QStringList{} << rtp;
  QTest::newRow("SIP passed") << true << true << QStringList{} << QString();
  // A failed SIP check always gets the port range advice, even when it has a log.
  QTest::newRow("SIP failed: the port range advice, never its log")
      << true << false << QStringList{QStringLiteral("Timeout: 5000ms")} << rtp;
}

void ProbesScriptedTest::AudioAndSipEvaluation() {
  QFETCH(bool, sip);
  QFETCH(bool, ok);
  QFETCH(QStringList, log);
  QFETCH(QString, recommendation);
  const QString title = sip ? QStringLiteral("Проверка вызова SIP UDP") : QStringLiteral("Проверка аудиоустройств");
  const auto [verdict, items] =
      Evaluate(sip ? EvaluateSip : EvaluateAudioDevices, std::make_shared<FinishedCheck>(title, ok, log));
  QCOMPARE(verdict, ok);
  QCOMPARE(items.size(), size_t{1});
  // A passing check gives a "good" item with an empty recommendation; the title is always the
  // module's own.
  QCOMPARE(items[0], (Item{ok ? QStringLiteral("good") : QStringLiteral("error"), title, QString(), recommendation}));
}

void ProbesScriptedTest::OverallRatingOfRuns_data() {
  QTest::addColumn<QStringList>("steps");  // check:how, judged in this order by the real evaluators
  QTest::addColumn<QString>("overall");
  QTest::addColumn<bool>("recommendations");  // the button that opens them is enabled
  // Each step is "check:how"; the items pile up in one worker in the order listed.
  const QStringList sip_ok{QStringLiteral("sip-tcp:ok"), QStringLiteral("sip-call:ok")};
  const QStringList healthy = QStringList{QStringLiteral("service:ok"), QStringLiteral("route:reached"),
                                          QStringLiteral("audio:ok")} + sip_ok;
  // An empty list of items rates the run as good with nothing to recommend.
  QTest::newRow("no items") << QStringList{} << QStringLiteral("good") << false;
  QTest::newRow("everything passed") << healthy << QStringLiteral("good") << false;
  QTest::newRow("hop warnings carry no advice")
      << QStringList{QStringLiteral("service:ok"), QStringLiteral("route:jump"), QStringLiteral("audio:ok")} + sip_ok
      << QStringLiteral("good") << false;
  QTest::newRow("the UDP call fails last")
      << healthy.mid(0, 4) + QStringList{QStringLiteral("sip-call:fail")} << QStringLiteral("error") << true;
  QTest::newRow("only the TCP connection failed")
      << healthy.mid(0, 3) + QStringList{QStringLiteral("sip-tcp:fail"), QStringLiteral("sip-call:ok")}
      << QStringLiteral("satisfactory") << true;
  QTest::newRow("service failed, DNS resolved, the rest passed")
      << QStringList{QStringLiteral("service:lost"), QStringLiteral("dns:resolved")} + healthy.mid(1)
      << QStringLiteral("satisfactory") << true;
  QTest::newRow("route not measured")
      << QStringList{QStringLiteral("service:ok"), QStringLiteral("route:unmeasured")} + healthy.mid(2)
      << QStringLiteral("satisfactory") << true;
  QTest::newRow("slow service")
      << QStringList{QStringLiteral("service:slow")} + healthy.mid(1) << QStringLiteral("satisfactory") << true;
}

void ProbesScriptedTest::OverallRatingOfRuns() {
  QFETCH(QStringList, steps);
  QFETCH(QString, overall);
  QFETCH(bool, recommendations);
  CheckWorker worker(nullptr);
  for (const QString& step : steps) {
    const QString how = step.section(QLatin1Char(':'), 1);
    Evaluator evaluator = nullptr;
    std::shared_ptr<Diagnostic::Module> module;
    // "ok" gives ten 5 ms replies and "slow" ten 250 ms replies; "lost", "resolved" and any other
    // word give ten timeouts.
    if (step.startsWith(QStringLiteral("service:")) || step.startsWith(QStringLiteral("dns:"))) {
      const QList<int> round_trips = how == QLatin1String("ok")     ? Repeat(10, 5000)
                                     : how == QLatin1String("slow") ? Repeat(10, 250000)
                                                                    : Repeat(10, kTimedOut);
      module = std::make_shared<Diagnostic::ICMPPing>(nullptr, kHost, PingNetwork(round_trips));
      evaluator = step.startsWith(QStringLiteral("dns:")) ? EvaluateDns : EvaluateService;
    } else if (step.startsWith(QStringLiteral("route:"))) {
      // "jump" makes hop 2 60 ms slower than hop 1, which is enough for a warning.
      const QList<int> hop_ms = how == QLatin1String("jump") ? QList<int>{10, 70} : QList<int>{10, 20};
      module = std::make_shared<Diagnostic::Tracert>(nullptr, kHost,
                                                     TraceNetwork(hop_ms, how != QLatin1String("unmeasured")));
      evaluator = EvaluateRoute;
    } else {
      // The whole step string becomes the module title, and only "ok" passes.
      module = std::make_shared<FinishedCheck>(step, how == QLatin1String("ok"));
      evaluator = step.startsWith(QStringLiteral("audio:")) ? EvaluateAudioDevices : EvaluateSip;
    }
    // The evaluators read the finished modules, so each one is run before it is judged.
    module->Run();
    CheckNode node;
    node.module = module;
    // Verdicts are ignored here; only the accumulated items feed the overall rating.
    evaluator(worker, node);
  }
  if (steps.contains(QStringLiteral("route:jump"))) {
    // With "service:ok" first adding one item, index 1 is the route's warning.
    QCOMPARE(worker.Results()[1]->rating, Rating::Warning);  // the hop item is there, and it is not advice
  }
  // The rating of the run and whether it has advice are both computed from all the items together.
  QCOMPARE(RatingName(OverallRating(worker.Results())), overall);
  QCOMPARE(HasRecommendation(worker.Results()), recommendations);
}

void ProbesScriptedTest::RegistrationInstallsTheChecks() {
  CheckRegistry registry;
  RegisterProbeChecks(registry);
  // The registry's factories build the checks, and its evaluator slots point at the real
  // functions.
  const auto ping = std::dynamic_pointer_cast<Diagnostic::ICMPPing>(registry.ping(nullptr, kHost));
  QVERIFY(ping);
  QCOMPARE(ping->TargetHost(), kHost);
  QCOMPARE(ping->RequestCount(), 10u);
  QCOMPARE(ping->PayloadSize(), 512u);
  QCOMPARE(ping->Title(), QStringLiteral("Проверка доступности сервера"));
  // A freshly created ping has not run, so its result is still false.
  QVERIFY(!ping->Result());
  const auto trace = std::dynamic_pointer_cast<Diagnostic::Tracert>(registry.trace(nullptr, kHost));
  QVERIFY(trace);
  QCOMPARE(trace->Title(), QStringLiteral("Проверка задержек ICMP"));
  QCOMPARE(trace->PayloadSize(), 512u);
  QVERIFY(registry.service == &EvaluateService);
  QVERIFY(registry.dns == &EvaluateDns);
  QVERIFY(registry.internet == &EvaluateInternet);
  QVERIFY(registry.route == &EvaluateRoute);
  QVERIFY(registry.audioDevices == &EvaluateByOutcome);  // media/ installs its own
  QVERIFY(registry.sipCheck == &EvaluateByOutcome);      // and sip/ its own

  // A node holding some other module (a build without the check) is judged by
  // its outcome, never counted as passed.
  const auto [verdict, items] =
      Evaluate(EvaluateService, std::make_shared<FinishedCheck>(QStringLiteral("some other check"), false));
  QVERIFY(!verdict);
  QCOMPARE(items.size(), size_t{1});
  QCOMPARE(items[0].rating, QStringLiteral("error"));
  // No ICMP socket was refused in this process.
  QCOMPARE(IcmpPermissionHint(), QString());
}

// Runs the tests without a GUI application; the .moc include is needed because the Q_OBJECT class
// is declared in this .cpp.
QTEST_GUILESS_MAIN(ProbesScriptedTest)
#include "probes_scripted_test.moc"
