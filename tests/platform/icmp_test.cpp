// The ICMP echo layer against the real kernel, both socket kinds. The test
// process stays in its own namespace; sockets are opened on short threads
// that enter a lab namespace (a socket keeps the namespace it was made in).
// A responder in the peer namespace, whose kernel ignores echo, answers with
// packets it builds itself: answers that are not to our request (truncated,
// damaged, another identifier or sequence, another address, errors quoting
// someone else's packet) come first and the true reply 150 ms later, so a
// layer that took any of them would return too early. Needs root.
//
//   client 10.2.1.2 -- router 10.2.1.1 / 10.2.2.1 -- peer 10.2.2.2, 10.2.2.3
//   the router rejects 10.2.9.0/24 with "host unreachable".
#include "tests/support/netns_lab.h"
#include "platform/error_codes.h"
#include "platform/icmp.h"

#include <QTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t Address(const char* dotted) {
  in_addr addr{};
  inet_pton(AF_INET, dotted, &addr);
  return addr.s_addr;
}

const uint32_t kClient = Address("10.2.1.2");
const uint32_t kRouter = Address("10.2.1.1");
const uint32_t kPeer = Address("10.2.2.2");
const uint32_t kPeerOther = Address("10.2.2.3");
const uint32_t kRejected = Address("10.2.9.9");

// Runs `work` on a thread that has entered the namespace `name`.
template <typename Work>
void InNamespace(const QString& name, Work work) {
  std::thread thread([&] {
    const int fd = open(qPrintable(QStringLiteral("/run/netns/") + name), O_RDONLY | O_CLOEXEC);
    const bool entered = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0) close(fd);
    if (entered) work();
  });
  thread.join();
}

Bytes Payload(size_t size) {
  Bytes data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
  return data;
}

void Put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}

void SetChecksum(Bytes& icmp) {
  icmp[2] = icmp[3] = 0;
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < icmp.size(); i += 2) sum += static_cast<uint32_t>(icmp[i] << 8 | icmp[i + 1]);
  if (icmp.size() % 2 != 0) sum += static_cast<uint32_t>(icmp.back()) << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  Put16(icmp, 2, static_cast<uint16_t>(~sum));
}

// An echo request as the peer saw it.
struct Request {
  uint16_t id = 0;
  uint16_t sequence = 0;
  Bytes data;
};

Bytes EchoReply(uint16_t id, uint16_t sequence, const Bytes& data) {
  Bytes icmp(8 + data.size(), 0);
  Put16(icmp, 4, id);
  Put16(icmp, 6, sequence);
  std::copy(data.begin(), data.end(), icmp.begin() + 8);
  SetChecksum(icmp);
  return icmp;
}

// An ICMP error quoting an echo request from the client to `quoted_dst`,
// cut after `quote_size` bytes of the quoted packet.
Bytes IcmpError(uint8_t type, uint8_t code, uint32_t quoted_dst, uint16_t id, uint16_t sequence,
                size_t quote_size = 28 + 8) {
  Bytes quote(20 + 8 + 8, 0);
  quote[0] = 0x45;
  Put16(quote, 2, 20 + 8 + 512);
  quote[8] = 1;  // TTL left when it expired
  quote[9] = IPPROTO_ICMP;
  std::memcpy(&quote[12], &kClient, 4);
  std::memcpy(&quote[16], &quoted_dst, 4);
  quote[20] = 8;  // echo request
  Put16(quote, 24, id);
  Put16(quote, 26, sequence);
  quote.resize(std::min(quote.size(), quote_size));
  Bytes icmp(8 + quote.size(), 0);
  icmp[0] = type;
  icmp[1] = code;
  std::copy(quote.begin(), quote.end(), icmp.begin() + 8);
  SetChecksum(icmp);
  return icmp;
}

// Sends one ICMP message from the peer (from `source`) to the client.
void SendFromPeer(uint32_t source, const Bytes& icmp) {
  const int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) return;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = source;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = kClient;
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0) {
    sendto(fd, icmp.data(), icmp.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  close(fd);
}

// Waits up to `wait_ms` for an echo request to the peer on a raw socket.
bool ReadRequest(int fd, int wait_ms, Request* request) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  uint8_t packet[2048];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = recv(fd, packet, sizeof packet, 0);
    if (n < 28) continue;
    const size_t header = (packet[0] & 0x0F) * 4u;
    if (packet[header] != 8 || static_cast<size_t>(n) < header + 8) continue;
    request->id = static_cast<uint16_t>(packet[header + 4] << 8 | packet[header + 5]);
    request->sequence = static_cast<uint16_t>(packet[header + 6] << 8 | packet[header + 7]);
    request->data.assign(packet + header + 8, packet + n);
    return true;
  }
}

