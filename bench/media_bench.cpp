// media_bench: one call of the media engine (18 s by default) towards a
// receiver on loopback that returns every packet, as the echo-test server
// does, while SIPp plays a G.711 capture of perfectly timed 20 ms packets to
// the same receiver. Prints, for both senders, the median and 99th percentile
// of how far each interval between packets at the receiver is from 20 ms,
// their ratio, and the engine's CPU time per call second. Where PulseAudio
// is installed the engine has devices of a private daemon of the bench's
// own whose microphone is the output's monitor, so the returned sound is
// played, comes back as an echo and is cancelled: the canceller, the
// playout and the capture all run (their figures end the statistics).
#include "media/engine/g711.h"
#include "media/engine/rtp_packet.h"
#include "media/media_engine.h"
#include "tests/support/loopback_socket.h"
#include "tests/support/pulse_daemon.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

int64_t MonotonicNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

double CpuSeconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A RIFF/WAVE file of `seconds` of noise (PCM 16-bit mono 8000 Hz) whose
// level changes every 100 ms, as speech does.
QByteArray NoiseWav(int seconds) {
  // PCM samples go here as little-endian 16-bit pairs, and the RIFF headers are put in front of
  // them at the end.
  QByteArray data;
  // A fixed seed, so every run sends the same noise and runs stay comparable.
  uint32_t state = 7;
  double level = 1;
  for (int i = 0; i < seconds * 8000; ++i) {
    // Every 800 samples, which is 100 ms at 8000 Hz, the level is drawn from the state's bits
    // above bit 8: (state >> 8) % 80 gives 0 to 79, so the level runs from 0.2 to 0.99.
    if (i % 800 == 0) level = 0.2 + static_cast<double>((state >> 8) % 80) / 100.0;
    // Linear congruential step; unsigned arithmetic wraps it modulo 2^32.
    state = state * 1103515245u + 12345u;
    // (state >> 16) % 12000 - 6000 lies in -6000..5999, and scaling by a level below 1 keeps every
    // sample well inside int16.
    const auto sample = static_cast<int16_t>(level * (static_cast<int>((state >> 16) % 12000) - 6000));
    data.append(static_cast<char>(sample & 0xff)).append(static_cast<char>((sample >> 8) & 0xff));
  }
  // Writes a value in little-endian order whatever the host's byte order is, as RIFF requires.
  auto le32 = [](uint32_t v) {
    QByteArray b(4, 0);
    for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(v >> (8 * i));
    return b;
  };
  const QByteArray fmt = QByteArray::fromHex("01000100401f0000803e000002001000");  // PCM, 1 ch, 8000 Hz, 16 bits
  // The RIFF size counts "WAVE" (4), the fmt chunk header and body (8 + 16) and the data chunk
  // header (8), so 36 plus the data; e.g. 2 s gives 32000 data bytes and a RIFF size of 32036.
  return "RIFF" + le32(static_cast<uint32_t>(36 + data.size())) + "WAVEfmt " + le32(16) + fmt + "data" +
         le32(static_cast<uint32_t>(data.size())) + data;
}

