// What the engine reads from outside: RTP datagrams, WAV sounds and the far
// end's description, each against the seed files (valid and edge seeds are
// accepted, malformed ones refused) and a few exact values; G.711 codes; and
// the jitter buffer's order, concealment and bounds.
#include "media/engine/audio_bridge.h"
#include "media/engine/g711.h"
#include "media/engine/jitter_buffer.h"
#include "media/engine/rtp_packet.h"
#include "media/engine/session_description.h"
#include "media/engine/wav_reader.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <deque>

using namespace media;

namespace {

QByteArray Seed(const QString& name) {
  QFile file(QStringLiteral(REVIZERAR_SOURCE_DIR "/tests/data/media/") + name);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::span<const uint8_t> Bytes(const QByteArray& bytes) {
  return {reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size())};
}

Frame Filled(int16_t value) {
  Frame frame;
  frame.fill(value);
  return frame;
}

// Parses the far end's description `xml` into `remote` and checks the
// answer: one that names `error`, or none when `error` is empty.
void ParseExpecting(const QString& xml, const QString& error, RemoteEnd* remote) {
  const QString answer = ParseRemoteDescription(xml, remote);
  if (!error.isEmpty()) {
    QVERIFY2(answer.contains(error), qPrintable(answer));
  } else {
    QCOMPARE(answer, QString());
  }
}

}  // namespace

class ParsingTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void seeds_data() {
    QTest::addColumn<QString>("name");
    const QStringList names = QDir(QStringLiteral(REVIZERAR_SOURCE_DIR "/tests/data/media")).entryList(QDir::Files);
    QVERIFY(names.size() >= 10);
    for (const QString& name : names) QTest::newRow(qPrintable(name)) << name;
  }
  void seeds() {
    QFETCH(QString, name);
    const QByteArray bytes = Seed(name);
    const bool accepted = !name.contains(QStringLiteral("_malformed"));
    if (name.startsWith(QStringLiteral("rtp_"))) {
      QCOMPARE(ParseRtp(Bytes(bytes)).has_value(), accepted);
    } else {
      std::vector<int16_t> samples;
      const QString error = ReadWav(bytes, &samples);
      QVERIFY2(error.isEmpty() == accepted, qPrintable(error));
      QCOMPARE(samples.empty(), !accepted);
    }
  }

  void rtpFields() {
    // The parsed payload points into the datagram, which must outlive it.
    const QByteArray plain_bytes = Seed(QStringLiteral("rtp_valid_pcma_marker"));
    const auto plain = ParseRtp(Bytes(plain_bytes));
    QVERIFY(plain);
    QCOMPARE(plain->payload_type, kPayloadPcma);
    QVERIFY(plain->marker);
    QCOMPARE(plain->sequence, 1);
    QCOMPARE(plain->timestamp, 160u);
    QCOMPARE(plain->ssrc, 0x11223344u);
    QCOMPARE(plain->payload.size(), 160u);
    // CSRC list, header extension and padding are stepped over.
    const QByteArray edge_bytes = Seed(QStringLiteral("rtp_edge_csrc_extension_padding"));
    const auto edge = ParseRtp(Bytes(edge_bytes));
    QVERIFY(edge);
    QCOMPARE(edge->payload.size(), 80u);
    QCOMPARE(edge->payload[0], 0x7f);

    std::vector<uint8_t> built;
    const uint8_t payload[] = {9, 8, 7};
    BuildRtp(kPayloadPcmu, false, 65535, 0xfffffff0u, 42, payload, &built);
    const auto again = ParseRtp(built);
    QVERIFY(again);
    QCOMPARE(again->sequence, 65535);
    QCOMPARE(again->timestamp, 0xfffffff0u);
    QCOMPARE(again->ssrc, 42u);
    QCOMPARE(again->payload.size(), 3u);
  }

  void wavSamples() {
    std::vector<int16_t> samples;
    QCOMPARE(ReadWav(Seed(QStringLiteral("wav_valid_8k_mono")), &samples), QString());
    QCOMPARE(samples.size(), 800u);
    QCOMPARE(samples[0], 0);
    QVERIFY(samples[2] > 4000);  // a 440 Hz sine of amplitude 8000
    // A chunk of odd length is padded; the data after it is still found.
    QCOMPARE(ReadWav(Seed(QStringLiteral("wav_edge_odd_chunk_before_data")), &samples), QString());
    QCOMPARE(samples.size(), 800u);
    // A data chunk that claims more than the file holds gives what is there.
    QCOMPARE(ReadWav(Seed(QStringLiteral("wav_edge_data_longer_than_file")), &samples), QString());
    QCOMPARE(samples.size(), 800u);
    QVERIFY(ReadWav(Seed(QStringLiteral("wav_malformed_stereo")), &samples).contains(QStringLiteral("2 channels")));
  }

  void g711Codes() {
    // The codes of silence and of the extremes, with G.711's bit inversions.
    const int16_t linear[] = {0, 32767, -32768};
    uint8_t ulaw[3];
    uint8_t alaw[3];
    EncodeG711(kPayloadPcmu, linear, ulaw);
    EncodeG711(kPayloadPcma, linear, alaw);
    QCOMPARE(ulaw[0], 0xff);
    QCOMPARE(ulaw[1], 0x80);
    QCOMPARE(ulaw[2], 0x00);
    QCOMPARE(alaw[0], 0xd5);
    QCOMPARE(alaw[1], 0xaa);
    QCOMPARE(alaw[2], 0x2a);
    int16_t back[3];
    DecodeG711(kPayloadPcmu, ulaw, back);
    QCOMPARE(back[0], 0);
    QVERIFY(back[1] > 32000 && back[2] < -32000);
  }

  void remoteDescription_data() {
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QString>("error");  // a part of the error text; empty: accepted
    QTest::addColumn<int>("family");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("payloadType");
    QTest::addColumn<int>("packetMs");
    const int kIPv4 = static_cast<int>(UdpEndpoint::Family::kIPv4);
    const int kIPv6 = static_cast<int>(UdpEndpoint::Family::kIPv6);
    const QString codecs = QStringLiteral(
        "<codec id=\"0\" name=\"PCMU/8000\"/><codec id=\"4\" name=\"G723/8000\"/><codec id=\"8\" name=\"PCMA/8000\"/>");
    auto doc = [&](const QString& ip, const QString& body, const QString& more = QString()) {
      return QStringLiteral("<sdp ip=\"[1.2.3.4]\"><media media=\"audio\" ip=\"%1\" protocol=\"RTP/AVP\"%3>%2</media></sdp>")
          .arg(ip, body, more);
    };
    QTest::newRow("what the call sends") << doc(QStringLiteral("[127.0.0.1]:40000"), codecs) << QString() << kIPv4
                                         << 40000 << 0 << 20;
    QTest::newRow("PCMA listed first") << doc(QStringLiteral("[10.0.0.1]:5004"),
                                              QStringLiteral("<codec id=\"8\"/><codec id=\"0\"/>"))
                                       << QString() << kIPv4 << 5004 << 8 << 20;
    // The packet time the far end asked for; one we cannot packetise at is
    // brought to the nearer end of 10..60 ms.
    QTest::newRow("ptime 30, PCMA first")
        << doc(QStringLiteral("[10.0.0.1]:5004"), QStringLiteral("<codec id=\"8\"/><codec id=\"0\"/>"),
               QStringLiteral(" ptime=\"30\""))
        << QString() << kIPv4 << 5004 << 8 << 30;
    QTest::newRow("ptime 10") << doc(QStringLiteral("[10.0.0.1]:5004"), codecs, QStringLiteral(" ptime=\"10\""))
                              << QString() << kIPv4 << 5004 << 0 << 10;
    QTest::newRow("ptime 5") << doc(QStringLiteral("[10.0.0.1]:5004"), codecs, QStringLiteral(" ptime=\"5\""))
                             << QString() << kIPv4 << 5004 << 0 << 10;
    QTest::newRow("ptime 200") << doc(QStringLiteral("[10.0.0.1]:5004"), codecs, QStringLiteral(" ptime=\"200\""))
                               << QString() << kIPv4 << 5004 << 0 << 60;
    QTest::newRow("ptime not a number")
        << doc(QStringLiteral("[10.0.0.1]:5004"), codecs, QStringLiteral(" ptime=\"-20\"")) << QStringLiteral("packet time")
        << 0 << 0 << 0 << 20;
    QTest::newRow("IPv6 far end") << doc(QStringLiteral("[::1]:6000"), codecs) << QString() << kIPv6 << 6000 << 0 << 20;
    QTest::newRow("no address") << doc(QString(), codecs) << QStringLiteral("no media address") << 0 << 0 << 0 << 20;
    QTest::newRow("empty brackets") << doc(QStringLiteral("[]:5004"), codecs) << QStringLiteral("numeric") << 0 << 0 << 0 << 20;
    QTest::newRow("host name") << doc(QStringLiteral("[sip.example]:5004"), codecs) << QStringLiteral("numeric") << 0
                               << 0 << 0 << 20;
    QTest::newRow("port missing") << doc(QStringLiteral("[127.0.0.1]:"), codecs) << QStringLiteral("port") << 0 << 0
                                  << 0 << 20;
    QTest::newRow("port zero") << doc(QStringLiteral("[127.0.0.1]:0"), codecs) << QStringLiteral("port") << 0 << 0 << 0 << 20;
    QTest::newRow("port too large") << doc(QStringLiteral("[127.0.0.1]:70000"), codecs) << QStringLiteral("port") << 0
                                    << 0 << 0 << 20;
    QTest::newRow("no G.711") << doc(QStringLiteral("[127.0.0.1]:5004"), QStringLiteral("<codec id=\"4\"/>"))
                              << QStringLiteral("neither PCMU nor PCMA") << 0 << 0 << 0 << 20;
    QTest::newRow("empty text") << QString() << QStringLiteral("well-formed") << 0 << 0 << 0 << 20;
    QTest::newRow("video only") << QStringLiteral("<sdp><media media=\"video\" ip=\"[1.2.3.4]:5\"/></sdp>")
                                << QStringLiteral("no audio media") << 0 << 0 << 0 << 20;
    QTest::newRow("broken XML") << QStringLiteral("<sdp><media media=\"audio\" ip=\"[1.2.3.4]:5\">")
                                << QStringLiteral("well-formed") << 0 << 0 << 0 << 20;
  }
  void remoteDescription() {
    QFETCH(QString, xml);
    QFETCH(QString, error);
    RemoteEnd remote;
    ParseExpecting(xml, error, &remote);
    if (QTest::currentTestFailed() || !error.isEmpty()) return;
    QTEST(static_cast<int>(remote.address.family), "family");
    QTEST(static_cast<int>(remote.address.port), "port");
    QTEST(static_cast<int>(remote.payload_type), "payloadType");
    QTEST(remote.packet_ms, "packetMs");
  }

  // Where RTCP goes: the RTP port + 1 by default, the address of an a=rtcp
  // line when the call passes one, the RTP port itself when multiplexed.
  void remoteRtcpAddress_data() {
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("attributes");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("rtcp");  // address:port; empty: none
    QTest::addColumn<bool>("mux");
    QTest::newRow("the port above RTP's") << 40000 << QString() << QString() << QStringLiteral("10.0.0.1:40001")
                                          << false;
    QTest::newRow("a=rtcp with its own address") << 40000 << QStringLiteral(" rtcp=\"[10.0.0.9]:50123\"") << QString()
                                                << QStringLiteral("10.0.0.9:50123") << false;
    QTest::newRow("multiplexed") << 40000 << QStringLiteral(" rtcpMux=\"1\"") << QString()
                                 << QStringLiteral("10.0.0.1:40001") << true;
    QTest::newRow("a=rtcp port out of range") << 40000 << QStringLiteral(" rtcp=\"[10.0.0.1]:65536\"")
                                              << QStringLiteral("RTCP") << QString() << false;
    QTest::newRow("RTP on the last port: no port above") << 65535 << QString() << QString() << QString() << false;
  }
  void remoteRtcpAddress() {
    QFETCH(int, port);
    QFETCH(QString, attributes);
    QFETCH(QString, error);
    QFETCH(QString, rtcp);
    QFETCH(bool, mux);
    const QString xml = QStringLiteral("<sdp><media media=\"audio\" ip=\"[10.0.0.1]:%1\"%2><codec id=\"0\"/></media></sdp>")
                            .arg(QString::number(port), attributes);
    RemoteEnd remote;
    ParseExpecting(xml, error, &remote);
    if (QTest::currentTestFailed() || !error.isEmpty()) return;
    QString got;
    if (remote.rtcp.family == UdpEndpoint::Family::kIPv4) {
      got = QStringLiteral("%1.%2.%3.%4:%5")
                .arg(remote.rtcp.address[0])
                .arg(remote.rtcp.address[1])
                .arg(remote.rtcp.address[2])
                .arg(remote.rtcp.address[3])
                .arg(remote.rtcp.port);
    }
    QCOMPARE(got, rtcp);
    QCOMPARE(remote.rtcp_mux, mux);
  }

  void localDescriptionReadsAsTheCallReadsIt() {
    const QString xml = LocalDescription(QStringLiteral("192.0.2.7"), 41234);
    RemoteEnd remote;
    QCOMPARE(ParseRemoteDescription(xml, &remote), QString());
    QCOMPARE(static_cast<int>(remote.address.port), 41234);
  }

  void jitterBufferPlaysInOrderAfterItsDelay() {
    JitterBuffer buffer(3);
    int64_t now = 0;
    auto tick = [&now] { return now += 20'000'000; };
    buffer.Push(10u * 160, Filled(1000), now);
    buffer.Push(12u * 160, Filled(1200), now);
    QCOMPARE(buffer.Pop(tick())[0], 0);  // still filling the delay
    buffer.Push(11u * 160, Filled(1100), now);  // reordered on the way
    QCOMPARE(buffer.Pop(tick())[0], 1000);
    QCOMPARE(buffer.Pop(tick())[0], 1100);
    QCOMPARE(buffer.Pop(tick())[0], 1200);
    // 13 is missing: concealment carries the sound on (not silence), then 14 plays.
    buffer.Push(14u * 160, Filled(1400), now);
    const Frame concealed = buffer.Pop(tick());
    QVERIFY(std::any_of(concealed.begin(), concealed.end(), [](int16_t s) { return s > 500; }));
    QCOMPARE(buffer.Pop(tick())[kFrameSamples - 1], 1400);  // its start blends out of the concealment
    buffer.Push(13u * 160, Filled(1300), now);  // too late: dropped
    const PlayoutCounters counters = buffer.Counters();
    QCOMPARE(counters.late, 1u);
    QCOMPARE(counters.concealed, 1u);
    QCOMPARE(counters.played, 4u);
    QCOMPARE(counters.skipped, 0u);
    // Frames 10, 11 and 14 waited 40 ms, 12 80 ms: 50 ms on average.
    QCOMPARE(counters.buffer_delay_ms, 50.0);
  }

  // A packet the sender could not send, or a pause of its clock, is a step of
  // the timestamp with no sequence number missing: the buffer conceals that
  // time and plays the next frame in its turn, not late. A jump of hours (a
  // new source or clock) starts a new time line that plays again.
  void jitterBufferFollowsTimestamps() {
    JitterBuffer buffer(2);
    int64_t now = 0;
    auto tick = [&now] { return now += 20'000'000; };
    buffer.Push(0, Filled(100), now);
    buffer.Push(160, Filled(200), now);
    QCOMPARE(buffer.Pop(tick())[0], 100);
    QCOMPARE(buffer.Pop(tick())[0], 200);
    buffer.Push(3 * 160, Filled(400), now);  // 2 * 160 was never sent
    buffer.Pop(tick());                      // concealed
    QCOMPARE(buffer.Pop(tick())[kFrameSamples - 1], 400);
    QCOMPARE(buffer.Counters().late, 0u);
    QCOMPARE(buffer.Counters().concealed, 1u);
    const uint32_t later = 8000u * 3600u * 5u;
    buffer.Push(later, Filled(700), now);
    buffer.Push(later + 160, Filled(800), now);
    QCOMPARE(buffer.Pop(tick())[0], 700);
    QCOMPARE(buffer.Pop(tick())[0], 800);
    QCOMPARE(buffer.Counters().late, 0u);
  }

  // Packets of 10, 30 or 40 ms fill the 20 ms frames across their edges:
  // on time, every sample plays in order; a lost packet is concealed for
  // its share of frames.
  void jitterBufferTakesAnyPacketisation_data() {
    QTest::addColumn<int>("packet");  // samples
    QTest::newRow("10 ms") << 80;
    QTest::newRow("30 ms") << 240;
    QTest::newRow("40 ms") << 320;
  }
  void jitterBufferTakesAnyPacketisation() {
    QFETCH(int, packet);
    JitterBuffer buffer(3);
    const int lost = 20;  // this packet never comes
    std::vector<int16_t> heard;
    int next_packet = 0;
    for (int64_t ms = 0; ms < 2000; ms += 5) {
      const int64_t now = ms * 1'000'000;
      // Packet k arrives once its last sample was sent, at (k + 1) * ptime.
      while ((next_packet + 1) * packet / 8 <= ms) {
        std::vector<int16_t> samples(static_cast<size_t>(packet));
        for (int i = 0; i < packet; ++i) samples[static_cast<size_t>(i)] = static_cast<int16_t>(1 + (next_packet * packet + i) % 20000);
        if (next_packet != lost) buffer.Push(static_cast<uint32_t>(next_packet * packet), samples, now);
        ++next_packet;
      }
      if (ms % 20 == 0) {
        const Frame frame = buffer.Pop(now);
        heard.insert(heard.end(), frame.begin(), frame.end());
      }
    }
    // From the first sample heard, every one follows in order but those of
    // the lost packet and the few after it that blend out of its concealment.
    const auto start = static_cast<size_t>(std::find(heard.begin(), heard.end(), 1) - heard.begin());
    QVERIFY(start < heard.size());
    int wrong = 0;
    for (size_t i = start; i < heard.size(); ++i) {
      const int sample = static_cast<int>(i - start);
      const bool in_lost = sample >= lost * packet && sample < (lost + 1) * packet + 40;
      if (!in_lost && heard[i] != 1 + sample % 20000) ++wrong;
    }
    QCOMPARE(wrong, 0);
    const PlayoutCounters counters = buffer.Counters();
    const auto frames = static_cast<uint64_t>((heard.size() - start) / kFrameSamples);
    const auto lost_frames = static_cast<uint64_t>((packet + kFrameSamples / 2) / kFrameSamples);
    QCOMPARE(counters.concealed, lost_frames);
    // Each counter rounds its share of a frame: their sum is within one of the frames heard.
    QVERIFY2(counters.played + counters.concealed + 1 >= frames && counters.played + counters.concealed <= frames + 1,
             qPrintable(QStringLiteral("%1 + %2 of %3").arg(counters.played).arg(counters.concealed).arg(frames)));
    QCOMPARE(counters.late, 0u);
    QCOMPARE(counters.skipped, 0u);
  }

  void jitterBufferFadesToSilenceAndStaysBounded() {
    JitterBuffer buffer(2, 50);
    buffer.Push(0xffffffffu - 159, Filled(1000), 0);
    buffer.Push(0, Filled(1000), 0);  // across the wrap of the timestamp
    QCOMPARE(buffer.Pop(0)[0], 1000);
    QCOMPARE(buffer.Pop(0)[0], 1000);
    // The stream pauses: the concealment fades to silence, and the pause is
    // not counted as concealed sound.
    Frame last{};
    for (int i = 0; i <= JitterBuffer::kMaxConcealed; ++i) last = buffer.Pop(0);
    QVERIFY(std::all_of(last.begin(), last.end(), [](int16_t s) { return s == 0; }));
    QCOMPARE(buffer.Counters().concealed, 0u);
    // A flood far beyond the buffer keeps at most its capacity.
    for (int i = 0; i < 5000; ++i) buffer.Push(static_cast<uint32_t>(100 + i) * 160, Filled(1), 0);
    QVERIFY(buffer.Waiting() <= 50);
    QCOMPARE(buffer.Pop(0)[kFrameSamples - 1], 1);
    QVERIFY(buffer.Waiting() <= 2 + JitterBuffer::kSkipMargin);
    QVERIFY(buffer.Counters().skipped >= 5000 - 50);
  }

  // What the output device takes comes back into the microphone later at
  // half the level: 40 ms, or 570 ms as a sound server's buffers may make
  // it, far beyond the canceller's filter. With echo cancellation on, the
  // delay is found and little of the echo goes out again; the figures say so.
  void echoCancellerRemovesThePlayedSound_data() {
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<int>("delayFrames");
    QTest::newRow("cancellation on, 40 ms") << true << 2;
    QTest::newRow("cancellation on, 570 ms") << true << 28;  // plus half a frame below
    QTest::newRow("cancellation off") << false << 2;
  }
  void echoCancellerRemovesThePlayedSound() {
    QFETCH(bool, cancel);
    QFETCH(int, delayFrames);
    AudioBridge bridge;
    bridge.SetEchoCancellation(cancel);
    // 570 ms is not a whole number of frames: the echo path holds samples.
    const size_t path_samples = static_cast<size_t>(delayFrames) * kFrameSamples + (delayFrames > 2 ? 80 : 0);
    std::deque<int16_t> echo_path(path_samples, 0);
    uint32_t state = 99;
    double level = 1;
    double in_energy = 0;
    double out_energy = 0;
    for (int i = 0; i < 500; ++i) {  // 10 s
      // Noise whose level changes every 100 ms, silent now and then, as speech is.
      if (i % 5 == 0) {
        state = state * 1103515245u + 12345u;
        level = (state >> 16) % 4 == 0 ? 0.0 : 0.2 + static_cast<double>((state >> 8) % 80) / 100.0;
      }
      Frame received;
      for (int16_t& s : received) {
        state = state * 1103515245u + 12345u;
        s = static_cast<int16_t>(level * (static_cast<int>((state >> 16) % 16000) - 8000));
      }
      bridge.PushReceived(static_cast<uint32_t>(i) * 160, received, i * 20'000'000LL);
      const Frame played = bridge.PopPlayout(i * 20'000'000LL);
      bridge.Played(played);
      echo_path.insert(echo_path.end(), played.begin(), played.end());
      Frame mic;
      for (int16_t& s : mic) {
        s = static_cast<int16_t>(echo_path.front() / 2);
        echo_path.pop_front();
      }
      bridge.PushMic(mic);
      Frame sent;
      QVERIFY(bridge.PopMic(&sent));
      if (i >= 350) {  // the last 3 s, once the canceller has adapted
        for (int k = 0; k < kFrameSamples; ++k) {
          in_energy += static_cast<double>(mic[static_cast<size_t>(k)]) * mic[static_cast<size_t>(k)];
          out_energy += static_cast<double>(sent[static_cast<size_t>(k)]) * sent[static_cast<size_t>(k)];
        }
      }
    }
    const double reduction_db = 10 * std::log10(in_energy / std::max(out_energy, 1.0));
    const EchoCanceller::Figures figures = bridge.PlayoutFigures().echo;
    const QString text = QStringLiteral("%1 dB less; measured delay %2 ms, ERLE %3 dB")
                             .arg(reduction_db)
                             .arg(figures.delay_ms.value_or(-1))
                             .arg(figures.erle_db.value_or(-1));
    if (cancel) {
      qInfo("%s", qPrintable(text));
      QVERIFY2(reduction_db > 20, qPrintable(text));
      QVERIFY2(figures.delay_ms && std::fabs(*figures.delay_ms - static_cast<double>(path_samples) / 8.0) <= 5.0,
               qPrintable(text));
      QVERIFY2(figures.erle_db && *figures.erle_db > 20, qPrintable(text));
    } else {
      QVERIFY2(std::fabs(reduction_db) < 0.1, qPrintable(text));
      QVERIFY2(!figures.delay_ms && !figures.erle_db, qPrintable(text));
    }
  }
};

QTEST_GUILESS_MAIN(ParsingTest)
#include "parsing_test.moc"