// What the peer does with the request it receives.
using Script = std::function<void(const Request&)>;

// A peer that answers `requests` echo requests with `script`, on a thread
// inside the peer namespace; it gives up after 3 s without a request.
class Responder {
 public:
  Responder(const QString& peer_ns, int requests, Script script) {
    thread_ = std::thread([this, peer_ns, requests, script] {
      InNamespace(peer_ns, [&] {
        const int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (fd < 0) return;
        ready_ = true;
        for (int i = 0; i < requests; ++i) {
          Request request;
          if (!ReadRequest(fd, 3000, &request)) break;
          script(request);
          ++answered_;
        }
        close(fd);
      });
    });
    // The socket must exist before the client sends.
    for (int i = 0; i < 200 && !ready_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~Responder() { thread_.join(); }
  int Answered() {
    thread_.join();
    thread_ = std::thread([] {});
    return answered_;
  }

 private:
  std::thread thread_;
  std::atomic<bool> ready_{false};
  std::atomic<int> answered_{0};
};

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

Q_DECLARE_METATYPE(IcmpSocketKind)

class IcmpTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase();
  void cleanupTestCase();
  void EchoReplyFromTheHost_data();
  void EchoReplyFromTheHost();
  void RouterAnswers_data();
  void RouterAnswers();
  void TimeOutIsBounded_data();
  void TimeOutIsBounded();
  void LateReplyToAnEarlierRequestIsNotTaken_data();
  void LateReplyToAnEarlierRequestIsNotTaken();
  void ForeignAndBrokenAnswersAreSkipped_data();
  void ForeignAndBrokenAnswersAreSkipped();

 private:
  std::unique_ptr<IcmpEchoSocket> OpenSocket(IcmpSocketKind kind);
  void SetPeerIgnoresEcho(bool ignore);
  static void AddKindRows();

  std::unique_ptr<NetnsLab> lab_;
};

void IcmpTest::initTestCase() {
  if (geteuid() != 0) QSKIP("needs root to build network namespaces");
  lab_ = std::make_unique<NetnsLab>(QStringLiteral("ic"));
  NetnsLab& lab = *lab_;
  lab.AddHost(QStringLiteral("client"));
  lab.AddRouter(QStringLiteral("router"));
  lab.AddHost(QStringLiteral("peer"));
  lab.Connect(QStringLiteral("client"), QStringLiteral("10.2.1.2/24"), QStringLiteral("router"),
              QStringLiteral("10.2.1.1/24"));
  lab.Connect(QStringLiteral("router"), QStringLiteral("10.2.2.1/24"), QStringLiteral("peer"),
              QStringLiteral("10.2.2.2/24"));
  lab.AddAddress(QStringLiteral("peer"), QStringLiteral("v1b"), QStringLiteral("10.2.2.3/24"));
  lab.Route(QStringLiteral("client"), {QStringLiteral("default"), QStringLiteral("via"), QStringLiteral("10.2.1.1")});
  lab.Route(QStringLiteral("peer"), {QStringLiteral("default"), QStringLiteral("via"), QStringLiteral("10.2.2.1")});
  lab.Route(QStringLiteral("router"), {QStringLiteral("10.2.9.0/24"), QStringLiteral("via"), QStringLiteral("10.2.2.2")});
  lab.Nft(QStringLiteral("router"), QStringLiteral("table ip lab {\n chain relay {\n"
                                                   "  type filter hook forward priority 0;\n"
                                                   "  ip daddr 10.2.9.0/24 reject with icmp type host-unreachable\n"
                                                   " }\n}\n"));
  // Root may then open datagram sockets in the client namespace too.
  lab.Sysctl(QStringLiteral("client"), QStringLiteral("net.ipv4.ping_group_range"), QStringLiteral("0 2147483647"));
  QVERIFY2(lab.Ok(), qPrintable(lab.Error()));
}

void IcmpTest::cleanupTestCase() { lab_.reset(); }

std::unique_ptr<IcmpEchoSocket> IcmpTest::OpenSocket(IcmpSocketKind kind) {
  std::unique_ptr<IcmpEchoSocket> socket;
  uint32_t error = 0;
  InNamespace(lab_->Name(QStringLiteral("client")), [&] { socket = IcmpEchoSocket::Open(kind, &error); });
  if (!socket) qWarning("cannot open the ICMP socket: errno %u", error);
  return socket;
}

void IcmpTest::SetPeerIgnoresEcho(bool ignore) {
  lab_->Sysctl(QStringLiteral("peer"), QStringLiteral("net.ipv4.icmp_echo_ignore_all"),
               ignore ? QStringLiteral("1") : QStringLiteral("0"));
  QVERIFY2(lab_->Ok(), qPrintable(lab_->Error()));
}

void IcmpTest::AddKindRows() {
  QTest::addColumn<IcmpSocketKind>("kind");
  QTest::newRow("datagram socket") << IcmpSocketKind::kDatagram;
  QTest::newRow("raw socket") << IcmpSocketKind::kRaw;
}

void IcmpTest::EchoReplyFromTheHost_data() { AddKindRows(); }

void IcmpTest::EchoReplyFromTheHost() {
  QFETCH(IcmpSocketKind, kind);
  const auto socket = OpenSocket(kind);
  QVERIFY(socket);
  QCOMPARE(socket->Kind(), kind);
  const Bytes data = Payload(512);
  Bytes reply(512, 0);
  const IcmpEchoReply answer = socket->Echo(kPeer, data, 0, 1000, reply);
  QVERIFY(answer.answered);
  QCOMPARE(answer.status, ErrorCode::kIpSuccess);
  QCOMPARE(answer.address_be, kPeer);
  QCOMPARE(answer.ttl, uint8_t{63});  // the peer's 64, less the router
  QCOMPARE(answer.data_size, 512u);
  QVERIFY(reply == data);
  QVERIFY(answer.round_trip_us < 1000000);

  // A reply buffer smaller than the data gets what fits, and no more.
  Bytes small(16, 0);
  const IcmpEchoReply again = socket->Echo(kPeer, data, 0, 1000, small);
  QCOMPARE(again.status, ErrorCode::kIpSuccess);
  QCOMPARE(again.data_size, 512u);
  QVERIFY(std::equal(small.begin(), small.end(), data.begin()));
}

void IcmpTest::RouterAnswers_data() { AddKindRows(); }

// Errors from a router on the way: they answer the request, with the router's
// address and the IP status of the error. A TTL set for one call does not
// stick to the next.
void IcmpTest::RouterAnswers() {
  QFETCH(IcmpSocketKind, kind);
  const auto socket = OpenSocket(kind);
  QVERIFY(socket);
  const Bytes data = Payload(512);
  Bytes reply(512, 0);

  const IcmpEchoReply expired = socket->Echo(kPeer, data, 1, 1000, reply);
  QVERIFY(expired.answered);
  QCOMPARE(expired.status, ErrorCode::kIpTtlExpiredTransit);
  QCOMPARE(expired.address_be, kRouter);
  QCOMPARE(expired.data_size, 0u);

  const IcmpEchoReply through = socket->Echo(kPeer, data, 0, 1000, reply);
  QCOMPARE(through.status, ErrorCode::kIpSuccess);
  QCOMPARE(through.address_be, kPeer);

  const IcmpEchoReply unreachable = socket->Echo(kRejected, data, 0, 1000, reply);
  QVERIFY(unreachable.answered);
  QCOMPARE(unreachable.status, ErrorCode::kIpDestHostUnreachable);
  QCOMPARE(unreachable.address_be, kRouter);

  const IcmpEchoReply bad_ttl = socket->Echo(kPeer, data, 256, 1000, reply);
  QVERIFY(!bad_ttl.answered);
  QCOMPARE(bad_ttl.status, ErrorCode::kIpBadOption);
}

void IcmpTest::TimeOutIsBounded_data() { AddKindRows(); }

void IcmpTest::TimeOutIsBounded() {
  QFETCH(IcmpSocketKind, kind);
  SetPeerIgnoresEcho(true);
  const auto socket = OpenSocket(kind);
  QVERIFY(socket);
  const Bytes data = Payload(512);
  Bytes reply(512, 0);
  const auto start = std::chrono::steady_clock::now();
  const IcmpEchoReply answer = socket->Echo(kPeer, data, 0, 300, reply);
  const auto waited = std::chrono::steady_clock::now() - start;
  SetPeerIgnoresEcho(false);
  QVERIFY(!answer.answered);
  QCOMPARE(answer.status, ErrorCode::kIpReqTimedOut);
  QCOMPARE(answer.address_be, 0u);
  QVERIFY(waited >= std::chrono::milliseconds(300));
  QVERIFY(waited < std::chrono::milliseconds(800));
}

void IcmpTest::LateReplyToAnEarlierRequestIsNotTaken_data() { AddKindRows(); }

// The reply to a request that timed out arrives during the next request.
void IcmpTest::LateReplyToAnEarlierRequestIsNotTaken() {
  QFETCH(IcmpSocketKind, kind);
  SetPeerIgnoresEcho(true);
  const auto socket = OpenSocket(kind);
  QVERIFY(socket);
  const Bytes data = Payload(64);
  Bytes reply(64, 0);
  IcmpEchoReply first, second;
  {
    Responder peer(lab_->Name(QStringLiteral("peer")), 1, [](const Request& request) {
      Sleep(250);
      SendFromPeer(kPeer, EchoReply(request.id, request.sequence, request.data));
    });
    first = socket->Echo(kPeer, data, 0, 100, reply);
    second = socket->Echo(kPeer, data, 0, 400, reply);
    QCOMPARE(peer.Answered(), 1);
  }
  SetPeerIgnoresEcho(false);
  QCOMPARE(first.status, ErrorCode::kIpReqTimedOut);
  QVERIFY(!second.answered);
  QCOMPARE(second.status, ErrorCode::kIpReqTimedOut);
}

void IcmpTest::ForeignAndBrokenAnswersAreSkipped_data() {
  QTest::addColumn<IcmpSocketKind>("kind");
  QTest::addColumn<int>("bogus");
  const char* names[] = {
      "truncated echo reply",
      "echo reply with another identifier",
      "echo reply to an earlier sequence",
      "echo reply from another address",
      "echo reply with other data",
      "echo reply with a bad checksum",
      "time exceeded quoting a packet to another destination",
      "time exceeded quoting an earlier sequence",
      "unreachable whose quote is too short to tell whose it is",
      "time exceeded quoting another identifier",
  };
  for (const auto& [kind, kind_name] : {std::pair{IcmpSocketKind::kDatagram, "datagram"},
                                        std::pair{IcmpSocketKind::kRaw, "raw"}}) {
    for (int i = 0; i < int(std::size(names)); ++i) {
      QTest::addRow("%s: %s", kind_name, names[i]) << kind << i;
    }
  }
}

void IcmpTest::ForeignAndBrokenAnswersAreSkipped() {
  QFETCH(IcmpSocketKind, kind);
  QFETCH(int, bogus);
  SetPeerIgnoresEcho(true);
  const auto socket = OpenSocket(kind);
  QVERIFY(socket);
  const Bytes data = Payload(512);
  Bytes reply(512, 0);
  IcmpEchoReply answer;
  {
    Responder peer(lab_->Name(QStringLiteral("peer")), 1, [bogus](const Request& r) {
      const uint16_t earlier = static_cast<uint16_t>(r.sequence - 1);
      Bytes corrupt = r.data;
      corrupt[100] ^= 0xFF;
      Bytes bad_sum = EchoReply(r.id, r.sequence, r.data);
      bad_sum[2] ^= 0x01;
      switch (bogus) {
        case 0: SendFromPeer(kPeer, EchoReply(r.id, r.sequence, Bytes(r.data.begin(), r.data.begin() + 100))); break;
        case 1: SendFromPeer(kPeer, EchoReply(static_cast<uint16_t>(r.id ^ 0x5A5A), r.sequence, r.data)); break;
        case 2: SendFromPeer(kPeer, EchoReply(r.id, earlier, r.data)); break;
        case 3: SendFromPeer(kPeerOther, EchoReply(r.id, r.sequence, r.data)); break;
        case 4: SendFromPeer(kPeer, EchoReply(r.id, r.sequence, corrupt)); break;
        case 5: SendFromPeer(kPeer, bad_sum); break;
        case 6: SendFromPeer(kPeer, IcmpError(11, 0, Address("10.2.2.99"), r.id, r.sequence)); break;
        case 7: SendFromPeer(kPeer, IcmpError(11, 0, kPeer, r.id, earlier)); break;
        case 8: SendFromPeer(kPeer, IcmpError(3, 1, kPeer, r.id, r.sequence, 24)); break;
        case 9: SendFromPeer(kPeer, IcmpError(11, 0, kPeer, static_cast<uint16_t>(r.id ^ 0x5A5A), r.sequence)); break;
      }
      Sleep(150);
      SendFromPeer(kPeer, EchoReply(r.id, r.sequence, r.data));
    });
    answer = socket->Echo(kPeer, data, 0, 2000, reply);
    QCOMPARE(peer.Answered(), 1);
  }
  SetPeerIgnoresEcho(false);
  QVERIFY(answer.answered);
  QCOMPARE(answer.status, ErrorCode::kIpSuccess);
  QCOMPARE(answer.address_be, kPeer);
  QCOMPARE(answer.data_size, 512u);
  QVERIFY(reply == data);
  QVERIFY2(answer.round_trip_us >= 150000, qPrintable(QString::number(answer.round_trip_us)));
}

QTEST_GUILESS_MAIN(IcmpTest)
#include "icmp_test.moc"
