// The echo-test server facing hostile peers, as on a public address: every
// case talks to the real server process over real loopback sockets and shows
// that bad input gets no answer, no loop, no unbounded state and no spin.
#include "media/engine/clocks.h"
#include "media/engine/rtcp_packet.h"
#include "platform/server_sockets.h"
#include "sip/sip_call.h"
#include "sip/sip_digest.h"
#include "sip_test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>

#include <thread>
#include <vector>

using sip_test::EchoServer;

namespace {

const QString kCaller = QStringLiteral("echotest@127.0.0.1");
const QString kPassword = QStringLiteral("Vex7Onid");

constexpr uint32_t kLoopbackAddress = 0x7f000001;

Ipv4Endpoint Loopback(uint16_t port) { return Ipv4Endpoint{kLoopbackAddress, port}; }

// A UDP socket on 127.0.0.1 and a port of its own.
class UdpPeer {
 public:
  UdpPeer() {
    socket_.Bind(Loopback(0));
    socket_.SetBufferBytes(4 << 20);
  }

  uint16_t Port() const { return socket_.LocalPort(); }
  void SendTo(uint16_t port, const QByteArray& bytes) const {
    socket_.SendTo(Loopback(port), bytes.constData(), static_cast<size_t>(bytes.size()));
  }
  // Datagrams that come within `timeout_ms`; the wait ends early once one
  // contains `until`.
  QList<QByteArray> Receive(int timeout_ms, const QByteArray& until = {}) const {
    QList<QByteArray> received;
    QElapsedTimer timer;
    timer.start();
    std::vector<char> buffer(65536);
    for (;;) {
      const int left = timeout_ms - static_cast<int>(timer.elapsed());
      if (left <= 0) break;
      SocketWaiter waiter;
      waiter.Add(socket_.Handle(), true, false);
      uint32_t error = 0;
      const int ready = waiter.Wait(left, &error);
      if (ready < 0) break;
      if (ready == 0) continue;  // the time is up, or the wait was interrupted
      DatagramPort::Datagram datagram;
      datagram.data = buffer.data();
      datagram.capacity = buffer.size();
      if (socket_.ReceiveBatch({&datagram, 1}) == 0) continue;
      received << QByteArray(datagram.data, static_cast<qsizetype>(datagram.length));
      if (!until.isEmpty() && received.back().contains(until)) break;
    }
    return received;
  }

 private:
  // Sending and receiving change nothing a caller of the peer sees.
  mutable DatagramPort socket_;
};

// A request of a caller at `local_port`, with the headers every request needs.
struct Request {
  QString method = QStringLiteral("INVITE");
  QString call_id = QStringLiteral("call-1");
  QString branch = QStringLiteral("z9hG4bK-1");
  int cseq = 1;
  QString from = kCaller;
  QString extra;  // further header lines, each with its CRLF
  QString body;
};

QByteArray Build(const Request& request, uint16_t local_port) {
  QString text = request.method + QStringLiteral(" sip:echotest_in@127.0.0.1 SIP/2.0\r\n");
  text += QStringLiteral("Via: SIP/2.0/UDP 127.0.0.1:%1;rport;branch=%2\r\n").arg(local_port).arg(request.branch);
  text += QStringLiteral("Max-Forwards: 70\r\n");
  text += QStringLiteral("From: \"echotest\" <sip:%1>;tag=caller-tag\r\n").arg(request.from);
  text += QStringLiteral("To: <sip:echotest_in@127.0.0.1>\r\n");
  text += QStringLiteral("Contact: <sip:%1:%2>\r\n").arg(request.from).arg(local_port);
  text += QStringLiteral("Call-ID: %1\r\n").arg(request.call_id);
  text += QStringLiteral("CSeq: %1 %2\r\n").arg(request.cseq).arg(request.method);
  text += request.extra;
  if (!request.body.isEmpty()) text += QStringLiteral("Content-Type: application/sdp\r\n");
  text += QStringLiteral("Content-Length: %1\r\n\r\n").arg(request.body.toUtf8().size());
  return (text + request.body).toUtf8();
}

QString Sdp(uint16_t media_port) {
  return QStringLiteral("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                        "m=audio %1 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n")
      .arg(media_port);
}

QString Parameter(const QByteArray& message, const QString& name) {
  const QRegularExpression pattern(name + QStringLiteral("=\"([^\"]*)\""));
  return pattern.match(QString::fromUtf8(message)).captured(1);
}

QByteArray FirstWith(const QList<QByteArray>& messages, const QByteArray& start) {
  for (const QByteArray& message : messages) {
    if (message.startsWith(start)) return message;
  }
  return {};
}

int CountWith(const QList<QByteArray>& messages, const QByteArray& start) {
  int count = 0;
  for (const QByteArray& message : messages) count += message.startsWith(start) ? 1 : 0;
  return count;
}

// What an answer to a challenge may get wrong.
struct Answer {
  QString user = kCaller;
  QString nonce;  // empty: the challenge's
  QString nc = QStringLiteral("00000001");
  bool qop = true;
  QString password = kPassword;
};

QString Authorization(const QByteArray& challenge, const Answer& answer) {
  DigestInput input;
  input.username = answer.user;
  input.realm = Parameter(challenge, QStringLiteral("realm"));
  input.password = answer.password;
  input.method = QStringLiteral("INVITE");
  input.uri = QStringLiteral("sip:") + kCaller;
  input.nonce = answer.nonce.isEmpty() ? Parameter(challenge, QStringLiteral("nonce")) : answer.nonce;
  if (answer.qop) {
    input.qop = QStringLiteral("auth");
    input.nonce_count = answer.nc;
    input.cnonce = QStringLiteral("c0ffee");
  }
  QString header = QStringLiteral("Authorization: Digest username=\"%1\", realm=\"%2\", nonce=\"%3\", uri=\"%4\", ")
                       .arg(input.username, input.realm, input.nonce, input.uri);
  if (answer.qop) header += QStringLiteral("qop=auth, nc=%1, cnonce=\"%2\", ").arg(input.nonce_count, input.cnonce);
  header += QStringLiteral("response=\"%1\", opaque=\"%2\"\r\n")
                .arg(DigestResponse(input), Parameter(challenge, QStringLiteral("opaque")));
  return header;
}

// Sends `request` and returns its final response (the first non-1xx), or nothing after `timeout_ms`.
QByteArray Transact(const UdpPeer& sip, uint16_t server_port, const Request& request, int timeout_ms = 2000) {
  sip.SendTo(server_port, Build(request, sip.Port()));
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < timeout_ms) {
    for (const QByteArray& message : sip.Receive(timeout_ms - static_cast<int>(timer.elapsed()), "SIP/2.0 ")) {
      if (message.startsWith("SIP/2.0 ") && !message.startsWith("SIP/2.0 1")) return message;
    }
  }
  return {};
}

// INVITE, challenge, answer, ACK: an established call whose SDP offer names
// `media_port` on 127.0.0.1. Returns the 200 OK, or nothing when the call failed.
QByteArray EstablishCall(const UdpPeer& sip, uint16_t server_port, const QString& call_id, uint16_t media_port) {
  Request invite;
  invite.call_id = call_id;
  invite.branch = QStringLiteral("z9hG4bK-") + call_id + QStringLiteral("-1");
  invite.body = Sdp(media_port);
  const QByteArray challenge = Transact(sip, server_port, invite);
  if (!challenge.startsWith("SIP/2.0 401")) return {};
  invite.cseq = 2;
  invite.branch = QStringLiteral("z9hG4bK-") + call_id + QStringLiteral("-2");
  invite.extra = Authorization(challenge, {});
  const QByteArray ok = Transact(sip, server_port, invite);
  if (!ok.startsWith("SIP/2.0 200 OK")) return {};
  Request ack;
  ack.method = QStringLiteral("ACK");
  ack.call_id = call_id;
  ack.cseq = 2;
  ack.branch = QStringLiteral("z9hG4bK-") + call_id + QStringLiteral("-ack");
  sip.SendTo(server_port, Build(ack, sip.Port()));
  return ok;
}

// The RTCP compounds among `datagrams` (RTP and junk left aside).
std::vector<media::RtcpCompound> RtcpIn(const QList<QByteArray>& datagrams) {
  std::vector<media::RtcpCompound> compounds;
  for (const QByteArray& datagram : datagrams) {
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(datagram.constData()),
                                         static_cast<size_t>(datagram.size()));
    if (media::ClassifyMuxed(bytes) != media::MuxedKind::kRtcp) continue;
    if (auto compound = media::ParseRtcp(bytes)) compounds.push_back(*compound);
  }
  return compounds;
}

