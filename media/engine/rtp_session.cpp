#include "media/engine/rtp_session.h"

#include "media/engine/clocks.h"
#include "media/engine/direction_figures.h"
#include "media/engine/e_model.h"
#include "media/engine/g711.h"
#include "media/engine/rtp_packet.h"

#include <QJsonDocument>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

namespace media {

namespace {

constexpr int64_t kSampleNs = 125'000;  // 8000 Hz
// Datagrams read per wake-up at the most, so that a flood cannot delay a send.
constexpr int kMaxReadsPerWake = 64;
// Behind by more than this (the process was stopped): resume at the present
// instead of sending the missed frames in a burst.
constexpr int64_t kMaxLateNs = 200'000'000;
constexpr double kPlayoutDelayMs = 60;  // the jitter buffer's 3 frames, until it has measured its own
constexpr size_t kMaxPacketSamples = 8 * RemoteEnd::kMaxPacketMs;
// Captured samples kept for sending at the most: what the bridge holds.
constexpr size_t kMaxMicPending = AudioBridge::kMaxMicFrames * kFrameSamples;
constexpr uint8_t kPayloadComfortNoise = 13;
constexpr size_t kTransitSamples = 3000;  // a minute of packets
// Room before the first received packet's timestamp for packets reordered before it.
constexpr int64_t kTimelineLeadSamples = 8000;

// The call's bandwidth as RTCP's share is taken from it: 50 packets a second
// of 160 octets with the RTP, UDP and IPv4 headers.
constexpr double kSessionBytesPerSecond = 50 * (160 + 12 + 8 + 20);

uint32_t RandomWord() {
  std::random_device random;
  return random();
}

// A CNAME that names no one (RFC 7022): random, the same for the call.
std::string RandomCname() {
  std::random_device random;
  char text[17];
  std::snprintf(text, sizeof text, "%08x%08x", random(), random());
  return text;
}

QString Errno(const char* step, int code) {
  return QStringLiteral("%1: %2").arg(QString::fromLatin1(step), QString::fromLocal8Bit(std::strerror(code)));
}

}  // namespace

RtpSession::RtpSession(std::shared_ptr<AudioBridge> bridge)
    : bridge_(std::move(bridge)),
      ssrc_(RandomWord()),
      random_(RandomWord()),
      rtcp_(ssrc_, RandomCname(), kSessionBytesPerSecond),
      echo_(std::make_unique<EchoMatcher>()),
      sent_audio_(std::make_unique<AudioTimeline>()),
      received_audio_(std::make_unique<AudioTimeline>()) {
  std::random_device random;
  first_sequence_ = static_cast<uint16_t>(random());
  first_timestamp_ = random();
  next_sequence_ = first_sequence_;
}

RtpSession::~RtpSession() {
  Stop();
  socket_.Close();
  rtcp_socket_.Close();
}

QString RtpSession::Open() {
  if (socket_.IsOpen()) return {};
  std::random_device random;
  std::uniform_int_distribution<int> pick(5000, 32766);
  int last_error = 0;
  for (int attempt = 0; attempt < 200; ++attempt) {
    // One dual-stack socket serves an IPv4 or an IPv6 far end; IPv4 alone
    // where the system has no IPv6.
    if (const uint32_t code = socket_.Open(); code != 0) return Errno("socket", static_cast<int>(code));
    if (const uint32_t code = rtcp_socket_.Open(); code != 0) {
      socket_.Close();
      return Errno("socket", static_cast<int>(code));
    }
    const auto port = static_cast<uint16_t>(2 * pick(random));  // even, 10000..65532
    auto code = static_cast<int>(socket_.Bind(port));
    if (code == 0) code = static_cast<int>(rtcp_socket_.Bind(static_cast<uint16_t>(port + 1)));
    if (code == 0) {
      local_port_ = port;
      return {};
    }
    socket_.Close();
    rtcp_socket_.Close();
    last_error = code;
    if (last_error != EADDRINUSE && last_error != EACCES) break;
  }
  return Errno("bind", last_error);
}

QString RtpSession::LocalAddress() {
  for (const std::string& address : LocalIPv4Addresses()) {
    if (address.starts_with("127.")) continue;
    return QString::fromStdString(address);
  }
  return QStringLiteral("127.0.0.1");
}

QString RtpSession::SetRemote(const RemoteEnd& remote) {
  // An IPv4 far end through the dual-stack socket is sent to at its mapped address.
  if (socket_.Family() == UdpEndpoint::Family::kIPv4 && remote.address.family == UdpEndpoint::Family::kIPv6) {
    return QStringLiteral("this system has no IPv6 for the far end's address");
  }
  std::lock_guard lock(mutex_);
  remote_ = remote.address;
  remote_end_ = remote;
  return {};
}

QString RtpSession::Start(const RemoteEnd& remote) {
  if (!socket_.IsOpen()) return QStringLiteral("the leg has no socket");
  if (thread_.joinable()) return QStringLiteral("the leg is already active");
  if (QString error = SetRemote(remote); !error.isEmpty()) return error;
  stop_ = false;
  {
    std::lock_guard lock(mutex_);
    // A leg started again goes on with its numbering and time line.
    start_ns_ = SteadyNs() - static_cast<int64_t>(media_samples_) * kSampleNs;
    if (!sound_.empty() && sound_duration_ms_ > 0 && sound_until_ns_ == 0) {
      sound_until_ns_ = SteadyNs() + sound_duration_ms_ * 1'000'000;
    }
  }
  thread_ = std::thread([this] { Loop(); });
  return {};
}

void RtpSession::Stop() {
  if (!thread_.joinable()) return;
  stop_ = true;
  thread_.join();
  // The network thread is gone: the sockets are this thread's now.
  if (rtcp_started_) SendRtcp(SteadyNs(), true);
}

void RtpSession::Play(std::vector<int16_t> samples, int64_t duration_ms) {
  std::lock_guard lock(mutex_);
  sound_ = std::move(samples);
  sound_pos_ = 0;
  sound_duration_ms_ = duration_ms;
  sound_until_ns_ = 0;
  if (!sound_.empty() && start_ns_ != 0) sound_until_ns_ = SteadyNs() + duration_ms * 1'000'000;
}

void RtpSession::Loop() {
  int64_t next_ns = start_ns_ + static_cast<int64_t>(media_samples_) * kSampleNs;
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  if (!rtcp_started_) {
    std::lock_guard lock(mutex_);
    rtcp_.Start(SteadyNs(), unit(random_));
    rtcp_started_ = true;
  }
  while (!stop_.load(std::memory_order_relaxed)) {
    int64_t now = SteadyNs();
    int64_t report_ns = 0;
    {
      std::lock_guard lock(mutex_);
      report_ns = rtcp_.NextReportNs();
    }
    if (now >= report_ns) {
      SendRtcp(now, false);
      continue;
    }
    if (now >= next_ns) {
      bool resumed = false;
      if (now - next_ns > kMaxLateNs) {
        // Skip the packets that could not be sent in time; the timestamp
        // still advances with the call's clock, the sequence number does not.
        media_samples_ = static_cast<uint64_t>((now - start_ns_) / kSampleNs);
        resumed = true;
      }
      media_samples_ += SendPacket(now, resumed);
      next_ns = start_ns_ + static_cast<int64_t>(media_samples_) * kSampleNs;
      continue;
    }
    const int64_t wait_ns = std::min(next_ns, report_ns) - now;
    const int ready = UdpSocket::WaitEitherReadable(socket_, rtcp_socket_, wait_ns);
    if ((ready & 1) != 0) Receive(SteadyNs());
    if ((ready & 2) != 0) ReceiveRtcp(SteadyNs());
  }
}

void RtpSession::SendRtcp(int64_t now_ns, bool last) {
  std::vector<uint8_t> compound;
  UdpEndpoint to;
  bool mux = false;
  {
    std::lock_guard lock(mutex_);
    const SentCounts sent{last_timestamp_sent_, static_cast<uint32_t>(counters_.packets_sent),
                          static_cast<uint32_t>(counters_.bytes_sent)};
    std::vector<HeardSource> heard;
    const ReceiveStatistics& current = receive_.Current();
    if (current.Received() > 0) {
      heard.push_back(HeardSource{receive_.CurrentSsrc(),
                                  ReceivedCounts{current.Expected(), current.Received(), current.ExtendedHighest(),
                                                 current.JitterUnits()}});
    }
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    compound = last ? rtcp_.Goodbye(now_ns, UnixNs(), sent, heard)
                    : rtcp_.Report(now_ns, UnixNs(), sent, heard, unit(random_));
    mux = remote_end_.rtcp_mux;
    to = mux ? remote_ : remote_end_.rtcp;
  }
  if (to.family == UdpEndpoint::Family::kNone) return;
  // Refused or not, the report is not sent again: the next one is due anyway.
  (mux ? socket_ : rtcp_socket_).SendTo(to, compound.data(), compound.size());
}

uint64_t RtpSession::SendPacket(int64_t now_ns, bool resumed) {
  std::array<int16_t, kMaxPacketSamples> samples{};
  bool from_sound = false;
  UdpEndpoint remote;
  uint8_t payload_type = 0;
  size_t count = 0;
  {
    std::lock_guard lock(mutex_);
    remote = remote_;
    payload_type = remote_end_.payload_type;
    count = std::min(kMaxPacketSamples, static_cast<size_t>(8 * remote_end_.packet_ms));
    if (sound_pos_ < sound_.size() && (sound_until_ns_ == 0 || now_ns < sound_until_ns_)) {
      const size_t n = std::min(count, sound_.size() - sound_pos_);
      std::copy_n(sound_.begin() + static_cast<std::ptrdiff_t>(sound_pos_), n, samples.begin());
      sound_pos_ += n;
      from_sound = true;
    }
  }
  // The microphone is drained while the sound plays too, so that its frames
  // do not go out half a second late afterwards.
  Frame mic{};
  while (mic_pending_.size() < count && bridge_->PopMic(&mic)) mic_pending_.insert(mic_pending_.end(), mic.begin(), mic.end());
  if (mic_pending_.size() > kMaxMicPending) {
    mic_pending_.erase(mic_pending_.begin(), mic_pending_.end() - static_cast<std::ptrdiff_t>(kMaxMicPending));
  }
  const size_t from_mic = std::min(count, mic_pending_.size());
  if (!from_sound) std::copy_n(mic_pending_.begin(), from_mic, samples.begin());
  mic_pending_.erase(mic_pending_.begin(), mic_pending_.begin() + static_cast<std::ptrdiff_t>(from_mic));

  const std::span<const int16_t> audio(samples.data(), count);
  uint8_t payload[kMaxPacketSamples];
  EncodeG711(payload_type, audio, std::span<uint8_t>(payload, count));
  const uint16_t sequence = next_sequence_;
  const auto timestamp = static_cast<uint32_t>(first_timestamp_ + media_samples_);
  // The marker starts a talk spurt: the first packet, and the first after a stall.
  const bool marker = sequence == first_sequence_ || resumed;
  std::vector<uint8_t> packet;
  BuildRtp(payload_type, marker, sequence, timestamp, ssrc_, std::span<const uint8_t>(payload, count), &packet);
  const long sent = socket_.SendTo(remote, packet.data(), packet.size());
  std::lock_guard lock(mutex_);
  if (sent != static_cast<long>(packet.size())) {
    // Refused here (a firewall rule, no route, a full buffer): nothing left
    // this computer, so the number stays for the next packet.
    ++counters_.send_failed;
    return count;
  }
  last_timestamp_sent_ = timestamp;
  // At most 100 packets a second (10 ms packets) over the timeline's length.
  if (returned_.size() == counters_.packets_sent && returned_.size() < kMaxTimelineSeconds * 100) {
    returned_.push_back(false);
  }
  if (CountedSecond* second = SecondAt(now_ns)) {
    if (second->sent == 0) second->sent_before = counters_.packets_sent;
    ++second->sent;
    for (const int16_t sample : audio) second->sent_square_sum += static_cast<double>(sample) * sample;
    second->sent_samples += static_cast<uint32_t>(count);
  }
  ++next_sequence_;
  counters_.bytes_sent += count;
  ++counters_.packets_sent;
  echo_->Sent(sequence, std::span<const uint8_t>(payload, count), now_ns);
  sent_audio_->Put(static_cast<int64_t>(media_samples_), audio);
  return count;
}

namespace {

// Whether `from` has the address of `remote`, whatever its port.
bool SameHost(const UdpEndpoint& from, const UdpEndpoint& remote) {
  const size_t length = from.family == UdpEndpoint::Family::kIPv4 ? 4 : 16;
  return from.family == remote.family &&
         std::equal(from.address.begin(), from.address.begin() + static_cast<std::ptrdiff_t>(length),
                    remote.address.begin());
}

// Whether `from` is the far end `remote`: address and port.
bool SameEnd(const UdpEndpoint& from, const UdpEndpoint& remote) {
  return from.port == remote.port && SameHost(from, remote);
}

}  // namespace

void RtpSession::Receive(int64_t now_ns) {
  uint8_t buffer[2048];
  int16_t samples[sizeof buffer];
  for (int i = 0; i < kMaxReadsPerWake; ++i) {
    UdpEndpoint from;
    const long got = socket_.Receive(buffer, sizeof buffer, &from);
    if (got < 0) return;  // nothing more waiting, or an ICMP error of an earlier send
    std::lock_guard lock(mutex_);
    const std::span<const uint8_t> datagram(buffer, static_cast<size_t>(got));
    // RTCP on the RTP port: the far end multiplexes. Told apart by its
    // packet type whether or not it said so, as RTP never uses those types.
    if (ClassifyMuxed(datagram) == MuxedKind::kRtcp) {
      TakeRtcp(from, datagram, now_ns);
      continue;
    }
    if (!SameEnd(from, remote_)) {
      ++counters_.foreign;
      continue;
    }
    const auto packet = ParseRtp(std::span<const uint8_t>(buffer, static_cast<size_t>(got)));
    if (!packet) {
      ++counters_.discarded;
      continue;
    }
    const bool audio = remote_end_.IsAudio(packet->payload_type);
    const double arrival_units = static_cast<double>(now_ns - start_ns_) * 8000.0 / 1e9;
    const auto verdict = receive_.Add(packet->ssrc, packet->sequence, packet->timestamp, arrival_units, audio);
    if (verdict == ReceiveStatistics::Verdict::kOutOfRange) {
      ++counters_.discarded;
      continue;
    }
    CountedSecond* second = SecondAt(now_ns);
    if (second != nullptr) {
      second->expected_end = receive_.Expected();
      second->received_end = receive_.Received();
      second->jitter_units_end = receive_.JitterUnits();
    }
    if (!audio) {
      ++(packet->payload_type == kPayloadComfortNoise ? counters_.comfort_noise : counters_.other_type);
      continue;
    }
    counters_.bytes_received += packet->payload.size();
    ++counters_.packets_received;
    if (verdict == ReceiveStatistics::Verdict::kDuplicate) continue;
    const size_t n = packet->payload.size();
    DecodeG711(packet->payload_type, packet->payload, std::span<int16_t>(samples, n));
    if (packet->ssrc == ssrc_ && echo_->Echoed(packet->sequence, packet->payload, now_ns)) {
      const double rtt_ms = echo_->RoundTripsMs().back();
      if (second != nullptr) {
        second->rtt_sum_ms += rtt_ms;
        ++second->rtt_count;
      }
      // Counted back to the second it was sent in, and to its place in the
      // order sent (the sequence number names it among the last 65536).
      if (CountedSecond* sent_in = SecondAt(now_ns - std::llround(rtt_ms * 1e6))) ++sent_in->returned;
      const uint64_t back = static_cast<uint16_t>(next_sequence_ - packet->sequence);
      if (back >= 1 && back <= counters_.packets_sent && counters_.packets_sent - back < returned_.size()) {
        returned_[counters_.packets_sent - back] = true;
      }
    }
    if (second != nullptr) {
      for (size_t k = 0; k < n; ++k) second->received_square_sum += static_cast<double>(samples[k]) * samples[k];
      second->received_samples += static_cast<uint32_t>(n);
    }
    if (!first_received_timestamp_) first_received_timestamp_ = packet->timestamp;
    const int64_t offset = static_cast<int32_t>(packet->timestamp - *first_received_timestamp_);
    if (transits_.size() < kTransitSamples) {
      transits_.push_back(static_cast<float>(arrival_units - static_cast<double>(offset)));
    }
    received_audio_->Put(kTimelineLeadSamples + offset, std::span<const int16_t>(samples, n));
    bridge_->PushReceived(packet->timestamp, std::span<const int16_t>(samples, n), now_ns);
  }
}

void RtpSession::ReceiveRtcp(int64_t now_ns) {
  uint8_t buffer[2048];
  for (int i = 0; i < kMaxReadsPerWake; ++i) {
    UdpEndpoint from;
    const long got = rtcp_socket_.Receive(buffer, sizeof buffer, &from);
    if (got < 0) return;
    std::lock_guard lock(mutex_);
    TakeRtcp(from, std::span<const uint8_t>(buffer, static_cast<size_t>(got)), now_ns);
  }
}

void RtpSession::TakeRtcp(const UdpEndpoint& from, std::span<const uint8_t> datagram, int64_t now_ns) {
  // The far end's RTCP may come from any port of its address (a NAT on the
  // way may have changed the port), never from another address.
  if (!SameHost(from, remote_)) {
    ++rtcp_foreign_;
    return;
  }
  rtcp_.Receive(datagram, now_ns, UnixNs());
  // A new report on our stream marks how much of it the far end had lost by then.
  const std::optional<ReportBlock>& block = rtcp_.BlockOnUs();
  constexpr size_t kMaxMarks = 4096;
  if (!block || uplink_marks_.size() >= kMaxMarks) return;
  uint64_t covered = static_cast<uint64_t>(static_cast<uint32_t>(block->extended_highest_sequence - first_sequence_)) + 1;
  if (covered > counters_.packets_sent) {
    // The far end began counting its wraps after ours had wrapped.
    covered = static_cast<uint64_t>(static_cast<uint16_t>(block->extended_highest_sequence - first_sequence_)) + 1 +
              (static_cast<uint64_t>(block->extended_highest_sequence >> 16) << 16);
  }
  if (covered > counters_.packets_sent) return;
  if (!uplink_marks_.empty() && uplink_marks_.back().covered >= covered) return;
  uplink_marks_.push_back(UplinkMark{covered, block->cumulative_lost, static_cast<double>(block->jitter_units)});
}

CountedSecond* RtpSession::SecondAt(int64_t now_ns) {
  const int64_t index = (now_ns - start_ns_) / 1'000'000'000;
  if (index < 0 || index >= kMaxTimelineSeconds) return nullptr;
  if (seconds_.size() <= static_cast<size_t>(index)) seconds_.resize(static_cast<size_t>(index) + 1);
  return &seconds_[static_cast<size_t>(index)];
}

QString RtpSession::StatisticsText() const {
  StatisticsInput input;
  EchoMatcher echo;
  std::unique_ptr<AudioTimeline> sent_audio;
  std::unique_ptr<AudioTimeline> received_audio;
  {
    std::lock_guard lock(mutex_);
    input.counters = counters_;
    input.receive = receive_;
    input.end_ns = SteadyNs();
    input.payload_type = remote_end_.payload_type;
    input.packet_ms = remote_end_.packet_ms;
    input.first_sequence = first_sequence_;
    input.uplink_report = rtcp_.BlockOnUs();
    input.rtcp_rtt_ms = rtcp_.RoundTripMs();
    input.rtcp = rtcp_.Counts();
    input.rtcp_foreign = rtcp_foreign_;
    input.seconds = seconds_;
    input.uplink_marks = uplink_marks_;
    input.returned = returned_;
    echo = *echo_;
    // The correlation takes a while: it runs on copies, outside the lock.
    if (echo_->Matched() == 0 && counters_.packets_received > 0 && !transits_.empty()) {
      sent_audio = std::make_unique<AudioTimeline>(*sent_audio_);
      received_audio = std::make_unique<AudioTimeline>();
      // Placed by the median transit, the audio lines up with what was sent
      // at the typical round trip rather than at the shortest.
      std::vector<float> transits = transits_;
      std::nth_element(transits.begin(), transits.begin() + static_cast<std::ptrdiff_t>(transits.size() / 2),
                       transits.end());
      const int64_t shift = std::llround(transits[transits.size() / 2]) - kTimelineLeadSamples;
      const std::vector<int16_t>& by_timestamp = received_audio_->Samples();
      received_audio->Put(shift, std::span<const int16_t>(by_timestamp.data(),
                                                          static_cast<size_t>(received_audio_->End())));
    }
  }
  input.echo = &echo;
  input.sent_audio = sent_audio.get();
  input.received_audio = received_audio.get();
  input.playout = bridge_->PlayoutFigures();
  return FormatStatistics(input);
}

QString FormatStatistics(const StatisticsInput& input) {
  const SessionCounters& counters = input.counters;
  const SourceStatistics& receive = input.receive;
  QString text;
  auto line = [&text](const char* key, const QString& value) {
    text += QString::fromLatin1(key) + QStringLiteral(": ") + value + u'\n';
  };
  auto fixed = [](double value, int decimals) { return QString::number(value, 'f', decimals); };
  auto count = [](uint64_t value) { return QString::number(value); };
  line("AUDIO_CODEC", input.payload_type == kPayloadPcma ? QStringLiteral("PCMA") : QStringLiteral("PCMU"));
  line("AUDIO_PACKET_MS", count(static_cast<uint64_t>(input.packet_ms)));
  line("AUDIO_BYTES_SENT", count(counters.bytes_sent));
  line("AUDIO_BYTES_RECEIVED", count(counters.bytes_received));
  line("AUDIO_PACKETS_SENT", count(counters.packets_sent));
  line("AUDIO_PACKETS_SEND_FAILED", count(counters.send_failed));
  line("AUDIO_PACKETS_RECEIVED", count(counters.packets_received));
  const bool received = receive.Received() > 0;
  if (received) {
    line("AUDIO_PACKETS_LOST", count(receive.Lost()));
    line("AUDIO_LOSS_PERCENT", fixed(receive.LossPercent(), 2));
    line("AUDIO_JITTER_MS", fixed(receive.JitterUnits() / 8.0, 2));
  }
  line("AUDIO_PACKETS_DUPLICATED", count(receive.Duplicates()));
  line("AUDIO_PACKETS_REORDERED", count(receive.Reordered()));
  line("AUDIO_PACKETS_DISCARDED", count(counters.discarded));
  line("AUDIO_PACKETS_COMFORT_NOISE", count(counters.comfort_noise));
  line("AUDIO_PACKETS_OTHER_TYPE", count(counters.other_type));
  line("AUDIO_PACKETS_FOREIGN", count(counters.foreign));
  line("AUDIO_SOURCES", count(receive.Sources()));
  const PlayoutCounters& playout = input.playout.counters;
  line("AUDIO_FRAMES_PLAYED", count(playout.played));
  line("AUDIO_FRAMES_CONCEALED", count(playout.concealed));
  line("AUDIO_FRAMES_LATE", count(playout.late));
  line("AUDIO_FRAMES_SKIPPED", count(playout.skipped));
  const bool buffer_measured = playout.played > 0;
  if (buffer_measured) {
    line("AUDIO_JITTER_BUFFER_MS", fixed(playout.buffer_delay_ms, 1));
    line("AUDIO_DEVICE_LATENCY_MS", fixed(input.playout.device_latency_ms, 1));
  }
  if (input.playout.output_latency_ms) line("AUDIO_OUTPUT_LATENCY_MS", fixed(*input.playout.output_latency_ms, 1));
  if (input.playout.echo.delay_ms) line("AUDIO_ECHO_DELAY_MS", fixed(*input.playout.echo.delay_ms, 1));
  if (input.playout.echo.erle_db) line("AUDIO_ECHO_ERLE_DB", fixed(*input.playout.echo.erle_db, 1));

  std::vector<double> rtt_ms;
  QString method;
  std::optional<double> returned_percent;
  const bool packet_echo = input.echo != nullptr && input.echo->Matched() > 0;
  if (packet_echo) {
    rtt_ms = input.echo->RoundTripsMs();
    method = QStringLiteral("packet");
  } else if (input.sent_audio != nullptr && input.received_audio != nullptr) {
    const CorrelationEcho correlation = CorrelateEcho(*input.sent_audio, *input.received_audio);
    rtt_ms = correlation.rtt_ms;
    method = QStringLiteral("correlation");
    if (correlation.blocks_with_sound > 0) {
      returned_percent = std::min(100.0, 100.0 * static_cast<double>(correlation.rtt_ms.size()) /
                                             correlation.blocks_with_sound);
    }
  }
  std::optional<double> median_rtt;
  if (!rtt_ms.empty()) {
    const Spread spread = SpreadOf(rtt_ms);
    median_rtt = spread.median;
    line("AUDIO_RTT_MIN_MS", fixed(spread.min, 1));
    line("AUDIO_RTT_MEDIAN_MS", fixed(spread.median, 1));
    line("AUDIO_RTT_MAX_MS", fixed(spread.max, 1));
    line("AUDIO_RTT_METHOD", method);
  }
  if (packet_echo) {
    // Packets sent in the last two round trips could not have come back yet.
    const auto settle_ns = static_cast<int64_t>(2e6 * median_rtt.value_or(0));
    returned_percent = input.echo->ReturnedPercent(std::numeric_limits<int64_t>::min(), input.end_ns - settle_ns);
  }
  if (counters.packets_sent > 0 && counters.packets_received == 0) returned_percent = 0.0;
  if (returned_percent) line("AUDIO_ECHO_RETURNED_PERCENT", fixed(*returned_percent, 1));
  line("RTCP_PACKETS_RECEIVED", count(input.rtcp.accepted));
  line("RTCP_PACKETS_MALFORMED", count(input.rtcp.malformed));
  line("RTCP_PACKETS_OVER_RATE", count(input.rtcp.over_rate));
  line("RTCP_PACKETS_FOREIGN", count(input.rtcp_foreign));
  DirectionInput direction;
  direction.first_sequence_sent = input.first_sequence;
  direction.packets_sent = counters.packets_sent;
  direction.uplink_report = input.uplink_report;
  direction.echo_expected = receive.Expected();
  direction.echo_received = receive.Received();
  // A far end that returns our own packets: the round trip is taken over the
  // packets the latest report covers, the same ones as the uplink's loss, so
  // that what was lost after that report is not put on the downlink.
  if (packet_echo && !input.uplink_marks.empty() && input.uplink_marks.back().covered <= input.returned.size()) {
    const auto covered = static_cast<std::ptrdiff_t>(input.uplink_marks.back().covered);
    direction.echo_expected = static_cast<uint64_t>(covered);
    direction.echo_received =
        static_cast<uint64_t>(std::count(input.returned.begin(), input.returned.begin() + covered, true));
  }
  direction.echo_jitter_units = receive.JitterUnits();
  direction.rtcp_rtt_ms = input.rtcp_rtt_ms;
  const DirectionFigures figures = ComputeDirectionFigures(direction);
  text += FormatDirectionStatistics(figures);
  // The output as measured once it has played a while; the buffer the sound
  // server granted until then.
  const double device_latency_ms =
      buffer_measured ? input.playout.output_latency_ms.value_or(input.playout.device_latency_ms) : 0;
  if (received) {
    CallFigures call;
    call.rtt_ms = median_rtt.value_or(0);
    call.buffer_delay_ms = buffer_measured ? playout.buffer_delay_ms : kPlayoutDelayMs;
    call.packet_ms = input.packet_ms;
    call.device_latency_ms = device_latency_ms;
    call.round_trip_loss_percent = std::max(receive.LossPercent(), returned_percent ? 100 - *returned_percent : 0.0);
    const uint64_t frames = playout.played + playout.concealed + playout.late + playout.skipped;
    if (frames > 0) {
      call.discarded_percent = 100.0 * static_cast<double>(playout.late + playout.skipped) / static_cast<double>(frames);
    }
    if (counters.send_failed > 0) {
      call.send_failed_percent = 100.0 * static_cast<double>(counters.send_failed) /
                                 static_cast<double>(counters.send_failed + counters.packets_sent);
    }
    call.burst_r = BurstRatio(receive.Expected(), receive.Lost(), receive.LossRuns());
    call.bpl = kBplG711Concealed;  // the jitter buffer conceals with G.711 appendix I style PLC
    EModelInputs inputs = InputsOfCall(call);
    EModelRating model = RateEModel(inputs);
    if (figures.uplink_loss_percent && figures.downlink_loss_percent) {
      // Each direction for its listener: the far party hears the uplink with
      // the sends refused here, we hear the downlink with what our jitter
      // buffer dropped. The call is as good as its worse direction.
      CallFigures uplink = call;
      uplink.one_way_loss_percent = figures.uplink_loss_percent;
      uplink.discarded_percent = 0;
      CallFigures downlink = call;
      downlink.one_way_loss_percent = figures.downlink_loss_percent;
      downlink.send_failed_percent = 0;
      const EModelInputs up_inputs = InputsOfCall(uplink);
      const EModelInputs down_inputs = InputsOfCall(downlink);
      const EModelRating up = RateEModel(up_inputs);
      const EModelRating down = RateEModel(down_inputs);
      line("UPLINK_MOS", fixed(up.mos, 2));
      line("DOWNLINK_MOS", fixed(down.mos, 2));
      const bool uplink_worse = up.r < down.r;
      inputs = uplink_worse ? up_inputs : down_inputs;
      model = uplink_worse ? up : down;
    }
    line("AUDIO_EMODEL_DELAY_MS", fixed(inputs.one_way_delay_ms, 1));
    line("AUDIO_EMODEL_PPL_PERCENT", fixed(inputs.ppl_percent, 2));
    line("AUDIO_EMODEL_BURST_R", fixed(inputs.burst_r, 2));
    line("AUDIO_EMODEL_BPL", fixed(inputs.bpl, 1));
    line("AUDIO_R_FACTOR", fixed(model.r, 1));
    line("AUDIO_MOS", fixed(model.mos, 2));
  }
  if (!input.seconds.empty()) {
    const double delay_ms = median_rtt.value_or(0) / 2 + (buffer_measured ? playout.buffer_delay_ms : kPlayoutDelayMs) +
                            input.packet_ms + device_latency_ms;
    const std::vector<TimelineSecond> timeline =
        BuildTimeline(input.seconds, input.uplink_marks, 8000, delay_ms, input.returned);
    line("MEDIA_TIMELINE", QString::fromUtf8(QJsonDocument(TimelineToJson(timeline)).toJson(QJsonDocument::Compact)));
  }
  text.chop(1);
  return text;
}

}  // namespace media
