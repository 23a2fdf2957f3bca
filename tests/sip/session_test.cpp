// The SIP signalling transport on loopback: what each failing step reports,
// and how waits and reads behave when nothing or the end of a connection comes.
#include "sip/sip_session.h"
#include "sip_test_support.h"
#include "tests/support/loopback_socket.h"

#include <QElapsedTimer>
#include <QTest>

using Diagnostic::SIPSession;
using sip_test::RecordingModule;

namespace {

// The next datagram on `socket` within a second, into `datagram`; whether one came.
bool ReceiveOne(DatagramPort& socket, DatagramPort::Datagram& datagram) {
  SocketWaiter waiter;
  waiter.Add(socket.Handle(), true, false);
  for (int i = 0; i < 20; ++i) {
    if (socket.ReceiveBatch({&datagram, 1}) == 1) return true;
    uint32_t error = 0;
    waiter.Wait(50, &error);
  }
  return false;
}

// The connection a listener takes within a second.
StreamConnection AcceptOne(StreamListener& listener) {
  for (int i = 0; i < 100; ++i, QTest::qWait(10)) {
    StreamListener::Accepted accepted = listener.Accept();
    if (accepted.kind == StreamListener::Accepted::Kind::kConnection) return std::move(accepted.connection);
  }
  return {};
}

}  // namespace

class SessionTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void hostThatDoesNotResolve() {
    RecordingModule module;
    SIPSession session(&module, QStringLiteral("no-such-host.invalid"), false, 5060);
    QVERIFY(!session.Connect());
    QCOMPARE(module.lines.size(), size_t(1));
    QVERIFY2(module.lines[0].text.startsWith(QStringLiteral("Socket error at gethostbyname:  2147953401 - ")),
             qPrintable(module.lines[0].text));
    QCOMPARE(module.lines[0].level, 0);
    QCOMPARE(session.Wait(), uint8_t(SIPSession::kError));
    QCOMPARE(module.lines.size(), size_t(1));
  }

  void tcpConnectionRefused() {
    RecordingModule module;
    SIPSession session(&module, QStringLiteral("127.0.0.1"), false, loopback::FreeStreamPort());
    QVERIFY(!session.Connect());
    QCOMPARE(module.lines.size(), size_t(1));
    QCOMPARE(module.lines[0].text, QStringLiteral("Socket error at WSAConnect:  111 - Connection refused"));
  }

  // UDP connects without any packet; a receive that would block three times
  // gives 0 without a report; after Close a wait says error, silently.
  void udpWithoutPeer() {
    RecordingModule module;
    SIPSession session(&module, QStringLiteral("127.0.0.1"), true, loopback::FreeDatagramPort());
    QVERIFY(session.Connect());
    QCOMPARE(session.GetLocalAddress(), QStringLiteral("127.0.0.1"));
    QVERIFY(session.GetLocalPort() != 0);
    QCOMPARE(session.Wait(), uint8_t(SIPSession::kWritable));  // once, after connecting
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(session.Wait(), uint8_t(0));
    QVERIFY(timer.elapsed() >= 90);
    char buffer[64];
    timer.restart();
    QCOMPARE(session.Receive(buffer, sizeof buffer), 0);
    QVERIFY(timer.elapsed() >= 190);
    QVERIFY(timer.elapsed() < 1000);
    QVERIFY(module.lines.empty());
    session.Close();
    session.Close();
    QCOMPARE(session.Wait(), uint8_t(SIPSession::kError));
    QVERIFY(module.lines.empty());
  }

  // The kernel's port-unreachable answer shows as the error flag with its code.
  void udpPortUnreachable() {
    RecordingModule module;
    SIPSession session(&module, QStringLiteral("127.0.0.1"), true, loopback::FreeDatagramPort());
    QVERIFY(session.Connect());
    QCOMPARE(session.Send("x", 1), 1);
    uint8_t flags = 0;
    for (int i = 0; i < 10 && (flags & SIPSession::kError) == 0; ++i) flags = session.Wait();
    QCOMPARE(flags, uint8_t(SIPSession::kError));
    QCOMPARE(module.lines.size(), size_t(1));
    QCOMPARE(module.lines[0].text, QStringLiteral("Socket error at event:  111 - Connection refused"));
  }

  // A server may answer from another address and port than the one the
  // request went to: the answer is read all the same.
  void udpAnswerFromAnotherSource() {
    DatagramPort server;
    QCOMPARE(server.Bind(loopback::At(0)), 0u);
    DatagramPort answerer;
    QCOMPARE(answerer.Bind(Ipv4Endpoint{0x7f000002, 0}), 0u);  // 127.0.0.2

    RecordingModule module;
    SIPSession session(&module, QStringLiteral("127.0.0.1"), true, server.LocalPort());
    QVERIFY(session.Connect());
    QCOMPARE(session.Send("OPTIONS", 7), 7);
    char request[16];
    DatagramPort::Datagram caller;
    caller.data = request;
    caller.capacity = sizeof request;
    QVERIFY(ReceiveOne(server, caller));
    QCOMPARE(caller.length, size_t(7));
    QCOMPARE(caller.peer.port, session.GetLocalPort());
    const char answer[] = "SIP/2.0 200 OK\r\n\r\n";
    QVERIFY(answerer.SendTo(caller.peer, answer, sizeof answer - 1));

    uint8_t flags = 0;
    for (int i = 0; i < 10 && (flags & SIPSession::kReadable) == 0; ++i) flags = session.Wait();
    QVERIFY(flags & SIPSession::kReadable);
    char buffer[64];
    QCOMPARE(session.Receive(buffer, sizeof buffer), int(sizeof answer - 1));
    QCOMPARE(QByteArray(buffer, sizeof answer - 1), QByteArray(answer));
    QVERIFY(module.lines.empty());
  }

  void tcpPeerCloses() {
    StreamListener listener;
    QCOMPARE(listener.Listen(loopback::At(0), 1), 0u);
    RecordingModule module;
    SIPSession session(&module, QStringLiteral("127.0.0.1"), false, listener.LocalPort());
    QVERIFY(session.Connect());
    StreamConnection peer = AcceptOne(listener);
    QVERIFY(peer.IsOpen());
    QCOMPARE(peer.Send("SIP/2.0 100 Trying\r\n\r\n", 22).bytes, size_t(22));
    QCOMPARE(peer.ShutdownSend(), 0u);
    // Writable once after connecting, then the data and the close together.
    uint8_t flags = 0;
    for (int i = 0; i < 10 && (flags & SIPSession::kReadable) == 0; ++i) flags = session.Wait();
    QVERIFY(flags & SIPSession::kReadable);
    char buffer[64];
    QCOMPARE(session.Receive(buffer, sizeof buffer), 22);
    flags = session.Wait();
    QCOMPARE(flags & SIPSession::kClosed, int(SIPSession::kClosed));
    QCOMPARE(session.Receive(buffer, sizeof buffer), 0);
    QVERIFY(module.lines.empty());
    peer.Close();
    listener.Close();
    // Sending on a closed transport is reported and gives 0.
    session.Close();
    QCOMPARE(session.Send("x", 1), 0);
    QCOMPARE(module.lines.size(), size_t(1));
    QCOMPARE(module.lines[0].text, QStringLiteral("Socket error at WSASend:  9 - Bad file descriptor"));
  }
};

QTEST_GUILESS_MAIN(SessionTest)
#include "session_test.moc"