QByteArray Datagram(const std::vector<uint8_t>& bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

QByteArray RtpPacket(uint16_t sequence, int payload_bytes = 160) {
  QByteArray packet = QByteArray::fromHex("80000000000000a0deadbeef") + QByteArray(payload_bytes, '\x55');
  packet[2] = static_cast<char>(sequence >> 8);
  packet[3] = static_cast<char>(sequence & 0xff);
  return packet;
}

// CPU time the process has used, milliseconds (user and system).
long CpuMs(qint64 pid) {
  QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!file.open(QIODevice::ReadOnly)) return -1;
  const QByteArray text = file.readAll();
  const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
  const long ticks = fields.value(11).toLong() + fields.value(12).toLong();  // utime, stime
  return ticks * 1000 / ::sysconf(_SC_CLK_TCK);
}

long RssKb(qint64 pid) {
  QFile file(QStringLiteral("/proc/%1/status").arg(pid));
  if (!file.open(QIODevice::ReadOnly)) return -1;
  static const QRegularExpression pattern(QStringLiteral("VmRSS:\\s+(\\d+) kB"));
  return pattern.match(QString::fromUtf8(file.readAll())).captured(1).toLong();
}

// A UDP datagram on loopback with a source address and port of our choosing:
// the forged packet an attacker sends. Needs a raw socket (root); false without one.
bool SendForged(uint16_t source_port, uint16_t destination_port, const QByteArray& payload) {
  return SendForgedDatagram(Loopback(source_port), Loopback(destination_port), payload.constData(),
                            static_cast<size_t>(payload.size())) == 0;
}

// A TCP connection to the server on loopback; not open when it cannot be made.
StreamConnection ConnectTcp(uint16_t port, int receive_buffer = 0) {
  StreamConnection connection;
  connection.Connect(Loopback(port), 2000, receive_buffer);
  return connection;
}

// Waits at most `timeout_ms` for `connection` to become readable (or closed).
bool WaitReadable(const StreamConnection& connection, int timeout_ms) {
  SocketWaiter waiter;
  waiter.Add(connection.Handle(), true, false);
  uint32_t error = 0;
  return waiter.Wait(timeout_ms, &error) > 0;
}

// Sends all of `bytes` on a connection whose buffer has room for them.
bool SendAll(StreamConnection& connection, const QByteArray& bytes) {
  return connection.Send(bytes.constData(), static_cast<size_t>(bytes.size())).bytes ==
         static_cast<size_t>(bytes.size());
}

// True when the server closes the connection within `timeout_ms` (whatever it sent before).
bool ClosedWithin(StreamConnection& connection, int timeout_ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < timeout_ms) {
    if (!WaitReadable(connection, timeout_ms - static_cast<int>(timer.elapsed()))) return false;
    char buffer[4096];
    const StreamConnection::Io io = connection.Receive(buffer, sizeof buffer);
    if (io.closed || io.error != 0) return true;
  }
  return false;
}

// An OPTIONS over the connection and its whole answer.
QByteArray OptionsOverTcp(StreamConnection& connection, int cseq) {
  Request options;
  options.method = QStringLiteral("OPTIONS");
  options.cseq = cseq;
  if (!SendAll(connection, Build(options, 9).replace("SIP/2.0/UDP", "SIP/2.0/TCP"))) return {};
  QByteArray answer;
  while (!answer.contains("\r\n\r\n")) {
    if (!WaitReadable(connection, 2000)) return answer;
    char buffer[4096];
    const StreamConnection::Io io = connection.Receive(buffer, sizeof buffer);
    if (io.would_block) continue;
    if (io.bytes == 0) return answer;
    answer.append(buffer, static_cast<qsizetype>(io.bytes));
  }
  return answer;
}

