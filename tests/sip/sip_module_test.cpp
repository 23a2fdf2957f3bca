// The SIP check module: its title, the choice of transport, and how a media
// call is judged from the media engine's counters. The media engine plugin is
// not part of this build yet, so the media rows use a scripted engine that
// answers like one; the SIP side is our real echo-test server on loopback.
#include "engine/resources.h"
#include "engine/statistics_text.h"
#include "sip/sip_checks.h"
#include "sip/sip_evaluators.h"
#include "sip/sip_module.h"
#include "sip_test_support.h"

#include <QTest>

#include <memory>

using Diagnostic::SIP;
using Diagnostic::SIPCallOptions;
using sip_test::EchoServer;

namespace {

// Keeps each reported line with its level, in order; the media tests ask it whether a given line
// came and how many SIP-OUT blocks of a method went out.
struct RecordingListener : Diagnostic::ModuleListener {
  void OnLine(const QString& text, int level) override { lines.push_back({text, level}); }
  // Both text and level must match exactly, so a line with the right text at another level does
  // not count.
  bool Has(const QString& text, int level) const {
    for (const sip_test::Line& line : lines) {
      if (line.text == text && line.level == level) return true;
    }
    return false;
  }
  // Counts by prefix only; for example, two lines starting "SIP-OUT:\r\nINVITE " give 2 whatever
  // follows the request line.
  int CountStarting(const QString& prefix) const {
    int count = 0;
    for (const sip_test::Line& line : lines) count += line.text.startsWith(prefix) ? 1 : 0;
    return count;
  }
  std::vector<sip_test::Line> lines;
};

// What the scripted media engine answers.
struct EngineScript {
  // Empty means SetAEC succeeds; any other text is handed back as the engine's error.
  QString aec_error;
  // Answered for the "audioInp" device; a failure row clears it to show that no capture device
  // exists.
  QString capture = QStringLiteral("Test capture device");
  // Answered for every device kind other than "audioInp".
  QString playback = QStringLiteral("Test playback device");
  // Handed back by CreateLeg; empty lets the leg be made.
  QString create_leg_error;
  // The port 40000 in this description is the one the INVITE's m=audio line is checked for.
  QString local_sdp = QStringLiteral("<sdp ip=\"[127.0.0.1]\"><media media=\"audio\" ip=\"[127.0.0.1]:40000\"/></sdp>");
  // Handed back by SetRemoteSDP; a non-empty value makes the call fail after both INVITEs.
  QString remote_sdp_error;
  // Handed back whole by GetLegStatistics; the check splits it into its counters.
  QString statistics;
};

// A media engine that answers from its script and records every call made to it.
class ScriptedMediaEngine : public MediaEngine {
 public:
  // The call list is shared, so the test still reads it after the check has destroyed the engine,
  // and every engine made in one test adds to the same list.
  ScriptedMediaEngine(EngineScript script, std::shared_ptr<QStringList> calls)
      : script_(std::move(script)), calls_(std::move(calls)) {}
  // Only the leg name is recorded; the other two arguments are ignored.
  QString CreateLeg(const QString& leg, const QString&, const QString&) override {
    return Note(QStringLiteral("CreateLeg ") + leg, script_.create_leg_error);
  }
  QString DestroyLeg(const QString& leg) override { return Note(QStringLiteral("DestroyLeg ") + leg); }
  QString Activate(const QString& leg) override { return Note(QStringLiteral("Activate ") + leg); }
  QString Deactivate(const QString& leg) override { return Note(QStringLiteral("Deactivate ") + leg); }
  QString GetLocalSDP(const QString& leg, const QString& format) override {
    return Note(QStringLiteral("GetLocalSDP ") + leg + u' ' + format, script_.local_sdp);
  }
  QString SetRemoteSDP(const QString& leg, const QString& description, const QString& format) override {
    return Note(QStringLiteral("SetRemoteSDP ") + leg + u' ' + format + u' ' + description, script_.remote_sdp_error);
  }
  QString SetOutputVolume(const QString& leg, int percent) override {
    return Note(QStringLiteral("SetOutputVolume ") + leg + u' ' + QString::number(percent));
  }
  QString SetInputVolume(const QString& leg, int percent) override {
    return Note(QStringLiteral("SetInputVolume ") + leg + u' ' + QString::number(percent));
  }
  // Only the first five characters of the sound go into the record, so the expected list stays
  // short; an empty sound leaves two blanks before the duration.
  QString PlayToRemote(const QString& leg, const QString& sound, int duration_ms) override {
    return Note(QStringLiteral("PlayToRemote ") + leg + u' ' + sound.left(5) + u' ' + QString::number(duration_ms));
  }
  QString GetAudioDevice(const QString& kind) override {
    // The device kind chooses the answer: "audioInp" gets the capture name, any other kind the
    // playback name.
    return Note(QStringLiteral("GetAudioDevice ") + kind, kind == u"audioInp" ? script_.capture : script_.playback);
  }
  QString Terminate(int code) override { return Note(QStringLiteral("Terminate ") + QString::number(code)); }
  QString SetAEC(int enabled) override { return Note(QStringLiteral("SetAEC ") + QString::number(enabled), script_.aec_error); }
  QString StartLegStatistics(const QString& leg) override { return Note(QStringLiteral("StartLegStatistics ") + leg); }
  QString StopLegStatistics(const QString& leg) override { return Note(QStringLiteral("StopLegStatistics ") + leg); }
  QString GetLegStatistics(const QString& leg) override { return Note(QStringLiteral("GetLegStatistics ") + leg, script_.statistics); }
  QString SetVolumeAmplification(double factor) override {
    return Note(QStringLiteral("SetVolumeAmplification ") + QString::number(factor));
  }

