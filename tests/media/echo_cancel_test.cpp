// Echo cancellation on a real acoustic path: in a PulseAudio daemon of the
// test's own, the microphone is the output sink's monitor (a remapped source
// made the default), so everything the engine plays comes back into its
// capture after the sound server's buffers. A far end on loopback sends a
// speech-like sound by RTP and listens to what the engine sends back: with
// echo cancellation on, the echo in that stream is far lower once the
// canceller has settled than with it off.
#include "engine/statistics_text.h"
#include "media/engine/g711.h"
#include "media/engine/rtp_packet.h"
#include "media_test_support.h"

#include <QTest>

#include <cmath>
#include <map>

using namespace media_test;

namespace {

constexpr char16_t kLeg[] = u"SIPTestLeg";
constexpr int kCallMs = 10000;
constexpr int kMeasureFromMs = 6000;  // the last 4 s

QString Leg() { return QString::fromUtf16(kLeg); }

int64_t MonotonicNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

std::map<QString, QString> Split(const QString& text) {
  std::map<QString, QString> map;
  Diagnostic::SplitStatistics(text, map);
  return map;
}

bool Pactl(const QString& server, const QStringList& arguments, QString* output = nullptr) {
  QProcess pactl;
  pactl.setProcessChannelMode(QProcess::MergedChannels);
  pactl.start(QStringLiteral("pactl"), QStringList{QStringLiteral("--server=") + server} + arguments);
  const bool done = pactl.waitForFinished(5000);
  if (output != nullptr) *output = QString::fromUtf8(pactl.readAll());
  return done && pactl.exitStatus() == QProcess::NormalExit && pactl.exitCode() == 0;
}

struct CallResult {
  double echo_energy = 0;  // of the sound the engine sent in the measured part
  int packets = 0;         // of the engine in the measured part
  std::map<QString, QString> stats;
  QString text;
};

// One call of kCallMs: the far end sends noise whose level changes every
// 100 ms and that pauses now and then, as speech does; the engine plays it
// and sends back what its microphone (the monitor) captures.
CallResult Call(bool cancel) {
  CallResult result;
  UdpPeer peer;
  auto engine = MakeEngine();
  if (!engine) return result;
  engine->SetAEC(cancel ? 1 : 0);
  engine->CreateLeg(Leg(), QString(), QString());
  const int local_port = LocalPort(engine->GetLocalSDP(Leg(), QStringLiteral("xml")));
  engine->SetRemoteSDP(Leg(), RemoteDescription(QStringLiteral("127.0.0.1"), peer.Port()), QStringLiteral("xml"));
  if (!engine->Activate(Leg()).isEmpty()) return result;

  uint32_t state = 4242;
  double level = 1;
  uint16_t sequence = 100;
  const int64_t start = MonotonicNs();
  for (int packet = 0; packet < kCallMs / 20; ++packet) {
    if (packet % 5 == 0) {
      state = state * 1103515245u + 12345u;
      level = (state >> 16) % 4 == 0 ? 0.0 : 0.15 + static_cast<double>((state >> 8) % 60) / 100.0;
    }
    std::vector<int16_t> samples(160);
    for (int16_t& s : samples) {
      state = state * 1103515245u + 12345u;
      s = static_cast<int16_t>(level * (static_cast<int>((state >> 16) % 16000) - 8000));
    }
    std::vector<uint8_t> payload(160);
    media::EncodeG711(media::kPayloadPcmu, samples, payload);
    std::vector<uint8_t> bytes;
    media::BuildRtp(media::kPayloadPcmu, packet == 0, sequence++, 1000u + 160u * static_cast<uint32_t>(packet),
                    0x5eed, payload, &bytes);
    peer.SendTo(local_port, QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
    // What the engine sends until the next packet is due.
    const int64_t due = start + (packet + 1) * 20'000'000LL;
    for (int64_t now = MonotonicNs(); now < due; now = MonotonicNs()) {
      const UdpPeer::Datagram datagram = peer.Receive(static_cast<int>((due - now) / 1'000'000) + 1);
      if (datagram.bytes.isEmpty()) continue;
      const auto rtp = media::ParseRtp(
          {reinterpret_cast<const uint8_t*>(datagram.bytes.constData()), static_cast<size_t>(datagram.bytes.size())});
      if (!rtp || datagram.at_ns - start < kMeasureFromMs * 1'000'000LL) continue;
      std::vector<int16_t> sent(rtp->payload.size());
      media::DecodeG711(rtp->payload_type, rtp->payload, sent);
      for (const int16_t s : sent) result.echo_energy += static_cast<double>(s) * s;
      ++result.packets;
    }
  }
  result.text = engine->GetLegStatistics(Leg());
  result.stats = Split(result.text);
  engine->Terminate(-1);
  return result;
}

}  // namespace

class EchoCancelTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() {
    for (const char* tool : {"pulseaudio", "pactl"}) {
      if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
        QSKIP("pulseaudio or pactl is not installed (Debian packages pulseaudio, pulseaudio-utils)");
      }
    }
    pulse_ = std::make_unique<PulseDaemon>();
    QVERIFY2(pulse_->Ready(), "the private PulseAudio daemon did not start");
    QString output;
    QVERIFY2(Pactl(pulse_->Server(),
                   {QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                    QStringLiteral("master=test_sink.monitor"), QStringLiteral("source_name=rvz_echo_mic")},
                   &output),
             qPrintable(output));
    QVERIFY(Pactl(pulse_->Server(), {QStringLiteral("set-default-source"), QStringLiteral("rvz_echo_mic")}));
    // The silent null source goes, so that no client can pick it instead.
    QVERIFY(Pactl(pulse_->Server(), {QStringLiteral("unload-module"), QStringLiteral("module-null-source")}));
    QVERIFY(Pactl(pulse_->Server(), {QStringLiteral("set-default-sink"), QStringLiteral("test_sink")}));
    // Before anything in this process asks Qt for a device.
    qputenv("PULSE_SERVER", pulse_->Server().toLocal8Bit());
  }
  void cleanupTestCase() { pulse_.reset(); }

  void echoIsCancelledOnTheSoundServersPath() {
    const CallResult off = Call(false);
    const CallResult on = Call(true);
    QVERIFY2(off.packets > 150 && on.packets > 150, qPrintable(off.text + u'\n' + on.text));
    // Without the canceller the far end hears its own sound back at full level.
    QVERIFY2(off.echo_energy / off.packets > 160 * 500.0 * 500.0, qPrintable(off.text));
    const double lower_db = 10 * std::log10(off.echo_energy / std::max(on.echo_energy, 1.0));
    const QString figures = QStringLiteral("echo %1 dB lower with the canceller; it measured a delay of %2 ms, ERLE %3 dB")
                                .arg(lower_db, 0, 'f', 1)
                                .arg(on.stats.count(QStringLiteral("AUDIO_ECHO_DELAY_MS")) == 1
                                         ? on.stats.at(QStringLiteral("AUDIO_ECHO_DELAY_MS"))
                                         : QStringLiteral("-"))
                                .arg(on.stats.count(QStringLiteral("AUDIO_ECHO_ERLE_DB")) == 1
                                         ? on.stats.at(QStringLiteral("AUDIO_ECHO_ERLE_DB"))
                                         : QStringLiteral("-"));
    qInfo("%s", qPrintable(figures));
    QVERIFY2(lower_db >= 20, qPrintable(figures + u'\n' + on.text));
    QVERIFY2(on.stats.count(QStringLiteral("AUDIO_ECHO_ERLE_DB")) == 1 &&
                 on.stats.at(QStringLiteral("AUDIO_ECHO_ERLE_DB")).toDouble() >= 20,
             qPrintable(figures + u'\n' + on.text));
    // The output's latency as measured (what the device holds, not the
    // buffer it granted) is the larger part of the echo's delay, which adds
    // the capture's.
    const double echo_delay = on.stats.at(QStringLiteral("AUDIO_ECHO_DELAY_MS")).toDouble();
    QVERIFY2(on.stats.count(QStringLiteral("AUDIO_OUTPUT_LATENCY_MS")) == 1, qPrintable(on.text));
    const double device_latency = on.stats.at(QStringLiteral("AUDIO_OUTPUT_LATENCY_MS")).toDouble();
    qInfo("output latency %.1f ms", device_latency);
    QVERIFY2(device_latency <= echo_delay + 20 && device_latency >= echo_delay / 2, qPrintable(on.text));
    // Without the canceller nothing is measured or claimed.
    QVERIFY2(off.stats.count(QStringLiteral("AUDIO_ECHO_ERLE_DB")) == 0, qPrintable(off.text));
  }

 private:
  std::unique_ptr<PulseDaemon> pulse_;
};

QTEST_GUILESS_MAIN(EchoCancelTest)
#include "echo_cancel_test.moc"