int OpenDescriptors(qint64 pid) {
  return static_cast<int>(QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

// The server started directly, for what EchoServer does not set: the
// listening address and the environment. Returns the SIP port, 0 when the
// server did not come up.
uint16_t StartDirect(QProcess& process, const QStringList& arguments, const QProcessEnvironment& environment) {
  process.setProcessEnvironment(environment);
  process.start(sip_test::EchoServerPath(), QStringList{QStringLiteral("--port"), QStringLiteral("0"),
                                                        QStringLiteral("--duration"), QStringLiteral("30")} +
                                                arguments);
  if (!process.waitForStarted(5000)) return 0;
  QByteArray out;
  for (int i = 0; i < 50 && !out.contains('\n') && process.state() == QProcess::Running; ++i) {
    process.waitForReadyRead(100);
    out += process.readAllStandardOutput();
  }
  static const QRegularExpression pattern(QStringLiteral("listening on [0-9.]+:(\\d+) "));
  return static_cast<uint16_t>(pattern.match(QString::fromUtf8(out)).captured(1).toUInt());
}

void StopDirect(QProcess& process) {
  if (process.state() == QProcess::NotRunning) return;
  process.terminate();
  if (!process.waitForFinished(5000)) process.kill();
  process.waitForFinished(2000);
}

}  // namespace

class EchoServerTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Datagrams that are not SIP requests with Via, From, To, Call-ID and CSeq
  // get nothing back: the server is no reflector for them.
  void garbageGetsNoAnswer_data() {
    QTest::addColumn<QByteArray>("datagram");
    Request options;
    options.method = QStringLiteral("OPTIONS");
    const QByteArray valid = Build(options, 9);
    QTest::newRow("one byte") << QByteArray("x");
    QTest::newRow("line breaks only") << QByteArray("\r\n\r\n");
    QTest::newRow("binary noise") << QByteArray(1200, '\xa5');
    QTest::newRow("a response") << QByteArray("SIP/2.0 200 OK\r\n\r\n");
    QTest::newRow("request without Call-ID") << QByteArray(valid).replace("Call-ID: call-1\r\n", "");
    QTest::newRow("request without Via") << QByteArray(valid).replace("Via: SIP/2.0/UDP", "X-Via: SIP/2.0/UDP");
    QTest::newRow("CSeq of another method") << QByteArray(valid).replace("CSeq: 1 OPTIONS", "CSeq: 1 INVITE");
    QTest::newRow("CSeq without a number") << QByteArray(valid).replace("CSeq: 1 OPTIONS", "CSeq: OPTIONS");
    QTest::newRow("not SIP/2.0") << QByteArray(valid).replace(" SIP/2.0\r\n", " HTTP/1.1\r\n");
  }
  void garbageGetsNoAnswer() {
    QFETCH(QByteArray, datagram);
    EchoServer server({});
    QVERIFY(server.Ready());
    UdpPeer peer;
    peer.SendTo(server.Port(), datagram);
    QVERIFY(peer.Receive(300).isEmpty());
    // Still serving: a valid request is answered.
    Request options;
    options.method = QStringLiteral("OPTIONS");
    QVERIFY(Transact(peer, server.Port(), options).startsWith("SIP/2.0 200 OK"));
    QVERIFY(server.Stop().contains(QStringLiteral("; datagrams that are not SIP requests: 1;")));
  }

  // Valid requests outside a call: OPTIONS is answered, other methods are
  // refused with the status that says why.
  void requestsOutsideACall_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<QByteArray>("status");
    QTest::newRow("OPTIONS") << "OPTIONS" << QByteArray("SIP/2.0 200 OK\r\n");
    QTest::newRow("unknown method") << "PUBLISH" << QByteArray("SIP/2.0 501 Not Implemented\r\n");
    QTest::newRow("BYE of no call") << "BYE" << QByteArray("SIP/2.0 481 Call/Transaction Does Not Exist\r\n");
    QTest::newRow("CANCEL of no INVITE") << "CANCEL" << QByteArray("SIP/2.0 481 Call/Transaction Does Not Exist\r\n");
  }
  void requestsOutsideACall() {
    QFETCH(QString, method);
    QFETCH(QByteArray, status);
    EchoServer server({});
    QVERIFY(server.Ready());
    UdpPeer peer;
    Request request;
    request.method = method;
    const QByteArray response = Transact(peer, server.Port(), request);
    QVERIFY2(response.startsWith(status), response.constData());
    QVERIFY(response.contains(QStringLiteral("CSeq: 1 %1\r\n").arg(method).toUtf8()));
    if (method == QStringLiteral("OPTIONS")) QVERIFY(response.contains("Allow: INVITE, ACK, BYE, CANCEL, OPTIONS\r\n"));
  }

  // CANCEL of an INVITE whose answer is still to come: 200 for the CANCEL,
  // 487 for the INVITE, and the challenge never follows.
  void cancelOfAPendingInvite() {
    EchoServer server({QStringLiteral("--gap-ms"), QStringLiteral("1000")});
    QVERIFY(server.Ready());
    UdpPeer peer;
    Request invite;
    invite.body = Sdp(9);
    peer.SendTo(server.Port(), Build(invite, peer.Port()));
    QVERIFY(!FirstWith(peer.Receive(500, "100 Trying"), "SIP/2.0 100 Trying").isEmpty());
    Request cancel = invite;
    cancel.method = QStringLiteral("CANCEL");
    cancel.body.clear();
    peer.SendTo(server.Port(), Build(cancel, peer.Port()));
    const QList<QByteArray> answers = peer.Receive(2000);
    const QByteArray ok = FirstWith(answers, "SIP/2.0 200 OK");
    const QByteArray terminated = FirstWith(answers, "SIP/2.0 487 Request Terminated");
    QVERIFY(ok.contains("CSeq: 1 CANCEL\r\n"));
    QVERIFY(terminated.contains("CSeq: 1 INVITE\r\n"));
    QCOMPARE(CountWith(answers, "SIP/2.0 401"), 0);
    QCOMPARE(answers.size(), 2);
    // A second CANCEL finds no transaction.
    peer.SendTo(server.Port(), Build(cancel, peer.Port()));
    QVERIFY(FirstWith(peer.Receive(1000, "481"), "SIP/2.0 481").contains("CSeq: 1 CANCEL\r\n"));
  }

  // The digest answer holds only for the call and time it was issued for,
  // from the caller, with qop auth and a growing nonce count.
  void digestAnswers_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("verdict");
    QTest::newRow("sound answer") << "" << "authenticated as echotest@127.0.0.1";
    QTest::newRow("user name is only the user part") << "short user" << "authenticated as echotest";
    QTest::newRow("nonce of another call") << "other call" << "(unknown nonce)";
    QTest::newRow("nonce past its life") << "stale" << "(stale nonce)";
    QTest::newRow("another user") << "user" << "(user name is not the caller's)";
    QTest::newRow("answer without qop") << "no qop" << "(answer without qop auth)";
    QTest::newRow("nonce count used again") << "replay" << "(nonce count did not grow)";
  }
  void digestAnswers() {
    QFETCH(QString, fault);
    QFETCH(QString, verdict);
    EchoServer server({QStringLiteral("--nonce-life"), QStringLiteral("1")});
    QVERIFY(server.Ready());
    UdpPeer peer;
    Request invite;
    invite.body = Sdp(9);
    const QByteArray challenge = Transact(peer, server.Port(), invite);
    QVERIFY(challenge.startsWith("SIP/2.0 401 Authentication required\r\n"));
    QVERIFY(challenge.contains("qop=\"auth\""));
    Answer answer;
    if (fault == QStringLiteral("short user")) answer.user = QStringLiteral("echotest");
    if (fault == QStringLiteral("user")) answer.user = QStringLiteral("someone@127.0.0.1");
    if (fault == QStringLiteral("no qop")) answer.qop = false;
    if (fault == QStringLiteral("stale")) QTest::qWait(1300);
    if (fault == QStringLiteral("other call")) {
      Request other = invite;
      other.call_id = QStringLiteral("call-2");
      answer.nonce = Parameter(Transact(peer, server.Port(), other), QStringLiteral("nonce"));
      QVERIFY(!answer.nonce.isEmpty());
    }
    invite.cseq = 2;
    invite.branch = QStringLiteral("z9hG4bK-2");
    invite.extra = Authorization(challenge, answer);
    if (fault == QStringLiteral("replay")) {
      QVERIFY(Transact(peer, server.Port(), invite).startsWith("SIP/2.0 200 OK"));
      invite.cseq = 3;
      invite.branch = QStringLiteral("z9hG4bK-3");
    }
    const QByteArray response = Transact(peer, server.Port(), invite);
    if (fault.isEmpty() || fault == QStringLiteral("short user")) {
      QVERIFY(response.startsWith("SIP/2.0 200 OK"));
    } else {
      QVERIFY2(response.startsWith("SIP/2.0 401"), response.constData());
      QCOMPARE(response.contains("stale=true"), fault == QStringLiteral("stale"));
    }
    QVERIFY2(server.WaitForLog(verdict), qPrintable(server.Log()));
  }

  // RTP is echoed only to the far end of an established call, only while it
  // lasts, only as version 2 RTP.
  void rtpOnlyWithinACall() {
    EchoServer server({});
    QVERIFY(server.Ready());
    UdpPeer sip;
    UdpPeer media;
    UdpPeer stranger;
    const QByteArray packet = RtpPacket(1);

    // Before the call: nothing.
    media.SendTo(server.RtpPort(), packet);
    QVERIFY(media.Receive(200).isEmpty());

    const QByteArray ok = EstablishCall(sip, server.Port(), QStringLiteral("rtp-call"), media.Port());
    QVERIFY(!ok.isEmpty());
    QVERIFY(ok.contains(QStringLiteral("m=audio %1 ").arg(server.RtpPort()).toUtf8()));
    QVERIFY(server.WaitForLog(QStringLiteral("call established")));
    media.SendTo(server.RtpPort(), packet);
    QCOMPARE(media.Receive(1000).value(0), packet);
    // Another port of the same host is not the far end (the offer's address has been heard from).
    stranger.SendTo(server.RtpPort(), packet);
    QVERIFY(stranger.Receive(200).isEmpty());
    // Not RTP version 2, or shorter than its header.
    QByteArray version1 = packet;
    version1[0] = '\x40';
    media.SendTo(server.RtpPort(), version1);
    media.SendTo(server.RtpPort(), QByteArray("\x80\x00\x00", 3));
    QVERIFY(media.Receive(200).isEmpty());

    Request bye;
    bye.method = QStringLiteral("BYE");
    bye.call_id = QStringLiteral("rtp-call");
    bye.cseq = 3;
    bye.branch = QStringLiteral("z9hG4bK-bye");
    QVERIFY(Transact(sip, server.Port(), bye).startsWith("SIP/2.0 200 OK"));
    media.SendTo(server.RtpPort(), packet);
    QVERIFY(media.Receive(300).isEmpty());
    const QString log = server.Stop();
    QVERIFY2(log.contains(QStringLiteral("-> 200 OK (call ended; RTP packets echoed so far: 1)")), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("echoed: 1; dropped: not of a call 3, malformed 2,")), qPrintable(log));
  }

  // Loss made on purpose (--lose-received-percent) is the share asked for,
  // within a packet, however the dice fall: the receiver report on the
  // caller's stream counts exactly those packets as lost.
  void lossOnPurposeIsTheShareAskedFor_data() {
    QTest::addColumn<int>("percent");
    QTest::newRow("6 %") << 6;
    QTest::newRow("50 %") << 50;
  }
  void lossOnPurposeIsTheShareAskedFor() {
    QFETCH(int, percent);
    EchoServer server({QStringLiteral("--lose-received-percent"), QString::number(percent)});
    QVERIFY(server.Ready());
    UdpPeer sip;
    UdpPeer media;
    QVERIFY(!EstablishCall(sip, server.Port(), QStringLiteral("lossy-call"), media.Port()).isEmpty());
    QVERIFY(server.WaitForLog(QStringLiteral("call established")));
    constexpr int kPackets = 1000;
    for (int i = 0; i < kPackets; ++i) {
      media.SendTo(server.RtpPort(), RtpPacket(static_cast<uint16_t>(2000 + i)));
      if (i % 20 == 19) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    media.Receive(300);  // the echoes
    std::vector<uint8_t> report;
    const uint64_t ntp = media::NtpFromUnixNs(media::UnixNs());
    media::AppendSenderReport(0xdeadbeef, media::SenderInfo{ntp, 16000, kPackets, 160000}, {}, &report);
    media::AppendSourceDescription(0xdeadbeef, "caller", &report);
    media.SendTo(server.RtpPort(), Datagram(report));
    std::optional<media::ReportBlock> block;
    for (const media::RtcpCompound& compound : RtcpIn(media.Receive(1000, QByteArray("echo-test@")))) {
      block = media::ReportBlockOn(compound, 0xdeadbeef);
    }
    QVERIFY(block.has_value());
    // Counted up to the highest packet that came (those after it were lost too).
    const int offered = static_cast<int>(block->extended_highest_sequence & 0xffff) - 2000 + 1;
    QVERIFY2(offered > kPackets - 10, qPrintable(QString::number(offered)));
    const int lost = block->cumulative_lost;
    const double due = offered * percent / 100.0;
    // The report counts from the first packet that came: a run the server
    // took as lost at the very start (within a packet of the share, so at
    // most 1 / (1 - share) packets long) is not in it.
    const int leading = 100 / (100 - percent);
    QVERIFY2(lost >= due - 1 - leading && lost <= due + 1,
             qPrintable(QStringLiteral("%1 lost, %2 due").arg(lost).arg(due)));
  }

  // RTCP on the caller's stream (multiplexed here, as the caller's own RTCP
  // comes on the RTP port): a sender report is answered at once with a block
  // that says what really arrived and echoes its time as LSR; damaged RTCP
  // and a flood are refused and counted, and the call's end says BYE.
  void rtcpReportsWhatArrived() {
    EchoServer server({});
    QVERIFY(server.Ready());
    UdpPeer sip;
    UdpPeer media;
    QVERIFY(!EstablishCall(sip, server.Port(), QStringLiteral("rtcp-call"), media.Port()).isEmpty());
    QVERIFY(server.WaitForLog(QStringLiteral("call established")));
    // 100 packets numbered 1000-1099, every 20th never sent: 5 lost.
    for (uint16_t i = 0; i < 100; ++i) {
      if (i % 20 != 7) media.SendTo(server.RtpPort(), RtpPacket(static_cast<uint16_t>(1000 + i)));
      if (i % 10 == 9) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    media.Receive(300);  // the echoes
    const uint64_t ntp = media::NtpFromUnixNs(media::UnixNs());
    std::vector<uint8_t> report;
    media::AppendSenderReport(0xdeadbeef, media::SenderInfo{ntp, 16000, 100, 16000}, {}, &report);
    media::AppendSourceDescription(0xdeadbeef, "caller", &report);
    media.SendTo(server.RtpPort(), Datagram(report));
    const auto answers = RtcpIn(media.Receive(1000, QByteArray("echo-test@")));
    QVERIFY(!answers.empty());
    const std::optional<media::ReportBlock> block = media::ReportBlockOn(answers.back(), 0xdeadbeef);
    QVERIFY(block.has_value());
    QCOMPARE(block->cumulative_lost, 5);
    QCOMPARE(block->extended_highest_sequence & 0xffff, 1099u);
    QCOMPARE(block->last_sender_report, media::NtpMiddle32(ntp));
    QVERIFY(block->delay_since_last_sender_report < 65536);  // answered within a second
    QVERIFY(!answers.back().reports.front().sender);         // it sends no stream of its own

    // Damaged compounds and 1 000 sender reports at once: refused and
    // counted, never more than one answer a second.
    QByteArray cut = Datagram(report).left(20);
    QByteArray counted = Datagram(report);
    counted[0] = static_cast<char>(0x80 | 9);  // nine blocks in a packet that holds none
    for (int i = 0; i < 1000; ++i) media.SendTo(server.RtpPort(), i % 3 == 0 ? cut : i % 3 == 1 ? counted : Datagram(report));
    const auto flood_answers = RtcpIn(media.Receive(800));
    QVERIFY2(flood_answers.size() <= 2, qPrintable(QString::number(flood_answers.size())));

    Request bye;
    bye.method = QStringLiteral("BYE");
    bye.call_id = QStringLiteral("rtcp-call");
    bye.cseq = 3;
    bye.branch = QStringLiteral("z9hG4bK-rtcp-bye");
    QVERIFY(Transact(sip, server.Port(), bye).startsWith("SIP/2.0 200 OK"));
    const auto last = RtcpIn(media.Receive(1000));
    QVERIFY(std::any_of(last.begin(), last.end(), [](const media::RtcpCompound& c) { return c.bye; }));
    const QString log = server.Stop();
    QVERIFY2(log.contains(QStringLiteral("ended: received 95 of 100, lost 5.00 %")), qPrintable(log));
    static const QRegularExpression refused(QStringLiteral("RTCP sent \\d+, taken (\\d+), not of a call 0, refused (\\d+)"));
    const QRegularExpressionMatch counts = refused.match(log);
    QVERIFY2(counts.hasMatch() && counts.captured(2).toInt() >= 600, qPrintable(log));
  }

  // An offer without a usable address: the call's far end becomes the first
  // packet that comes from its signalling address (a caller behind NAT).
  void rtpFarEndFromTheFirstPacket() {
    EchoServer server({});
    QVERIFY(server.Ready());
    UdpPeer sip;
    UdpPeer media;
    UdpPeer second;
    QVERIFY(!EstablishCall(sip, server.Port(), QStringLiteral("nat-call"), 0).isEmpty());
    QVERIFY(server.WaitForLog(QStringLiteral("call established")));
    media.SendTo(server.RtpPort(), RtpPacket(1));
    QCOMPARE(media.Receive(1000).size(), 1);
    second.SendTo(server.RtpPort(), RtpPacket(2));
    QVERIFY(second.Receive(200).isEmpty());
  }

  // One forged datagram whose source is the server's own RTP (or SIP) port,
  // and an offer that names the server's own RTP port: nothing is sent to
  // ourselves, so nothing loops; the server stays idle.
  void noEchoToItself_data() {
    QTest::addColumn<bool>("offerOwnPort");
    QTest::addColumn<bool>("fromSipPort");
    QTest::newRow("forged from its RTP port") << false << false;
    QTest::newRow("forged from its SIP port") << false << true;
    QTest::newRow("offer names its RTP port, forged from it") << true << false;
  }
  void noEchoToItself() {
    QFETCH(bool, offerOwnPort);
    QFETCH(bool, fromSipPort);
    EchoServer server({});
    QVERIFY(server.Ready());
    if (offerOwnPort) {
      UdpPeer sip;
      QVERIFY(!EstablishCall(sip, server.Port(), QStringLiteral("self-call"), server.RtpPort()).isEmpty());
      QVERIFY(server.WaitForLog(QStringLiteral("call established")));
    }
    const qint64 pid = server.Process().processId();
    const long cpu_before = CpuMs(pid);
    if (!SendForged(fromSipPort ? server.Port() : server.RtpPort(), server.RtpPort(), RtpPacket(7))) {
      QSKIP("no raw socket to forge the source address (needs root)");
    }
    QTest::qWait(1000);
    const long cpu_used = CpuMs(pid) - cpu_before;
    QVERIFY2(cpu_used < 500, qPrintable(QString::number(cpu_used)));
    const QString log = server.Stop();
    QVERIFY2(log.contains(QStringLiteral("RTP packets echoed: 0; dropped: not of a call 1,")), qPrintable(log));
  }

  // A far end that sends faster than a G.711 call gets back at most a call's
  // worth; the excess is dropped and counted.
  void rtpRateOfACall() {
    EchoServer server({});
    QVERIFY(server.Ready());
    UdpPeer sip;
    UdpPeer media;
    QVERIFY(!EstablishCall(sip, server.Port(), QStringLiteral("fast-call"), media.Port()).isEmpty());
    QVERIFY(server.WaitForLog(QStringLiteral("call established")));
    const int sent = 1000;
    for (int i = 0; i < sent; ++i) {
      media.SendTo(server.RtpPort(), RtpPacket(static_cast<uint16_t>(i)));
      if (i % 100 == 99) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const qsizetype echoed = media.Receive(500).size();
    // Half a second's worth of a call (6000 bytes: 34 of these packets) plus
    // what the rate refills while the blast lasts.
    QVERIFY2(echoed >= 30 && echoed <= 80, qPrintable(QString::number(echoed)));
    const QString log = server.Stop();
    static const QRegularExpression over(QStringLiteral("over the call rate (\\d+);"));
    // The rest is dropped by the limit (a few may already overflow the socket's buffer).
    QVERIFY2(over.match(log).captured(1).toInt() >= sent / 2, qPrintable(log));
  }

  // A flood of INVITEs, each a new call: at most --max-calls are held (503
  // beyond), the memory stays flat, and held calls are freed by their timeout.
  void inviteFloodIsBounded() {
    EchoServer server({QStringLiteral("--max-calls"), QStringLiteral("100"), QStringLiteral("--call-timeout"),
                       QStringLiteral("5"), QStringLiteral("--gap-ms"), QStringLiteral("0")});
    QVERIFY(server.Ready());
    const qint64 pid = server.Process().processId();
    UdpPeer peer;
    // Batches of 100, each sent once the previous one is answered, so that a
    // slow (sanitizer) build is not flooded past its socket's buffer.
    auto flood = [&](int first, int count) {
      int challenged = 0;
      int refused = 0;
      for (int i = first; i < first + count; i += 100) {
        for (int j = i; j < i + 100; ++j) {
          Request invite;
          invite.call_id = QStringLiteral("flood-%1").arg(j);
          invite.body = Sdp(9);
          peer.SendTo(server.Port(), Build(invite, peer.Port()));
        }
        QElapsedTimer timer;
        timer.start();
        int answered = 0;
        while (answered < 100 && timer.elapsed() < 2000) {
          // The server's log goes to a pipe that must not fill up.
          server.Process().waitForReadyRead(0);
          server.Log();
          for (const QByteArray& answer : peer.Receive(20)) {
            const bool is_challenge = answer.startsWith("SIP/2.0 401");
            const bool is_refusal = answer.startsWith("SIP/2.0 503 Service Unavailable");
            challenged += is_challenge ? 1 : 0;
            refused += is_refusal ? 1 : 0;
            answered += is_challenge || is_refusal ? 1 : 0;
          }
        }
      }
      return std::pair{challenged, refused};
    };
    // Within the call timeout: exactly --max-calls challenged, the rest refused
    // (a datagram or two may be lost on a busy loopback).
    const auto [challenged, refused] = flood(0, 1000);
    QCOMPARE(challenged, 100);
    QVERIFY2(refused >= 880, qPrintable(QString::number(refused)));
    const long rss_after_first = RssKb(pid);
    for (int round = 1; round < 6; ++round) flood(round * 1000, 1000);
    const long growth = RssKb(pid) - rss_after_first;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // (A sanitizer's quarantine of freed memory makes RSS say nothing there.)
    QVERIFY2(growth < 2048, qPrintable(QStringLiteral("RSS grew by %1 kB").arg(growth)));
#else
    Q_UNUSED(growth);
#endif
    // The held calls time out: a new call is challenged again.
    QVERIFY(server.WaitForLog(QStringLiteral(" freed: nothing heard for 5 s"), 8000));
    // A fresh socket: the flood's may still hold answers to the flood.
    UdpPeer later;
    bool challenged_again = false;
    for (int attempt = 0; attempt < 40 && !challenged_again; ++attempt) {
      Request invite;
      invite.call_id = QStringLiteral("after-the-flood-%1").arg(attempt);
      later.SendTo(server.Port(), Build(invite, later.Port()));
      server.Process().waitForReadyRead(0);
      server.Log();
      challenged_again = !FirstWith(later.Receive(300, "SIP/2.0 401"), "SIP/2.0 401").isEmpty();
    }
    QVERIFY(challenged_again);
  }

  // An established call ends with our BYE at its longest length, and a call
  // that has gone quiet with our BYE at its timeout.
  void callLimits_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("why");
    QTest::newRow("longest call") << QStringList{QStringLiteral("--max-call-length"), QStringLiteral("1")}
                                  << "BYE sent (longest call of 1 s reached)";
    QTest::newRow("nothing heard") << QStringList{QStringLiteral("--call-timeout"), QStringLiteral("1")}
                                   << "BYE sent (nothing heard for 1 s)";
  }
  void callLimits() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, why);
    EchoServer server(arguments);
    QVERIFY(server.Ready());
    UdpPeer sip;
    UdpPeer media;
    QVERIFY(!EstablishCall(sip, server.Port(), QStringLiteral("limited"), media.Port()).isEmpty());
    const QByteArray bye = FirstWith(sip.Receive(2500, "BYE "), "BYE ");
    QVERIFY(bye.contains("Call-ID: limited\r\n"));
    QVERIFY(server.WaitForLog(why));
    media.SendTo(server.RtpPort(), RtpPacket(1));
    QVERIFY(media.Receive(200).isEmpty());
  }

  // Connections beyond --max-connections are closed as they come; those
  // within it are served.
  void tcpConnectionLimit() {
    EchoServer server({QStringLiteral("--max-connections"), QStringLiteral("2")});
    QVERIFY(server.Ready());
    StreamConnection first = ConnectTcp(server.Port());
    StreamConnection second = ConnectTcp(server.Port());
    QVERIFY(server.WaitForLog(QStringLiteral(" connected")));
    QTest::qWait(100);
    StreamConnection third = ConnectTcp(server.Port());
    QVERIFY(first.IsOpen() && second.IsOpen() && third.IsOpen());
    QVERIFY(ClosedWithin(third, 2000));
    QVERIFY(OptionsOverTcp(first, 1).startsWith("SIP/2.0 200 OK"));
    QVERIFY(OptionsOverTcp(second, 1).startsWith("SIP/2.0 200 OK"));
    for (StreamConnection* connection : {&first, &second, &third}) connection->Close();
    QVERIFY(server.WaitForLog(QStringLiteral("refused: 2 connections open")));
  }

  // A connection that says nothing is closed after the idle timeout; one
  // that keeps talking is not.
  void tcpIdleTimeout() {
    EchoServer server({QStringLiteral("--tcp-idle-timeout"), QStringLiteral("1")});
    QVERIFY(server.Ready());
    StreamConnection silent = ConnectTcp(server.Port());
    StreamConnection talking = ConnectTcp(server.Port());
    QElapsedTimer timer;
    timer.start();
    for (int cseq = 1; cseq <= 4; ++cseq) {
      QVERIFY(OptionsOverTcp(talking, cseq).startsWith("SIP/2.0 200 OK"));
      QTest::qWait(400);
    }
    QVERIFY(ClosedWithin(silent, 3000));
    QVERIFY(timer.elapsed() >= 900);
    QVERIFY(OptionsOverTcp(talking, 5).startsWith("SIP/2.0 200 OK"));
    silent.Close();
    talking.Close();
    QVERIFY(server.WaitForLog(QStringLiteral("idle for 1 s; closed")));
  }

  // The program's own call over TCP says nothing between its ACK and its
  // BYE: the idle timeout leaves a connection with an established call open.
  void tcpCallOutlastsTheIdleTimeout() {
    EchoServer server({QStringLiteral("--tcp-idle-timeout"), QStringLiteral("1")});
    QVERIFY(server.Ready());
    sip_test::RecordingModule module;
    Diagnostic::SIPCallOptions options;
    options.port = server.Port();
    options.call_length_ms = 2500;
    {
      Diagnostic::SIPCall call(&module, QStringLiteral("127.0.0.1"), kCaller, QStringLiteral("echotest_in@127.0.0.1"),
                               kPassword, false, false, options);
      QVERIFY(call.Run());
    }
    // The BYE went over the same connection, well after the idle timeout, and was answered.
    QVERIFY(server.WaitForLog(QStringLiteral("-> 200 OK (call ended")));
  }

  // A peer that pipelines many requests and reads slowly: the socket takes
  // the responses in pieces (about 6 MB of them, more than the loopback
  // buffers hold), and every one of them arrives whole and in order.
  void tcpPartialWritesAreFinished() {
    EchoServer server({});
    QVERIFY(server.Ready());
    StreamConnection connection = ConnectTcp(server.Port(), 4096);
    QVERIFY(connection.IsOpen());
    const int count = 2500;
    QByteArray requests;
    for (int cseq = 1; cseq <= count; ++cseq) {
      Request options;
      options.method = QStringLiteral("OPTIONS");
      options.cseq = cseq;
      // Every Via comes back in the response: large responses fill the socket sooner.
      for (int hop = 0; hop < 20; ++hop) {
        options.extra += QStringLiteral("Via: SIP/2.0/TCP 192.0.2.%1:5060;branch=z9hG4bK-hop-%1-%2\r\n").arg(hop).arg(cseq) +
                         QString(60, u'x') + QStringLiteral("\r\n");
      }
      requests += Build(options, 9).replace("SIP/2.0/UDP", "SIP/2.0/TCP");
    }
    QByteArray answers;
    qsizetype written = 0;
    QElapsedTimer timer;
    timer.start();
    // Each response ends with its blank line (no body).
    while ((answers.count("SIP/2.0 200 OK") < count || !answers.endsWith("\r\n\r\n")) && timer.elapsed() < 20000) {
      // The server logs a line per request: its log pipe must not fill up.
      server.Process().waitForReadyRead(0);
      server.Log();
      SocketWaiter waiter;
      waiter.Add(connection.Handle(), true, written < requests.size());
      uint32_t error = 0;
      if (waiter.Wait(100, &error) < 0) break;
      const uint8_t ready = waiter.Ready(0);
      if ((ready & SocketWaiter::kWritable) && written < requests.size()) {
        const StreamConnection::Io io =
            connection.Send(requests.constData() + written, static_cast<size_t>(requests.size() - written));
        if (io.error != 0) break;
        written += static_cast<qsizetype>(io.bytes);
      }
      else if (ready & (SocketWaiter::kReadable | SocketWaiter::kClosed)) {
        // Slowly: a little at a time, so that the server's socket fills.
        char buffer[4096];
        const StreamConnection::Io io = connection.Receive(buffer, sizeof buffer);
        if (io.closed || io.error != 0) break;
        answers.append(buffer, static_cast<qsizetype>(io.bytes));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
    connection.Close();
    QVERIFY2(answers.count("SIP/2.0 200 OK\r\n") == count, qPrintable(server.Stop().right(600)));
    // Whole and in order: the CSeq numbers follow each other.
    static const QRegularExpression cseq(QStringLiteral("CSeq: (\\d+) OPTIONS\r\n"));
    int expected = 1;
    for (auto it = cseq.globalMatch(QString::fromUtf8(answers)); it.hasNext(); ++expected) {
      QCOMPARE(it.next().captured(1).toInt(), expected);
    }
    QCOMPARE(expected, count + 1);
  }

  // A stream that cannot be framed is closed, not buffered without end.
  void tcpUnframableStream_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("why");
    QTest::newRow("Content-Length not a number")
        << QByteArray("OPTIONS sip:x@127.0.0.1 SIP/2.0\r\nContent-Length: many\r\n\r\n")
        << "without a usable Content-Length; closed";
    QTest::newRow("more than 64 KiB without a blank line")
        << QByteArray("OPTIONS sip:x@127.0.0.1 SIP/2.0\r\nX: ") + QByteArray(70000, 'a')
        << "sent too much without a whole message; closed";
  }
  void tcpUnframableStream() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, why);
    EchoServer server({});
    QVERIFY(server.Ready());
    StreamConnection connection = ConnectTcp(server.Port());
    QVERIFY(connection.IsOpen());
    QVERIFY(SendAll(connection, bytes));
    QVERIFY(ClosedWithin(connection, 2000));
    connection.Close();
    QVERIFY(server.WaitForLog(why));
  }

  // With its file descriptors exhausted the server refuses connections
  // without spinning, keeps serving UDP, and accepts again once some are free.
  void tcpOutOfDescriptors() {
    EchoServer server({});
    QVERIFY(server.Ready());
    const qint64 pid = server.Process().processId();
    const int limit = OpenDescriptors(pid) + 3;
    QProcess prlimit;
    prlimit.start(QStringLiteral("prlimit"), {QStringLiteral("--pid"), QString::number(pid),
                                               QStringLiteral("--nofile=%1:%1").arg(limit)});
    if (!prlimit.waitForFinished(5000) || prlimit.exitCode() != 0) QSKIP("prlimit cannot lower the server's limit");
    std::vector<StreamConnection> held;
    for (int i = 0; i < 12; ++i) held.push_back(ConnectTcp(server.Port()));
    QVERIFY(server.WaitForLog(QStringLiteral("out of file descriptors")));
    const long cpu_before = CpuMs(pid);
    QTest::qWait(1000);
    const long cpu_used = CpuMs(pid) - cpu_before;
    QVERIFY2(cpu_used < 500, qPrintable(QString::number(cpu_used)));
    UdpPeer peer;
    Request options;
    options.method = QStringLiteral("OPTIONS");
    QVERIFY(Transact(peer, server.Port(), options).startsWith("SIP/2.0 200 OK"));
    held.clear();
    QVERIFY(server.WaitForLog(QStringLiteral(" closed")));
    QTest::qWait(200);
    StreamConnection again = ConnectTcp(server.Port());
    QVERIFY(OptionsOverTcp(again, 1).startsWith("SIP/2.0 200 OK"));
  }

  // Listening on every address, the SDP and the Contact name the public one
  // (and the realm defaults to it); without one the server refuses to start.
  void publicAddress() {
    QProcess refused;
    QCOMPARE(StartDirect(refused, {QStringLiteral("--address"), QStringLiteral("0.0.0.0")},
                         QProcessEnvironment::systemEnvironment()),
             uint16_t(0));
    QVERIFY(refused.state() == QProcess::NotRunning || refused.waitForFinished(5000));
    QCOMPARE(refused.exitCode(), 1);
    QVERIFY(refused.readAllStandardError().contains("needs --public-address"));

    QProcess server;
    const uint16_t port = StartDirect(server, {QStringLiteral("--address"), QStringLiteral("0.0.0.0"),
                                               QStringLiteral("--public-address"), QStringLiteral("127.0.0.15")},
                                      QProcessEnvironment::systemEnvironment());
    QVERIFY(port != 0);
    UdpPeer sip;
    Request invite;
    invite.body = Sdp(9);
    const QByteArray challenge = Transact(sip, port, invite);
    QVERIFY(challenge.contains("realm=\"127.0.0.15\""));
    invite.cseq = 2;
    invite.branch = QStringLiteral("z9hG4bK-2");
    invite.extra = Authorization(challenge, {});
    const QByteArray ok = Transact(sip, port, invite);
    StopDirect(server);
    QVERIFY2(ok.startsWith("SIP/2.0 200 OK"), ok.constData());
    QVERIFY(ok.contains("\r\nc=IN IP4 127.0.0.15\r\n"));
    QVERIFY(ok.contains(QStringLiteral("Contact: <sip:echotest_in@127.0.0.15:%1>\r\n").arg(port).toUtf8()));
  }

  // The password from a file or the environment (kept off the process list),
  // with the command line first; the two options together are refused.
  void passwordSources_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("environmentPassword");
    QTest::addColumn<QString>("password");  // the one that must work; empty: the server must not start
    QTest::newRow("file") << QStringList{QStringLiteral("--password-file"), QStringLiteral("FILE")} << ""
                          << "from-the-file";
    QTest::newRow("environment") << QStringList{} << "from-the-environment" << "from-the-environment";
    QTest::newRow("file before environment")
        << QStringList{QStringLiteral("--password-file"), QStringLiteral("FILE")} << "from-the-environment"
        << "from-the-file";
    QTest::newRow("command line before environment")
        << QStringList{QStringLiteral("--password"), QStringLiteral("from-the-line")} << "from-the-environment"
        << "from-the-line";
    QTest::newRow("line and file together")
        << QStringList{QStringLiteral("--password"), QStringLiteral("x"), QStringLiteral("--password-file"),
                       QStringLiteral("FILE")}
        << "" << "";
    QTest::newRow("file that does not exist")
        << QStringList{QStringLiteral("--password-file"), QStringLiteral("/nonexistent/password")} << "" << "";
  }
  void passwordSources() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, environmentPassword);
    QFETCH(QString, password);
    QTemporaryDir directory;
    QFile file(directory.filePath(QStringLiteral("password")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("from-the-file\n");
    file.close();
    arguments.replaceInStrings(QStringLiteral("FILE"), file.fileName());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("REVIZERAR_ECHO_PASSWORD"));
    if (!environmentPassword.isEmpty()) environment.insert(QStringLiteral("REVIZERAR_ECHO_PASSWORD"), environmentPassword);
    QProcess server;
    const uint16_t port =
        StartDirect(server, QStringList{QStringLiteral("--address"), QStringLiteral("127.0.0.1")} + arguments,
                    environment);
    if (password.isEmpty()) {
      QCOMPARE(port, uint16_t(0));
      QVERIFY(server.state() == QProcess::NotRunning || server.waitForFinished(5000));
      QCOMPARE(server.exitCode(), 2);
      return;
    }
    QVERIFY(port != 0);
    UdpPeer sip;
    Request invite;
    invite.body = Sdp(9);
    const QByteArray challenge = Transact(sip, port, invite);
    Answer answer;
    answer.password = password;
    invite.cseq = 2;
    invite.branch = QStringLiteral("z9hG4bK-2");
    invite.extra = Authorization(challenge, answer);
    const QByteArray response = Transact(sip, port, invite);
    StopDirect(server);
    QVERIFY2(response.startsWith("SIP/2.0 200 OK"), response.constData());
  }

  // Control characters a peer sends never reach the log raw.
  void logEscapesPeerText() {
    EchoServer server({});
    QVERIFY(server.Ready());
    UdpPeer peer;
    peer.SendTo(server.Port(), QByteArray("SIP/2.0 200 OK\x1b[2J\nforged line\r\nCall-ID: x\r\nCSeq: 1 \x07INVITE\r\n\r\n"));
    QVERIFY(server.WaitForLog(QStringLiteral("response SIP/2.0 200 OK\\x1b[2J\\x0aforged line CSeq 1 \\x07INVITE")));
    const QString log = server.Stop();
    QVERIFY(!log.contains(QChar(0x1b)));
    QVERIFY(!log.contains(QChar(0x07)));
    QVERIFY(!log.contains(QStringLiteral("\nforged line")));
  }
};

QTEST_GUILESS_MAIN(EchoServerTest)
#include "echo_server_test.moc"
