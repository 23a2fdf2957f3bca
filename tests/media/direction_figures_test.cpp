// The call per direction: uplink and downlink figures from the far end's
// report and the echoed stream, junk reports kept out of range of nothing,
// the statistics lines, and the second-by-second timeline in and out of JSON.
#include "media/engine/direction_figures.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTest>

#include <cmath>

using namespace media;

namespace {

// -1 in a table stands for "not known".
std::optional<double> Known(double value) { return value < 0 ? std::nullopt : std::optional<double>(value); }

// Two unknown values count as near, and a known value is never near an unknown one; known values
// must differ by less than 0.01.
bool Near(const std::optional<double>& got, const std::optional<double>& want) {
  if (got.has_value() != want.has_value()) return false;
  return !got || std::abs(*got - *want) < 0.01;
}

// Used only in failure messages, so a wrong figure shows its value or "none".
QString Text(const std::optional<double>& value) { return value ? QString::number(*value) : QStringLiteral("none"); }

// An unknown figure is always in range; a known one must be finite and within [0, high], so NaN
// and infinities fail.
bool InRange(const std::optional<double>& value, double high) {
  return !value || (std::isfinite(*value) && *value >= 0 && *value <= high);
}

// A second with 50 packets each way, where received is 50 minus the lost count; rtt_ms is set, so
// the JSON tests can reset it to check that a missing key round-trips.
TimelineSecond Second(int index, uint32_t up_lost, uint32_t down_lost) {
  TimelineSecond second;
  second.second = index;
  second.uplink = {50, 50 - up_lost, up_lost, 1.5, -18.25, 4.4};
  second.downlink = {50, 50 - down_lost, down_lost, 2.0, -21.0, 4.1};
  second.rtt_ms = 40.5;
  return second;
}

}  // namespace

class DirectionFiguresTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Our stream: 1000 packets from sequence 100. The report's jitter of 40
  // units is 5 ms at 8000 Hz; the echoed stream's 80 units are 10 ms.
  void figures_data() {
    // A -1 in the double columns becomes "not known" through Known; in rtt it means no RTCP round
    // trip is given at all.
    QTest::addColumn<bool>("reported");
    QTest::addColumn<int>("first_sequence");
    QTest::addColumn<uint>("highest");
    QTest::addColumn<int>("cumulative_lost");
    QTest::addColumn<uint>("jitter_units");
    QTest::addColumn<int>("echo_received");  // of 1000 expected
    QTest::addColumn<double>("rtt");
    QTest::addColumn<double>("up_loss");
    QTest::addColumn<double>("up_jitter");
    QTest::addColumn<double>("down_loss");
    QTest::addColumn<double>("down_jitter");
    QTest::addColumn<double>("rtcp_rtt");
    // The echoed stream's 10 ms is the round trip's jitter, and the uplink reports 5 ms; the rows
    // expect the downlink as sqrt(10² − 5²) ≈ 8.66 ms.
    const double down_jitter = std::sqrt(100.0 - 25.0);
    // Without a report, every per-direction figure stays unknown; only the round trip from the
    // echo is left.
    QTest::newRow("far end without RTCP: round trip only")
        << false << 100 << 0U << 0 << 0U << 950 << -1.0 << -1.0 << -1.0 << -1.0 << -1.0 << -1.0;
    // Highest 1099 from first 100 covers packets 100..1099, the 1000 sent, so 50 lost is 5 %. The
    // echo's 950 of 1000 is 5 % round trip, all of it the uplink's, so the downlink loses 0.
    QTest::newRow("5 % lost on the uplink only")
        << true << 100 << 1099U << 50 << 40U << 950 << 60.0 << 5.0 << 5.0 << 0.0 << down_jitter << 60.0;
    QTest::newRow("5 % lost on the downlink only")
        << true << 100 << 1099U << 0 << 40U << 950 << 60.0 << 0.0 << 5.0 << 5.0 << down_jitter << 60.0;
    // With 902 echoed, the downlink is 1 − 0.902 / 0.95 ≈ 5.05 %.
    QTest::newRow("5 % each way: the round trip loses 9.75 %")
        << true << 100 << 1099U << 50 << 40U << 902 << 60.0 << 5.0 << 5.0 << 5.05 << down_jitter << 60.0;
    // The uplink says 10 % lost, but the round trip lost only 5 %; 1 − 0.95 / 0.90 would be
    // negative, so the downlink shows 0.
    QTest::newRow("report later than the echo counted: downlink 0, not negative")
        << true << 100 << 1099U << 100 << 40U << 950 << -1.0 << 10.0 << 5.0 << 0.0 << down_jitter << -1.0;
    // Highest 599 covers only packets 100..599, 500 of them, so 25 lost is 5 % of those, not of
    // all 1000.
    QTest::newRow("report of part of the call covers its own packets")
        << true << 100 << 599U << 25 << 40U << 950 << -1.0 << 5.0 << 5.0 << 0.0 << down_jitter << -1.0;
    // A cumulative loss of −7 shows as 0 %, not as a negative figure.
    QTest::newRow("negative cumulative loss (duplicates) is no loss")
        << true << 100 << 1099U << -7 << 40U << 1000 << -1.0 << 0.0 << 5.0 << 0.0 << down_jitter << -1.0;
    // 5000 lost of 1000 covered is capped at 100 %. With nothing echoed and the uplink delivering
    // nothing, the downlink stays unknown.
    QTest::newRow("loss larger than the packets covered is all of them")
        << true << 100 << 1099U << 5000 << 40U << 0 << -1.0 << 100.0 << 5.0 << -1.0 << down_jitter << -1.0;
    // 1100 is one past the last sequence sent (1099), so the whole report is dropped, jitter
    // included.
    QTest::newRow("report past the packets we sent is ignored")
        << true << 100 << 1100U << 50 << 40U << 950 << -1.0 << -1.0 << -1.0 << -1.0 << -1.0 << -1.0;
    // Upper 16 bits of 5 claim sequence cycles we never sent, so this report is dropped too.
    QTest::newRow("report on a stream never sent to us (any sequence) is ignored")
        << true << 100 << 0x00050000U << 50 << 40U << 950 << -1.0 << -1.0 << -1.0 << -1.0 << -1.0 << -1.0;
    // From 65500, the 1000 packets end at 65500 + 999 = 66499, which is 963 once the cycle count
    // is dropped. A report without the cycle still covers the call: 10 lost of 1000 is 1 %.
    QTest::newRow("server first heard us after our sequence wrapped")
        << true << 65500 << 963U << 10 << 40U << 990 << -1.0 << 1.0 << 5.0 << 0.0 << down_jitter << -1.0;
    // 0x000103c3 is 66499 with one cycle counted: the same last packet, and the same 1 %.
    QTest::newRow("server heard us from before the wrap")
        << true << 65500 << 0x000103c3U << 10 << 40U << 990 << -1.0 << 1.0 << 5.0 << 0.0 << down_jitter << -1.0;
    // A jitter of 0xffffffff units is junk, so the uplink jitter is unknown; the downlink jitter,
    // derived from it, goes too, while the loss figures stay.
    QTest::newRow("junk jitter is left out, downlink jitter with it")
        << true << 100 << 1099U << 50 << 0xffffffffU << 950 << -1.0 << 5.0 << -1.0 << 0.0 << -1.0 << -1.0;
    // 160 units at 8000 Hz is 20 ms, above the round trip's 10 ms; the downlink shows 0 instead of
    // the root of a negative number.
    QTest::newRow("uplink jitter above the echo's gives downlink 0")
        << true << 100 << 1099U << 0 << 160U << 1000 << -1.0 << 0.0 << 20.0 << 0.0 << 0.0 << -1.0;
    QTest::newRow("negative RTCP round trip is left out")
        << true << 100 << 1099U << 0 << 40U << 1000 << -3.0 << 0.0 << 5.0 << 0.0 << down_jitter << -1.0;
    // 3.6e6 ms is an hour, above kMaxRoundTripMs as the row expects, so it is dropped like the
    // negative one.
    QTest::newRow("RTCP round trip of an hour is left out")
        << true << 100 << 1099U << 0 << 40U << 1000 << 3.6e6 << 0.0 << 5.0 << 0.0 << down_jitter << -1.0;
  }
  void figures() {
    QFETCH(bool, reported);
    QFETCH(int, first_sequence);
    QFETCH(uint, highest);
    QFETCH(int, cumulative_lost);
    QFETCH(uint, jitter_units);
    QFETCH(int, echo_received);
    QFETCH(double, rtt);
    DirectionInput input;
    input.first_sequence_sent = static_cast<uint16_t>(first_sequence);
    input.packets_sent = 1000;
    if (reported) {
      ReportBlock block;
      block.extended_highest_sequence = highest;
      block.cumulative_lost = cumulative_lost;
      block.jitter_units = jitter_units;
      // uplink_report is left empty unless the row has a report; that is how the first row models
      // a far end without RTCP.
      input.uplink_report = block;
    }
    input.echo_expected = 1000;
    input.echo_received = static_cast<uint64_t>(echo_received);
    input.echo_jitter_units = 80;
    // Negative, NaN and huge values all stand for a round trip that must not show.
    input.rtcp_rtt_ms = rtt == -1.0 ? std::nullopt : std::optional<double>(rtt);

    const DirectionFigures figures = ComputeDirectionFigures(input);
    QFETCH(double, up_loss);
    QFETCH(double, up_jitter);
    QFETCH(double, down_loss);
    QFETCH(double, down_jitter);
    QFETCH(double, rtcp_rtt);
    QVERIFY2(Near(figures.uplink_loss_percent, Known(up_loss)), qPrintable(Text(figures.uplink_loss_percent)));
    QVERIFY2(Near(figures.uplink_jitter_ms, Known(up_jitter)), qPrintable(Text(figures.uplink_jitter_ms)));
    QVERIFY2(Near(figures.downlink_loss_percent, Known(down_loss)), qPrintable(Text(figures.downlink_loss_percent)));
    QVERIFY2(Near(figures.downlink_jitter_ms, Known(down_jitter)), qPrintable(Text(figures.downlink_jitter_ms)));
    QVERIFY2(Near(figures.rtcp_rtt_ms, Known(rtcp_rtt)), qPrintable(Text(figures.rtcp_rtt_ms)));
    // Per-direction figures are claimed exactly when the uplink loss is known.
    QCOMPARE(figures.per_direction, up_loss >= 0);
    // The round trip is always the echoed stream's, reports or not.
    QVERIFY(Near(figures.round_trip_loss_percent, 100.0 - echo_received / 10.0));
    // 80 units at 8000 Hz is 10 ms in every row.
    QVERIFY(Near(figures.round_trip_jitter_ms, 10.0));
  }

  // Whatever a far end reports and whatever arrives, no figure leaves its range.
  void junkNeverLeavesRange() {
    // A fixed seed makes a failing input repeat on every run.
    QRandomGenerator random(21);
    for (int i = 0; i < 20000; ++i) {
      DirectionInput input;
      // A clock rate of 0 in a third of the inputs must not turn units into infinite milliseconds.
      input.clock_rate = random.bounded(3) == 0 ? 0 : 8000;
      input.first_sequence_sent = static_cast<uint16_t>(random.generate());
      input.packets_sent = random.bounded(4) == 0 ? 0 : random.bounded(100000);
      ReportBlock block;
      // Half of the reports are any 32-bit value, the other half lie near the sequences actually
      // sent, so both the refusal and the computing paths are exercised.
      block.extended_highest_sequence = random.bounded(2) ? random.generate()
                                                          : input.first_sequence_sent + random.bounded(100000);
      block.cumulative_lost = static_cast<int32_t>(random.bounded(-0x800000, 0x800000));
      block.jitter_units = random.generate();
      if (random.bounded(5) != 0) input.uplink_report = block;
      input.echo_expected = random.bounded(100000);
      input.echo_received = random.bounded(120000);
      // The echo's jitter is either huge (up to 1e9 units) or slightly negative.
      input.echo_jitter_units = random.bounded(2) ? random.generateDouble() * 1e9 : -random.generateDouble();
      // Round trips range from −2e5 to 8e5 ms, both sides of the allowed range.
      if (random.bounded(2)) input.rtcp_rtt_ms = (random.generateDouble() - 0.2) * 1e6;

      const DirectionFigures figures = ComputeDirectionFigures(input);
      QVERIFY(InRange(figures.uplink_loss_percent, 100));
      QVERIFY(InRange(figures.downlink_loss_percent, 100));
      QVERIFY(InRange(figures.round_trip_loss_percent, 100));
      QVERIFY(InRange(figures.uplink_jitter_ms, kMaxJitterMs));
      QVERIFY(InRange(figures.downlink_jitter_ms, kMaxJitterMs));
      QVERIFY(InRange(figures.round_trip_jitter_ms, kMaxJitterMs));
      QVERIFY(InRange(figures.rtcp_rtt_ms, kMaxRoundTripMs));
      QCOMPARE(figures.per_direction, figures.uplink_loss_percent.has_value());
    }
  }

  // Empty figures give an empty string. Each known figure gives one line with two decimals (1.234
  // → "1.23"); unknown ones, here both the downlink jitter and the round trip figures, give no
  // line.
  void statisticsLines() {
    DirectionFigures figures;
    QCOMPARE(FormatDirectionStatistics(figures), QString());
    figures.uplink_loss_percent = 5;
    figures.uplink_jitter_ms = 1.234;
    figures.downlink_loss_percent = 0;
    figures.rtcp_rtt_ms = 61.5;
    QCOMPARE(FormatDirectionStatistics(figures),
             QStringLiteral("UPLINK_LOSS_PERCENT: 5.00\nUPLINK_JITTER_MS: 1.23\nDOWNLINK_LOSS_PERCENT: 0.00\n"
                            "RTCP_RTT_MS: 61.50\n"));
  }

  void timelineRoundTrip() {
    // Seconds 0, 1 and 3: a gap is allowed, since the reader only needs rising seconds.
    std::vector<TimelineSecond> seconds{Second(0, 0, 0), Second(1, 3, 0), Second(3, 0, 50)};
    // An unknown optional leaves its key out of the JSON instead of writing null.
    seconds[2].rtt_ms.reset();
    seconds[2].downlink.jitter_ms.reset();
    seconds[2].downlink.mos.reset();
    const QJsonArray json = TimelineToJson(seconds);
    QCOMPARE(json.size(), 3);
    const QJsonObject last = json.at(2).toObject();
    QVERIFY(!last.contains(QStringLiteral("rttMs")));
    QVERIFY(!last.value(QStringLiteral("downlink")).toObject().contains(QStringLiteral("mos")));
    QCOMPARE(json.at(1).toObject().value(QStringLiteral("uplink")).toObject().value(QStringLiteral("packetsLost")),
             QJsonValue(3));

    // Through text, as it travels in the run's JSON.
    const QJsonArray reread = QJsonDocument::fromJson(QJsonDocument(json).toJson()).array();
    QString error;
    const auto back = TimelineFromJson(reread, &error);
    QVERIFY2(back.has_value(), qPrintable(error));
    // The values involved (1.5, −18.25, 40.5 and the others) are exact in binary, so exact
    // equality survives the trip through text.
    QVERIFY(*back == seconds);

    // 3 of 50 lost is 6 % and 50 of 50 is 100 %; a direction with nothing sent has no loss figure
    // at all.
    QVERIFY(Near(LossPercent(seconds[1].uplink), 6.0));
    QVERIFY(Near(LossPercent(seconds[2].downlink), 100.0));
    QVERIFY(!LossPercent(TimelineDirection{}).has_value());
  }

  void timelineRefused_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("error");
    // %1 is the second, %2 the downlink's packetsReceived, %3 extra downlink fields and %4 extra
    // entry fields, so each row breaks one thing in an otherwise accepted entry.
    const QString good = QStringLiteral(R"({"second":%1,"uplink":{"packetsSent":50,"packetsReceived":50,)"
                                        R"("packetsLost":0},"downlink":{"packetsSent":50,"packetsReceived":%2,)"
                                        R"("packetsLost":0%3}%4})");
    auto entry = [&good](const QString& second, const QString& received = QStringLiteral("50"),
                         const QString& downlink_extra = {}, const QString& extra = {}) {
      return good.arg(second, received, downlink_extra, extra);
    };
    QTest::newRow("not an object") << QStringLiteral("[3]") << QStringLiteral("entry 0: not an object");
    // The error names the entry by index, the direction where there is one, and the field; seconds
    // must strictly rise, so a repeated second fails like one that goes back.
    QTest::newRow("seconds out of order") << QStringLiteral("[%1,%2]").arg(entry(QStringLiteral("2")),
                                                                             entry(QStringLiteral("1")))
                                          << QStringLiteral("entry 1: second");
    QTest::newRow("the same second twice") << QStringLiteral("[%1,%1]").arg(entry(QStringLiteral("0")))
                                           << QStringLiteral("entry 1: second");
    QTest::newRow("negative second") << QStringLiteral("[%1]").arg(entry(QStringLiteral("-1")))
                                     << QStringLiteral("entry 0: second");
    // 3600 is refused, so seconds run from 0 to 3599.
    QTest::newRow("second beyond an hour") << QStringLiteral("[%1]").arg(entry(QStringLiteral("3600")))
                                           << QStringLiteral("entry 0: second");
    QTest::newRow("fractional count") << QStringLiteral("[%1]").arg(entry(QStringLiteral("0"), QStringLiteral("4.5")))
                                      << QStringLiteral("entry 0 downlink: packetsReceived");
    QTest::newRow("negative count") << QStringLiteral("[%1]").arg(entry(QStringLiteral("0"), QStringLiteral("-2")))
                                    << QStringLiteral("entry 0 downlink: packetsReceived");
    QTest::newRow("count as text") << QStringLiteral("[%1]").arg(entry(QStringLiteral("0"), QStringLiteral("\"50\"")))
                                   << QStringLiteral("entry 0 downlink: packetsReceived");
    // 1e9 is a whole number but above the allowed count.
    QTest::newRow("count beyond a real call") << QStringLiteral("[%1]").arg(entry(QStringLiteral("0"),
                                                                                  QStringLiteral("1e9")))
                                              << QStringLiteral("entry 0 downlink: packetsReceived");
    QTest::newRow("negative jitter")
        << QStringLiteral("[%1]").arg(entry(QStringLiteral("0"), QStringLiteral("50"), QStringLiteral(",\"jitterMs\":-1")))
        << QStringLiteral("entry 0 downlink: jitterMs");
    QTest::newRow("MOS above 5")
        << QStringLiteral("[%1]").arg(entry(QStringLiteral("0"), QStringLiteral("50"), QStringLiteral(",\"mos\":6")))
        << QStringLiteral("entry 0 downlink: mos");
    QTest::newRow("level above full scale")
        << QStringLiteral("[%1]").arg(entry(QStringLiteral("0"), QStringLiteral("50"), QStringLiteral(",\"levelDbfs\":3")))
        << QStringLiteral("entry 0 downlink: levelDbfs");
    QTest::newRow("round trip as text")
        << QStringLiteral("[%1]").arg(entry(QStringLiteral("0"), QStringLiteral("50"), {}, QStringLiteral(",\"rttMs\":\"x\"")))
        << QStringLiteral("entry 0: rttMs");
    // The uplink is checked before the downlink, so its absence is reported while the empty
    // downlink never is.
    QTest::newRow("no uplink") << QStringLiteral(R"([{"second":0,"downlink":{}}])")
                               << QStringLiteral("entry 0 uplink: not an object");
  }
  // The JSON must parse first, so any refusal comes from TimelineFromJson; its error text is
  // compared whole.
  void timelineRefused() {
    QFETCH(QString, json);
    QFETCH(QString, error);
    QJsonParseError parse{};
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &parse);
    QVERIFY2(parse.error == QJsonParseError::NoError, qPrintable(parse.errorString() + u' ' + json));
    QString why;
    QVERIFY(!TimelineFromJson(document.array(), &why).has_value());
    QCOMPARE(why, error);
  }

  // An explicit null reads as unknown, and a direction with 0 sent is accepted.
  void timelineNullIsUnknownAndLengthIsBounded() {
    const QJsonDocument document = QJsonDocument::fromJson(
        R"([{"second":0,"rttMs":null,"uplink":{"packetsSent":1,"packetsReceived":1,"packetsLost":0,"mos":null},)"
        R"("downlink":{"packetsSent":0,"packetsReceived":0,"packetsLost":0}}])");
    QString error;
    const auto seconds = TimelineFromJson(document.array(), &error);
    QVERIFY2(seconds.has_value(), qPrintable(error));
    QVERIFY(!seconds->at(0).rtt_ms && !seconds->at(0).uplink.mos);

    std::vector<TimelineSecond> hour;
    // i running up to kMaxTimelineSeconds inclusive makes one entry too many; after pop_back the
    // length is exactly the limit and must be accepted.
    for (int i = 0; i <= kMaxTimelineSeconds; ++i) hour.push_back(Second(i, 0, 0));
    QVERIFY(!TimelineFromJson(TimelineToJson(hour), &error).has_value());
    hour.pop_back();
    QVERIFY2(TimelineFromJson(TimelineToJson(hour), &error).has_value(), qPrintable(error));
  }
  // The engine's counts of a call turned into seconds: 50 packets a second,
  // two reports on our stream covering the first two seconds (3 lost in the
  // first, 1 in the second), the received stream short of 5 and 1 packets in
  // them and of 2 in the third, which no report covers yet.
  void timelineFromCounts() {
    std::vector<media::CountedSecond> counted(3);
    for (size_t i = 0; i < counted.size(); ++i) {
      counted[i].sent = 50;
      counted[i].sent_before = 50 * i;
      // 50 × 160 samples at 3276.8, a tenth of full scale 32768, give 20·log10(0.1) = −20 dBFS.
      counted[i].sent_square_sum = 50.0 * 160 * 3276.8 * 3276.8;  // -20 dBFS
      counted[i].sent_samples = 50 * 160;
    }
    // The counts are cumulative: the received stream is short 5 in second 0, 100 − 94 − 5 = 1 in
    // second 1 and 150 − 142 − 6 = 2 in second 2.
    counted[0].expected_end = 50, counted[0].received_end = 45;
    counted[1].expected_end = 100, counted[1].received_end = 94;
    counted[2].expected_end = 150, counted[2].received_end = 142;
    counted[2].jitter_units_end = 40;  // 5 ms
    counted[1].rtt_sum_ms = 90, counted[1].rtt_count = 2;
    // Each mark is {covered, cumulative_lost, jitter_units}: 3 lost in the first 50 packets, 1
    // more by packet 100; 16 units at 8000 Hz is 2 ms. The last mark, covering 90, is not used,
    // since second 2 must stay without a report.
    const std::vector<media::UplinkMark> marks = {{50, 3, 8}, {100, 4, 16}, {90, 1, 0}};  // the last goes back

    const auto seconds = media::BuildTimeline(counted, marks, 8000, 60);
    QCOMPARE(seconds.size(), size_t(3));
    QCOMPARE(seconds[0].uplink.packets_lost, 3u);
    QCOMPARE(seconds[0].uplink.packets_received, 47u);
    // Second 1: short 1 and the uplink lost 1, so the downlink lost none.
    QCOMPARE(seconds[0].downlink.packets_lost, 2u);  // 5 short, 3 of them the uplink's
    QCOMPARE(seconds[1].uplink.packets_lost, 1u);
    QCOMPARE(seconds[1].downlink.packets_lost, 0u);
    QVERIFY(Near(seconds[1].uplink.jitter_ms, 2.0));
    // 90 ms over two samples gives 45 ms.
    QVERIFY(Near(seconds[1].rtt_ms, 45.0));
    QVERIFY(Near(seconds[0].uplink.level_dbfs, -20.0));
    // Second 0 lost 3 on the uplink and second 1 lost 1, so second 0's MOS must be lower.
    QVERIFY(seconds[0].uplink.mos && seconds[0].downlink.mos && *seconds[0].uplink.mos < *seconds[1].uplink.mos);
    // Not covered by a report: no loss either way, only what was sent.
    QCOMPARE(seconds[2].uplink.packets_sent, 50u);
    QVERIFY(!media::LossPercent(seconds[2].uplink) && !media::LossPercent(seconds[2].downlink));

    // Without reports the uplink holds the round trip and the downlink nothing.
    const auto round_trip = media::BuildTimeline(counted, {}, 8000, 60);
    QCOMPARE(round_trip[2].uplink.packets_lost, 2u);
    QVERIFY(Near(round_trip[2].uplink.jitter_ms, 5.0));
    QVERIFY(!media::LossPercent(round_trip[2].downlink) && !round_trip[2].downlink.mos);

    // A far end that returns our packets: one report over two seconds puts
    // its loss where the packets did not come back, not evenly.
    std::vector<media::CountedSecond> echoed(2);
    // 4 and 1 packets do not come back, 5 in all. The report's 4 losses are shared as 4 · 4/5 =
    // 3.2 and 4 · 1/5 = 0.8, rounded to 3 and 1; the 1 missing packet left is the downlink's.
    echoed[0].sent = 50, echoed[0].returned = 46;
    echoed[1].sent = 50, echoed[1].sent_before = 50, echoed[1].returned = 49;
    const auto by_echo = media::BuildTimeline(echoed, {{100, 4, 0}}, 8000, 60);
    QCOMPARE(by_echo[0].uplink.packets_lost, 3u);  // 4 lost over 5 missing: 3.2 and 0.8
    QCOMPARE(by_echo[1].uplink.packets_lost, 1u);
    QCOMPARE(by_echo[0].downlink.packets_lost + by_echo[1].downlink.packets_lost, 1u);

    // A second that two reports share: which of its packets did not come
    // back tells which report's loss is its, so a clean downlink stays clean.
    std::vector<bool> returned(100, true);
    // Packet 5 is in second 0, packets 60 and 74 in second 1. The mark at 75 holds all 3 losses
    // and the mark at 100 adds none, so every missing packet is an uplink loss.
    for (const int lost : {5, 60, 74}) returned[static_cast<size_t>(lost)] = false;
    std::vector<media::CountedSecond> shared(2);
    shared[0].sent = 50, shared[0].returned = 49;
    shared[1].sent = 50, shared[1].sent_before = 50, shared[1].returned = 48;
    const std::vector<media::UplinkMark> two = {{75, 3, 0}, {100, 3, 0}};
    const auto exact = media::BuildTimeline(shared, two, 8000, 60, returned);
    QCOMPARE(exact[0].uplink.packets_lost, 1u);
    QCOMPARE(exact[1].uplink.packets_lost, 2u);
    QCOMPARE(exact[0].downlink.packets_lost + exact[1].downlink.packets_lost, 0u);

    // What the engine writes, the JSON reader takes back as it was.
    QString error;
    // value_or gives an empty vector on refusal, so a refused timeline fails the comparison too.
    QCOMPARE(media::TimelineFromJson(media::TimelineToJson(seconds), &error).value_or(std::vector<media::TimelineSecond>{}),
             seconds);
  }

  // Counts and reports that make no sense still give seconds in range.
  void timelineFromJunkCounts() {
    QRandomGenerator random(21);
    for (int round = 0; round < 200; ++round) {
      // One to seven seconds, with counts, cumulative ends and marks drawn independently, so they
      // contradict each other.
      std::vector<media::CountedSecond> counted(random.bounded(1, 8));
      for (media::CountedSecond& c : counted) {
        c.sent = random.bounded(0, 200);
        c.sent_before = random.bounded(0, 2000);
        c.expected_end = random.bounded(0, 2000);
        c.received_end = random.bounded(0, 3000);
        if (random.bounded(2)) c.jitter_units_end = (random.generateDouble() - 0.1) * 1e9;
        c.sent_square_sum = random.generateDouble() * 1e13;
        // Zero to two samples against a square sum up to 1e13 drive the level far past full scale,
        // or leave no samples at all.
        c.sent_samples = random.bounded(0, 3);
        c.rtt_sum_ms = (random.generateDouble() - 0.2) * 1e7;
        c.rtt_count = random.bounded(0, 3);
      }
      std::vector<media::UplinkMark> marks(random.bounded(0, 4));
      for (media::UplinkMark& m : marks) {
        m.covered = random.bounded(0, 3000);
        m.cumulative_lost = random.bounded(-5000, 5000);
        m.jitter_units = random.generateDouble() * 1e9;
      }
      const auto seconds = media::BuildTimeline(counted, marks, 8000, 60);
      QString error;
      // Whatever BuildTimeline makes of junk, the reader must accept it, so every written count
      // and figure is within the reader's bounds.
      QVERIFY2(media::TimelineFromJson(media::TimelineToJson(seconds), &error), qPrintable(error));
    }
  }
};

// QTEST_APPLESS_MAIN creates no application object; nothing here needs one.
QTEST_APPLESS_MAIN(DirectionFiguresTest)
#include "direction_figures_test.moc"
