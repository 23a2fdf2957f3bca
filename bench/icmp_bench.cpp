// Median ICMP echo round trip to a host one veth hop away, measured through
// our echo layer and through iputils ping in the same run, with the same
// request size, pace and socket kind (datagram when the ping group range
// allows it, raw otherwise: ping makes the same choice). Rounds alternate
// between the two so that both see the same machine load.
//
// Target: our median within 10 % and 20 us of ping's.
#include "tests/support/netns_lab.h"
#include "platform/icmp.h"
#include "platform/resolver.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr int kPayload = 512;
constexpr int kRounds = 20;
constexpr int kPaceMs = 5;

template <typename Work>
bool InNamespace(const QString& name, Work work) {
  bool entered = false;
  std::thread thread([&] {
    const int fd = open(qPrintable(QStringLiteral("/run/netns/") + name), O_RDONLY | O_CLOEXEC);
    entered = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0) close(fd);
    if (entered) work();
  });
  thread.join();
  return entered;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Round trips in microseconds through our layer; false when the socket is not of `kind`.
bool OurRoundTrips(const NetnsLab& lab, IcmpSocketKind kind, int count, std::vector<double>* out) {
  std::unique_ptr<IcmpEchoSocket> socket;
  uint32_t error = 0;
  InNamespace(lab.Name(QStringLiteral("client")), [&] { socket = IcmpEchoSocket::Open(&error); });
  if (!socket || socket->Kind() != kind) return false;
  uint32_t host_be = 0;
  if (!ParseDottedIPv4(QStringLiteral("10.3.1.1"), &host_be)) return false;
  const std::vector<uint8_t> data(kPayload, 0xAA);
  std::vector<uint8_t> reply(kPayload);
  auto next = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    std::this_thread::sleep_until(next);
    next += std::chrono::milliseconds(kPaceMs);  // send to send, as ping paces
    const IcmpEchoReply answer = socket->Echo(host_be, data, 0, 1000, reply);
    if (answer.answered && answer.status == 0) out->push_back(answer.round_trip_us);
  }
  return true;
}

// Round trips in microseconds as iputils ping prints them.
bool PingRoundTrips(const NetnsLab& lab, int count, std::vector<double>* out) {
  const NetnsLab::Output output =
      lab.Exec(QStringLiteral("client"),
               {QStringLiteral("ping"), QStringLiteral("-n"), QStringLiteral("-c"), QString::number(count),
                QStringLiteral("-i"), QString::number(kPaceMs / 1000.0), QStringLiteral("-s"),
                QString::number(kPayload), QStringLiteral("10.3.1.1")});
  if (output.exit_code != 0) {
    std::fprintf(stderr, "ping failed: %s\n", output.err.constData());
    return false;
  }
  static const QRegularExpression time(QStringLiteral("time=([0-9.]+) ms"));
  for (auto it = time.globalMatch(QString::fromLocal8Bit(output.out)); it.hasNext();) {
    out->push_back(it.next().captured(1).toDouble() * 1000.0);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int requests = argc > 1 ? std::max(kRounds, std::atoi(argv[1])) : 400;
  if (geteuid() != 0) {
    std::fprintf(stderr, "icmp_bench needs root: it builds two network namespaces\n");
    return 1;
  }
  NetnsLab lab(QStringLiteral("bench"));
  lab.AddHost(QStringLiteral("client"));
  lab.AddHost(QStringLiteral("host"));
  lab.Connect(QStringLiteral("client"), QStringLiteral("10.3.1.2/24"), QStringLiteral("host"),
              QStringLiteral("10.3.1.1/24"));
  if (!lab.Ok()) {
    std::fprintf(stderr, "%s\n", qPrintable(lab.Error()));
    return 1;
  }

  std::printf("ICMP echo to a host one veth hop away: %d requests of %d bytes each way, %d ms apart\n", requests,
              kPayload, kPaceMs);
  std::printf("%-9s %14s %14s %7s %10s\n", "socket", "ours (us)", "ping (us)", "ratio", "target");
  bool all_met = true;
  for (const auto& [kind, name, range] :
       {std::tuple{IcmpSocketKind::kDatagram, "datagram", "0 2147483647"}, std::tuple{IcmpSocketKind::kRaw, "raw", "1 0"}}) {
    lab.Sysctl(QStringLiteral("client"), QStringLiteral("net.ipv4.ping_group_range"), QLatin1String(range));
    std::vector<double> ours, ping;
    bool ok = lab.Ok();
    for (int round = 0; ok && round < kRounds; ++round) {
      ok = OurRoundTrips(lab, kind, requests / kRounds, &ours) && PingRoundTrips(lab, requests / kRounds, &ping);
    }
    if (!ok || ours.empty() || ping.empty()) {
      std::printf("%-9s measurement failed\n", name);
      all_met = false;
      continue;
    }
    const double a = Median(ours), b = Median(ping);

    const bool met = a <= b * 1.10 && a - b <= 20.0;
    all_met = all_met && met;
    std::printf("%-9s %14.1f %14.1f %7.3f %10s   (%zu and %zu answers)\n", name, a, b, a / b, met ? "met" : "MISSED",
                ours.size(), ping.size());
  }
  return all_met ? 0 : 3;
}
