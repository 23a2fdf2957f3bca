/*
 * Computes call quality per direction from the echoed stream and the far end's receiver reports,
 * formats those figures as statistics lines, and builds a second-by-second timeline that can be
 * written to JSON and read back. ComputeDirectionFigures first takes the round trip from the
 * echoed stream, then splits it into uplink and downlink when a report fits our stream.
 * BuildTimeline does the same per second, sharing each report interval's uplink loss among the
 * seconds it covers. TimelineToJson and TimelineFromJson use the same keys and ranges, so whatever
 * BuildTimeline produces reads back.
 */
#include "media/engine/direction_figures.h"

#include "media/engine/e_model.h"

#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <cmath>

namespace media {

namespace {

// Upper bound for any packet count read back from JSON; Count below clamps to the same 100000, so
// written counts always pass.
constexpr double kMaxPackets = 100000;
// Floor for sound levels: silence, and anything quieter, is reported as -120 dBFS.
constexpr double kMinLevelDbfs = -120;
constexpr double kMinMos = 1;
constexpr double kMaxMos = 5;

// Gives the value only when it is finite and within [low, high], so NaN and infinities also come
// out empty; for example, Within(12000, 0, 10000) is empty.
std::optional<double> Within(double value, double low, double high) {
  if (!std::isfinite(value) || value < low || value > high) return std::nullopt;
  return value;
}

// The uplink from the far end's report, or nothing when the report does not
// fit the stream we sent.
void AddUplink(const DirectionInput& input, DirectionFigures* figures) {
  // Without a report, with nothing sent, or with no usable clock rate, no uplink is derived and
  // per_direction stays false.
  if (!input.uplink_report || input.packets_sent == 0 || input.clock_rate <= 0) return;
  const ReportBlock& report = *input.uplink_report;
  // The server counts from the first packet it received, which is ours unless
  // the first ones were lost; its count of wraps starts at 0 there. When the
  // first packet it received came after our sequence numbers wrapped, it
  // counts one wrap fewer than we do.
  const uint32_t highest = report.extended_highest_sequence;
  // Wrap example: first sent 65530, and the server saw one wrap up to sequence 5, so highest is
  // 0x10005 and covered is 11 + 1 = 12. If the server counted no wrap, highest is 5, the 32-bit
  // difference is huge, and the 16-bit fallback below gives 11 + 1 + 0 = 12 again.
  uint64_t covered = static_cast<uint64_t>(static_cast<uint32_t>(highest - input.first_sequence_sent)) + 1;
  if (covered > input.packets_sent) {
    covered = static_cast<uint64_t>(static_cast<uint16_t>(highest - input.first_sequence_sent)) + 1 +
              (static_cast<uint64_t>(highest >> 16) << 16);
  }
  // A report that still claims more packets than we sent does not fit our stream, so it is
  // ignored.
  if (covered > input.packets_sent) return;
  // Duplicates can make cumulative loss negative, which counts as no loss; a loss above the
  // packets covered is capped at 100%.
  const double lost = std::clamp<double>(report.cumulative_lost, 0, static_cast<double>(covered));
  figures->uplink_loss_percent = 100.0 * lost / static_cast<double>(covered);
  // Jitter is in RTP timestamp units; at 8000 Hz, 80 units is 10 ms.
  figures->uplink_jitter_ms = Within(report.jitter_units * 1000.0 / input.clock_rate, 0, kMaxJitterMs);
  figures->per_direction = true;
}

}  // namespace

DirectionFigures ComputeDirectionFigures(const DirectionInput& input) {
  DirectionFigures figures;
  // Receiving more than expected (duplicates) counts as no loss; for example, 190 received of 200
  // expected gives 5% round-trip loss.
  if (input.echo_expected > 0) {
    const double lost = input.echo_received >= input.echo_expected
                            ? 0
                            : static_cast<double>(input.echo_expected - input.echo_received);
    figures.round_trip_loss_percent = 100.0 * lost / static_cast<double>(input.echo_expected);
    if (input.clock_rate > 0) {
      figures.round_trip_jitter_ms = Within(input.echo_jitter_units * 1000.0 / input.clock_rate, 0, kMaxJitterMs);
    }
  }
  // An RTT outside 0 to kMaxRoundTripMs is dropped rather than clamped.
  if (input.rtcp_rtt_ms) figures.rtcp_rtt_ms = Within(*input.rtcp_rtt_ms, 0, kMaxRoundTripMs);

  AddUplink(input, &figures);
  // Without a fitting report, only the round-trip figures and the RTCP RTT are known.
  if (!figures.per_direction) return figures;

  const double uplink = *figures.uplink_loss_percent / 100.0;
  // With the whole uplink lost nothing was echoed: the downlink is unknown.
  if (figures.round_trip_loss_percent && uplink < 1.0) {
    const double round_trip = *figures.round_trip_loss_percent / 100.0;
    const double downlink = 1.0 - (1.0 - round_trip) / (1.0 - uplink);
    figures.downlink_loss_percent = std::clamp(100.0 * downlink, 0.0, 100.0);
  }
  // Example: a round trip of 5 ms and an uplink of 3 ms give a downlink of sqrt(25 - 9) = 4 ms.
  if (figures.round_trip_jitter_ms && figures.uplink_jitter_ms) {
    const double rt = *figures.round_trip_jitter_ms;
    const double up = *figures.uplink_jitter_ms;
    figures.downlink_jitter_ms = std::sqrt(std::max(0.0, rt * rt - up * up));
  }
  return figures;
}

// The lines always come in this fixed order; the round-trip figures are never printed, only the
// five keyed ones.
QString FormatDirectionStatistics(const DirectionFigures& figures) {
  QString text;
  auto line = [&text](const char* key, const std::optional<double>& value) {
    if (value) text += QString::fromLatin1(key) + QStringLiteral(": ") + QString::number(*value, 'f', 2) + u'\n';
  };
  line(kUplinkLossPercentKey, figures.uplink_loss_percent);
  line(kUplinkJitterMsKey, figures.uplink_jitter_ms);
  line(kDownlinkLossPercentKey, figures.downlink_loss_percent);
  line(kDownlinkJitterMsKey, figures.downlink_jitter_ms);
  line(kRtcpRttMsKey, figures.rtcp_rtt_ms);
  return text;
}

// Loss over all packets accounted for in the second; for example, 49 received and 1 lost give 2%.
std::optional<double> LossPercent(const TimelineDirection& direction) {
  const double total = static_cast<double>(direction.packets_received) + direction.packets_lost;
  if (total <= 0) return std::nullopt;
  return 100.0 * direction.packets_lost / total;
}

namespace {

// The three counts are always written; each optional figure appears only when known, matching what
// DirectionFromJson accepts as missing.
QJsonObject DirectionToJson(const TimelineDirection& direction) {
  QJsonObject object{{QStringLiteral("packetsSent"), static_cast<qint64>(direction.packets_sent)},
                     {QStringLiteral("packetsReceived"), static_cast<qint64>(direction.packets_received)},
                     {QStringLiteral("packetsLost"), static_cast<qint64>(direction.packets_lost)}};
  if (direction.jitter_ms) object.insert(QStringLiteral("jitterMs"), *direction.jitter_ms);
  if (direction.level_dbfs) object.insert(QStringLiteral("levelDbfs"), *direction.level_dbfs);
  if (direction.mos) object.insert(QStringLiteral("mos"), *direction.mos);
  return object;
}

// Reads the figures of one object; false with `error` set on the first one out of place.
class FieldReader {
 public:
  // `error` may be null, in which case failures are only returned as false.
  FieldReader(const QJsonObject& object, QString where, QString* error)
      : object_(object), where_(std::move(where)), error_(error) {}

