#pragma once

#include "media/engine/audio_bridge.h"
#include "media/engine/rtp_statistics.h"
#include "media/engine/session_description.h"
#include "platform/udp_socket.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace media {

// One RTP session over a UDP socket of its own (RFC 3550): random SSRC,
// initial sequence number and timestamp; one G.711 packet of 20 ms every
// 20 ms on the monotonic clock with absolute deadlines; packets are sent from
// the port they are received on (symmetric RTP). What it sends is the sound
// handed to Play(), then the microphone's frames from the bridge, silence
// when there are none. Every received packet is decoded by its own payload
// type (PCMU or PCMA; anything else is dropped and counted) and handed to the
// bridge for playout. The network thread is started by Start() and joined by
// Stop() or destruction; every other operation may be called from any thread.
class RtpSession {
 public:
  explicit RtpSession(std::shared_ptr<AudioBridge> bridge);
  ~RtpSession();
  RtpSession(const RtpSession&) = delete;
  RtpSession& operator=(const RtpSession&) = delete;

  // Binds the socket to an even port in 10000..65535 on every address.
  // Empty on success, otherwise why not.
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
  void Stop();
  bool Running() const { return thread_.joinable(); }

  // Sends `samples` from their start, for at most `duration_ms` of the call;
  // replaces what was playing. Empty samples stop playing.
  void Play(std::vector<int16_t> samples, int64_t duration_ms);

  // The statistics text: lines "KEY: value" separated by line feeds.
  QString StatisticsText() const;

 private:
  void Loop();
  void SendFrame(int64_t now_ns);
  void Receive(int64_t now_ns);

  std::shared_ptr<AudioBridge> bridge_;
  UdpSocket socket_;
  uint16_t local_port_ = 0;
  uint32_t ssrc_ = 0;
  uint16_t first_sequence_ = 0;
  uint32_t first_timestamp_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  int64_t start_ns_ = 0;
  uint64_t frame_index_ = 0;  // frames sent so far

  // Guards the sound being played and every counter below.
  mutable std::mutex mutex_;
  UdpEndpoint remote_;
  uint8_t payload_type_ = 0;
  std::vector<int16_t> sound_;
  size_t sound_pos_ = 0;
  int64_t sound_until_ns_ = 0;  // 0: no limit yet (set when the call starts)
  int64_t sound_duration_ms_ = 0;
  uint64_t bytes_sent_ = 0;
  uint64_t packets_sent_ = 0;
  uint64_t bytes_received_ = 0;
  uint64_t packets_received_ = 0;
  uint64_t discarded_ = 0;
  ReceiveStatistics receive_;
  std::unique_ptr<EchoMatcher> echo_;
  std::unique_ptr<AudioTimeline> sent_audio_;
  // Received audio by RTP timestamp, from kTimelineLeadSamples after the
  // first packet's timestamp, so that arrival jitter does not smear it; the
  // smallest transit seen places it on the call's time line.
  std::unique_ptr<AudioTimeline> received_audio_;
  std::optional<uint32_t> first_received_timestamp_;
  double min_transit_units_ = 0;
};

// The statistics text from counters (kept apart from the session so that it
// can be checked on constructed sequences). `playout_delay_ms` enters the
// E-model's mouth-to-ear delay.
struct SessionCounters {
  uint64_t bytes_sent = 0, packets_sent = 0, bytes_received = 0, packets_received = 0, discarded = 0;
};
QString FormatStatistics(const SessionCounters& counters, const ReceiveStatistics& receive, const EchoMatcher& echo,
                         const AudioTimeline* sent_audio, const AudioTimeline* received_audio,
                         double playout_delay_ms);

}  // namespace media
