#pragma once

#include "media/engine/audio_bridge.h"
#include "media/engine/direction_figures.h"
#include "media/engine/rtcp_session.h"
#include "media/engine/rtp_statistics.h"
#include "media/engine/session_description.h"
#include "platform/udp_socket.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

namespace media {

// The leg's counters of packets and bytes; bytes are of audio payload.
struct SessionCounters {
  uint64_t bytes_sent = 0, packets_sent = 0;
  uint64_t send_failed = 0;  // packets the system refused to send (this computer's fault)
  uint64_t bytes_received = 0, packets_received = 0;  // audio of the negotiated type from the far end
  uint64_t discarded = 0;      // from the far end, but no RTP, or numbered far off its stream
  uint64_t comfort_noise = 0;  // payload type 13
  uint64_t other_type = 0;     // any other payload type (telephone events)
  uint64_t foreign = 0;        // datagrams from anywhere but the far end
};

// One RTP session over a UDP socket of its own (RFC 3550): random SSRC,
// initial sequence number and timestamp; one G.711 packet (the codec and the
// packet time the far end's description chose, 20 ms by default) every
// packet time on the monotonic clock with absolute deadlines; packets are sent from
// the port they are received on (symmetric RTP). The sequence number goes up
// by one for each packet the system accepted to send; the timestamp follows
// the media clock, so a stall of this process shows as a timestamp jump, not
// as missing packets, and a send the system refused is counted apart (a
// cause on this computer). What it sends is the sound handed to Play(), then
// the microphone's frames from the bridge, silence when there are none.
// Only packets from the far end's address and port count: those of the
// negotiated payload types are the audio (decoded and handed to the bridge for
// playout), comfort noise (13) and the rest (telephone events) are counted
// apart; their sequence numbers still count for loss, as RFC 3550 numbers
// a source's packets across payload types. Statistics are kept per SSRC.
// RTCP (RFC 3550 section 6) goes with it: a socket of its own on the RTP
// port + 1 to the far end's RTCP address, or the RTP socket both ways when
// the far end multiplexes (RFC 5761); a report about every 5 s (the first
// within about 3 s), BYE when stopped; what arrives on either socket that is
// RTCP from the far end's address is read by an RtcpSession, which bounds
// its rate and refuses junk. The network thread is started by Start() and
// joined by Stop() or destruction; every other operation may be called from
// any thread.
class RtpSession {
 public:
  explicit RtpSession(std::shared_ptr<AudioBridge> bridge);
  ~RtpSession();
  RtpSession(const RtpSession&) = delete;
  RtpSession& operator=(const RtpSession&) = delete;

  // Binds the RTP socket to an even port in 10000..65534 on every address
  // and the RTCP socket to the port above it. Empty on success, otherwise why not.
  QString Open();
  uint16_t LocalPort() const { return local_port_; }
  // The address the local description names: the first non-loopback IPv4
  // address of this machine, else 127.0.0.1.
  static QString LocalAddress();

  // Sends to `remote` from now on; allowed while running (a far end that
  // answers again). Error text when its address family cannot be reached.
  QString SetRemote(const RemoteEnd& remote);
  // Starts sending to `remote` and receiving. Error text when not open or already started.
  QString Start(const RemoteEnd& remote);
  // Stops the network thread and sends the far end our RTCP BYE.
  void Stop();
  bool Running() const { return thread_.joinable(); }

  // Sends `samples` from their start, for at most `duration_ms` of the call;
  // replaces what was playing. Empty samples stop playing.
  void Play(std::vector<int16_t> samples, int64_t duration_ms);

  // The statistics text: lines "KEY: value" separated by line feeds.
  QString StatisticsText() const;

