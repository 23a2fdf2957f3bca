// The echo-test call against peers that send what no working SIP server
// sends: garbage, binary data, floods, half messages, a connection closed in
// the middle of the call. A real server cannot be made to produce these
// faults, so each is a scripted peer on loopback, named for its fault. Every
// call must end within its time limits with the expected outcome, and the
// receive buffer never grows past its 512 KiB.
#include "sip/sip_call.h"
#include "sip_test_support.h"

#include <QElapsedTimer>
#include <QTest>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <unistd.h>

using Diagnostic::SIPCall;
using Diagnostic::SIPCallOptions;
using sip_test::RecordingModule;

namespace {

struct Step {
  enum Kind { kSend, kPause, kWaitFor, kClose, kFlood } kind;
  QByteArray bytes;  // kSend, kFlood: what to send; kWaitFor: what to wait for in what the call sent
  int ms = 0;        // kPause: the pause; kFlood: the pause after each copy
  int count = 0;     // kFlood: copies sent
};

Step Send(const QByteArray& bytes) { return {Step::kSend, bytes, 0}; }
Step Pause(int ms) { return {Step::kPause, {}, ms}; }
Step WaitFor(const QByteArray& text) { return {Step::kWaitFor, text, 0}; }
Step Close() { return {Step::kClose, {}, 0}; }
Step Flood(const QByteArray& bytes, int count, int gap_ms) { return {Step::kFlood, bytes, gap_ms, count}; }

// One peer on 127.0.0.1 that waits for the call's INVITE and then plays its
// script. Its thread ends by itself within a few seconds whatever the call does.
class ScriptedSipPeer {
 public:
  ScriptedSipPeer(bool udp, std::vector<Step> script) : udp_(udp), script_(std::move(script)) {
    const Ipv4Endpoint loopback{0x7f000001, 0};
    if (udp) {
      datagrams_.Bind(loopback);
      port_ = datagrams_.LocalPort();
    } else {
      listener_.Listen(loopback, 1);
      port_ = listener_.LocalPort();
    }
    thread_ = std::thread([this] { Play(); });
  }
  ~ScriptedSipPeer() { Finish(); }
  uint16_t Port() const { return port_; }

  // Stops the script and returns everything the call sent, including what
  // was still waiting in the socket.
  QByteArray Finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    while (Read(0) && seen_.size() != drained_) drained_ = seen_.size();
    return seen_;
  }

 private:
  static constexpr int kLifeMs = 8000;

  // Reads what the call sent for at most `ms`; false when the peer is gone.
  bool Read(int ms) {
    SocketWaiter waiter;
    waiter.Add(udp_ ? datagrams_.Handle() : connection_.Handle(), true, false);
    uint32_t error = 0;
    if (waiter.Wait(ms, &error) <= 0) return true;
    char buffer[65536];
    if (udp_) {
      DatagramPort::Datagram datagram;
      datagram.data = buffer;
      datagram.capacity = sizeof buffer;
      if (datagrams_.ReceiveBatch({&datagram, 1}) != 1 || datagram.length == 0) return true;
      udp_peer_ = datagram.peer;
      have_udp_peer_ = true;
      seen_.append(buffer, static_cast<qsizetype>(datagram.length));
      return true;
    }
    const StreamConnection::Io io = connection_.Receive(buffer, sizeof buffer);
    if (io.would_block) return true;
    if (io.bytes == 0) return false;
    seen_.append(buffer, static_cast<qsizetype>(io.bytes));
    return true;
  }

  // The Call-ID of the first request the call sent.
  QByteArray CallId() const {
    const qsizetype at = seen_.indexOf("\r\nCall-ID: ");
    if (at < 0) return {};
    const qsizetype begin = at + 11;
    return seen_.mid(begin, seen_.indexOf("\r\n", begin) - begin);
  }

  bool WaitUntil(const QByteArray& text, std::chrono::steady_clock::time_point deadline) {
    while (!seen_.contains(text)) {
      if (stop_ || std::chrono::steady_clock::now() > deadline || !Read(20)) return false;
    }
    return true;
  }