 private:
  // Records the call, then returns the scripted answer or an empty string; for most methods the
  // tests treat empty as no error.
  QString Note(const QString& call, const QString& answer = QString()) {
    *calls_ << call;
    return answer;
  }
  EngineScript script_;
  std::shared_ptr<QStringList> calls_;
};

// Lets the expected call list be written as plain literals.
QStringList Texts(std::initializer_list<const char*> texts) {
  QStringList list;
  for (const char* text : texts) list << QString::fromUtf8(text);
  return list;
}

// The factory copies the script and the shared list, so each engine it makes starts from the same
// script and records into the same list.
SIPCallOptions MediaOptions(uint16_t port, const EngineScript& script, std::shared_ptr<QStringList> calls) {
  SIPCallOptions options;
  options.port = port;
  options.call_length_ms = 1000;
  options.create_media_engine = [script, calls] {
    MediaEngineCreation creation;
    creation.engine = std::make_unique<ScriptedMediaEngine>(script, calls);
    return creation;
  };
  return options;
}

std::unique_ptr<SIP> MakeCheck(RecordingListener* listener, const QString& transport, bool media,
                               SIPCallOptions options) {
  return std::make_unique<SIP>(listener, QStringLiteral("127.0.0.1"), QStringLiteral("echotest@127.0.0.1"),
                               QStringLiteral("echotest_in@127.0.0.1"), QStringLiteral("Vex7Onid"), transport, media,
                               std::move(options));
}

}  // namespace

// Needed so EngineScript can serve as a QTest data column in mediaFailures_data.
Q_DECLARE_METATYPE(EngineScript)

class SipModuleTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // The registry yields the factory; before any Run the check reports no result and a start time
  // of 0.
  void titleAndRegistration() {
    CheckRegistry registry;
    RegisterSipChecks(registry);
    // The registry must point its SIP evaluator at EvaluateSip itself.
    QVERIFY(registry.sipCheck == &EvaluateSip);
    RecordingListener listener;
    const auto tcp = registry.sip(&listener, QStringLiteral("127.0.0.1"), QStringLiteral("e@127.0.0.1"),
                                  QStringLiteral("u@127.0.0.1"), QStringLiteral("p"), QStringLiteral("TCP"), false);
    const auto call = registry.sip(&listener, QStringLiteral("127.0.0.1"), QStringLiteral("e@127.0.0.1"),
                                   QStringLiteral("u@127.0.0.1"), QStringLiteral("p"), QStringLiteral("UDP "), true);
    QVERIFY(dynamic_cast<SIP*>(tcp.get()) != nullptr);
    QCOMPARE(tcp->Title(), QStringLiteral("Проверка подключения SIP TCP"));
    // The title shows the transport name as given.
    QCOMPARE(call->Title(), QStringLiteral("Проверка вызова SIP UDP "));
    QVERIFY(!tcp->Result());
    QCOMPARE(tcp->StartTime(), uint64_t(0));
  }

  // The "used" column is the prefix of the server's log lines that names the transport a request
  // came on.
  void transportChoice_data() {
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QString>("used");
    QTest::newRow("UDP in another letter case is UDP") << "udp" << "[udp ";
    QTest::newRow("UDP with a trailing blank is TCP") << "UDP " << "[tcp ";
    QTest::newRow("TCP") << "TCP" << "[tcp ";
  }
  void transportChoice() {
    QFETCH(QString, transport);
    QFETCH(QString, used);
    // No extra arguments; Ready() stays false when the server's listening line could not be read.
    EchoServer server({});
    QVERIFY(server.Ready());
    RecordingListener listener;
    SIPCallOptions options;
    options.port = server.Port();
    // With a 600 ms call the end time must come at least 600 ms after the start.
    options.call_length_ms = 600;
    auto check = MakeCheck(&listener, transport, false, options);
    QVERIFY(check->Run());
    QVERIFY(check->Result());
    QVERIFY(check->Statistics().empty());
    QVERIFY(check->StartTime() != 0);
    QVERIFY(check->EndTime() >= check->StartTime() + 600);
    QVERIFY(check->GetLog().contains(QStringLiteral("Stop call from tester\r\n")));
    const QString log = server.Stop();
    // At least two requests must have reached the server on the chosen transport.
    QVERIFY(sip_test::CountLines(log, used + QStringLiteral("127.0.0.1:")) >= 2);
  }

  // As the rows show, a counter fails the call only when it reads exactly "0": "00" passes, a
  // missing counter passes, and an empty statistics text fails.
  void mediaCounters_data() {
    QTest::addColumn<QString>("statistics");
    QTest::addColumn<bool>("outcome");
    QTest::newRow("audio both ways") << "AUDIO_BYTES_SENT: 160000\nAUDIO_BYTES_RECEIVED: 158400\n" << true;
    QTest::newRow("nothing received") << "AUDIO_BYTES_SENT: 160000\nAUDIO_BYTES_RECEIVED: 0" << false;
    QTest::newRow("nothing sent") << "AUDIO_BYTES_SENT: 0\nAUDIO_BYTES_RECEIVED: 158400" << false;
    QTest::newRow("zero written twice is not the zero counter") << "AUDIO_BYTES_SENT: 00\nAUDIO_BYTES_RECEIVED: 7"
                                                                << true;
    QTest::newRow("counters missing from the text do not fail") << "PACKETS_LOST: 0" << true;
    QTest::newRow("no statistics at all") << "" << false;
  }
  void mediaCounters() {
    QFETCH(QString, statistics);
    QFETCH(bool, outcome);
    EchoServer server({});
    QVERIFY(server.Ready());
    RecordingListener listener;
    // Shared with the engine, which the check owns and destroys.
    auto calls = std::make_shared<QStringList>();
    EngineScript script;
    script.statistics = statistics;
    auto check = MakeCheck(&listener, QStringLiteral("UDP"), true, MediaOptions(server.Port(), script, calls));
    QCOMPARE(check->Run(), outcome);
    std::map<QString, QString> expected;
    // The expected map comes from the same splitter, so the comparison checks that the check keeps
    // exactly the split of the engine's text.
    Diagnostic::SplitStatistics(statistics, expected);
    QCOMPARE(check->Statistics(), expected);
    // The statistics text is reported whole, as one log line.
    QVERIFY(listener.Has(statistics, 0));

    // The media path of the call, in order: one leg per INVITE (the first is
    // dropped by the challenge), the far end's description with the server's
    // RTP port and the codecs of its answer ("0 8 101") in its order, the
    // sound, the counters, then the engine is closed.
    const QString remote = QStringLiteral(
        "SetRemoteSDP SIPTestLeg xml <sdp ip=\"[127.0.0.1]\" origUser=\"-\" sessionID=\"1111\" sessionVersion=\"9999\" "
        "originIP=\"[127.0.0.1]\"><media media=\"audio\" ip=\"[127.0.0.1]:%1\" protocol=\"RTP/AVP\" "
        "direction=\"sendrecv\"><codec id=\"0\" name=\"PCMU/8000\"/>"
        "<codec id=\"8\" name=\"PCMA/8000\"/><codec id=\"101\" name=\"telephone-event/8000\" format=\"0-15\"/>"
        "</media></sdp>")
                               .arg(server.RtpPort());
    // The first leg is made for the INVITE the server challenges and is destroyed before the
    // second leg is made for the retried INVITE.
    QStringList expected_calls = Texts({
        "SetAEC 1", "GetAudioDevice audioInp", "GetAudioDevice audioOut",
        "CreateLeg SIPTestLeg", "StartLegStatistics SIPTestLeg", "GetLocalSDP SIPTestLeg xml",
        "DestroyLeg SIPTestLeg",
        "CreateLeg SIPTestLeg", "StartLegStatistics SIPTestLeg", "GetLocalSDP SIPTestLeg xml",
        "SetVolumeAmplification 1", "SetOutputVolume SIPTestLeg 100", "SetInputVolume SIPTestLeg 100",
        "(remote)", "Activate SIPTestLeg", "PlayToRemote SIPTestLeg UklGR 3600000",
        "GetLegStatistics SIPTestLeg", "StopLegStatistics SIPTestLeg", "PlayToRemote SIPTestLeg  0",
        "Deactivate SIPTestLeg", "DestroyLeg SIPTestLeg", "Terminate -1"});
    // The SetRemoteSDP line carries the server's RTP port, known only once the server runs, so it
    // goes in where "(remote)" sits in the list.
    expected_calls.replace(expected_calls.indexOf(QStringLiteral("(remote)")), remote);
    QCOMPARE(*calls, expected_calls);
    // The SDP offer names the engine's port.
    QCOMPARE(listener.CountStarting(QStringLiteral("SIP-OUT:\r\nINVITE ")), 2);
    // Each INVITE, the challenged one and its retry, must offer the engine's port 40000 with the
    // codecs 0, 8 and 101.
    for (const sip_test::Line& line : listener.lines) {
      if (line.text.startsWith(QStringLiteral("SIP-OUT:\r\nINVITE "))) {
        QVERIFY(line.text.contains(QStringLiteral("\r\nm=audio 40000 RTP/AVP 0 8 101\r\n")));
      }
    }
    server.Stop();
  }

  // A module run again shows only the counters of its latest call: keys an
  // earlier call had must not linger, and a call without counters leaves none.
  void statisticsBelongToTheLatestRun() {
    EchoServer server({});
    QVERIFY(server.Ready());
    RecordingListener listener;
    auto calls = std::make_shared<QStringList>();
    // A counter shared by every copy of the factory; it rises by one with each engine made, that
    // is, with each run.
    auto runs = std::make_shared<int>(0);
    const QStringList per_run{QStringLiteral("AUDIO_BYTES_SENT: 1600\nAUDIO_BYTES_RECEIVED: 1500\nPACKETS_LOST: 3"),
                              QStringLiteral("AUDIO_BYTES_SENT: 1700\nAUDIO_BYTES_RECEIVED: 1650"), QString()};
    // Only the port and the call length are kept; the factory is replaced below.
    SIPCallOptions options = MediaOptions(server.Port(), {}, calls);
    options.create_media_engine = [calls, runs, per_run] {
      EngineScript script;
      // The index is capped at the last entry: run 1 takes 0 (three counters), run 2 takes 1 (two
      // counters), and run 3 onwards takes 2, the empty text.
      script.statistics = per_run.value(std::min<int>((*runs)++, per_run.size() - 1));
      MediaEngineCreation creation;
      creation.engine = std::make_unique<ScriptedMediaEngine>(script, calls);
      return creation;
    };
    auto check = MakeCheck(&listener, QStringLiteral("UDP"), true, options);
    QVERIFY(check->Run());
    // The first run keeps all three keys, PACKETS_LOST among them.
    QCOMPARE(check->Statistics().size(), size_t{3});
    QVERIFY(check->Run());
    const std::map<QString, QString> second{{QStringLiteral("AUDIO_BYTES_SENT"), QStringLiteral("1700")},
                                            {QStringLiteral("AUDIO_BYTES_RECEIVED"), QStringLiteral("1650")}};
    // PACKETS_LOST from the first run must be gone.
    QCOMPARE(check->Statistics(), second);
    // With an empty statistics text the run fails and leaves no counters.
    QVERIFY(!check->Run());
    QVERIFY(check->Statistics().empty());
    server.Stop();
  }

  // Each row gives the expected log line, its level and how many INVITEs went out; the script is
  // reset before each row so that a row changes one answer only.
  void mediaFailures_data() {
    QTest::addColumn<EngineScript>("script");
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("invites");
    EngineScript script;
    script.aec_error = QStringLiteral("no echo canceller");
    QTest::newRow("echo cancellation refused: nothing is sent")
        << script << "Couldn't set AEC, error: no echo canceller" << 0 << 0;
    script = {};
    script.capture.clear();
    // The device rows expect a resource text at level 1, while the other rows expect a literal
    // line at level 0.
    QTest::newRow("no capture device") << script << ResourceString(144) << 1 << 0;
    script = {};
    script.playback.clear();
    QTest::newRow("no playback device") << script << ResourceString(143) << 1 << 0;
    script = {};
    script.create_leg_error = QStringLiteral("leg busy");
    // The leg fails after the first INVITE went out, so the count is 1.
    QTest::newRow("leg cannot be made: the INVITE fails on the closed transport")
        << script << "SIP checking: CreateLeg error - leg busy" << 0 << 1;
    script = {};
    script.local_sdp = QStringLiteral("engine stopped");
    QTest::newRow("local description is not XML") << script << "SIP checking: GetLocalSDP error - engine stopped" << 0
                                                   << 1;
    script = {};
    script.local_sdp = QStringLiteral("<sdp><media ip=\"[127.0.0.1]:40000\">");
    QTest::newRow("local description is broken XML") << script << "SIP checking: Parce XML error" << 0 << 1;
    script = {};
    script.local_sdp = QStringLiteral("<sdp ip=\"[127.0.0.1]\"/>");
    QTest::newRow("local description without media") << script << "SIP checking: Can't get media plugin port" << 0
                                                     << 1;
    script = {};
    script.remote_sdp_error = QStringLiteral("codec mismatch");
    // Both INVITEs go out before the far end's description is refused.
    QTest::newRow("far end's description refused: no BYE") << script << "Call method error Activate: codec mismatch"
                                                            << 0 << 2;
  }
  void mediaFailures() {
    QFETCH(EngineScript, script);
    QFETCH(QString, line);
    QFETCH(int, level);
    QFETCH(int, invites);
    EchoServer server({});
    QVERIFY(server.Ready());
    RecordingListener listener;
    auto calls = std::make_shared<QStringList>();
    auto check = MakeCheck(&listener, QStringLiteral("UDP"), true, MediaOptions(server.Port(), script, calls));
    // In every row the run fails, no BYE is sent and no counters are kept.
    QVERIFY(!check->Run());
    QVERIFY2(listener.Has(line, level), qPrintable(line));
    QCOMPARE(listener.CountStarting(QStringLiteral("SIP-OUT:\r\nINVITE ")), invites);
    QCOMPARE(listener.CountStarting(QStringLiteral("SIP-OUT:\r\nBYE ")), 0);
    QVERIFY(check->Statistics().empty());
    // Whatever failed, the engine is closed when the call ends.
    QCOMPARE(calls->last(), QStringLiteral("Terminate -1"));
    server.Stop();
  }
};

// Runs the tests without a GUI application; the moc include below is needed because the test class
// with Q_OBJECT is declared in this source file.
QTEST_GUILESS_MAIN(SipModuleTest)
#include "sip_module_test.moc"