// A capture file (pcap, Ethernet + IPv4 + UDP) of `seconds` of PCMU packets
// sent exactly every 20 ms, for SIPp to play.
QByteArray G711Capture(int seconds) {
  QByteArray out;
  auto put32 = [&out](uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
  auto put16 = [&out](uint16_t v) { out.append(reinterpret_cast<const char*>(&v), 2); };
  // The pcap global header is written in host byte order; readers take the order from the magic
  // number, so the file reads correctly on either endianness.
  put32(0xa1b2c3d4);
  put16(2);
  put16(4);
  put32(0);
  put32(0);
  put32(65535);
  put32(1);  // Ethernet
  // 160 samples is one 20 ms frame at 8000 Hz, and seconds * 50 frames fill the call; e.g. 18 s
  // gives 900 packets.
  std::vector<int16_t> samples(160);
  std::vector<uint8_t> payload(160);
  std::vector<uint8_t> rtp;
  for (int i = 0; i < seconds * 50; ++i) {
    for (int k = 0; k < 160; ++k) {
      // The sample index i * 160 + k carries the 440 Hz tone's phase across packets, so the tone
      // has no break at packet edges.
      samples[static_cast<size_t>(k)] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 440 * (i * 160 + k) / 8000.0));
    }
    media::EncodeG711(media::kPayloadPcmu, samples, payload);
    // The third and fourth arguments advance by 1 and by 160 per packet, in step with the frame
    // count, and only the first packet carries the marker flag.
    media::BuildRtp(0, i == 0, static_cast<uint16_t>(i), static_cast<uint32_t>(i * 160), 0x5150, payload, &rtp);
    QByteArray frame(14, 0);
    frame[12] = 0x08;  // IPv4
    QByteArray ip(20, 0);
    // IPv4 total length covers the IP and UDP headers plus the RTP packet; e.g. 172 bytes of RTP
    // give 200.
    const auto ip_length = static_cast<uint16_t>(20 + 8 + rtp.size());
    // Version 4 with a five-word header, then TTL 64 and protocol 17 (UDP) below.
    ip[0] = 0x45;
    ip[2] = static_cast<char>(ip_length >> 8);
    ip[3] = static_cast<char>(ip_length & 0xff);
    ip[8] = 64;
    ip[9] = 17;
    // Loopback is both source and destination; SIPp sends the payloads itself, so only the UDP
    // ports and the timing matter to it.
    const char src[] = {127, 0, 0, 1};
    ip.replace(12, 4, src, 4);
    ip.replace(16, 4, src, 4);
    QByteArray udp(8, 0);
    udp[0] = static_cast<char>(0x13);  // source port 5000
    udp[1] = static_cast<char>(0x88);
    udp[2] = static_cast<char>(0x13);  // destination 5004
    udp[3] = static_cast<char>(0x8c);
    // The UDP length counts its own 8-byte header plus the RTP packet.
    const auto udp_length = static_cast<uint16_t>(8 + rtp.size());
    udp[4] = static_cast<char>(udp_length >> 8);
    udp[5] = static_cast<char>(udp_length & 0xff);
    const QByteArray packet = frame + ip + udp +
                              QByteArray(reinterpret_cast<const char*>(rtp.data()), static_cast<qsizetype>(rtp.size()));
    // Packet i is stamped exactly i * 20 ms after a fixed base second, split into seconds and
    // microseconds; e.g. packet 51 sits at 1,020,000 us, which is base + 1 s and 20000 us.
    const int64_t at_us = static_cast<int64_t>(i) * 20000;
    put32(static_cast<uint32_t>(1700000000 + at_us / 1000000));
    put32(static_cast<uint32_t>(at_us % 1000000));
    // Captured and original lengths are equal, so the whole packet is stored.
    put32(static_cast<uint32_t>(packet.size()));
    put32(static_cast<uint32_t>(packet.size()));
    out += packet;
  }
  return out;
}

// Bracketed fields are SIPp keywords. rrs="true" keeps the 200's headers for [last_To:] in the ACK
// and BYE. PAUSE_MS is replaced before the file is written. capture.pcap is found through the
// working directory that the QProcess is given.
const char kScenario[] = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="play a G.711 capture">
  <send><![CDATA[
INVITE sip:bench@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
To: <sip:bench@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 INVITE
Contact: <sip:sipp@[local_ip]:[local_port]>
Max-Forwards: 70
Content-Type: application/sdp
Content-Length: [len]

v=0
o=- 1 1 IN IP4 [local_ip]
s=-
c=IN IP4 [media_ip]
t=0 0
m=audio [media_port] RTP/AVP 0
a=rtpmap:0 PCMU/8000

]]></send>
  <recv response="200" rrs="true"/>
  <send><![CDATA[
ACK sip:bench@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
[last_To:]
Call-ID: [call_id]
CSeq: 1 ACK
Max-Forwards: 70
Content-Length: 0

]]></send>
  <nop><action><exec play_pcap_audio="capture.pcap"/></action></nop>
  <pause milliseconds="PAUSE_MS"/>
  <send><![CDATA[
BYE sip:bench@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
[last_To:]
Call-ID: [call_id]
CSeq: 2 BYE
Max-Forwards: 70
Content-Length: 0

]]></send>
  <recv response="200"/>
</scenario>
)";

