#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <map>
#include <span>

namespace media {

inline constexpr int kFrameSamples = 160;  // 20 ms at 8000 Hz
using Frame = std::array<int16_t, kFrameSamples>;

// What the playout of one leg did with the frames it was given.
struct PlayoutCounters {
  uint64_t played = 0;     // frames played as received
  uint64_t concealed = 0;  // missing frames filled in between received ones
  uint64_t late = 0;       // frames that came after their turn (dropped)
  uint64_t skipped = 0;    // frames dropped to keep the delay (piled up, or past the capacity)
  // Mean time a played frame waited in the buffer, milliseconds; 0 before any.
  double buffer_delay_ms = 0;
};

// The playout buffer of received audio: samples are put in order by RTP
// timestamp (a packet's place in time, which a sender's pause or a packet it
// could not send moves on without a sequence number) and taken out as 20 ms
// frames, one per 20 ms of the playout clock. A packet may carry any number
// of samples (10, 30 or 40 ms as the far end packetises): its samples fill
// the frames they fall in, and a frame only partly filled when its turn comes
// has its missing part concealed. The counters are in frames of 20 ms (a
// part of a frame counts as its share). Playing starts once `delay_frames`
// frames are waiting, or two more than the longest packet seen spans, so that
// the next packet of a long packetisation arrives in time; a missing frame is
// concealed by spandsp's packet loss concealment
// (G.711 appendix I style, fading to silence when the gap goes on); a frame
// that comes after its turn is dropped and counted late. When more than the
// delay plus kSkipMargin frames pile up (a burst after a stall, or the
// sender's clock running faster) the oldest are skipped. A gap of more than
// kMaxConcealed frames with nothing waiting ends the talk spurt: the buffer
// waits for the delay again, and the frames filled in during that gap are not
// counted as concealed (the stream paused or ended; a real loss there shows
// in the sequence numbers). A timestamp more than kNewTimelineFrames away
// from the one playing (a new source, a sender's clock jump) starts a new time
// line. Not thread-safe: its owner locks.
class JitterBuffer {
 public:
  static constexpr int kMaxConcealed = 10;
  static constexpr int kSkipMargin = 10;
  static constexpr int64_t kNewTimelineFrames = 500;  // 10 s
  explicit JitterBuffer(int delay_frames = 3, int capacity_frames = 50);
  ~JitterBuffer();
  JitterBuffer(const JitterBuffer&) = delete;
  JitterBuffer& operator=(const JitterBuffer&) = delete;

  // Received samples whose first has RTP timestamp `timestamp`, arrived at
  // `now_ns` (monotonic). At most kMaxPacketSamples are taken.
  static constexpr size_t kMaxPacketSamples = 8 * 120;  // 120 ms
  void Push(uint32_t timestamp, std::span<const int16_t> samples, int64_t now_ns);
  // The frame to play at `now_ns`.
  Frame Pop(int64_t now_ns);

  PlayoutCounters Counters() const;
  size_t Waiting() const { return frames_.size(); }

 private:
  struct Entry {
    Frame frame{};
    std::bitset<kFrameSamples> have;  // the samples that arrived
    int64_t arrival_ns = 0;           // of its latest part
  };
  // Conceals `samples` with the concealment's state.
  void FillIn(int16_t* samples, int count);
  int Delay() const;
  int delay_frames_;
  int packet_frames_ = 1;  // frames the longest packet seen spans
  size_t capacity_frames_;
  std::map<int64_t, Entry> frames_;  // by frame number on the time line
  void NewTimeline();
  struct Concealer;  // spandsp's concealment state
  Concealer* plc_ = nullptr;
  bool have_timestamp_ = false;
  uint32_t first_timestamp_ = 0;  // of the time line: frame 0
  int64_t last_offset_ = 0;       // highest timestamp offset from it, extended across the wrap
  bool playing_ = false;
  int64_t next_ = 0;
  int concealed_run_ = 0;
  // In samples: a frame only partly received counts as its share.
  uint64_t played_ = 0, concealed_ = 0, late_ = 0, skipped_ = 0;
  uint64_t frames_with_sound_ = 0;  // frames that played anything received
  double waited_ms_ = 0;  // summed over them
};

}  // namespace media
