// The SIP signalling transport on loopback: what each failing step reports,
// and how waits and reads behave when nothing or the end of a connection comes.
#include "sip/sip_session.h"
#include "sip_test_support.h"
#include "tests/support/loopback_socket.h"

#include <QElapsedTimer>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using Diagnostic::SIPSession;
using sip_test::RecordingModule;

namespace {

// A port on which nothing listens (bound and closed again at once).
uint16_t FreePort(int type) {
  uint16_t port = 0;
  ::close(loopback::BoundSocket(type, &port));
  return port;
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
    SIPSession session(&module, QStringLiteral("127.0.0.1"), false, FreePort(SOCK_STREAM));
    QVERIFY(!session.Connect());
    QCOMPARE(module.lines.size(), size_t(1));
    QCOMPARE(module.lines[0].text, QStringLiteral("Socket error at WSAConnect:  111 - Connection refused"));
  }

  // UDP connects without any packet; a receive that would block three times
  // gives 0 without a report; after Close a wait says error, silently.
  void udpWithoutPeer() {
    RecordingModule module;
    SIPSession session(&module, QStringLiteral("127.0.0.1"), true, FreePort(SOCK_DGRAM));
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
    SIPSession session(&module, QStringLiteral("127.0.0.1"), true, FreePort(SOCK_DGRAM));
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
    uint16_t server_port = 0;
    const int server = loopback::BoundSocket(SOCK_DGRAM, &server_port);
    const int answerer = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in other{};
    other.sin_family = AF_INET;
    other.sin_addr.s_addr = htonl(0x7f000002);  // 127.0.0.2
    QCOMPARE(::bind(answerer, reinterpret_cast<const sockaddr*>(&other), sizeof other), 0);

    RecordingModule module;
    SIPSession session(&module, QStringLiteral("127.0.0.1"), true, server_port);
    QVERIFY(session.Connect());
    QCOMPARE(session.Send("OPTIONS", 7), 7);
    char request[16];
    sockaddr_in caller{};
    socklen_t length = sizeof caller;
    QCOMPARE(::recvfrom(server, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&caller), &length), ssize_t(7));
    QCOMPARE(ntohs(caller.sin_port), session.GetLocalPort());
    const char answer[] = "SIP/2.0 200 OK\r\n\r\n";
    QCOMPARE(::sendto(answerer, answer, sizeof answer - 1, 0, reinterpret_cast<const sockaddr*>(&caller), length),
             ssize_t(sizeof answer - 1));

    uint8_t flags = 0;
    for (int i = 0; i < 10 && (flags & SIPSession::kReadable) == 0; ++i) flags = session.Wait();
    QVERIFY(flags & SIPSession::kReadable);
    char buffer[64];
    QCOMPARE(session.Receive(buffer, sizeof buffer), int(sizeof answer - 1));
    QCOMPARE(QByteArray(buffer, sizeof answer - 1), QByteArray(answer));
    QVERIFY(module.lines.empty());
    ::close(answerer);
    ::close(server);
  }

  void tcpPeerCloses() {
    uint16_t port = 0;
    const int listener = loopback::BoundSocket(SOCK_STREAM, &port);
    ::listen(listener, 1);
    RecordingModule module;
    SIPSession session(&module, QStringLiteral("127.0.0.1"), false, port);
    QVERIFY(session.Connect());
    const int peer = ::accept(listener, nullptr, nullptr);
    QCOMPARE(::send(peer, "SIP/2.0 100 Trying\r\n\r\n", 22, 0), ssize_t(22));
    ::shutdown(peer, SHUT_WR);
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
    ::close(peer);
    ::close(listener);
    // Sending on a closed transport is reported and gives 0.
    session.Close();
    QCOMPARE(session.Send("x", 1), 0);
    QCOMPARE(module.lines.size(), size_t(1));
    QCOMPARE(module.lines[0].text, QStringLiteral("Socket error at WSASend:  9 - Bad file descriptor"));
  }
};

QTEST_GUILESS_MAIN(SessionTest)
#include "session_test.moc"
