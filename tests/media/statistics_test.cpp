// The statistics of the echo path, each computed on constructed packet
// sequences: RFC 3550 loss and jitter, duplicates and reordering, round trips
// by packet matching and by correlation, the E-model, and the text.
#include "media/engine/e_model.h"
#include "media/engine/rtp_session.h"
#include "media/engine/rtp_statistics.h"

#include <QRegularExpression>
#include <QTest>

#include <cmath>
#include <vector>

using namespace media;

namespace {

struct Arrival {
  uint16_t sequence;
  double at_units;  // arrival, RTP clock units
};

// Arrivals of packets sent every 160 units with timestamps 160 apart.
ReceiveStatistics Feed(const std::vector<Arrival>& arrivals, uint16_t first_sequence) {
  ReceiveStatistics stats;
  for (const Arrival& a : arrivals) {
    const auto index = static_cast<uint16_t>(a.sequence - first_sequence);
    stats.Add(a.sequence, 1000u + index * 160u, a.at_units);
  }
  return stats;
}

std::vector<Arrival> InOrder(uint16_t first, int count, double transit = 400) {
  std::vector<Arrival> out;
  for (int i = 0; i < count; ++i) out.push_back({static_cast<uint16_t>(first + i), 1000 + i * 160.0 + transit});
  return out;
}

}  // namespace

class StatisticsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void sequenceBookkeeping_data() {
    QTest::addColumn<int>("first");
    QTest::addColumn<QList<int>>("order");  // indexes of the packets, in arrival order
    QTest::addColumn<int>("expected");
    QTest::addColumn<int>("lost");
    QTest::addColumn<int>("duplicates");
    QTest::addColumn<int>("reordered");
    QTest::newRow("all in order") << 100 << QList<int>{0, 1, 2, 3, 4} << 5 << 0 << 0 << 0;
    QTest::newRow("two lost in the middle") << 100 << QList<int>{0, 1, 4, 5} << 6 << 2 << 0 << 0;
    QTest::newRow("wrap of the 16-bit sequence") << 65534 << QList<int>{0, 1, 2, 3} << 4 << 0 << 0 << 0;
    QTest::newRow("loss across the wrap") << 65533 << QList<int>{0, 1, 4, 5} << 6 << 2 << 0 << 0;
    QTest::newRow("duplicate is not counted twice") << 7 << QList<int>{0, 1, 1, 2, 2, 2} << 3 << 0 << 3 << 0;
    QTest::newRow("swap of two packets") << 7 << QList<int>{0, 2, 1, 3} << 4 << 0 << 0 << 1;
    QTest::newRow("late first packet lowers the base") << 7 << QList<int>{1, 2, 0, 3} << 4 << 0 << 0 << 1;
    QTest::newRow("reordered duplicate") << 7 << QList<int>{0, 2, 1, 1, 3} << 4 << 0 << 1 << 1;
  }
  void sequenceBookkeeping() {
    QFETCH(int, first);
    QFETCH(QList<int>, order);
    std::vector<Arrival> arrivals;
    for (int i : order) arrivals.push_back({static_cast<uint16_t>(first + i), 1000 + i * 160.0 + 400});
    const ReceiveStatistics stats = Feed(arrivals, static_cast<uint16_t>(first));
    QTEST(static_cast<int>(stats.Expected()), "expected");
    QTEST(static_cast<int>(stats.Lost()), "lost");
    QTEST(static_cast<int>(stats.Duplicates()), "duplicates");
    QTEST(static_cast<int>(stats.Reordered()), "reordered");
  }

  void lossPercentOfAKnownShare() {
    // Every fifth packet of 1000 missing: 20 %.
    std::vector<Arrival> arrivals;
    for (const Arrival& a : InOrder(40000, 1000)) {
      if ((a.sequence - 40000) % 5 != 2) arrivals.push_back(a);
    }
    const ReceiveStatistics stats = Feed(arrivals, 40000);
    QCOMPARE(stats.Lost(), 200u);
    QCOMPARE(stats.LossPercent(), 20.0);
  }

  void jumpIsDroppedUntilConfirmed() {
    ReceiveStatistics stats;
    QCOMPARE(stats.Add(10, 0, 0), ReceiveStatistics::Verdict::kNew);
    QCOMPARE(stats.Add(11, 160, 160), ReceiveStatistics::Verdict::kNew);
    // A stray packet far away is dropped ...
    QCOMPARE(stats.Add(30000, 0, 320), ReceiveStatistics::Verdict::kOutOfRange);
    QCOMPARE(stats.Add(12, 320, 480), ReceiveStatistics::Verdict::kNew);
    QCOMPARE(stats.Expected(), 3u);
    // ... two in sequence mean the sender restarted its numbering.
    QCOMPARE(stats.Add(50000, 0, 640), ReceiveStatistics::Verdict::kOutOfRange);
    QCOMPARE(stats.Add(50001, 160, 800), ReceiveStatistics::Verdict::kNew);
    QCOMPARE(stats.Expected(), 1u);
  }

  void jitter_data() {
    QTest::addColumn<QList<double>>("transitOffsets");  // added to the constant transit, per packet
    QTest::addColumn<double>("expectedUnits");
    QTest::newRow("constant transit") << QList<double>(50, 0.0) << 0.0;
    // Alternating +-80 units: |D| is 160 after the first packet, and
    // J converges to 160 (J += (160 - J) / 16 over 49 steps).
    QList<double> alternating;
    for (int i = 0; i < 50; ++i) alternating << (i % 2 == 0 ? 80.0 : -80.0);
    QTest::newRow("alternating 10 ms") << alternating << 160.0 * (1 - std::pow(15.0 / 16.0, 49));
  }
  void jitter() {
    QFETCH(QList<double>, transitOffsets);
    ReceiveStatistics stats;
    for (int i = 0; i < transitOffsets.size(); ++i) {
      stats.Add(static_cast<uint16_t>(i), 5000u + static_cast<uint32_t>(i) * 160u, i * 160.0 + 400 + transitOffsets[i]);
    }
    QFETCH(double, expectedUnits);
    QVERIFY2(std::fabs(stats.JitterUnits() - expectedUnits) < 1e-6, qPrintable(QString::number(stats.JitterUnits())));
  }

  void jitterAcrossTimestampWrap() {
    ReceiveStatistics stats;
    stats.Add(1, 4294967296u - 160u, 0);
    stats.Add(2, 0, 160);  // the timestamp wrapped; the transit is unchanged
    QCOMPARE(stats.JitterUnits(), 0.0);
  }

  void echoMatcherPairsOwnPackets() {
    EchoMatcher echo;
    const uint8_t a[] = {1, 2, 3};
    const uint8_t b[] = {4, 5, 6};
    echo.Sent(100, a, 1'000'000'000);
    echo.Sent(101, b, 1'020'000'000);
    echo.Sent(102, a, 1'040'000'000);
    QVERIFY(echo.Echoed(101, b, 1'050'000'000));   // 30 ms
    QVERIFY(!echo.Echoed(101, b, 1'060'000'000));  // a second copy gives no second round trip
    QVERIFY(!echo.Echoed(100, b, 1'070'000'000));  // other payload: not our packet
    QVERIFY(!echo.Echoed(103, a, 1'070'000'000));  // never sent
    QVERIFY(echo.Echoed(100, a, 1'090'000'000));   // 90 ms, out of order
    QCOMPARE(echo.Matched(), 2u);
    QCOMPARE(echo.SentCount(), 3u);
    const Spread spread = SpreadOf(echo.RoundTripsMs());
    QCOMPARE(spread.min, 30.0);
    QCOMPARE(spread.max, 90.0);
    QCOMPARE(spread.median, 60.0);
  }

  void correlationFindsTheDelayOfAnEchoOfItsOwn() {
    // A far end that sends its own stream: the received audio is the sent
    // noise-like sound, 150.25 ms later (not a whole step of the coarse
    // search) and at half the level.
    AudioTimeline sent;
    AudioTimeline received;
    uint32_t state = 12345;
    std::vector<int16_t> sound(8000 * 5);
    for (int16_t& s : sound) {
      state = state * 1103515245u + 12345u;
      s = static_cast<int16_t>(static_cast<int>((state >> 16) % 8000) - 4000);
    }
    sent.Put(0, sound);
    std::vector<int16_t> echoed(sound.size());
    for (size_t i = 0; i < sound.size(); ++i) echoed[i] = static_cast<int16_t>(sound[i] / 2);
    received.Put(1202, echoed);
    const CorrelationEcho echo = CorrelateEcho(sent, received);
    QVERIFY(echo.rtt_ms.size() >= 9);
    const Spread spread = SpreadOf(echo.rtt_ms);
    QVERIFY2(std::fabs(spread.median - 150.25) < 0.01, qPrintable(QString::number(spread.median)));
    QCOMPARE(spread.min, spread.max);
    QVERIFY(echo.blocks_with_sound >= 9);

    // Unrelated sound coming back matches nothing.
    AudioTimeline other;
    for (int16_t& s : echoed) {
      state = state * 1103515245u + 12345u;
      s = static_cast<int16_t>(static_cast<int>((state >> 16) % 8000) - 4000);
    }
    other.Put(1200, echoed);
    QVERIFY(CorrelateEcho(sent, other).rtt_ms.empty());
  }

  void eModel_data() {
    QTest::addColumn<double>("delayMs");
    QTest::addColumn<double>("pplPercent");
    QTest::addColumn<double>("burstR");
    QTest::addColumn<double>("r");
    QTest::addColumn<double>("mos");
    // G.107 defaults give R 93.2; Ie,eff = 95 * Ppl / (Ppl / BurstR + 25.1).
    QTest::newRow("clean short path") << 50.0 << 0.0 << 1.0 << 93.2 << 4.41;
    QTest::newRow("1 % loss") << 50.0 << 1.0 << 1.0 << 93.2 - 95.0 / 26.1 << 4.33;
    QTest::newRow("10 % loss") << 50.0 << 10.0 << 1.0 << 93.2 - 950.0 / 35.1 << 3.41;
    QTest::newRow("10 % loss in bursts") << 50.0 << 10.0 << 2.0 << 93.2 - 950.0 / 30.1 << 3.18;
    // Idd at 400 ms: X = 2, 25 * ((1 + 64)^(1/6) - 3 * (1 + (2/3)^6)^(1/6) + 2).
    QTest::newRow("400 ms one way")
        << 400.0 << 0.0 << 1.0
        << 93.2 - 25 * (std::pow(65.0, 1.0 / 6) - 3 * std::pow(1 + std::pow(2.0 / 3, 6), 1.0 / 6) + 2) << 3.56;
    QTest::newRow("everything lost") << 50.0 << 100.0 << 1.0 << 93.2 - 9500.0 / 125.1 << 1.18;
    QTest::newRow("figures that are no numbers stay in range")
        << std::nan("") << std::nan("") << std::nan("") << 93.2 - 9500.0 / 125.1 << 1.18;
  }
  void eModel() {
    QFETCH(double, delayMs);
    QFETCH(double, pplPercent);
    QFETCH(double, burstR);
    QFETCH(double, r);
    QFETCH(double, mos);
    const EModelRating model = RateEModel({delayMs, pplPercent, burstR, kBplG711Concealed, 0});
    QVERIFY2(std::fabs(model.r - r) < 0.01, qPrintable(QString::number(model.r)));
    QVERIFY2(std::fabs(model.mos - mos) < 0.01, qPrintable(QString::number(model.mos)));
  }

  // The model's inputs of an echo call: 5 % lost each way is 9.75 % round
  // trip, taken back to 5 %; the delay adds up its parts.
  void eModelInputsOfAnEchoCall() {
    QVERIFY(std::fabs(OneWayLossPercent(9.75) - 5.0) < 1e-9);
    CallFigures call;
    call.rtt_ms = 100;
    call.buffer_delay_ms = 45;
    call.device_latency_ms = 30;
    call.round_trip_loss_percent = 9.75;
    call.discarded_percent = 2;
    const EModelInputs inputs = InputsOfCall(call);
    QCOMPARE(inputs.one_way_delay_ms, 50.0 + 45 + 20 + 30);
    QVERIFY(std::fabs(inputs.ppl_percent - 7.0) < 1e-9);
    // Random loss fits BurstR 1; the same share in runs of 5 fits more.
    QVERIFY(std::fabs(BurstRatio(1000, 100, 90) - 1.0) < 0.01);
    QVERIFY(std::fabs(BurstRatio(1000, 100, 20) - 1.0 / (20.0 / 900 + 20.0 / 100)) < 1e-9);
    QCOMPARE(BurstRatio(1000, 0, 0), 1.0);
  }

  // Every source has its own numbering and clock: a new SSRC restarts the
  // counters and keeps the first stream's; packets of other payload types
  // take part in the numbering but not in the jitter.
  void sourcesAreCountedApart() {
    SourceStatistics stats;
    for (int i = 0; i < 100; ++i) {
      if (i == 50) continue;  // one lost
      stats.Add(1, static_cast<uint16_t>(40000 + i), 7000u + static_cast<uint32_t>(i) * 160u, 1000 + i * 160.0);
    }
    // A new source far off in numbering and time, with an event packet
    // (its own timestamp, kept for the event's duration) between audio.
    for (int i = 0; i < 100; ++i) {
      const bool event = i % 10 == 5;
      const uint32_t timestamp = event ? 900'000'000u : 3'000'000'000u + static_cast<uint32_t>(i) * 160u;
      stats.Add(2, static_cast<uint16_t>(7 + i), timestamp, 20000 + i * 160.0, !event);
    }
    QCOMPARE(stats.Sources(), 2u);
    QCOMPARE(stats.Expected(), 200u);
    QCOMPARE(stats.Lost(), 1u);
    QCOMPARE(stats.LossRuns(), 1u);
    QVERIFY2(stats.JitterUnits() < 1.0, qPrintable(QString::number(stats.JitterUnits())));
  }

  void textLeavesOutWhatIsUnknown() {
    // Sent for a while, nothing came back: byte counters, no loss, jitter or
    // round trip, and nothing of the sound returned.
    StatisticsInput input;
    input.counters.bytes_sent = 16000;
    input.counters.packets_sent = 100;
    input.counters.discarded = 3;
    input.counters.send_failed = 2;
    EchoMatcher echo;
    input.echo = &echo;
    const QString text = FormatStatistics(input);
    for (const char* line : {"AUDIO_BYTES_SENT: 16000\n", "AUDIO_BYTES_RECEIVED: 0\n", "AUDIO_PACKETS_DISCARDED: 3\n",
                             "AUDIO_PACKETS_SEND_FAILED: 2\n", "AUDIO_FRAMES_PLAYED: 0\n"}) {
      QVERIFY2(text.contains(QLatin1String(line)), line);
    }
    QVERIFY(text.contains(QStringLiteral("AUDIO_ECHO_RETURNED_PERCENT: 0.0")));
    for (const char* absent : {"AUDIO_RTT", "AUDIO_LOSS_PERCENT", "AUDIO_JITTER_MS", "AUDIO_MOS", "AUDIO_R_FACTOR",
                               "AUDIO_JITTER_BUFFER_MS", "AUDIO_EMODEL"}) {
      QVERIFY2(!text.contains(QLatin1String(absent)), absent);
    }
    QVERIFY(!text.endsWith(u'\n'));
  }

  void textOfAnEchoOfOurOwnPackets() {
    EchoMatcher echo;
    StatisticsInput input;
    const uint8_t payload[160] = {};
    // 60 packets, one lost on the way; the last two (sent within two round
    // trips of the end) have not come back and do not count as lost.
    for (uint16_t i = 0; i < 60; ++i) {
      echo.Sent(i, payload, i * 20'000'000LL);
      if (i == 4 || i >= 58) continue;
      echo.Echoed(i, payload, i * 20'000'000LL + 40'000'000);
      input.receive.Add(5, i, i * 160u, i * 160.0 + 320);
    }
    input.counters = {9600, 60, 0, 57 * 160, 57, 0, 0, 0, 0};
    input.echo = &echo;
    input.end_ns = 59 * 20'000'000LL + 10'000'000;
    input.playout.counters = {50, 2, 5, 0, 40.0};
    input.playout.device_latency_ms = 30;
    const QString text = FormatStatistics(input);
    for (const char* line : {"AUDIO_PACKETS_LOST: 1\n", "AUDIO_JITTER_MS: 0.00\n", "AUDIO_RTT_MIN_MS: 40.0\n",
                             "AUDIO_RTT_MEDIAN_MS: 40.0\n", "AUDIO_RTT_MAX_MS: 40.0\n", "AUDIO_RTT_METHOD: packet\n",
                             "AUDIO_FRAMES_LATE: 5\n", "AUDIO_JITTER_BUFFER_MS: 40.0\n",
                             "AUDIO_DEVICE_LATENCY_MS: 30.0\n",
                             // 20 + 40 + 20 + 30 ms; 1 of 58 each way (split) and 5 of 57 frames late.
                             "AUDIO_EMODEL_DELAY_MS: 110.0\n", "AUDIO_EMODEL_BPL: 25.1\n"}) {
      QVERIFY2(text.contains(QLatin1String(line)), line);
    }
    const double returned = 100.0 * 55 / 56;  // packets 0..55 count; 4 did not come back
    QVERIFY(text.contains(QStringLiteral("AUDIO_ECHO_RETURNED_PERCENT: %1\n").arg(returned, 0, 'f', 1)));
    const double ppl = OneWayLossPercent(100 - returned) + 100.0 * 5 / 57;
    QVERIFY2(text.contains(QStringLiteral("AUDIO_EMODEL_PPL_PERCENT: %1\n").arg(ppl, 0, 'f', 2)), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("AUDIO_MOS: ")));

    // Once the output's latency is measured, it is the device's share of the
    // delay in place of the granted buffer, and the rating falls with it.
    input.playout.output_latency_ms = 400;
    const QString measured = FormatStatistics(input);
    QVERIFY(measured.contains(QStringLiteral("AUDIO_DEVICE_LATENCY_MS: 30.0\n")));
    QVERIFY(measured.contains(QStringLiteral("AUDIO_OUTPUT_LATENCY_MS: 400.0\n")));
    QVERIFY2(measured.contains(QStringLiteral("AUDIO_EMODEL_DELAY_MS: 480.0\n")), qPrintable(measured));
    const auto mos = [](const QString& statistics) {
      static const QRegularExpression pattern(QStringLiteral("AUDIO_MOS: ([0-9.]+)"));
      return pattern.match(statistics).captured(1).toDouble();
    };
    QVERIFY2(mos(measured) < mos(text) - 0.3, qPrintable(measured));
  }
};

QTEST_GUILESS_MAIN(StatisticsTest)
#include "statistics_test.moc"