  void Write(QByteArray bytes) {
    bytes.replace("$PORT", QByteArray::number(port_));
    bytes.replace("$CALLID", CallId());
    if (udp_) {
      datagrams_.SendTo(udp_peer_, bytes.constData(), static_cast<size_t>(bytes.size()));
      return;
    }
    // The flood rows send more than the socket takes at once: keep writing
    // until it is all out or the call stops reading.
    qsizetype offset = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    while (offset < bytes.size() && !stop_ && std::chrono::steady_clock::now() < deadline) {
      const StreamConnection::Io sent =
          connection_.Send(bytes.constData() + offset, static_cast<size_t>(bytes.size() - offset));
      if (sent.bytes > 0) {
        offset += static_cast<qsizetype>(sent.bytes);
      } else if (!sent.would_block) {
        return;
      } else {
        SocketWaiter waiter;
        waiter.Add(connection_.Handle(), false, true);
        uint32_t error = 0;
        waiter.Wait(20, &error);
      }
    }
  }

  void Play() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLifeMs);
    if (!udp_) {
      SocketWaiter waiter;
      waiter.Add(listener_.Handle(), true, false);
      while (!stop_ && std::chrono::steady_clock::now() < deadline) {
        StreamListener::Accepted accepted = listener_.Accept();
        if (accepted.kind == StreamListener::Accepted::Kind::kConnection) {
          connection_ = std::move(accepted.connection);
          break;
        }
        uint32_t error = 0;
        waiter.Wait(20, &error);
      }
      if (!connection_.IsOpen()) return;
    }
    if (!WaitUntil("INVITE ", deadline) || (udp_ && !have_udp_peer_)) return;
    for (const Step& step : script_) {
      if (stop_) return;
      switch (step.kind) {
        case Step::kSend:
          Write(step.bytes);
          break;
        case Step::kPause:
          std::this_thread::sleep_for(std::chrono::milliseconds(step.ms));
          break;
        case Step::kWaitFor:
          if (!WaitUntil(step.bytes, deadline)) return;
          break;
        case Step::kClose:
          connection_.Close();
          return;
        case Step::kFlood:
          for (int i = 0; i < step.count && !stop_ && std::chrono::steady_clock::now() < deadline; ++i) {
            Write(step.bytes);
            // Read what the call answers meanwhile, so that its answers are not lost.
            const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(step.ms);
            while (std::chrono::steady_clock::now() < next && Read(step.ms)) {
            }
          }
          break;
      }
    }
    // Keep reading (and so keep the connection open) until the test ends.
    while (!stop_ && std::chrono::steady_clock::now() < deadline && Read(20)) {
    }
  }

  bool udp_;
  std::vector<Step> script_;
  DatagramPort datagrams_;
  StreamListener listener_;
  StreamConnection connection_;
  uint16_t port_ = 0;
  Ipv4Endpoint udp_peer_;
  bool have_udp_peer_ = false;
  QByteArray seen_;
  qsizetype drained_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

const QByteArray kTrying = "SIP/2.0 100 Trying\r\nContent-Length: 0\r\n\r\n";
// The peer writes its own port for $PORT: ACK and BYE go to the Contact.
const QByteArray kOk =
    "SIP/2.0 200 OK\r\nTo: <sip:echotest_in@127.0.0.1>;tag=fake\r\nContact: <sip:echotest_in@127.0.0.1:$PORT>\r\n"
    "Content-Length: 0\r\n\r\n";

QByteArray Binary(int size) {
  QByteArray bytes(size, '\0');
  uint32_t state = 2463534242u;
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state);
  }
  return bytes;
}

constexpr uint32_t kAnswerMs = 1000;
constexpr uint32_t kCallMs = 2000;

// Runs a short call to the peer on loopback as the echo-test identity and
// returns its outcome; `check_call` may look at the call before it is destroyed.
// The call listens `late_ms` for a late answer after the answer time; most
// rows test the answer time alone.
bool RunShortCall(RecordingModule* module, uint16_t port, bool udp,
                  const std::function<void(const SIPCall&)>& check_call = {}, uint32_t late_ms = 0) {
  SIPCallOptions options;
  options.port = port;
  options.answer_timeout_ms = kAnswerMs;
  options.call_length_ms = kCallMs;
  options.late_answer_ms = late_ms;
  SIPCall call(module, QStringLiteral("127.0.0.1"), QStringLiteral("echotest@127.0.0.1"),
               QStringLiteral("echotest_in@127.0.0.1"), QStringLiteral("Vex7Onid"), udp, false, options);
  const bool outcome = call.Run();
  if (check_call) check_call(call);
  return outcome;
}

}  // namespace