 private:
  void Loop();
  // Sends the packet due at `now_ns`; the samples of the media clock it covers.
  uint64_t SendPacket(int64_t now_ns, bool resumed);
  void Receive(int64_t now_ns);
  void ReceiveRtcp(int64_t now_ns);
  // Takes one RTCP datagram from `from`; the caller holds mutex_.
  void TakeRtcp(const UdpEndpoint& from, std::span<const uint8_t> datagram, int64_t now_ns);
  // Sends a report now (BYE after it when `last`).
  void SendRtcp(int64_t now_ns, bool last);
  // The counts of the call's second at `now_ns`; null beyond the timeline's
  // length. The caller holds mutex_.
  CountedSecond* SecondAt(int64_t now_ns);

  std::shared_ptr<AudioBridge> bridge_;
  UdpSocket socket_;
  UdpSocket rtcp_socket_;
  uint16_t local_port_ = 0;
  uint32_t ssrc_ = 0;
  uint16_t first_sequence_ = 0;
  uint32_t first_timestamp_ = 0;
  uint16_t next_sequence_ = 0;  // of the next packet to send
  std::atomic<bool> stop_{false};
  std::thread thread_;
  int64_t start_ns_ = 0;
  uint64_t media_samples_ = 0;  // of the media clock before the next packet
  // Captured samples taken from the bridge and not sent yet (the network
  // thread's own): the capture comes in 20 ms frames, packets take the
  // packet time's samples.
  std::vector<int16_t> mic_pending_;
  std::mt19937 random_;       // the report interval's draws; network thread
  bool rtcp_started_ = false;

  // Guards the sound being played and every counter below.
  mutable std::mutex mutex_;
  UdpEndpoint remote_;
  RemoteEnd remote_end_;  // the codecs of the far end's description
  std::vector<int16_t> sound_;
  size_t sound_pos_ = 0;
  int64_t sound_until_ns_ = 0;  // 0: no limit yet (set when the call starts)
  int64_t sound_duration_ms_ = 0;
  SessionCounters counters_;
  uint32_t last_timestamp_sent_ = 0;
  RtcpSession rtcp_;
  uint64_t rtcp_foreign_ = 0;  // RTCP datagrams from anywhere but the far end
  std::vector<CountedSecond> seconds_;     // the call second by second
  std::vector<UplinkMark> uplink_marks_;   // each new report on our stream
  std::vector<bool> returned_;             // per packet sent, in order: it came back (timeline's length at most)
  SourceStatistics receive_;
  std::unique_ptr<EchoMatcher> echo_;
  std::unique_ptr<AudioTimeline> sent_audio_;
  // Received audio by RTP timestamp, from kTimelineLeadSamples after the
  // first packet's timestamp, so that arrival jitter does not smear it; the
  // smallest transit seen places it on the call's time line.
  std::unique_ptr<AudioTimeline> received_audio_;
  std::optional<uint32_t> first_received_timestamp_;
  // Transit (arrival minus timestamp offset, RTP units) of the first
  // kTransitSamples audio packets: their median places the received audio.
  std::vector<float> transits_;
};

// Everything the statistics text is made of (kept apart from the session so
// that it can be checked on constructed sequences). `sent_audio` and
// `received_audio` are given only for the correlation (no echo of our own
// packets); `end_ns` is when the figures were taken, on the send clock.
struct StatisticsInput {
  SessionCounters counters;
  SourceStatistics receive;
  const EchoMatcher* echo = nullptr;
  const AudioTimeline* sent_audio = nullptr;
  const AudioTimeline* received_audio = nullptr;
  AudioBridge::Playout playout;
  int64_t end_ns = 0;
  uint8_t payload_type = 0;  // of the packets sent
  int packet_ms = 20;
  // RTCP: our first sequence number, the far end's latest block on our
  // stream and the round trip from its LSR/DLSR (empty without reports).
  uint16_t first_sequence = 0;
  std::optional<ReportBlock> uplink_report;
  std::optional<double> rtcp_rtt_ms;
  RtcpSession::Counters rtcp;
  uint64_t rtcp_foreign = 0;
  // The call second by second, written as MEDIA_TIMELINE when not empty.
  std::vector<CountedSecond> seconds;
  std::vector<UplinkMark> uplink_marks;
  std::vector<bool> returned;
};
QString FormatStatistics(const StatisticsInput& input);

}  // namespace media