  // A required field: a missing or non-number value fails through isDouble, as does a fraction or
  // anything outside 0 to kMaxPackets.
  bool Count(const QString& key, uint32_t* out) {
    const QJsonValue value = object_.value(key);
    const double number = value.toDouble(-1);
    if (!value.isDouble() || !Within(number, 0, kMaxPackets) || number != std::floor(number)) {
      return Fail(key);
    }
    *out = static_cast<uint32_t>(number);
    return true;
  }

  // An optional field: when it is missing or null, `out` is left as it was and reading goes on.
  bool Figure(const QString& key, double low, double high, std::optional<double>* out) {
    const QJsonValue value = object_.value(key);
    if (value.isUndefined() || value.isNull()) return true;
    if (!value.isDouble()) return Fail(key);
    *out = Within(value.toDouble(), low, high);
    // An out-of-range number leaves `out` empty and fails, naming the key.
    return out->has_value() || Fail(key);
  }

  // The message has the form "where: key"; each failure overwrites any earlier one.
  bool Fail(const QString& key) {
    if (error_ != nullptr) *error_ = where_ + QStringLiteral(": ") + key;
    return false;
  }

 private:
  QJsonObject object_;
  QString where_;
  QString* error_;
};

// The reader is built before the object check so the failure can still name `where`; toObject
// gives an empty object for a non-object value. The && chain stops at the first bad field, so
// `error` names that field.
bool DirectionFromJson(const QJsonValue& value, const QString& where, TimelineDirection* direction, QString* error) {
  FieldReader reader(value.toObject(), where, error);
  if (!value.isObject()) return reader.Fail(QStringLiteral("not an object"));
  return reader.Count(QStringLiteral("packetsSent"), &direction->packets_sent) &&
         reader.Count(QStringLiteral("packetsReceived"), &direction->packets_received) &&
         reader.Count(QStringLiteral("packetsLost"), &direction->packets_lost) &&
         reader.Figure(QStringLiteral("jitterMs"), 0, kMaxJitterMs, &direction->jitter_ms) &&
         reader.Figure(QStringLiteral("levelDbfs"), kMinLevelDbfs, 0, &direction->level_dbfs) &&
         reader.Figure(QStringLiteral("mos"), kMinMos, kMaxMos, &direction->mos);
}

}  // namespace

namespace {

// Mean square normalized to full scale: a constant sample of about 3277 (a tenth of 32768) gives a
// mean of 0.01, which is -20 dBFS. All-zero samples give -120.
std::optional<double> LevelDbfs(double square_sum, uint32_t samples) {
  if (samples == 0) return std::nullopt;
  const double mean = square_sum / samples / (32768.0 * 32768.0);
  return std::clamp(mean > 0 ? 10.0 * std::log10(mean) : kMinLevelDbfs, kMinLevelDbfs, 0.0);
}

// No MOS when the second had nothing received or lost, since LossPercent is empty then.
void RateSecond(double one_way_delay_ms, TimelineDirection* direction) {
  const std::optional<double> loss = LossPercent(*direction);
  if (!loss) return;
  EModelInputs inputs;
  inputs.one_way_delay_ms = one_way_delay_ms;
  inputs.ppl_percent = *loss;
  direction->mos = std::clamp(RateEModel(inputs).mos, kMinMos, kMaxMos);
}

// Rounds and clamps to 0 to 100000, the range TimelineFromJson accepts for counts.
uint32_t Count(double value) { return static_cast<uint32_t>(std::clamp(std::llround(value), 0LL, 100000LL)); }

}  // namespace

std::vector<TimelineSecond> BuildTimeline(const std::vector<CountedSecond>& counted,
                                          const std::vector<UplinkMark>& given_marks, int clock_rate,
                                          double one_way_delay_ms, const std::vector<bool>& returned) {
  // Reports in order of what they cover; one that goes back is left out.
  std::vector<UplinkMark> marks;
  for (const UplinkMark& mark : given_marks) {
    // Example: covered values 100, 250, 200, 300 keep 100, 250 and 300; a mark covering 0 packets
    // is skipped.
    if (mark.covered == 0 || (!marks.empty() && mark.covered <= marks.back().covered)) continue;
    marks.push_back(mark);
  }
  const bool per_direction = !marks.empty();
  // Assumes 8000 Hz when the clock rate is unusable, so jitter still converts.
  const double units_per_ms = clock_rate > 0 ? clock_rate / 1000.0 : 8.0;
  auto jitter_ms = [units_per_ms](double units) { return Within(units / units_per_ms, 0, kMaxJitterMs); };
  const size_t count = std::min<size_t>(counted.size(), kMaxTimelineSeconds);
  // Echo mode applies when a per-packet bitmap is given or any second saw its own packets come
  // back; otherwise the received stream's counters give the round trip.
  const bool echo = !returned.empty() ||
                    std::any_of(counted.begin(), counted.begin() + static_cast<std::ptrdiff_t>(count),
                                [](const CountedSecond& c) { return c.returned > 0; });
  // Packets that did not come back before each place in the order sent.
  std::vector<uint32_t> missing_before(returned.size() + 1, 0);
  // Prefix sums: returned {T, F, T, F} gives {0, 0, 1, 1, 2}, so missing(1, 4) = 2.
  for (size_t i = 0; i < returned.size(); ++i) missing_before[i + 1] = missing_before[i] + (returned[i] ? 0 : 1);
  // Of our packets [from, to), those that did not come back; empty when not known.
  auto missing = [&missing_before](uint64_t from, uint64_t to) -> std::optional<double> {
    const uint64_t size = missing_before.size() - 1;
    // Empty without a bitmap, or for a range reaching past the packets it records.
    if (size == 0 || to > size || from > to) return std::nullopt;
    return static_cast<double>(missing_before[to] - missing_before[from]);
  };

  // Each second's round trip: packets that made it and packets lost.
  struct RoundTrip {
    double received = 0;
    double lost = 0;
    std::optional<double> jitter_ms;
  };
  std::vector<RoundTrip> round_trips(count);
  uint64_t expected_before = 0;
  uint64_t received_before = 0;
  std::optional<double> jitter_before;
  for (size_t i = 0; i < count; ++i) {
    const CountedSecond& c = counted[i];
    // Taking the max keeps the counters from going back: a second whose counters are 0 because
    // nothing arrived yields 0 expected and 0 received rather than wrapping.
    const uint64_t expected_end = std::max(expected_before, c.expected_end);
    const uint64_t received_end = std::max(received_before, c.received_end);
    const uint64_t expected = expected_end - expected_before;
    // Received is capped at expected, so expected - received below never underflows.
    const uint64_t received = std::min(expected, received_end - received_before);
    expected_before = expected_end;
    received_before = received_end;
    // The last known jitter carries forward into seconds that report none.
    if (c.jitter_units_end) jitter_before = c.jitter_units_end;
    RoundTrip& trip = round_trips[i];
    if (echo) {
      const std::optional<double> lost = missing(c.sent_before, c.sent_before + c.sent);
      // Exact per packet when the bitmap covers this second; otherwise the count of returned
      // packets, capped at the number sent.
      trip.received = lost ? c.sent - *lost : std::min(c.returned, c.sent);
      trip.lost = c.sent - trip.received;
    } else {
      trip.received = static_cast<double>(received);
      trip.lost = static_cast<double>(expected - received);
    }
    if (jitter_before) trip.jitter_ms = jitter_ms(*jitter_before);
  }

  // The uplink's loss of each second, from the reports' intervals.
  std::vector<double> uplink_lost(count, 0);
  std::vector<std::optional<double>> uplink_jitter(count);
  uint64_t from = 0;
  int64_t lost_before = 0;
  for (const UplinkMark& mark : marks) {
    // The interval holds our packets [from, covered); its added loss is the change in cumulative
    // loss, clamped to the interval's size.
    const uint64_t span = mark.covered - from;
    const double interval_lost =
        std::clamp<double>(static_cast<double>(mark.cumulative_lost - lost_before), 0.0, static_cast<double>(span));
    // Each second's packets in the interval and their share of its round-trip loss.
    std::vector<std::pair<size_t, double>> overlaps;
    double weight_sum = 0;
    double packet_sum = 0;
    for (size_t i = 0; i < count; ++i) {
      const CountedSecond& c = counted[i];
      const uint64_t overlap_from = std::max(from, c.sent_before);
      const uint64_t overlap_to = std::min<uint64_t>(mark.covered, c.sent_before + c.sent);
      if (c.sent == 0 || overlap_to <= overlap_from) continue;
      // The fraction of this second's packets that falls in the interval.
      const double share = static_cast<double>(overlap_to - overlap_from) / c.sent;
      // The round trip's loss among exactly these packets when known, else the second's share of it.
      const double weight = missing(overlap_from, overlap_to).value_or(round_trips[i].lost * share);
      overlaps.emplace_back(i, weight);
      weight_sum += weight;
      packet_sum += c.sent * share;
      // The first report covering a second sets its uplink jitter; later ones leave it.
      if (!uplink_jitter[i]) uplink_jitter[i] = jitter_ms(mark.jitter_units);
    }
    for (size_t k = 0; k < overlaps.size(); ++k) {
      const size_t i = overlaps[k].first;
      const CountedSecond& c = counted[i];
      const uint64_t overlap_from = std::max(from, c.sent_before);
      const uint64_t overlap_to = std::min<uint64_t>(mark.covered, c.sent_before + c.sent);
      const double packets = static_cast<double>(overlap_to - overlap_from);
      // Example: an interval adding 3 lost packets over seconds with weights 2 and 4 gives them 1
      // and 2. When all weights are 0, the loss is shared by packet count; packet_sum is positive
      // whenever the list is non-empty.
      const double part = weight_sum > 0 ? overlaps[k].second / weight_sum : packets / packet_sum;
      uplink_lost[i] += interval_lost * part;
    }
    from = mark.covered;
    // The max keeps a report whose cumulative loss went down from making later intervals count
    // losses twice.
    lost_before = std::max(lost_before, mark.cumulative_lost);
  }

  std::vector<TimelineSecond> seconds;
  for (size_t i = 0; i < count; ++i) {
    const CountedSecond& c = counted[i];
    const RoundTrip& trip = round_trips[i];
    TimelineSecond second;
    second.second = static_cast<int>(i);
    second.uplink.packets_sent = Count(c.sent);
    second.uplink.level_dbfs = LevelDbfs(c.sent_square_sum, c.sent_samples);
    second.downlink.level_dbfs = LevelDbfs(c.received_square_sum, c.received_samples);
    if (c.rtt_count > 0) second.rtt_ms = Within(c.rtt_sum_ms / c.rtt_count, 0, kMaxRoundTripMs);
    // Without marks, the uplink carries the round trip's figures and the downlink stays empty
    // apart from its level.
    if (!per_direction) {
      second.uplink.packets_received = Count(trip.received);
      second.uplink.packets_lost = Count(trip.lost);
      second.uplink.jitter_ms = trip.jitter_ms;
      RateSecond(one_way_delay_ms, &second.uplink);
    } else if (c.sent > 0 && c.sent_before + c.sent <= marks.back().covered) {
      // Covered by the reports: the uplink's share, the rest on the downlink.
      second.uplink.packets_lost = std::min(Count(uplink_lost[i]), second.uplink.packets_sent);
      second.uplink.packets_received = second.uplink.packets_sent - second.uplink.packets_lost;
      second.uplink.jitter_ms = uplink_jitter[i];
      // The downlink gets whatever round-trip loss the uplink's share does not explain, never
      // negative.
      second.downlink.packets_lost = Count(std::max(0.0, trip.lost - uplink_lost[i]));
      second.downlink.packets_received = Count(trip.received);
      second.downlink.packets_sent = second.downlink.packets_received + second.downlink.packets_lost;
      if (trip.jitter_ms && uplink_jitter[i]) {
        const double up = *uplink_jitter[i];
        second.downlink.jitter_ms = std::sqrt(std::max(0.0, *trip.jitter_ms * *trip.jitter_ms - up * up));
      }
      RateSecond(one_way_delay_ms, &second.uplink);
      RateSecond(one_way_delay_ms, &second.downlink);
    }
    seconds.push_back(second);
  }
  return seconds;
}

// Seconds are written in the order given; rttMs appears only when known.
QJsonArray TimelineToJson(const std::vector<TimelineSecond>& seconds) {
  QJsonArray array;
  for (const TimelineSecond& second : seconds) {
    QJsonObject object{{QStringLiteral("second"), second.second},
                       {QStringLiteral("uplink"), DirectionToJson(second.uplink)},
                       {QStringLiteral("downlink"), DirectionToJson(second.downlink)}};
    if (second.rtt_ms) object.insert(QStringLiteral("rttMs"), *second.rtt_ms);
    array.append(object);
  }
  return array;
}

std::optional<std::vector<TimelineSecond>> TimelineFromJson(const QJsonArray& json, QString* error) {
  // The size check comes first, so an oversized array is rejected without reading any entry.
  if (json.size() > kMaxTimelineSeconds) {
    if (error != nullptr) *error = QStringLiteral("more than %1 seconds").arg(kMaxTimelineSeconds);
    return std::nullopt;
  }
  std::vector<TimelineSecond> seconds;
  seconds.reserve(static_cast<size_t>(json.size()));
  for (qsizetype i = 0; i < json.size(); ++i) {
    const QString where = QStringLiteral("entry %1").arg(i);
    const QJsonObject object = json.at(i).toObject();
    FieldReader reader(object, where, error);
    // The check uses the original value, since toObject has already turned a non-object into an
    // empty object.
    if (!json.at(i).isObject()) {
      reader.Fail(QStringLiteral("not an object"));
      return std::nullopt;
    }

    TimelineSecond second;
    uint32_t index = 0;
    if (!reader.Count(QStringLiteral("second"), &index)) return std::nullopt;
    second.second = static_cast<int>(index);
    // Seconds must rise strictly and stay below the limit: 0, 1, 1 fails at the third entry.
    if (second.second >= kMaxTimelineSeconds || (!seconds.empty() && second.second <= seconds.back().second)) {
      reader.Fail(QStringLiteral("second"));
      return std::nullopt;
    }
    // Fields are read in the order rttMs, uplink, downlink, and the first failure ends the read
    // with its message already set.
    if (!reader.Figure(QStringLiteral("rttMs"), 0, kMaxRoundTripMs, &second.rtt_ms) ||
        !DirectionFromJson(object.value(QStringLiteral("uplink")), where + QStringLiteral(" uplink"), &second.uplink,
                           error) ||
        !DirectionFromJson(object.value(QStringLiteral("downlink")), where + QStringLiteral(" downlink"),
                           &second.downlink, error)) {
      return std::nullopt;
    }
    seconds.push_back(second);
  }
  return seconds;
}

}  // namespace media