Q_DECLARE_METATYPE(std::vector<Step>)

class CallBadPeerTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void badPeer_data() {
    QTest::addColumn<bool>("udp");
    QTest::addColumn<std::vector<Step>>("script");
    QTest::addColumn<bool>("outcome");
    QTest::addColumn<QString>("line");    // a line the call must report ("" for none)
    QTest::addColumn<QString>("ending");  // the request that ended the call: "BYE", "CANCEL" or ""
    QTest::addColumn<int>("minMs");       // the call must last at least this long
    QTest::addColumn<int>("maxMs");       // and end before this

    const QString timeout = QStringLiteral("Timeout: 1000ms");
    const int answer = static_cast<int>(kAnswerMs);
    const int length = static_cast<int>(kCallMs);
    const int slack = 1500;

    QTest::newRow("SipPeerThatSendsGarbageText")
        << false << std::vector<Step>{Send("hello there, this is not SIP\r\n\r\n")} << false << timeout << ""
        << answer << answer + slack;
    QTest::newRow("SipPeerThatSendsBinary")
        << true << std::vector<Step>{Send(Binary(1400)), Send(Binary(64) + QByteArray(1, '\0') + kTrying)}
        << false << timeout << "" << answer << answer + slack;
    QTest::newRow("SipPeerThatFloodsTwoMegabytesOfNoise")
        << false << std::vector<Step>{Send(QByteArray(2 * 1024 * 1024, 'x'))} << false << timeout << "" << answer
        << answer + slack;
    // Over TCP a head that does not end within the buffer is dropped.
    QTest::newRow("SipPeerThatFloodsOneStatusLineLongerThanTheBuffer")
        << false << std::vector<Step>{Send("SIP/2.0 " + QByteArray(600 * 1024, 'A'))} << false << timeout << ""
        << answer << answer + slack;
    QTest::newRow("SipPeerThatSendsOneStatusLineLongerThanTheBufferOverUdp")
        << true << std::vector<Step>{Send("SIP/2.0 " + QByteArray(60 * 1024, 'A'))} << false
        << "Unexpected packet from server: SIP/2.0 AAAA" << "" << 0 << slack;
    // No final response, so no dialog: the INVITE is cancelled, not ended with BYE.
    QTest::newRow("SipPeerThatFloodsProvisionalResponses")
        << false << std::vector<Step>{Send(kTrying.repeated(16000))} << true << "Stop call from tester" << "CANCEL"
        << length << length + answer + slack;
    QTest::newRow("SipPeerThatSendsARequestInsteadOfAResponse")
        << true << std::vector<Step>{Send("OPTIONS sip:echotest@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP x\r\n\r\n")}
        << false << timeout << "" << answer << answer + slack;
    QTest::newRow("SipPeerThatSendsARequestAndAResponseInOneDatagram")
        << true << std::vector<Step>{Send("OPTIONS sip:echotest@127.0.0.1 SIP/2.0\r\n\r\n" + kTrying)} << false
        << "Unexpected packet from server: OPTIONS sip:echotest@127.0.0.1 SIP/2.0" << "" << 0 << slack;
    // Over TCP half a message waits for its rest; a datagram is whole as it is.
    QTest::newRow("SipPeerThatSendsHalfAStatusLine")
        << false << std::vector<Step>{Send("SIP/2.0 20")} << false << timeout << "" << answer << answer + slack;
    QTest::newRow("SipPeerThatSendsHalfAStatusLineOverUdp")
        << true << std::vector<Step>{Send("SIP/2.0 20")} << false << "Unexpected packet from server: SIP/2.0 20"
        << "" << 0 << slack;
    QTest::newRow("SipPeerThatSendsHalfA200OkAndTheRestLater")
        << false << std::vector<Step>{Send(kOk.left(30)), Pause(200), Send(kOk.mid(30))} << true
        << "Stop call from tester" << "BYE" << length << length + answer + slack;
    // Over UDP answers come from any source: one that names another call is not taken.
    QTest::newRow("SipPeerThatAnswersForAnotherCall")
        << true << std::vector<Step>{Send("SIP/2.0 486 Busy Here\r\nCall-ID: another\r\n\r\n")} << false
        << "Dropped: a response of another call" << "" << answer << answer + slack;
    QTest::newRow("SipPeerThatClosesMidCall")
        << false << std::vector<Step>{Send(kTrying), Pause(100), Send(kOk), WaitFor("ACK sip:"), Close()} << false
        << "" << "" << 0 << slack;
    QTest::newRow("SipPeerThatEndsWithTheStatusLineBye")
        << true << std::vector<Step>{Send(kTrying), Pause(100), Send(kOk), WaitFor("ACK sip:"), Send("SIP/2.0 BYE\r\n\r\n")}
        << true << "" << "" << 0 << slack;
    QTest::newRow("SipPeerThatAnswersBusy")
        << true << std::vector<Step>{Send(kTrying), Send("SIP/2.0 486 Busy Here\r\n\r\n")} << false
        << "Unexpected packet from server: SIP/2.0 486 Busy Here" << "" << 0 << slack;
  }
  void badPeer() {
    QFETCH(bool, udp);
    QFETCH(std::vector<Step>, script);
    QFETCH(bool, outcome);
    QFETCH(QString, line);
    QFETCH(QString, ending);
    QFETCH(int, minMs);
    QFETCH(int, maxMs);

    ScriptedSipPeer peer(udp, script);
    RecordingModule module;
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(RunShortCall(&module, peer.Port(), udp), outcome);
    const qint64 elapsed = timer.elapsed();
    QVERIFY2(elapsed >= minMs && elapsed < maxMs, qPrintable(QString::number(elapsed)));
    if (!line.isEmpty()) QVERIFY2(module.Count(line) >= 1, qPrintable(line));
    // Looked for on the wire: a flood may fill the log before the call ends.
    const QByteArray wire = peer.Finish();
    for (const QString& method : {QStringLiteral("BYE"), QStringLiteral("CANCEL")}) {
      QCOMPARE(wire.count((method + QStringLiteral(" sip:")).toUtf8()), method == ending ? 1 : 0);
    }
    // One INVITE, sent again unchanged over UDP while no response came:
    // nothing the peer sent was taken for a challenge.
    const QStringList invites = module.Sent(QStringLiteral("INVITE"));
    QVERIFY(!invites.isEmpty());
    for (const QString& invite : invites) QCOMPARE(invite, invites[0]);
    QVERIFY(!invites[0].contains(QStringLiteral("\r\nAuthorization: ")));
  }

  // Answers whose dialog or challenge cannot be followed: the call ends at
  // once with the cause named, never sends an in-dialog request (nor opens a
  // transport to an address the answer named), and acknowledges a non-2xx
  // final response as always.
  void answersThatCannotBeFollowed_data() {
    QTest::addColumn<bool>("udp");
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<int>("acks");
    const QByteArray head =
        "To: <sip:echotest_in@127.0.0.1>;tag=t\r\nCall-ID: $CALLID\r\nContent-Length: 0\r\n";
    QByteArray fifty;
    for (int i = 0; i < 50; ++i) fifty += "Record-Route: <sip:127.0.0." + QByteArray::number(i + 2) + ";lr>\r\n";
    QTest::newRow("407 without Proxy-Authenticate")
        << true << "SIP/2.0 407 Proxy Authentication Required\r\n" + head +
                       "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n\r\n"
        << "no Digest challenge in Proxy-Authenticate" << 1;
    QTest::newRow("challenge with an unknown algorithm")
        << false << "SIP/2.0 401 Unauthorized\r\n" + head +
                        "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", algorithm=AKAv1-MD5\r\n\r\n"
        << "WWW-Authenticate names only algorithms the call cannot compute: AKAv1-MD5" << 1;
    QTest::newRow("2xx without Contact") << true << "SIP/2.0 200 OK\r\n" + head + "\r\n"
                                         << "the 2xx has no Contact" << 0;
    QTest::newRow("2xx with a Contact that is no SIP URI")
        << false << "SIP/2.0 200 OK\r\n" + head + "Contact: <http://127.0.0.1:$PORT/>\r\n\r\n"
        << "the Contact of the 2xx cannot be read: <http://127.0.0.1:" << 0;
    QTest::newRow("2xx with an unreadable Record-Route")
        << true << "SIP/2.0 200 OK\r\n" + head + "Record-Route: <sip:127.0.0.3;lr\r\n"
                       "Contact: <sip:e@127.0.0.1:$PORT>\r\n\r\n"
        << "a Record-Route of the 2xx cannot be read: <sip:127.0.0.3;lr" << 0;
    QTest::newRow("2xx with a route set of 50 entries")
        << true << "SIP/2.0 200 OK\r\n" + head + fifty + "Contact: <sip:e@127.0.0.1:$PORT>\r\n\r\n"
        << "the 2xx names more than 16 Record-Route entries" << 0;
  }
  void answersThatCannotBeFollowed() {
    QFETCH(bool, udp);
    QFETCH(QByteArray, response);
    QFETCH(QString, detail);
    QFETCH(int, acks);
    ScriptedSipPeer peer(udp, {Send(kTrying), Pause(100), Send(response)});
    RecordingModule module;
    QElapsedTimer timer;
    timer.start();
    QString call_detail;
    Diagnostic::SipCause cause = Diagnostic::SipCause::Passed;
    QVERIFY(!RunShortCall(&module, peer.Port(), udp, [&](const SIPCall& call) {
      cause = call.Cause();
      call_detail = call.BadResponseDetail();
    }));
    QVERIFY(timer.elapsed() < kAnswerMs + 1500);
    QCOMPARE(Diagnostic::SipCauseCode(cause), QStringLiteral("sip-bad-response"));
    QVERIFY2(call_detail.startsWith(detail), qPrintable(call_detail));
    QCOMPARE(module.Count(QStringLiteral("The server's answer cannot be followed: ") + detail), 1);
    QCOMPARE(module.Count(QStringLiteral("In-dialog requests go to")), 0);
    QCOMPARE(module.Sent(QStringLiteral("INVITE")).size(), 1);
    QCOMPARE(module.Sent(QStringLiteral("ACK")).size(), acks);
    QCOMPARE(module.Sent(QStringLiteral("BYE")).size(), 0);
    QCOMPARE(module.Sent(QStringLiteral("CANCEL")).size(), 0);
    QCOMPARE(int(peer.Finish().count("ACK sip:")), acks);
  }

  // Well-formed 200 OKs, one datagram each, for the whole call: each is
  // handled (and acknowledged), but the log stops growing at its limit, so
  // the flood cannot take the tester's memory.
  // Over UDP a request without a response goes again, unchanged, after 500 ms
  // and then 1 s more, within the answer time; any response stops it.
  void udpRetransmission_data() {
    QTest::addColumn<std::vector<Step>>("script");
    QTest::addColumn<bool>("outcome");
    QTest::addColumn<int>("invites");
    QTest::addColumn<int>("byes");
    QTest::addColumn<QString>("cause");

    QTest::newRow("SipPeerThatAnswersOnlyTheSecondCopy: one retransmission, then the call goes on")
        << std::vector<Step>{Pause(700), Send(kTrying), Pause(100), Send(kOk), WaitFor("ACK sip:"),
                             WaitFor("BYE sip:"), Send("SIP/2.0 200 OK\r\nContent-Length: 0\r\n\r\n")}
        << true << 2 << 1 << QStringLiteral("ok");
    QTest::newRow("SipPeerThatNeverAnswersTheBye: the BYE goes again within the answer time")
        << std::vector<Step>{Send(kTrying), Send(kOk), WaitFor("ACK sip:")} << true << 1 << 2
        << QStringLiteral("ok");
    QTest::newRow("SipPeerThatNeverAnswers: copies at 0 and 500 ms before the 1 s answer time ends")
        << std::vector<Step>{} << false << 2 << 0 << QStringLiteral("no-answer");
  }
  void udpRetransmission() {
    QFETCH(std::vector<Step>, script);
    QFETCH(bool, outcome);
    QFETCH(int, invites);
    QFETCH(int, byes);
    QFETCH(QString, cause);
    ScriptedSipPeer peer(true, script);
    RecordingModule module;
    Diagnostic::SipCause call_cause = Diagnostic::SipCause::NoAnswer;
    QCOMPARE(RunShortCall(&module, peer.Port(), true, [&](const SIPCall& call) { call_cause = call.Cause(); }),
             outcome);
    QCOMPARE(Diagnostic::SipCauseCode(call_cause), cause == u"ok" ? cause : QStringLiteral("sip-") + cause);
    for (const auto& [method, count] : {std::pair{QStringLiteral("INVITE"), invites}, std::pair{QStringLiteral("BYE"), byes}}) {
      const QStringList sent = module.Sent(method);
      QCOMPARE(sent.size(), count);
      for (const QString& copy : sent) QCOMPARE(copy, sent[0]);
    }
    // What reached the peer: the same copies.
    QCOMPARE(int(peer.Finish().count("INVITE sip:")), invites);
  }

  // After the answer time the call listens a while longer: the first
  // response then is a slow answer with its time measured, and what it began
  // is wound up; nothing else counts as an answer, and nothing new is sent
  // while the call listens.
  void lateAnswer_data() {
    QTest::addColumn<bool>("udp");
    QTest::addColumn<std::vector<Step>>("script");
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QStringList>("sent");  // requests after the INVITE, in order

    const QByteArray bye_ok = "SIP/2.0 200 OK\r\nContent-Length: 0\r\n\r\n";
    for (const bool udp : {true, false}) {
      const QByteArray name = udp ? "UDP: " : "TCP: ";
      QTest::newRow(name + "SipPeerThatAcceptsLate: the 2xx is acknowledged and the call ended with BYE")
          << udp << std::vector<Step>{Pause(1500), Send(kOk), WaitFor("BYE sip:"), Send(bye_ok)}
          << QStringLiteral("sip-slow-answer") << QStringList{QStringLiteral("ACK"), QStringLiteral("BYE")};
    }
    QTest::newRow("SipPeerThatTriesLate: the INVITE is cancelled")
        << true << std::vector<Step>{Pause(1500), Send(kTrying)} << QStringLiteral("sip-slow-answer")
        << QStringList{QStringLiteral("CANCEL")};
    QTest::newRow("SipPeerThatRefusesLate: the refusal is acknowledged, slowness stays the cause")
        << false << std::vector<Step>{Pause(1500), Send("SIP/2.0 486 Busy Here\r\n\r\n")}
        << QStringLiteral("sip-slow-answer") << QStringList{QStringLiteral("ACK")};
    QTest::newRow("SipPeerThatSendsAnotherCallsResponseLate: no answer")
        << true
        << std::vector<Step>{Pause(1500), Send("SIP/2.0 100 Trying\r\nCall-ID: another-call\r\nContent-Length: 0\r\n\r\n")}
        << QStringLiteral("sip-no-answer") << QStringList{};
    QTest::newRow("SipPeerThatSendsGarbageLate: no answer")
        << false << std::vector<Step>{Pause(1500), Send("hello there, this is not SIP\r\n\r\n")}
        << QStringLiteral("sip-no-answer") << QStringList{};
    QTest::newRow("SipPeerThatAnswersAfterTheLateListening: no answer")
        << true << std::vector<Step>{Pause(3500), Send(kTrying)} << QStringLiteral("sip-no-answer") << QStringList{};
  }
  void lateAnswer() {
    QFETCH(bool, udp);
    QFETCH(std::vector<Step>, script);
    QFETCH(QString, cause);
    QFETCH(QStringList, sent);
    constexpr uint32_t kLateMs = 1500;
    ScriptedSipPeer peer(udp, script);
    RecordingModule module;
    QElapsedTimer timer;
    timer.start();
    Diagnostic::SipCause call_cause = Diagnostic::SipCause::Passed;
    uint32_t late_ms = 0;
    const bool outcome = RunShortCall(
        &module, peer.Port(), udp,
        [&](const SIPCall& call) {
          call_cause = call.Cause();
          late_ms = call.LateAnswerMs();
        },
        kLateMs);
    const qint64 elapsed = timer.elapsed();
    QVERIFY(!outcome);
    QCOMPARE(Diagnostic::SipCauseCode(call_cause), cause);
    QCOMPARE(module.Count(QStringLiteral("Timeout: 1000ms")), 1);
    QCOMPARE(module.Count(QStringLiteral("No answer within 1000ms; listening 1500ms more for a late answer")), 1);
    if (cause == u"sip-slow-answer") {
      // The peer answers 1.5 s after it saw the INVITE.
      QVERIFY2(late_ms >= 1500 && late_ms < 2300, qPrintable(QString::number(late_ms)));
      QCOMPARE(module.Count(QStringLiteral("Late answer: the first response came %1ms after the INVITE").arg(late_ms)), 1);
    } else {
      QCOMPARE(late_ms, 0u);
      QCOMPARE(module.Count(QStringLiteral("No answer within 1500ms more either")), 1);
      QVERIFY2(elapsed >= kAnswerMs + kLateMs, qPrintable(QString::number(elapsed)));
    }
    // Bounded: the answer time, the late listening and the wind-up's own answer time.
    QVERIFY2(elapsed < kAnswerMs + kLateMs + kAnswerMs + 1500, qPrintable(QString::number(elapsed)));
    // Only the first INVITE (and over UDP its copies within the answer time), then the wind-up.
    QStringList after;
    for (const sip_test::Line& line : module.lines) {
      if (!line.text.startsWith(u"SIP-OUT:\r\n")) continue;
      const QString method = line.text.mid(10).section(u' ', 0, 0);
      if (method != u"INVITE" && (after.isEmpty() || after.last() != method)) after << method;
    }
    QCOMPARE(after, sent);
    QCOMPARE(module.Sent(QStringLiteral("INVITE")).size(), udp ? 2 : 1);
  }

  // A cancelled run does not wait for the late answer: the call fails at
  // the answer time as it always did.
  void lateListeningEndsWhenTheRunIsCancelled() {
    ScriptedSipPeer peer(false, {});
    RecordingModule module;
    module.stop_requested = true;
    QElapsedTimer timer;
    timer.start();
    Diagnostic::SipCause call_cause = Diagnostic::SipCause::Passed;
    QVERIFY(!RunShortCall(&module, peer.Port(), false, [&](const SIPCall& call) { call_cause = call.Cause(); }, 5000));
    QVERIFY2(timer.elapsed() < kAnswerMs + 1000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(call_cause, Diagnostic::SipCause::NoAnswer);
    QCOMPARE(module.Count(QStringLiteral("Listening for a late answer ended: the run was cancelled")), 1);
  }

  void floodOfWellFormedResponses() {
    const QByteArray ok = kOk + QByteArray(4000, 'x');
    ScriptedSipPeer peer(true, {Flood(ok, 3000, 1)});
    RecordingModule module;
    QElapsedTimer timer;
    timer.start();
    SIPCall::State end_state = SIPCall::State::Idle;
    QVERIFY(RunShortCall(&module, peer.Port(), true, [&](const SIPCall& call) { end_state = call.GetState(); }));
    QCOMPARE(end_state, SIPCall::State::Closed);
    QVERIFY(timer.elapsed() < kCallMs + 1500);
    const QByteArray sent = peer.Finish();
    QCOMPARE(module.Count(QStringLiteral("Stop call from tester")), 1);
    QCOMPARE(module.Count(QStringLiteral("SIP log limit of 1048576 characters reached")), 1);
    // Far more came than the log may hold, and the 200 OKs past the limit were still acknowledged.
    QVERIFY2(sent.count("ACK sip:") > 300, qPrintable(QString::number(sent.count("ACK sip:"))));
    QVERIFY2(module.GetLog().size() < SIPCall::kSipLogLimitChars + 2 * ok.size(),
             qPrintable(QString::number(module.GetLog().size())));
    // The BYE went out even though the log no longer shows it.
    QCOMPARE(sent.count(QByteArray("BYE sip:echotest_in@127.0.0.1:") + QByteArray::number(peer.Port()) + " SIP/2.0\r\n"), 1);
    QCOMPARE(module.Sent(QStringLiteral("BYE")).size(), 0);
  }
};

QTEST_GUILESS_MAIN(CallBadPeerTest)
#include "call_bad_peer_test.moc"
