// Two RTCP sessions in a simulated call (the tester and the echo-test server,
// 20 ms apart each way): when they report, what their reports say, the
// uplink block and the LSR/DLSR round trip the tester takes from the
// server's reports; and a far end that floods, reflects our own reports,
// reports on strangers or sends a DLSR from the future.
#include "media/engine/rtcp_session.h"

#include <QTest>

#include <cmath>

using namespace media;

namespace {

constexpr uint32_t kTester = 0x7e57e500;
constexpr uint32_t kServer = 0x5e7e7000;
constexpr int64_t kMs = 1000000;
// The wall clock of the simulation: a fixed day in 2026, so NTP times are real ones.
constexpr int64_t kUnixStartNs = int64_t{1796000000} * 1000000000;
// G.711 with RTP, UDP and IPv4 headers: 50 packets of 200 octets a second.
constexpr double kCallBytesPerSecond = 50 * 200;

HeardSource Heard(uint32_t ssrc, uint64_t expected, uint64_t received) {
  return {ssrc, {expected, received, static_cast<uint32_t>(expected - 1), 24}};
}

}  // namespace

class RtcpSessionTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // The tester sends for 18 s; the server loses 5 % of it and reports. The
  // tester learns the uplink's loss and a round trip of 40 ms.
  void callBetweenTwoSessions() {
    RtcpSession tester(kTester, "tester@127.0.0.1", kCallBytesPerSecond);
    RtcpSession server(kServer, "echo@127.0.0.1", kCallBytesPerSecond);
    tester.Start(0, 0.5);
    server.Start(0, 0.9);
    const int64_t one_way = 20 * kMs;
    int tester_reports = 0;
    int server_reports = 0;
    std::vector<int64_t> tester_times;
    for (int64_t now = 0; now <= 18000 * kMs; now += kMs) {
      const auto packets = static_cast<uint32_t>(now / (20 * kMs));
      const uint64_t heard_by_server = packets * 19 / 20;
      if (now >= tester.NextReportNs()) {
        const SentCounts sent{packets * 160, packets, packets * 160};
        const HeardSource echoed[] = {Heard(kTester, packets, packets * 9 / 10)};
        const auto bytes = tester.Report(now, kUnixStartNs + now, sent, echoed, 0.3);
        QVERIFY(server.Receive(bytes, now + one_way, kUnixStartNs + now + one_way));
        ++tester_reports;
        tester_times.push_back(now);
      }
      if (now >= server.NextReportNs() && packets > 0) {
        const HeardSource caller[] = {Heard(kTester, packets, heard_by_server)};
        const auto bytes = server.Report(now, kUnixStartNs + now, {}, caller, 0.7);
        const auto parsed = ParseRtcp(bytes);
        QVERIFY(parsed && !parsed->reports.at(0).sender);  // the server only receives: an RR
        QVERIFY(tester.Receive(bytes, now + one_way, kUnixStartNs + now + one_way));
        ++server_reports;
      }
    }
    QVERIFY2(!tester_times.empty() && tester_times[0] >= 1000 * kMs && tester_times[0] <= 3100 * kMs,
             qPrintable(QString::number(tester_times.empty() ? -1 : tester_times[0] / kMs)));
    for (size_t i = 1; i < tester_times.size(); ++i) {
      const int64_t gap = tester_times[i] - tester_times[i - 1];
      QVERIFY2(gap >= 2050 * kMs && gap <= 6160 * kMs, qPrintable(QString::number(gap / kMs)));
    }
    QVERIFY(tester_reports >= 3 && server_reports >= 3);

    QVERIFY(tester.BlockOnUs().has_value());
    const ReportBlock& block = *tester.BlockOnUs();
    QCOMPARE(block.ssrc, kTester);
    const double covered = block.extended_highest_sequence + 1.0;
    QVERIFY(std::abs(100.0 * block.cumulative_lost / covered - 5.0) < 0.5);
    QVERIFY(tester.RoundTripMs().has_value());
    QVERIFY2(std::abs(*tester.RoundTripMs() - 40.0) < 0.1, qPrintable(QString::number(*tester.RoundTripMs())));
    QCOMPARE(tester.Counts().round_trips_refused, uint64_t{0});
    QCOMPARE(tester.Counts().accepted, static_cast<uint64_t>(server_reports));

    // The end of the call: the report and BYE, which the server notes.
    const auto last = tester.Goodbye(18001 * kMs, kUnixStartNs + 18001 * kMs, {1, 900, 144000}, {});
    const auto parsed = ParseRtcp(last);
    QVERIFY(parsed && parsed->bye && parsed->reports.at(0).sender.has_value());
    QVERIFY(parsed->cnames.at(0).second == "tester@127.0.0.1");
    QVERIFY(!server.ByeReceived());
    QVERIFY(server.Receive(last, 18021 * kMs, kUnixStartNs + 18021 * kMs));
    QVERIFY(server.ByeReceived());
  }

  void farEndThatMisbehaves() {
    RtcpSession tester(kTester, "t", kCallBytesPerSecond);
    tester.Start(0, 0);
    const SentCounts sent{1600, 10, 1600};
    const HeardSource echoed[] = {Heard(kTester, 10, 10)};
    const auto ours = tester.Report(100 * kMs, kUnixStartNs + 100 * kMs, sent, echoed, 0);

    // Our own report echoed back: its block on our SSRC is about the echo, not the uplink.
    QVERIFY(tester.Receive(ours, 200 * kMs, kUnixStartNs + 200 * kMs));
    QVERIFY(!tester.BlockOnUs().has_value());
    QVERIFY(!tester.ByeReceived());

    // Junk, and a report on a source we never sent.
    const uint8_t junk[] = {0x80, 201, 0, 9, 1, 2, 3, 4};
    QVERIFY(!tester.Receive(junk, 300 * kMs, kUnixStartNs));
    std::vector<uint8_t> stranger;
    ReportBlock other;
    other.ssrc = 0x0bad0bad;
    AppendReceiverReport(kServer, std::span(&other, 1), &stranger);
    QVERIFY(tester.Receive(stranger, 400 * kMs, kUnixStartNs));
    QVERIFY(!tester.BlockOnUs().has_value());
    QCOMPARE(tester.Counts().blocks_on_other_sources, uint64_t{1});

    // A DLSR longer than the time since our report: no round trip from it.
    const auto sr = ParseRtcp(ours)->reports.at(0).sender->ntp_time;
    ReportBlock future;
    future.ssrc = kTester;
    future.last_sender_report = NtpMiddle32(sr);
    future.delay_since_last_sender_report = 65536 * 10;
    std::vector<uint8_t> from_future;
    AppendReceiverReport(kServer, std::span(&future, 1), &from_future);
    QVERIFY(tester.Receive(from_future, 500 * kMs, kUnixStartNs + 500 * kMs));
    QVERIFY(tester.BlockOnUs().has_value());  // its loss figures still stand
    QVERIFY(!tester.RoundTripMs().has_value());
    QCOMPARE(tester.Counts().round_trips_refused, uint64_t{1});
    QCOMPARE(tester.Counts().malformed, uint64_t{1});

    // A thousand reports in one second: fifty are read, the rest counted apart.
    int taken = 0;
    for (int i = 0; i < 1000; ++i) taken += tester.Receive(stranger, 2000 * kMs + i * kMs, kUnixStartNs);
    QCOMPARE(taken, RtcpSession::kMaxReceivedPerSecond);
    QCOMPARE(tester.Counts().over_rate, uint64_t{1000 - RtcpSession::kMaxReceivedPerSecond});
    QVERIFY(tester.Receive(stranger, 3000 * kMs, kUnixStartNs));  // the next second reads again

    // Sender reports from a hundred sources keep the memory fixed and the newest usable.
    auto sent_at = [](uint32_t i) { return int64_t{4000} * kMs + int64_t{i} * 100 * kMs; };
    for (uint32_t i = 0; i < 100; ++i) {
      std::vector<uint8_t> report;
      AppendSenderReport(0x1000 + i, {NtpFromUnixNs(kUnixStartNs + sent_at(i)), 0, 1, 1}, {}, &report);
      QVERIFY(tester.Receive(report, sent_at(i), kUnixStartNs + sent_at(i)));
    }
    const HeardSource newest[] = {Heard(0x1000 + 99, 10, 10)};
    const auto next = ParseRtcp(tester.Report(20000 * kMs, kUnixStartNs + 20000 * kMs, {}, newest, 0));
    QVERIFY(next && !next->reports.at(0).sender);  // nothing sent: an RR
    const ReportBlock& on_newest = next->reports.at(0).blocks.at(0);
    QCOMPARE(on_newest.last_sender_report, NtpMiddle32(NtpFromUnixNs(kUnixStartNs + sent_at(99))));
    QCOMPARE(on_newest.delay_since_last_sender_report, DelayUnitsFromNs(20000 * kMs - sent_at(99)));
  }
};

QTEST_APPLESS_MAIN(RtcpSessionTest)
#include "rtcp_session_test.moc"
