// The sound device check and the media call with real parts: a PulseAudio
// daemon of the test's own (null sink and null source) gives the devices, our
// echo-test server and SIPp's RTP echo are the far ends, and the console
// program runs the checks as a user would, with and without a sound server.
#include "engine/helpers.h"
#include "engine/resources.h"
#include "media/engine/clocks.h"
#include "media/engine/direction_figures.h"
#include "media/engine/wav_reader.h"
#include "media/media_devices.h"
#include "media_test_support.h"
#include "platform/error_codes.h"
#include "sip/sip_module.h"
#include "sip/sip_test_support.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

using media_test::PulseDaemon;
using sip_test::EchoServer;

namespace {

// The program's media engine, with the moment the call's sound began to be
// sent noted (on the steady clock): where the listening test counts the
// delay from.
class TimedEngine : public MediaEngine {
 public:
  TimedEngine(std::unique_ptr<MediaEngine> engine, std::shared_ptr<std::atomic<int64_t>> sound_started_ns)
      : engine_(std::move(engine)), sound_started_ns_(std::move(sound_started_ns)) {}
  QString CreateLeg(const QString& leg, const QString& first, const QString& second) override {
    return engine_->CreateLeg(leg, first, second);
  }
  QString DestroyLeg(const QString& leg) override { return engine_->DestroyLeg(leg); }
  QString Activate(const QString& leg) override { return engine_->Activate(leg); }
  QString Deactivate(const QString& leg) override { return engine_->Deactivate(leg); }
  QString GetLocalSDP(const QString& leg, const QString& format) override { return engine_->GetLocalSDP(leg, format); }
  QString SetRemoteSDP(const QString& leg, const QString& description, const QString& format) override {
    return engine_->SetRemoteSDP(leg, description, format);
  }
  QString SetOutputVolume(const QString& leg, int percent) override { return engine_->SetOutputVolume(leg, percent); }
  QString SetInputVolume(const QString& leg, int percent) override { return engine_->SetInputVolume(leg, percent); }
  QString PlayToRemote(const QString& leg, const QString& sound_base64, int duration_ms) override {
    const QString error = engine_->PlayToRemote(leg, sound_base64, duration_ms);
    if (error.isEmpty() && !sound_base64.isEmpty()) *sound_started_ns_ = media::SteadyNs();
    return error;
  }
  QString GetAudioDevice(const QString& kind) override { return engine_->GetAudioDevice(kind); }
  QString Terminate(int code) override { return engine_->Terminate(code); }
  QString SetAEC(int enabled) override { return engine_->SetAEC(enabled); }
  QString StartLegStatistics(const QString& leg) override { return engine_->StartLegStatistics(leg); }
  QString StopLegStatistics(const QString& leg) override { return engine_->StopLegStatistics(leg); }
  QString GetLegStatistics(const QString& leg) override { return engine_->GetLegStatistics(leg); }
  QString SetVolumeAmplification(double factor) override { return engine_->SetVolumeAmplification(factor); }

 private:
  std::unique_ptr<MediaEngine> engine_;
  std::shared_ptr<std::atomic<int64_t>> sound_started_ns_;
};

struct RecordingListener : Diagnostic::ModuleListener {
  void OnLine(const QString& text, int level) override { lines.push_back({text, level}); }
  bool HasLevel1(const QString& text) const {
    for (const sip_test::Line& line : lines) {
      if (line.text == text && line.level == 1) return true;
    }
    return false;
  }
  QString All() const {
    QString all;
    for (const sip_test::Line& line : lines) all += line.text + u'\n';
    return all;
  }
  std::vector<sip_test::Line> lines;
};

int FreeUdpPort() {
  media_test::UdpPeer probe;
  return probe.Port();
}

// A UDP call of 6 s with audio against our echo-test server, as the program makes it.
Diagnostic::SIP* EchoCall(const EchoServer& server, RecordingListener* listener, std::unique_ptr<Diagnostic::SIP>* call) {
  Diagnostic::SIPCallOptions options;
  options.port = server.Port();
  options.call_length_ms = 6000;
  options.create_media_engine = [] { return CreateMediaEngine(media_test::PluginFolder()); };
  *call = std::make_unique<Diagnostic::SIP>(listener, QStringLiteral("127.0.0.1"), QStringLiteral("echotest@127.0.0.1"),
                                            QStringLiteral("echotest_in@127.0.0.1"), QStringLiteral("Vex7Onid"),
                                            QStringLiteral("UDP"), true, options);
  return call->get();
}

struct CliRun {
  int exit_code = -1;
  QString output;
};

CliRun RunCli(const QStringList& arguments, const QString& pulse_server, int timeout_ms) {
  QProcess cli;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("PULSE_SERVER"), pulse_server);
  cli.setProcessEnvironment(env);
  cli.setProcessChannelMode(QProcess::MergedChannels);
  cli.start(QStringLiteral(REVIZERAR_BINARY_DIR "/app/revizerar-cli"), arguments);
  CliRun run;
  if (!cli.waitForFinished(timeout_ms)) {
    cli.kill();
    cli.waitForFinished(2000);
  }
  run.exit_code = cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1;
  run.output = QString::fromUtf8(cli.readAll());
  return run;
}

}  // namespace

class MediaCallTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() {
    if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty()) {
      QSKIP("pulseaudio is not installed (Debian package pulseaudio)");
    }
    pulse_ = std::make_unique<PulseDaemon>();
    QVERIFY2(pulse_->Ready(), "the private PulseAudio daemon did not start");
    // Before anything in this process asks Qt for a device.
    qputenv("PULSE_SERVER", pulse_->Server().toLocal8Bit());
  }
  void cleanupTestCase() { pulse_.reset(); }

  void deviceCheckListsAndOpensTheDevices() {
    RecordingListener listener;
    Diagnostic::MediaDevices check(&listener, [] { return CreateMediaEngine(media_test::PluginFolder()); });
    QVERIFY(check.Run());
    QVERIFY(check.Result());
    QCOMPARE(check.Title(), ResourceString(147));
    QCOMPARE(listener.lines.size(), 1u);
    const QString expected = ResourceString(1003) + QStringLiteral("\tNull Input;\r\n\r\n") + ResourceString(1064) +
                             QStringLiteral("\tNull Output;\r\n");
    QCOMPARE(listener.lines[0].text, expected);
    QVERIFY(check.StartTime() > 0 && check.EndTime() >= check.StartTime());
  }

  void deviceCheckWithoutTheEngine() {
    QTemporaryDir empty;
    RecordingListener listener;
    Diagnostic::MediaDevices check(&listener, [&] { return CreateMediaEngine(empty.path()); });
    QVERIFY(!check.Run());
    QCOMPARE(listener.lines.size(), 2u);
    QVERIFY(listener.lines[0].text.contains(QStringLiteral("Null Input")));  // the list comes first all the same
    QVERIFY(listener.HasLevel1(Format(ResourceString(120), ErrorCode::kClassNotRegistered,
                                      SystemErrorText(ErrorCode::kClassNotRegistered))));
  }

  // A full-length media call against our echo-test server, as the program
  // runs it: audio both ways, the statistics in the log.
  void mediaCallAgainstEchoServer() {
    EchoServer server({}, 60);
    QVERIFY(server.Ready());
    RecordingListener listener;
    std::unique_ptr<Diagnostic::SIP> call;
    Diagnostic::SIP& check = *EchoCall(server, &listener, &call);
    QVERIFY2(check.Run(), qPrintable(listener.All().right(3000)));
    const auto& stats = check.Statistics();
    QVERIFY(stats.at(QStringLiteral("AUDIO_BYTES_SENT")).toInt() > 200 * 160);
    QVERIFY(stats.at(QStringLiteral("AUDIO_BYTES_RECEIVED")).toInt() > 200 * 160);
    QCOMPARE(stats.at(QStringLiteral("AUDIO_RTT_METHOD")), QStringLiteral("packet"));
    QVERIFY(listener.All().contains(QStringLiteral("AUDIO_BYTES_RECEIVED: ")));
    // The server's receiver reports tell the two directions apart: nothing
    // lost either way on loopback, and a round trip from LSR/DLSR.
    QString text;
    for (const auto& [key, value] : stats) text += key + QStringLiteral(": ") + value + u'\n';
    QVERIFY2(stats.count(QStringLiteral("UPLINK_LOSS_PERCENT")) == 1, qPrintable(text));
    QCOMPARE(stats.at(QStringLiteral("UPLINK_LOSS_PERCENT")), QStringLiteral("0.00"));
    QVERIFY2(stats.at(QStringLiteral("DOWNLINK_LOSS_PERCENT")).toDouble() < 1, qPrintable(text));
    QVERIFY2(stats.count(QStringLiteral("RTCP_RTT_MS")) == 1 && stats.at(QStringLiteral("RTCP_RTT_MS")).toDouble() < 50,
             qPrintable(text));
    const QString log = server.Stop();
    QVERIFY(log.contains(QStringLiteral("RTP packets echoed")));
    QVERIFY2(!log.contains(QStringLiteral("RTCP sent 0,")) && !log.contains(QStringLiteral("taken 0,")), qPrintable(log));
  }

  // What the user hears: the sink's monitor recorded during a call against
  // a far end that returns the sound sent: our echo-test server, and SIPp
  // answering with PCMA first and packets of 30 ms (which the call follows).
  // Nearly every frame of the sent sound is heard, in order, all at one delay,
  // and that delay is the one the statistics report.
  void callIsHeardInFull_data() {
    QTest::addColumn<bool>("sipp");
    QTest::addColumn<QString>("codec");
    QTest::addColumn<int>("packetMs");
    QTest::newRow("echo-test server") << false << QStringLiteral("PCMU") << 20;
    QTest::newRow("SIPp answering PCMA first, ptime 30") << true << QStringLiteral("PCMA") << 30;
  }
  void callIsHeardInFull() {
    QFETCH(bool, sipp);
    QFETCH(QString, codec);
    QFETCH(int, packetMs);
    if (QStandardPaths::findExecutable(QStringLiteral("parec")).isEmpty()) {
      QSKIP("parec is not installed (Debian package pulseaudio-utils)");
    }
    if (sipp && QStandardPaths::findExecutable(QStringLiteral("sipp")).isEmpty()) {
      QSKIP("sipp is not installed (Debian package sip-tester)");
    }
    std::vector<int16_t> sent;
    QByteArray wav = Resources().Raw(102, QStringLiteral("WAV"));
    if (wav.isEmpty()) wav = Resources().Raw(102, QStringLiteral("WAVE"));
    QCOMPARE(media::ReadWav(wav, &sent), QString());

    QTemporaryDir work;
    const QString recording = work.filePath(QStringLiteral("heard.raw"));
    QProcess recorder;
    recorder.setStandardOutputFile(recording);
    recorder.start(QStringLiteral("parec"),
                   {QStringLiteral("--server=") + pulse_->Server(), QStringLiteral("--device=test_sink.monitor"),
                    QStringLiteral("--rate=8000"), QStringLiteral("--channels=1"), QStringLiteral("--format=s16le"),
                    QStringLiteral("--raw"), QStringLiteral("--latency-msec=10")});
    QVERIFY(recorder.waitForStarted(5000));
    // Recording once the first sound (the idle sink's silence) is written;
    // the moment of its first sample on the steady clock, from what the file
    // held when it was first seen.
    int64_t recording_start_ns = 0;
    for (int i = 0; i < 5000 && recording_start_ns == 0; ++i) {
      const qint64 size = QFileInfo(recording).size();
      if (size > 0) recording_start_ns = media::SteadyNs() - size / 2 * 125'000;
      else QThread::msleep(1);
    }
    QVERIFY2(recording_start_ns != 0, "parec records nothing");

    std::unique_ptr<EchoServer> server;
    std::unique_ptr<sip_test::SippUas> uas;
    RecordingListener listener;
    Diagnostic::SIPCallOptions options;
    options.call_length_ms = 6000;
    const auto sound_started_ns = std::make_shared<std::atomic<int64_t>>(0);
    options.create_media_engine = [sound_started_ns] {
      MediaEngineCreation creation = CreateMediaEngine(media_test::PluginFolder());
      if (creation.engine) creation.engine = std::make_unique<TimedEngine>(std::move(creation.engine), sound_started_ns);
      return creation;
    };
    if (sipp) {
      const auto port = static_cast<uint16_t>(FreeUdpPort());
      uas = std::make_unique<sip_test::SippUas>(QStringLiteral("../media/sipp_uas_pcma_30ms.xml"), port,
                                                static_cast<uint16_t>(FreeUdpPort()), true,
                                                QStringList{QStringLiteral("-rtp_echo")});
      QVERIFY(uas->Ready());
      options.port = port;
    } else {
      server = std::make_unique<EchoServer>(QStringList{}, 60);
      QVERIFY(server->Ready());
      options.port = server->Port();
    }
    Diagnostic::SIP check(&listener, QStringLiteral("127.0.0.1"), QStringLiteral("echotest@127.0.0.1"),
                          QStringLiteral("echotest_in@127.0.0.1"), QStringLiteral("Vex7Onid"), QStringLiteral("UDP"),
                          true, options);
    const bool passed = check.Run();
    QThread::msleep(300);
    recorder.terminate();
    recorder.waitForFinished(5000);
    QVERIFY2(passed, qPrintable(listener.All().right(3000)));
    if (uas) {
      QByteArray diagnostics;
      QVERIFY2(uas->Finish(&diagnostics), diagnostics.constData());
    }
    const auto& stats = check.Statistics();
    QCOMPARE(stats.at(QStringLiteral("AUDIO_CODEC")), codec);
    QCOMPARE(stats.at(QStringLiteral("AUDIO_PACKET_MS")).toInt(), packetMs);
    QCOMPARE(stats.at(QStringLiteral("AUDIO_BYTES_SENT")).toInt(),
             stats.at(QStringLiteral("AUDIO_PACKETS_SENT")).toInt() * packetMs * 8);

    QFile file(recording);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray raw = file.readAll();
    std::vector<int16_t> heard(static_cast<size_t>(raw.size() / 2));
    std::memcpy(heard.data(), raw.constData(), heard.size() * 2);

    // The frames sent in the first 5 s (the last second may still be on its
    // way when the call ends), those that carry sound.
    constexpr size_t kFrame = 160;
    const size_t frames = std::min<size_t>(sent.size() / kFrame, 5000 / 20);
    auto energy = [](const int16_t* p, size_t n) {
      double e = 0;
      for (size_t i = 0; i < n; ++i) e += static_cast<double>(p[i]) * p[i];
      return e;
    };
    auto correlation = [&](const int16_t* a, const int16_t* b, size_t n) {
      double dot = 0;
      for (size_t i = 0; i < n; ++i) dot += static_cast<double>(a[i]) * b[i];
      const double norm = std::sqrt(energy(a, n) * energy(b, n));
      return norm > 0 ? dot / norm : 0.0;
    };
    // The delay: where the second of sound from 0.5 s matches. The sound
    // repeats itself, so it matches again a period later; the recording
    // began before the call, so the first good match is the one.
    const size_t probe_at = 4000, probe_length = 8000;
    QVERIFY(sent.size() >= probe_at + probe_length && heard.size() > probe_at + probe_length);
    std::vector<double> match(heard.size() - probe_at - probe_length + 1);
    for (size_t lag = 0; lag < match.size(); ++lag) {
      match[lag] = correlation(sent.data() + probe_at, heard.data() + probe_at + lag, probe_length);
    }
    const double best = *std::max_element(match.begin(), match.end());
    QVERIFY2(best > 0.8, qPrintable(QString::number(best)));
    size_t delay = 0;
    while (match[delay] < 0.95 * best) ++delay;
    for (size_t lag = delay; lag < match.size() && lag < delay + 80; ++lag) {
      if (match[lag] > match[delay]) delay = lag;  // the peak of that match
    }

    int with_sound = 0, matched = 0;
    for (size_t f = 0; f < frames; ++f) {
      const int16_t* frame = sent.data() + f * kFrame;
      if (energy(frame, kFrame) < kFrame * 200.0 * 200.0) continue;  // quieter than about -44 dBFS
      ++with_sound;
      const size_t at = f * kFrame + delay;
      if (at + kFrame <= heard.size() && correlation(frame, heard.data() + at, kFrame) >= 0.8) ++matched;
    }
    QVERIFY(with_sound > 100);
    // This delay counts from the start of the recording, before the call was set up.
    const QString figures = QStringLiteral("%1 of %2 frames heard, all at %3 ms")
                                .arg(matched)
                                .arg(with_sound)
                                .arg(static_cast<double>(delay) / 8.0);
    qInfo("%s", qPrintable(figures));
    QVERIFY2(matched >= with_sound * 95 / 100, qPrintable(figures));
    // That delay is what the statistics say a frame waits: from the sound's
    // start to hearing it, the jitter buffer and the output device.
    QVERIFY(*sound_started_ns != 0);
    const double heard_after_ms =
        static_cast<double>(recording_start_ns - *sound_started_ns) / 1e6 + static_cast<double>(delay) / 8.0;
    const double reported_ms = stats.at(QStringLiteral("AUDIO_JITTER_BUFFER_MS")).toDouble() +
                               stats.at(QStringLiteral("AUDIO_OUTPUT_LATENCY_MS")).toDouble();
    const QString waited = QStringLiteral("heard %1 ms after the sound began; the statistics say %2 ms")
                               .arg(heard_after_ms, 0, 'f', 1)
                               .arg(reported_ms, 0, 'f', 1);
    qInfo("%s", qPrintable(waited));
    // Within a packet or two and the recorder's own step.
    QVERIFY2(std::abs(heard_after_ms - reported_ms) <= 60, qPrintable(waited));
    QCOMPARE(stats.at(QStringLiteral("AUDIO_FRAMES_SKIPPED")), QStringLiteral("0"));
    QVERIFY(stats.at(QStringLiteral("AUDIO_FRAMES_PLAYED")).toInt() > 250);
  }

  // SIPp as a third-party far end: its built-in answering scenario with RTP echo.
  void mediaCallAgainstSippRtpEcho() {
    if (QStandardPaths::findExecutable(QStringLiteral("sipp")).isEmpty()) {
      QSKIP("sipp is not installed (Debian package sip-tester)");
    }
    const int port = FreeUdpPort();
    const int media_port = FreeUdpPort();
    QTemporaryDir work;
    QProcess sipp;
    sipp.setWorkingDirectory(work.path());
    sipp.setProcessChannelMode(QProcess::MergedChannels);
    sipp.start(QStringLiteral("sipp"),
               {QStringLiteral("-sn"), QStringLiteral("uas"), QStringLiteral("-i"), QStringLiteral("127.0.0.1"),
                QStringLiteral("-p"), QString::number(port), QStringLiteral("-mi"), QStringLiteral("127.0.0.1"),
                QStringLiteral("-mp"), QString::number(media_port), QStringLiteral("-rtp_echo"),
                QStringLiteral("-m"), QStringLiteral("1"), QStringLiteral("-timeout"), QStringLiteral("30s"),
                QStringLiteral("-nostdin"), QStringLiteral("-bg")});
    QVERIFY(sipp.waitForFinished(5000));  // -bg: it forks into the background and prints its pid
    const QByteArray started = sipp.readAll();
    const qint64 pid = QString::fromLatin1(started).section(QStringLiteral("PID=["), 1).section(u']', 0, 0).toLongLong();
    QVERIFY2(pid > 0, started.constData());
    QThread::msleep(300);

    RecordingListener listener;
    Diagnostic::SIPCallOptions options;
    options.port = static_cast<uint16_t>(port);
    options.call_length_ms = 4000;
    options.create_media_engine = [] { return CreateMediaEngine(media_test::PluginFolder()); };
    Diagnostic::SIP check(&listener, QStringLiteral("127.0.0.1"), QStringLiteral("echotest@127.0.0.1"),
                          QStringLiteral("echotest_in@127.0.0.1"), QStringLiteral("secret"), QStringLiteral("UDP"),
                          true, options);
    const bool outcome = check.Run();
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    QVERIFY2(outcome, qPrintable(listener.All().right(3000)));
    const auto& stats = check.Statistics();
    QVERIFY(stats.at(QStringLiteral("AUDIO_BYTES_RECEIVED")).toInt() > 100 * 160);
    QVERIFY(stats.at(QStringLiteral("AUDIO_PACKETS_LOST")).toInt() <= 2);
    // SIPp sends no reports of its own: every figure stays the round trip's.
    QCOMPARE(stats.count(QStringLiteral("UPLINK_LOSS_PERCENT")), size_t{0});
    QCOMPARE(stats.count(QStringLiteral("DOWNLINK_LOSS_PERCENT")), size_t{0});
  }

  // The console program, as support staff run it: the call check passes
  // against the echo-test server; without a sound server, or with one that
  // has no devices, the device check names both missing devices.
  void consoleRuns() {
    // The console calls port 5060, so the server takes it on the address set
    // aside for this test group.
    QProcess server;
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(sip_test::EchoServerPath(), {QStringLiteral("--address"), QStringLiteral("127.0.0.11"),
                                              QStringLiteral("--port"), QStringLiteral("5060"),
                                              QStringLiteral("--duration"), QStringLiteral("60")});
    QVERIFY(server.waitForStarted(5000));
    QVERIFY(server.waitForReadyRead(5000));
    QVERIFY2(server.readAll().contains("listening on"), "the echo-test server did not bind 127.0.0.11:5060");
    const QStringList settings = {QStringLiteral("--service-host"), QStringLiteral("127.0.0.11"),
                                  QStringLiteral("--echo-uri"), QStringLiteral("echotest@127.0.0.11"),
                                  QStringLiteral("--sip-user"), QStringLiteral("echotest_in@127.0.0.11"),
                                  QStringLiteral("--sip-password"), QStringLiteral("Vex7Onid"),
                                  QStringLiteral("--verbose"), QStringLiteral("--check")};
    QTemporaryDir json_dir;
    const QString json_path = json_dir.filePath(QStringLiteral("run.json"));
    const CliRun call = RunCli(settings + QStringList{QStringLiteral("sip-call"), QStringLiteral("--json"), json_path},
                               pulse_->Server(), 40000);
    server.terminate();
    server.waitForFinished(5000);
    QVERIFY2(call.exit_code == 0, qPrintable(call.output.right(3000)));
    QVERIFY(call.output.contains(QStringLiteral("AUDIO_BYTES_SENT: ")));
    QVERIFY(!call.output.contains(QStringLiteral("AUDIO_BYTES_RECEIVED: 0\n")));
    // The call second by second in the JSON, both directions known from the
    // server's reports: an 18 s call, nothing lost on loopback.
    QFile json(json_path);
    QVERIFY(json.open(QIODevice::ReadOnly));
    const QJsonObject run = QJsonDocument::fromJson(json.readAll()).object();
    QString error;
    const auto timeline = media::TimelineFromJson(run[QStringLiteral("mediaTimeline")].toArray(), &error);
    QVERIFY2(timeline && timeline->size() >= 16, qPrintable(error));
    QVERIFY(!run[QStringLiteral("mediaStatistics")].toObject().contains(QStringLiteral("MEDIA_TIMELINE")));
    int covered = 0;
    for (const media::TimelineSecond& second : *timeline) {
      QCOMPARE(second.uplink.packets_lost + second.downlink.packets_lost, 0u);
      if (second.downlink.packets_received > 0 && second.uplink.packets_received > 0) ++covered;
    }
    QVERIFY2(covered >= 10, qPrintable(QString::number(covered)));

    const QString missing_capture = ResourceString(144);
    const QString missing_playback = ResourceString(143);
    PulseDaemon empty_server(false);
    QVERIFY(empty_server.Ready());
    for (const QString& sound_server :
         {QStringLiteral("unix:/nonexistent/rvz-media-no-sound-server"), empty_server.Server()}) {
      const CliRun audio = RunCli(settings + QStringList{QStringLiteral("audio")}, sound_server, 30000);
      QVERIFY2(audio.exit_code == 2, qPrintable(audio.output));
      const qsizetype capture_at = audio.output.indexOf(missing_capture);
      QVERIFY2(capture_at >= 0 && audio.output.indexOf(missing_playback) > capture_at, qPrintable(audio.output));
    }
  }

 private:
  std::unique_ptr<PulseDaemon> pulse_;
};

QTEST_GUILESS_MAIN(MediaCallTest)
#include "media_call_test.moc"
