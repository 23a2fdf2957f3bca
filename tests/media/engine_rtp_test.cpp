// The engine through its plugin, with no sound server (the environment points
// PulseAudio at a socket that does not exist): its RTP against a UDP socket of
// the test playing the far end and against our echo-test server, and every
// kind of bad input from the caller or the network.
#include "engine/statistics_text.h"
#include "media/engine/clocks.h"
#include "media/engine/direction_figures.h"
#include "media/engine/g711.h"
#include "media/engine/rtcp_session.h"
#include "media/engine/rtp_packet.h"
#include "media/engine/rtp_statistics.h"
#include "media_test_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <algorithm>
#include <map>

using media::SteadyNs;
using media::UnixNs;
using namespace media_test;

namespace {

constexpr char16_t kLeg[] = u"SIPTestLeg";

// The far ends of the hostile table.
enum FarEndKind {
  kSsrcChange,
  kEventsAndNoise,
  kStranger,
  kDecorated,
  kMalformed,
  kTypeSwitch,
  kSequenceWrap,
  kTimestampJump,
  kFlood,
  kRtcpJunk,
};
QString Leg() { return QString::fromUtf16(kLeg); }

std::map<QString, QString> Split(const QString& text) {
  std::map<QString, QString> map;
  Diagnostic::SplitStatistics(text, map);
  return map;
}

std::span<const uint8_t> Bytes(const QByteArray& bytes) {
  return {reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size())};
}

// An engine with its leg created and pointed at 127.0.0.1:`port`.
std::unique_ptr<MediaEngine> EngineTowards(int port, int* local_port) {
  auto engine = MakeEngine();
  if (!engine) return nullptr;
  if (!engine->CreateLeg(Leg(), QString(), QString()).isEmpty()) return nullptr;
  *local_port = LocalPort(engine->GetLocalSDP(Leg(), QStringLiteral("xml")));
  if (!engine->SetRemoteSDP(Leg(), RemoteDescription(QStringLiteral("127.0.0.1"), port), QStringLiteral("xml"))
           .isEmpty()) {
    return nullptr;
  }
  return engine;
}

QByteArray Datagram(const std::vector<uint8_t>& bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// RTCP a far end may get wrong, in turn: cut short, a report count beyond
// its length, a length of 0 and of 65535, a block on a source we never sent
// from, and a block on ours with absurd figures and a DLSR from the future.
QByteArray JunkRtcp(int variant, uint32_t engine_ssrc) {
  std::vector<uint8_t> bytes;
  media::ReportBlock block{};
  block.ssrc = variant == 4 ? 0xdead : engine_ssrc;
  block.cumulative_lost = 8388607;
  block.fraction_lost = 255;
  block.extended_highest_sequence = 0xfffffff0;
  block.jitter_units = 0xffffffff;
  block.last_sender_report = 0x12345678;
  block.delay_since_last_sender_report = 0xffffffff;
  media::AppendReceiverReport(0xbad, std::span<const media::ReportBlock>(&block, 1), &bytes);
  media::AppendSourceDescription(0xbad, "junk", &bytes);
  switch (variant) {
    case 0: bytes.resize(20); break;
    case 1: bytes[0] = 0x80 | 5; bytes[2] = 0; bytes[3] = 1; bytes.resize(8); break;
    case 2: bytes[2] = 0; bytes[3] = 0; break;
    case 3: bytes[2] = 0xff; bytes[3] = 0xff; break;
    default: break;
  }
  return Datagram(bytes);
}

}  // namespace

class EngineRtpTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { QVERIFY2(MakeEngine() != nullptr, "the plugin is not built in the plugin folder"); }

  void callerMistakesAreErrorTexts() {
    auto engine = MakeEngine();
    // Before any leg.
    const QString before = engine->GetLocalSDP(Leg(), QStringLiteral("xml"));
    QVERIFY(!before.isEmpty() && !before.startsWith(u'<'));
    QVERIFY(!engine->Activate(Leg()).isEmpty());
    QVERIFY(!engine->PlayToRemote(Leg(), QStringLiteral("AAAA"), 1000).isEmpty());
    QVERIFY(engine->GetLegStatistics(Leg()).isEmpty());

    QCOMPARE(engine->CreateLeg(Leg(), QString(), QString()), QString());
    QVERIFY(!engine->CreateLeg(Leg(), QString(), QString()).isEmpty());
    QVERIFY(!engine->GetLocalSDP(Leg(), QStringLiteral("sdp")).startsWith(u'<'));
    const int port = LocalPort(engine->GetLocalSDP(Leg(), QStringLiteral("xml")));
    QVERIFY2(port >= 10000 && port <= 65535 && port % 2 == 0, qPrintable(QString::number(port)));

    // Activate without a remote description; remote descriptions without a usable address.
    QVERIFY(!engine->Activate(Leg()).isEmpty());
    for (const QString& broken : {QString(), QStringLiteral("<sdp>"), RemoteDescription(QString(), 5004),
                                  RemoteDescription(QStringLiteral("127.0.0.1"), 0),
                                  RemoteDescription(QStringLiteral("not-an-address"), 5004)}) {
      QVERIFY2(!engine->SetRemoteSDP(Leg(), broken, QStringLiteral("xml")).isEmpty(), qPrintable(broken));
    }
    QVERIFY(!engine->Activate(Leg()).isEmpty());

    // Sounds that are not a WAV of the one form.
    QVERIFY(engine->PlayToRemote(Leg(), QStringLiteral("not base64!"), 1000).contains(QStringLiteral("Base64")));
    QVERIFY(!engine->PlayToRemote(Leg(), QString::fromLatin1(QByteArray("hello").toBase64()), 1000).isEmpty());
    QByteArray stereo = NoiseWav(0.1);
    stereo[22] = 2;
    QVERIFY(engine->PlayToRemote(Leg(), QString::fromLatin1(stereo.toBase64()), 1000).contains(QStringLiteral("mono")));
    QCOMPARE(engine->PlayToRemote(Leg(), QString::fromLatin1(NoiseWav(0.1).toBase64()), 1000), QString());
    QCOMPARE(engine->PlayToRemote(Leg(), QString(), 0), QString());

    QVERIFY(!engine->SetAEC(7).isEmpty());
    QCOMPARE(engine->SetAEC(1), QString());
    QVERIFY(!engine->SetOutputVolume(Leg(), 101).isEmpty());
    QCOMPARE(engine->SetOutputVolume(Leg(), 100), QString());
    QVERIFY(!engine->SetVolumeAmplification(-1).isEmpty());
    // No sound server here: no devices, and the answer says so by being empty.
    QCOMPARE(engine->GetAudioDevice(QStringLiteral("audioInp")), QString());
    QCOMPARE(engine->GetAudioDevice(QStringLiteral("audioOut")), QString());
    QCOMPARE(engine->DestroyLeg(Leg()), QString());
    QVERIFY(!engine->DestroyLeg(Leg()).isEmpty());
    engine->Terminate(-1);
  }

  // The packets as the far end sees them: header fields, the sound's codes,
  // symmetric port, and pacing without drift, in the codec (the first G.711
  // one the far end lists) and packet time its description asks for.
  void packetsArePacedAndCarryTheSound_data() {
    QTest::addColumn<QString>("codecs");
    QTest::addColumn<int>("ptime");  // 0: none given
    QTest::addColumn<int>("payloadType");
    QTest::addColumn<int>("samples");  // per packet
    const QString pcma_first = QStringLiteral("<codec id=\"101\"/><codec id=\"8\"/><codec id=\"0\"/>");
    QTest::newRow("as the call describes it") << kCallCodecs << 0 << int(media::kPayloadPcmu) << 160;
    QTest::newRow("PCMA first, 30 ms") << pcma_first << 30 << int(media::kPayloadPcma) << 240;
    QTest::newRow("PCMU, 10 ms") << kCallCodecs << 10 << int(media::kPayloadPcmu) << 80;
    QTest::newRow("PCMA first, 40 ms") << pcma_first << 40 << int(media::kPayloadPcma) << 320;
  }
  void packetsArePacedAndCarryTheSound() {
    QFETCH(QString, codecs);
    QFETCH(int, ptime);
    QFETCH(int, payloadType);
    QFETCH(int, samples);
    const auto kSamples = static_cast<size_t>(samples);
    const int64_t interval_ns = samples * 125'000LL;
    UdpPeer peer;
    int local_port = 0;
    auto engine = EngineTowards(peer.Port(), &local_port);
    QVERIFY(engine);
    QCOMPARE(engine->SetRemoteSDP(Leg(), RemoteDescription(QStringLiteral("127.0.0.1"), peer.Port(), codecs, ptime),
                                  QStringLiteral("xml")),
             QString());
    const QByteArray wav = NoiseWav(3);
    QCOMPARE(engine->PlayToRemote(Leg(), QString::fromLatin1(wav.toBase64()), 3600000), QString());
    QCOMPARE(engine->Activate(Leg()), QString());

    const int kCount = static_cast<int>(2'000'000'000LL / interval_ns) + 1;  // 2 s
    std::vector<UdpPeer::Datagram> got;
    for (int i = 0; i < kCount; ++i) {
      UdpPeer::Datagram d = peer.Receive(1000);
      QVERIFY(!d.bytes.isEmpty());
      got.push_back(d);
    }
    const auto stats = Split(engine->GetLegStatistics(Leg()));
    engine->Deactivate(Leg());
    QCOMPARE(stats.at(QStringLiteral("AUDIO_CODEC")), payloadType == media::kPayloadPcma ? QStringLiteral("PCMA")
                                                                                        : QStringLiteral("PCMU"));
    QCOMPARE(stats.at(QStringLiteral("AUDIO_PACKET_MS")).toInt(), samples / 8);

    const auto first = media::ParseRtp(Bytes(got[0].bytes));
    QVERIFY(first);
    QVERIFY(first->marker);
    QCOMPARE(int(first->payload_type), payloadType);
    QCOMPARE(first->payload.size(), kSamples);
    // The first two packets carry the sound's first samples in order.
    std::vector<uint8_t> expected(2 * kSamples);
    std::vector<int16_t> sound(2 * kSamples);
    for (size_t i = 0; i < sound.size(); ++i) {
      sound[i] = static_cast<int16_t>(static_cast<uint8_t>(wav[static_cast<qsizetype>(44 + 2 * i)]) |
                                      (static_cast<uint8_t>(wav[static_cast<qsizetype>(45 + 2 * i)]) << 8));
    }
    media::EncodeG711(static_cast<uint8_t>(payloadType), sound, expected);
    const auto second = media::ParseRtp(Bytes(got[1].bytes));
    QVERIFY(second);
    QVERIFY(std::equal(first->payload.begin(), first->payload.end(), expected.begin()));
    QVERIFY(std::equal(second->payload.begin(), second->payload.end(), expected.begin() + samples));

    std::vector<double> intervals_ms;
    for (int i = 0; i < kCount; ++i) {
      const auto packet = media::ParseRtp(Bytes(got[static_cast<size_t>(i)].bytes));
      QVERIFY(packet);
      QCOMPARE(got[static_cast<size_t>(i)].from_port, local_port);  // sent from the port it receives on
      QCOMPARE(packet->ssrc, first->ssrc);
      QCOMPARE(packet->sequence, static_cast<uint16_t>(first->sequence + i));
      QCOMPARE(packet->timestamp, first->timestamp + static_cast<uint32_t>(samples * i));
      QCOMPARE(packet->payload.size(), kSamples);
      if (i > 0) intervals_ms.push_back((got[static_cast<size_t>(i)].at_ns - got[static_cast<size_t>(i - 1)].at_ns) / 1e6);
    }
    std::sort(intervals_ms.begin(), intervals_ms.end());
    const double median = intervals_ms[intervals_ms.size() / 2];
    QVERIFY2(std::fabs(median - samples / 8.0) < 1.0, qPrintable(QString::number(median)));
    // Absolute deadlines: measured against the ideal schedule of the least
    // delayed packet, the packets are not late, not at the end either (a
    // sender that paces relative to its last send drifts later and later).
    qint64 origin = got[0].at_ns;
    for (int i = 0; i < kCount; ++i) origin = std::min(origin, got[static_cast<size_t>(i)].at_ns - i * interval_ns);
    std::vector<double> late_ms;
    for (int i = kCount - 20; i < kCount; ++i) {
      late_ms.push_back((got[static_cast<size_t>(i)].at_ns - origin - i * interval_ns) / 1e6);
    }
    std::sort(late_ms.begin(), late_ms.end());
    QVERIFY2(late_ms[late_ms.size() / 2] < 5.0, qPrintable(QString::number(late_ms[late_ms.size() / 2])));
  }

  // A far end that answers again (a repeated 200 OK) or moves, and a leg
  // activated a second time: sending follows, numbering goes on.
  void answeredAgainAndActivatedAgain() {
    UdpPeer first;
    UdpPeer second;
    int local_port = 0;
    auto engine = EngineTowards(first.Port(), &local_port);
    QVERIFY(engine);
    QCOMPARE(engine->Activate(Leg()), QString());
    const QByteArray before_bytes = first.Receive(1000).bytes;
    const auto before = media::ParseRtp(Bytes(before_bytes));
    QVERIFY(before);
    QCOMPARE(engine->SetRemoteSDP(Leg(), RemoteDescription(QStringLiteral("127.0.0.1"), first.Port()),
                                  QStringLiteral("xml")),
             QString());
    QCOMPARE(engine->Activate(Leg()), QString());
    QCOMPARE(engine->SetRemoteSDP(Leg(), RemoteDescription(QStringLiteral("127.0.0.1"), second.Port()),
                                  QStringLiteral("xml")),
             QString());
    QVERIFY(!second.Receive(1000).bytes.isEmpty());
    QCOMPARE(engine->Deactivate(Leg()), QString());
    while (!second.Receive(100).bytes.isEmpty()) {
    }
    QCOMPARE(engine->Activate(Leg()), QString());
    const QByteArray after_bytes = second.Receive(1000).bytes;
    const auto after = media::ParseRtp(Bytes(after_bytes));
    QVERIFY(after);
    QCOMPARE(after->ssrc, before->ssrc);
    QVERIFY(static_cast<uint16_t>(after->sequence - before->sequence) > 1);
    QVERIFY(static_cast<uint16_t>(after->sequence - before->sequence) < 200);
    QCOMPARE(after->timestamp - before->timestamp, 160u * static_cast<uint16_t>(after->sequence - before->sequence));
    engine->Terminate(-1);
  }

  // Garbage, another version, another payload type and a flood of ten times
  // the rate at the engine's port: dropped and counted, sending keeps its pace.
  // What a far end or a stranger may send during a call, each case for
  // 1.2 s next to the far end's audio at 50 packets a second: counted where
  // it belongs, never as loss of the far end's audio, with the rating in
  // range and the engine's own sending keeping its pace.
  void hostileFarEnd_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("expected");  // "KEY=value" or "KEY>=value"
    QTest::newRow("SSRC change mid-call")
        << int(kSsrcChange) << QStringList{"AUDIO_SOURCES=2", "AUDIO_PACKETS_LOST=0", "AUDIO_PACKETS_RECEIVED=60"};
    QTest::newRow("telephone events and comfort noise mixed in")
        << int(kEventsAndNoise)
        << QStringList{"AUDIO_PACKETS_LOST=0", "AUDIO_PACKETS_OTHER_TYPE=6", "AUDIO_PACKETS_COMFORT_NOISE=4",
                       "AUDIO_PACKETS_RECEIVED=50"};
    QTest::newRow("junk and RTP from another address")
        << int(kStranger) << QStringList{"AUDIO_PACKETS_FOREIGN=120", "AUDIO_PACKETS_RECEIVED=60", "AUDIO_PACKETS_LOST=0"};
    QTest::newRow("padding, header extension and CSRCs")
        << int(kDecorated) << QStringList{"AUDIO_PACKETS_RECEIVED=60", "AUDIO_BYTES_RECEIVED=9600", "AUDIO_PACKETS_LOST=0"};
    QTest::newRow("other versions, short packets and no RTP at all")
        << int(kMalformed) << QStringList{"AUDIO_PACKETS_DISCARDED=90", "AUDIO_PACKETS_RECEIVED=60", "AUDIO_PACKETS_LOST=0"};
    QTest::newRow("payload type switch mid-call")
        << int(kTypeSwitch)
        << QStringList{"AUDIO_PACKETS_RECEIVED=40", "AUDIO_PACKETS_OTHER_TYPE=20", "AUDIO_PACKETS_LOST=0"};
    QTest::newRow("sequence wrap") << int(kSequenceWrap)
                                   << QStringList{"AUDIO_PACKETS_RECEIVED=60", "AUDIO_PACKETS_LOST=0"};
    QTest::newRow("timestamp jump of hours")
        << int(kTimestampJump) << QStringList{"AUDIO_PACKETS_RECEIVED=60", "AUDIO_PACKETS_LOST=0"};
    QTest::newRow("10 000 packets a second from a stranger")
        << int(kFlood) << QStringList{"AUDIO_PACKETS_RECEIVED=60", "AUDIO_PACKETS_FOREIGN>=5000"};
    QTest::newRow("1 000 damaged or lying RTCP reports a second")
        << int(kRtcpJunk)
        << QStringList{"AUDIO_PACKETS_RECEIVED=60", "AUDIO_PACKETS_LOST=0", "AUDIO_PACKETS_DISCARDED=0",
                       "RTCP_PACKETS_MALFORMED>=30", "RTCP_PACKETS_OVER_RATE>=900", "!RTCP_RTT_MS",
                       "!UPLINK_LOSS_PERCENT"};
  }
  void hostileFarEnd() {
    QFETCH(int, kind);
    QFETCH(QStringList, expected);
    UdpPeer peer;
    UdpPeer stranger;
    int local_port = 0;
    auto engine = EngineTowards(peer.Port(), &local_port);
    QVERIFY(engine);
    QCOMPARE(engine->Activate(Leg()), QString());

    const std::vector<uint8_t> payload(160, 0xd5);
    auto send = [&](UdpPeer& from, uint8_t type, uint16_t sequence, uint32_t timestamp, uint32_t ssrc) {
      std::vector<uint8_t> packet;
      media::BuildRtp(type, false, sequence, timestamp, ssrc, payload, &packet);
      if (kind == kDecorated) {
        // Two CSRCs, a one-word header extension and four octets of padding.
        packet[0] = static_cast<uint8_t>(0x80 | 0x20 | 0x10 | 2);
        const std::vector<uint8_t> csrc_and_extension = {0, 0, 0, 1, 0, 0, 0, 2, 0xbe, 0xde, 0, 1, 9, 9, 9, 9};
        packet.insert(packet.begin() + 12, csrc_and_extension.begin(), csrc_and_extension.end());
        packet.insert(packet.end(), {0, 0, 0, 4});
      }
      from.SendTo(local_port, QByteArray(reinterpret_cast<const char*>(packet.data()), static_cast<qsizetype>(packet.size())));
    };

    QElapsedTimer timer;
    timer.start();
    int received_from_engine = 0;
    uint32_t engine_ssrc = 0;
    for (int k = 0; k < 60; ++k) {
      const auto sequence = static_cast<uint16_t>((kind == kSequenceWrap ? 65500 : 1000) + k);
      uint32_t timestamp = 5000u + static_cast<uint32_t>(k) * 160u;
      if (kind == kTimestampJump && k >= 30) timestamp += 8000u * 3600u * 3u;
      uint32_t ssrc = 0x1111;
      uint16_t numbered = sequence;
      if (kind == kSsrcChange && k >= 30) {
        ssrc = 0x2222;
        numbered = static_cast<uint16_t>(40000 + k);
        timestamp += 123456789u;
      }
      uint8_t type = media::kPayloadPcma;
      if (kind == kEventsAndNoise && k % 10 == 5) type = 101;
      if (kind == kEventsAndNoise && k % 15 == 7) type = 13;
      if (kind == kTypeSwitch && k >= 20) type = k < 40 ? media::kPayloadPcmu : 18;
      send(peer, type, numbered, timestamp, ssrc);
      if (kind == kStranger) {
        stranger.SendTo(local_port, QByteArray("junk"));
        send(stranger, media::kPayloadPcma, static_cast<uint16_t>(7 * k), 0, 0x3333);
      } else if (kind == kMalformed && k % 2 == 0) {
        std::vector<uint8_t> packet;
        media::BuildRtp(media::kPayloadPcma, false, 1, 0, 0x1111, payload, &packet);
        packet[0] = static_cast<uint8_t>(k % 4 == 0 ? 0x40 : 0xc0);  // version 1 or 3
        peer.SendTo(local_port, QByteArray(reinterpret_cast<const char*>(packet.data()), 11));
        peer.SendTo(local_port, QByteArray(reinterpret_cast<const char*>(packet.data()), static_cast<qsizetype>(packet.size())));
        peer.SendTo(local_port, QByteArray("no RTP"));
      } else if (kind == kFlood) {
        // 200 a turn: 10 000 a second.
        for (int n = 0; n < 200; ++n) send(stranger, media::kPayloadPcma, static_cast<uint16_t>(n), 0, 0x4444);
      } else if (kind == kRtcpJunk) {
        // 20 a turn, on the RTP port: 1 000 a second.
        for (int n = 0; n < 20; ++n) peer.SendTo(local_port, JunkRtcp(n % 6, engine_ssrc));
      }
      for (UdpPeer::Datagram got = peer.Receive(0); !got.bytes.isEmpty(); got = peer.Receive(0)) {
        if (const auto packet = media::ParseRtp(Bytes(got.bytes))) engine_ssrc = packet->ssrc;
        ++received_from_engine;
      }
      QThread::msleep(20);
    }
    const qint64 elapsed_ms = timer.elapsed();
    QThread::msleep(100);
    while (!peer.Receive(0).bytes.isEmpty()) ++received_from_engine;
    const QString text = engine->GetLegStatistics(Leg());
    const auto stats = Split(text);
    engine->Terminate(-1);

    for (const QString& rule : expected) {
      if (rule.startsWith(u'!')) {
        QVERIFY2(stats.count(rule.mid(1)) == 0, qPrintable(rule + u'\n' + text));
        continue;
      }
      const bool at_least = rule.contains(QStringLiteral(">="));
      const QStringList parts = rule.split(at_least ? QStringLiteral(">=") : QStringLiteral("="));
      QVERIFY2(stats.count(parts[0]) == 1, qPrintable(parts[0] + u'\n' + text));
      const bool met = at_least ? stats.at(parts[0]).toLongLong() >= parts[1].toLongLong() : stats.at(parts[0]) == parts[1];
      QVERIFY2(met, qPrintable(rule + u'\n' + text));
    }
    const double jitter = stats.at(QStringLiteral("AUDIO_JITTER_MS")).toDouble();
    QVERIFY2(std::isfinite(jitter) && jitter < 20, qPrintable(text));
    for (const char* key : {"UPLINK_LOSS_PERCENT", "DOWNLINK_LOSS_PERCENT"}) {
      const auto figure = stats.find(QString::fromLatin1(key));
      QVERIFY2(figure == stats.end() || (figure->second.toDouble() >= 0 && figure->second.toDouble() <= 100),
               qPrintable(text));
    }
    const double mos = stats.at(QStringLiteral("AUDIO_MOS")).toDouble();
    QVERIFY2(std::isfinite(mos) && mos >= 1.0 && mos <= 4.5, qPrintable(text));
    QVERIFY(!text.contains(QStringLiteral("nan"), Qt::CaseInsensitive) &&
            !text.contains(QStringLiteral("inf"), Qt::CaseInsensitive));
    // The pacing went on: one packet per 20 ms of the time the far end was busy.
    const auto due = static_cast<int>(elapsed_ms / 20);
    QVERIFY2(received_from_engine >= due - 5, qPrintable(QStringLiteral("%1 of %2").arg(received_from_engine).arg(due)));
  }

  // A far end that returns our own packets unchanged, as our echo-test server
  // does within a call (the call itself is in the media call test; the server
  // echoes nothing outside one): round trips by matching them.
  // With a packet time other than the playout's 20 ms frames, the returned
  // packets fill the frames across their edges and all of them play.
  void farEndReturningOurPacketsGivesPacketRoundTrips_data() {
    QTest::addColumn<int>("ptime");
    QTest::newRow("20 ms") << 20;
    QTest::newRow("30 ms") << 30;
  }
  void farEndReturningOurPacketsGivesPacketRoundTrips() {
    QFETCH(int, ptime);
    UdpPeer peer;
    int local_port = 0;
    auto engine = EngineTowards(peer.Port(), &local_port);
    QVERIFY(engine);
    QCOMPARE(engine->SetRemoteSDP(Leg(), RemoteDescription(QStringLiteral("127.0.0.1"), peer.Port(), kCallCodecs, ptime),
                                  QStringLiteral("xml")),
             QString());
    QCOMPARE(engine->PlayToRemote(Leg(), QString::fromLatin1(NoiseWav(1).toBase64()), 3600000), QString());
    QCOMPARE(engine->Activate(Leg()), QString());
    QElapsedTimer timer;  // sending begins as activation ends
    timer.start();
    while (timer.elapsed() < 2000) {
      const UdpPeer::Datagram datagram = peer.Receive(20);
      if (!datagram.bytes.isEmpty()) peer.SendTo(datagram.from_port, datagram.bytes);
    }
    const QString text = engine->GetLegStatistics(Leg());
    const auto stats = Split(text);
    const auto expected = static_cast<int>(timer.elapsed() / ptime);
    engine->Terminate(-1);
    const int sent = stats.at(QStringLiteral("AUDIO_PACKETS_SENT")).toInt();
    const int received = stats.at(QStringLiteral("AUDIO_PACKETS_RECEIVED")).toInt();
    QVERIFY2(std::abs(sent - expected) <= 3, qPrintable(QStringLiteral("%1 of %2").arg(sent).arg(expected)));
    // Packets of the last few tens of milliseconds may still be on their way
    // back when the figures are taken (many more under the thread sanitizer).
    QVERIFY2(received >= sent - 5, qPrintable(QStringLiteral("%1 of %2 back").arg(received).arg(sent)));
    QCOMPARE(stats.at(QStringLiteral("AUDIO_BYTES_SENT")).toInt(), sent * ptime * 8);
    // Every 20 ms frame of what came back played (a frame or two may be on
    // its way at the end), none concealed or dropped.
    const int frames = received * ptime / 20;
    const int played = stats.at(QStringLiteral("AUDIO_FRAMES_PLAYED")).toInt();
    QVERIFY2(played >= frames - 6 && played <= frames, qPrintable(text));
    // (A frame of this loaded machine's playout clock may come too late.)
    QVERIFY2(stats.at(QStringLiteral("AUDIO_FRAMES_CONCEALED")).toInt() <= 2, qPrintable(text));
    QCOMPARE(stats.at(QStringLiteral("AUDIO_FRAMES_SKIPPED")), QStringLiteral("0"));
    QCOMPARE(stats.at(QStringLiteral("AUDIO_PACKETS_LOST")), QStringLiteral("0"));
    QCOMPARE(stats.at(QStringLiteral("AUDIO_RTT_METHOD")), QStringLiteral("packet"));
    QVERIFY(stats.at(QStringLiteral("AUDIO_RTT_MEDIAN_MS")).toDouble() < 10);
    QVERIFY(stats.at(QStringLiteral("AUDIO_ECHO_RETURNED_PERCENT")).toDouble() >= 97);
    // Clean loopback: 4.41 when every frame plays in its turn; a loaded
    // machine may make the playout miss a frame or two of these 100.
    QVERIFY(stats.at(QStringLiteral("AUDIO_MOS")).toDouble() >= 4.2);
  }

  // A far end that echoes what reaches it and reports on it with RTCP, as the
  // echo-test server does, with every 20th packet lost on the way to it:
  // the engine's sender reports reach the RTCP address the description names
  // (or the RTP port when multiplexed), the far end's receiver reports give
  // the uplink's 5 % apart from a clean downlink and the round trip from
  // LSR/DLSR, and the engine says BYE when it is done.
  void rtcpWithAFarEndThatReports_data() {
    QTest::addColumn<bool>("mux");
    QTest::newRow("RTCP on the port the description names") << false;
    QTest::newRow("RTCP multiplexed on the RTP port") << true;
  }
  void rtcpWithAFarEndThatReports() {
    QFETCH(bool, mux);
    UdpPeer rtp;
    UdpPeer rtcp_socket;
    UdpPeer& rtcp = mux ? rtp : rtcp_socket;
    auto engine = MakeEngine();
    QVERIFY(engine);
    QCOMPARE(engine->CreateLeg(Leg(), QString(), QString()), QString());
    const int local_port = LocalPort(engine->GetLocalSDP(Leg(), QStringLiteral("xml")));
    const QString attributes = mux ? QStringLiteral(" rtcpMux=\"1\"")
                                   : QStringLiteral(" rtcp=\"[127.0.0.1]:%1\"").arg(rtcp.Port());
    QString description = RemoteDescription(QStringLiteral("127.0.0.1"), rtp.Port());
    description.replace(QStringLiteral(" protocol="), attributes + QStringLiteral(" protocol="));
    QCOMPARE(engine->SetRemoteSDP(Leg(), description, QStringLiteral("xml")), QString());
    QCOMPARE(engine->PlayToRemote(Leg(), QString::fromLatin1(NoiseWav(1).toBase64()), 3600000), QString());
    QCOMPARE(engine->Activate(Leg()), QString());

    constexpr uint32_t kFarSsrc = 0xfa12;
    media::RtcpSession far(kFarSsrc, "far", 10000);
    far.Start(SteadyNs(), 0.5);
    media::SourceStatistics heard;
    uint32_t engine_ssrc = 0;
    uint32_t rtp_seen = 0;
    int sender_reports = 0;
    int answers = 0;
    QString problems;
    auto answer = [&] {
      std::vector<media::HeardSource> sources;
      const media::ReceiveStatistics& current = heard.Current();
      sources.push_back({heard.CurrentSsrc(), {current.Expected(), current.Received(), current.ExtendedHighest(),
                                               current.JitterUnits()}});
      rtcp.SendTo(mux ? local_port : local_port + 1,
                  Datagram(far.Report(SteadyNs(), UnixNs(), media::SentCounts{}, sources, 0.5)));
      ++answers;
    };
    auto take_rtcp = [&](const QByteArray& bytes) {
      const auto compound = media::ParseRtcp(Bytes(bytes));
      if (!compound) {
        problems += QStringLiteral("unreadable RTCP; ");
        return;
      }
      far.Receive(Bytes(bytes), SteadyNs(), UnixNs());
      const media::RtcpReport& first = compound->reports.front();
      if (first.ssrc != engine_ssrc) problems += QStringLiteral("a report from another SSRC; ");
      if (compound->cnames.empty()) problems += QStringLiteral("no CNAME; ");
      if (first.sender) {
        ++sender_reports;
        // Every packet sent is counted, those lost on the way included.
        if (first.sender->packet_count > rtp_seen + 1 || first.sender->packet_count + 10 < rtp_seen ||
            first.sender->octet_count != 160 * first.sender->packet_count) {
          problems += QStringLiteral("sender counts %1/%2 with %3 seen; ")
                          .arg(first.sender->packet_count)
                          .arg(first.sender->octet_count)
                          .arg(rtp_seen);
        }
        answer();
      }
    };
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 4500) {
      const UdpPeer::Datagram datagram = rtp.Receive(5);
      if (!datagram.bytes.isEmpty()) {
        if (media::ClassifyMuxed(Bytes(datagram.bytes)) == media::MuxedKind::kRtcp) {
          take_rtcp(datagram.bytes);
        } else if (const auto packet = media::ParseRtp(Bytes(datagram.bytes))) {
          engine_ssrc = packet->ssrc;
          if (++rtp_seen % 20 != 7) {  // the uplink loses every 20th
            heard.Add(packet->ssrc, packet->sequence, packet->timestamp,
                      static_cast<double>(datagram.at_ns) * 8000 / 1e9);
            rtp.SendTo(datagram.from_port, datagram.bytes);
          }
        }
      }
      if (!mux) {
        const UdpPeer::Datagram report = rtcp.Receive(0);
        if (!report.bytes.isEmpty()) take_rtcp(report.bytes);
      }
      if (engine_ssrc != 0 && SteadyNs() >= far.NextReportNs()) answer();
    }
    QThread::msleep(50);
    const QString text = engine->GetLegStatistics(Leg());
    const auto stats = Split(text);
    QCOMPARE(engine->Deactivate(Leg()), QString());
    bool bye = false;
    for (UdpPeer::Datagram last = rtcp.Receive(500); !last.bytes.isEmpty() && !bye; last = rtcp.Receive(500)) {
      const auto compound = media::ParseRtcp(Bytes(last.bytes));
      bye = compound && compound->bye && compound->bye_ssrcs == std::vector<uint32_t>{engine_ssrc};
    }
    engine->Terminate(-1);

    qInfo("uplink %s %%, downlink %s %%, RTCP round trip %s ms, %d sender reports, %d answers",
          qPrintable(stats.count(QStringLiteral("UPLINK_LOSS_PERCENT")) ? stats.at(QStringLiteral("UPLINK_LOSS_PERCENT")) : QString()),
          qPrintable(stats.count(QStringLiteral("DOWNLINK_LOSS_PERCENT")) ? stats.at(QStringLiteral("DOWNLINK_LOSS_PERCENT")) : QString()),
          qPrintable(stats.count(QStringLiteral("RTCP_RTT_MS")) ? stats.at(QStringLiteral("RTCP_RTT_MS")) : QString()),
          sender_reports, answers);
    QVERIFY2(problems.isEmpty(), qPrintable(problems));
    // The first report comes early (1 to 3 s), the next about 5 s later.
    QVERIFY2(sender_reports >= 1 && sender_reports <= 3, qPrintable(QString::number(sender_reports)));
    QVERIFY(bye);
    QVERIFY2(stats.count(QStringLiteral("UPLINK_LOSS_PERCENT")) == 1, qPrintable(text));
    QVERIFY2(std::fabs(stats.at(QStringLiteral("UPLINK_LOSS_PERCENT")).toDouble() - 5) <= 1, qPrintable(text));
    QVERIFY2(stats.at(QStringLiteral("DOWNLINK_LOSS_PERCENT")).toDouble() <= 1, qPrintable(text));
    QVERIFY2(std::fabs(stats.at(QStringLiteral("AUDIO_LOSS_PERCENT")).toDouble() - 5) <= 1, qPrintable(text));
    const double rtt = stats.at(QStringLiteral("RTCP_RTT_MS")).toDouble();
    QVERIFY2(stats.count(QStringLiteral("RTCP_RTT_MS")) == 1 && rtt >= 0 && rtt < 30, qPrintable(text));
    QVERIFY2(stats.at(QStringLiteral("RTCP_PACKETS_RECEIVED")).toInt() == answers, qPrintable(text));
    QCOMPARE(stats.at(QStringLiteral("RTCP_PACKETS_MALFORMED")), QStringLiteral("0"));
    // Each direction is rated for its listener; the call by the worse one,
    // whose loss is the uplink's as measured, not a share of the round trip.
    QVERIFY2(stats.at(QStringLiteral("UPLINK_MOS")).toDouble() < stats.at(QStringLiteral("DOWNLINK_MOS")).toDouble(),
             qPrintable(text));
    QCOMPARE(stats.at(QStringLiteral("AUDIO_MOS")), stats.at(QStringLiteral("UPLINK_MOS")));
    // Second by second: the seconds the reports cover put the loss on the uplink.
    QString error;
    const auto timeline = media::TimelineFromJson(
        QJsonDocument::fromJson(stats.at(QStringLiteral("MEDIA_TIMELINE")).toUtf8()).array(), &error);
    QVERIFY2(timeline && timeline->size() >= 4, qPrintable(error + u'\n' + text));
    uint32_t sent = 0, up_lost = 0, down_lost = 0;
    for (const media::TimelineSecond& second : *timeline) {
      if (second.uplink.packets_received + second.uplink.packets_lost == 0) continue;
      sent += second.uplink.packets_sent;
      up_lost += second.uplink.packets_lost;
      down_lost += second.downlink.packets_lost;
      QVERIFY(second.uplink.mos && second.downlink.mos && second.rtt_ms);
    }
    QVERIFY2(sent >= 50 && std::fabs(100.0 * up_lost / sent - 5) <= 1.5 && down_lost <= 2,
             qPrintable(QStringLiteral("%1 sent, %2 lost up, %3 down").arg(sent).arg(up_lost).arg(down_lost)));
    QVERIFY2(std::fabs(stats.at(QStringLiteral("AUDIO_EMODEL_PPL_PERCENT")).toDouble() -
                       stats.at(QStringLiteral("UPLINK_LOSS_PERCENT")).toDouble()) < 0.5,
             qPrintable(text));
  }

  // A far end that sends a stream of its own (its SSRC and numbering, PCMA)
  // carrying our sound 120 ms later: the round trip comes from correlation.
  void echoOfItsOwnStreamIsFoundByCorrelation() {
    UdpPeer peer;
    int local_port = 0;
    auto engine = EngineTowards(peer.Port(), &local_port);
    QVERIFY(engine);
    QCOMPARE(engine->PlayToRemote(Leg(), QString::fromLatin1(NoiseWav(4).toBase64()), 3600000), QString());
    QCOMPARE(engine->Activate(Leg()), QString());
    struct Pending {
      qint64 due_ns;
      QByteArray bytes;
    };
    std::vector<Pending> queue;
    uint16_t sequence = 5000;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 3000) {
      UdpPeer::Datagram d = peer.Receive(2);
      if (!d.bytes.isEmpty()) {
        const auto packet = media::ParseRtp(Bytes(d.bytes));
        QVERIFY(packet);
        std::vector<int16_t> samples(packet->payload.size());
        std::vector<uint8_t> alaw(packet->payload.size());
        media::DecodeG711(packet->payload_type, packet->payload, samples);
        media::EncodeG711(media::kPayloadPcma, samples, alaw);
        std::vector<uint8_t> out;
        media::BuildRtp(media::kPayloadPcma, false, sequence, sequence * 160u, 0xabcdef, alaw, &out);
        ++sequence;
        queue.push_back({d.at_ns + 120'000'000,
                         QByteArray(reinterpret_cast<const char*>(out.data()), static_cast<qsizetype>(out.size()))});
      }
      timespec now{};
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      const qint64 now_ns = now.tv_sec * 1'000'000'000LL + now.tv_nsec;
      while (!queue.empty() && queue.front().due_ns <= now_ns) {
        peer.SendTo(local_port, queue.front().bytes);
        queue.erase(queue.begin());
      }
    }
    const QString text = engine->GetLegStatistics(Leg());
    const auto stats = Split(text);
    engine->Terminate(-1);
    QVERIFY2(stats.count(QStringLiteral("AUDIO_RTT_METHOD")) == 1, qPrintable(text));
    QCOMPARE(stats.at(QStringLiteral("AUDIO_RTT_METHOD")), QStringLiteral("correlation"));
    const double median = stats.at(QStringLiteral("AUDIO_RTT_MEDIAN_MS")).toDouble();
    QVERIFY2(median >= 115 && median <= 135, qPrintable(QString::number(median)));
    QVERIFY(stats.at(QStringLiteral("AUDIO_ECHO_RETURNED_PERCENT")).toDouble() >= 60);
  }
};

QTEST_GUILESS_MAIN(EngineRtpTest)
#include "engine_rtp_test.moc"