// The header line `name` of a SIP message, with its line break.
std::string Header(const std::string& message, const std::string& name) {
  // The search starts at a CRLF, so the request line never matches, and the trailing colon stops a
  // longer name from matching; e.g. "...\r\nTo: <sip:b>\r\n..." yields "To: <sip:b>\r\n". An
  // absent header yields an empty string.
  const size_t at = message.find("\r\n" + name + ":");
  if (at == std::string::npos) return {};
  const size_t end = message.find("\r\n", at + 2);
  return message.substr(at + 2, end - at) ;
}

struct Deviation {
  size_t packets = 0;
  double median_ms = 0;
  double p99_ms = 0;
};

// |interval - 20 ms| for each pair of neighbouring arrivals; e.g. arrivals at 0, 21 and 40 ms give
// deviations of 1 and 1 ms. Fewer than three arrivals return only the packet count, with zero
// figures.
Deviation Measure(const std::vector<int64_t>& arrivals_ns) {
  Deviation d;
  d.packets = arrivals_ns.size();
  if (arrivals_ns.size() < 3) return d;
  std::vector<double> deviations;
  for (size_t i = 1; i < arrivals_ns.size(); ++i) {
    deviations.push_back(std::fabs((arrivals_ns[i] - arrivals_ns[i - 1]) / 1e6 - 20.0));
  }
  std::sort(deviations.begin(), deviations.end());
  // For an even count this takes the upper of the two middle values.
  d.median_ms = deviations[deviations.size() / 2];
  // The p99 index is ceil(0.99 n) - 1, clamped to the last element; e.g. 899 deviations give
  // ceil(890.01) - 1 = 890.
  d.p99_ms = deviations[std::min(deviations.size() - 1, static_cast<size_t>(std::ceil(0.99 * deviations.size())) - 1)];
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 18;

  // Binding port 0 lets the kernel pick free loopback ports, and LocalPort then reads which ones.
  DatagramPort rtp_socket;
  DatagramPort sip_socket;
  rtp_socket.Bind(loopback::At(0));
  sip_socket.Bind(loopback::At(0));
  const uint16_t rtp_port = rtp_socket.LocalPort();
  const uint16_t sip_port = sip_socket.LocalPort();

  // The receiver: records arrivals per sending port, returns the engine's
  // packets, and answers SIPp's INVITE and BYE. Its CPU time is taken out
  // of the process's.
  std::atomic<bool> stop{false};
  // Atomic because the main thread sets it only after the engine has its SDP. While it is still 0,
  // no packet is returned.
  std::atomic<uint16_t> engine_port{0};
  // Keyed by sender port, which keeps the engine's stream apart from SIPp's. Only the receiver
  // thread writes it, and the main thread reads it only after the join.
  std::map<uint16_t, std::vector<int64_t>> arrivals;
  double receiver_cpu = 0;
  std::thread receiver([&] {
    char buffer[4096];
    // The 50 ms wait bounds how long the thread takes to notice stop.
    while (!stop) {
      SocketWaiter waiter;
      const size_t rtp_index = waiter.Add(rtp_socket.Handle(), true, false);
      const size_t sip_index = waiter.Add(sip_socket.Handle(), true, false);
      uint32_t error = 0;
      if (waiter.Wait(50, &error) <= 0) continue;
      // The arrival time is taken once, right after the wake-up and before the read, so receive
      // costs do not enter the intervals.
      const int64_t now = MonotonicNs();
      DatagramPort::Datagram got;
      got.data = buffer;
      got.capacity = sizeof buffer;
      if ((waiter.Ready(rtp_index) & SocketWaiter::kReadable) && rtp_socket.ReceiveBatch({&got, 1}) == 1 &&
          got.length > 0) {
        const uint16_t port = got.peer.port;
        arrivals[port].push_back(now);
        // Only the engine's packets are returned; SIPp's are only timed.
        if (port == engine_port.load()) rtp_socket.SendTo(got.peer, buffer, got.length);
      }
      // Cleared so that the SIP branch cannot act on the length left by the RTP read.
      got.length = 0;
      if (waiter.Ready(sip_index) & SocketWaiter::kReadable) {
        if (sip_socket.ReceiveBatch({&got, 1}) != 1 || got.length == 0) continue;
        const std::string message(buffer, got.length);
        // Only INVITE and BYE are answered; ACK and anything else are dropped.
        if (message.rfind("INVITE", 0) != 0 && message.rfind("BYE", 0) != 0) continue;
        std::string body;
        // The INVITE answer carries SDP that points SIPp's RTP at rtp_port, the socket that times
        // arrivals.
        if (message.rfind("INVITE", 0) == 0) {
          body = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " +
                 std::to_string(rtp_port) + " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
        }
        std::string to = Header(message, "To");
        // A 200 to an INVITE needs a To tag; it is put in before the header's closing CRLF.
        if (to.find("tag=") == std::string::npos) to.insert(to.size() - 2, ";tag=bench");
        // Copying Via, From, To, Call-ID and CSeq lets SIPp match the 200 to its transaction.
        const std::string response = "SIP/2.0 200 OK\r\n" + Header(message, "Via") + Header(message, "From") + to +
                                     Header(message, "Call-ID") + Header(message, "CSeq") +
                                     "Contact: <sip:bench@127.0.0.1:" + std::to_string(sip_port) + ">\r\n" +
                                     (body.empty() ? "" : "Content-Type: application/sdp\r\n") +
                                     "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        sip_socket.SendTo(got.peer, response.data(), response.size());
      }
    }
    // RUSAGE_THREAD measures the calling thread, so this must run inside the receiver thread.
    receiver_cpu = CpuSeconds(RUSAGE_THREAD);
  });

  // SIPp, playing the capture to the receiver for the same length of time.
  QTemporaryDir work;
  QFile capture(work.filePath(QStringLiteral("capture.pcap")));
  capture.open(QIODevice::WriteOnly);
  capture.write(G711Capture(seconds));
  capture.close();
  QFile scenario(work.filePath(QStringLiteral("play.xml")));
  scenario.open(QIODevice::WriteOnly);
  // The pause is the call length plus 500 ms, so the BYE follows the whole capture; e.g. 18 s
  // gives 18500.
  scenario.write(QByteArray(kScenario).replace("PAUSE_MS", QByteArray::number(seconds * 1000 + 500)));
  scenario.close();
  QProcess sipp;
  sipp.setWorkingDirectory(work.path());
  sipp.setProcessChannelMode(QProcess::MergedChannels);
  // One call (-m 1) from a port SIPp picks itself (-p 0), with a timeout 15 s past the call
  // length.
  sipp.start(QStringLiteral("sipp"), {QStringLiteral("127.0.0.1:%1").arg(sip_port), QStringLiteral("-sf"),
                                      QStringLiteral("play.xml"), QStringLiteral("-i"), QStringLiteral("127.0.0.1"),
                                      QStringLiteral("-p"), QStringLiteral("0"), QStringLiteral("-m"),
                                      QStringLiteral("1"), QStringLiteral("-nostdin"), QStringLiteral("-timeout"),
                                      QString::number(seconds + 15) + QStringLiteral("s")});
  const bool have_sipp = sipp.waitForStarted(3000);

  // Sound devices with an echo path, as in the echo cancellation test.
  std::unique_ptr<media_test::PulseDaemon> pulse;
  if (!QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty()) {
    pulse = std::make_unique<media_test::PulseDaemon>();
    auto pactl = [&pulse](const QStringList& arguments) {
      QProcess process;
      process.start(QStringLiteral("pactl"), QStringList{QStringLiteral("--server=") + pulse->Server()} + arguments);
      return process.waitForFinished(5000) && process.exitCode() == 0;
    };
    // Short-circuit chain: the sink's monitor becomes the default microphone, and the null source
    // is unloaded, so it cannot be taken as the capture device.
    const bool echo_path =
        pulse->Ready() &&
        pactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
               QStringLiteral("master=test_sink.monitor"), QStringLiteral("source_name=rvz_bench_mic")}) &&
        pactl({QStringLiteral("set-default-source"), QStringLiteral("rvz_bench_mic")}) &&
        pactl({QStringLiteral("unload-module"), QStringLiteral("module-null-source")});
    // PULSE_SERVER is set only when the echo path was built.
    if (echo_path) qputenv("PULSE_SERVER", pulse->Server().toLocal8Bit());
    std::printf("media_bench: %s\n", echo_path ? "devices of a private PulseAudio, the output's monitor as microphone"
                                                : "no sound devices (the private PulseAudio did not start)");
  }

  // The engine's call.
  MediaEngineCreation creation = CreateMediaEngine(QStringLiteral(REVIZERAR_PLUGIN_DIR));
  if (!creation.engine) {
    std::fprintf(stderr, "media_bench: no media engine in %s\n", REVIZERAR_PLUGIN_DIR);
    return 1;
  }
  MediaEngine& engine = *creation.engine;
  const QString leg = QStringLiteral("SIPTestLeg");
  engine.CreateLeg(leg, QString(), QString());
  const QString local = engine.GetLocalSDP(leg, QStringLiteral("xml"));
  engine_port = static_cast<uint16_t>(local.section(QStringLiteral("]:"), 1).section(u'"', 0, 0).toUInt());
  engine.SetRemoteSDP(leg,
                      QStringLiteral("<sdp><media media=\"audio\" ip=\"[127.0.0.1]:%1\"><codec id=\"0\"/></media></sdp>")
                          .arg(rtp_port),
                      QStringLiteral("xml"));
  // Everything a call runs: echo cancellation on; the RTP accounting and the
  // playout clock with its concealment run in every call.
  engine.SetAEC(1);
  // A sound to send, so that what comes back and is played carries sound.
  engine.PlayToRemote(leg, QString::fromLatin1(NoiseWav(seconds).toBase64()), seconds * 1000);
  // Taken after setup, so only the call's own CPU is counted. The receiver's whole CPU time is
  // subtracted later, and that difference is clamped at zero.
  const double cpu_before = CpuSeconds(RUSAGE_SELF);
  const int64_t start = MonotonicNs();
  engine.Activate(leg);
  ::usleep(static_cast<useconds_t>(seconds) * 1'000'000);
  // Read while the leg is still active.
  const QString statistics = engine.GetLegStatistics(leg);
  engine.Deactivate(leg);
  const double call_seconds = (MonotonicNs() - start) / 1e9;
  const double process_cpu = CpuSeconds(RUSAGE_SELF) - cpu_before;

  // Runs before stop is set, so the receiver can still answer SIPp's BYE. SIPp gets 20 s past the
  // call length and is then killed.
  if (have_sipp && !sipp.waitForFinished((seconds + 20) * 1000)) sipp.kill();
  stop = true;
  receiver.join();
  engine.Terminate(-1);
  rtp_socket.Close();
  sip_socket.Close();

  // Safe without a lock: the join above orders the receiver's writes before this read.
  const Deviation ours = Measure(arrivals[engine_port.load()]);
  Deviation sipps;
  // SIPp's stream is taken as the largest one from any other port, so stray packets from other
  // ports do not count.
  for (const auto& [port, times] : arrivals) {
    if (port != engine_port.load() && times.size() > sipps.packets) sipps = Measure(times);
  }
  const double engine_cpu = std::max(0.0, process_cpu - receiver_cpu);
  std::printf("media_bench: %d s call, interval deviation from 20 ms at the receiver\n", seconds);
  std::printf("  engine  packets %5zu  median %.3f ms  p99 %.3f ms\n", ours.packets, ours.median_ms, ours.p99_ms);
  if (sipps.packets > 2) {
    std::printf("  SIPp    packets %5zu  median %.3f ms  p99 %.3f ms\n", sipps.packets, sipps.median_ms, sipps.p99_ms);
    // Denominators are floored at 1 us, so a zero SIPp deviation gives a large ratio instead of a
    // division by zero.
    std::printf("  ratio engine/SIPp  p99 %.2f  median %.2f\n", ours.p99_ms / std::max(sipps.p99_ms, 1e-3),
                ours.median_ms / std::max(sipps.median_ms, 1e-3));
  } else {
    std::printf("  SIPp    no packets (%s)\n", have_sipp ? "sipp sent nothing" : "sipp is not installed");
  }
  // Both figures are the same ratio on two scales; e.g. 0.54 s of CPU over 18 s gives 30 ms per
  // call second and 3 %.
  std::printf("  engine CPU %.1f ms per call second (%.2f %% of one core)\n", 1000 * engine_cpu / call_seconds,
              100 * engine_cpu / call_seconds);
  std::printf("  targets: p99 deviation <= 2 ms, CPU <= 3 %%\n");
  // Line breaks in the statistics become commas, so they print on one line.
  std::printf("  engine statistics: %s\n", qPrintable(QString(statistics).replace(u'\n', QStringLiteral(", "))));
  // The targets are printed for reading only: the exit code is 0 whatever the figures are.
  return 0;
}
