/*
 * Reads and writes RTCP compound packets and does the timing and loss arithmetic around them.
 * ParseRtcp walks the packets of a datagram, checks each header, hands sender and receiver
 * reports, source descriptions and goodbyes to their readers, and fails with an RtcpError at the
 * first fault. The Append functions each write one packet at the end of a buffer through
 * StartPacket and FinishPacket. SentReportTimes remembers the sender reports sent, so that
 * RoundTripMs can match a report block's LSR against them. ReportBlockFrom builds outgoing blocks
 * from counts, and RtcpIntervalSeconds computes the send interval.
 */
#include "media/engine/rtcp_packet.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <limits>

namespace media {

namespace {

// Sizes in octets of the common header, the sender info and one report block.
constexpr size_t kHeaderBytes = 4;
constexpr size_t kSenderInfoBytes = 20;
constexpr size_t kBlockBytes = 24;
constexpr uint8_t kCnameItem = 1;
// The cumulative loss field is a 24-bit signed number.
constexpr int32_t kCumulativeLostMax = 0x7fffff;
constexpr int32_t kCumulativeLostMin = -0x800000;
// Seconds from the NTP era's start (1900) to the Unix epoch (1970).
constexpr int64_t kNtpUnixOffsetSeconds = 2208988800;
constexpr int64_t kNsPerSecond = 1000000000;

uint32_t Read32(const uint8_t* p) { return qFromBigEndian<uint32_t>(p); }

// Appends the value in network byte order.
void Put32(uint32_t value, std::vector<uint8_t>* out) {
  uint8_t bytes[4];
  qToBigEndian(value, bytes);
  out->insert(out->end(), bytes, bytes + 4);
}

// Starts a packet at the end of `out`; FinishPacket pads it to 32 bits and
// writes its length.
size_t StartPacket(size_t count, uint8_t type, std::vector<uint8_t>* out) {
  const size_t start = out->size();
  // Writes version 2 in the top two bits, no padding flag, and the count in the low five bits;
  // FinishPacket fills in the two length octets later.
  out->push_back(static_cast<uint8_t>(0x80 | (count & 0x1f)));
  out->push_back(type);
  out->push_back(0);
  out->push_back(0);
  return start;
}

void FinishPacket(size_t start, std::vector<uint8_t>* out) {
  while ((out->size() - start) % 4 != 0) out->push_back(0);
  // The length field counts 32-bit words less one: a 28-octet packet writes 6.
  const auto words_less_one = static_cast<uint16_t>((out->size() - start) / 4 - 1);
  qToBigEndian(words_less_one, out->data() + start + 2);
}

void PutBlocks(std::span<const ReportBlock> blocks, std::vector<uint8_t>* out) {
  for (const ReportBlock& block : blocks) {
    Put32(block.ssrc, out);
    // Clamped to the 24-bit signed range, then masked so that a negative value does not spill into
    // the fraction octet.
    const int32_t lost = std::clamp(block.cumulative_lost, kCumulativeLostMin, kCumulativeLostMax);
    Put32((static_cast<uint32_t>(block.fraction_lost) << 24) | (static_cast<uint32_t>(lost) & 0xffffff), out);
    Put32(block.extended_highest_sequence, out);
    Put32(block.jitter_units, out);
    Put32(block.last_sender_report, out);
    Put32(block.delay_since_last_sender_report, out);
  }
}

ReportBlock ReadBlock(const uint8_t* p) {
  ReportBlock block;
  block.ssrc = Read32(p);
  block.fraction_lost = p[4];
  // 24 bits, two's complement: move them to the top and shift back with the sign.
  const uint32_t lost_bits = Read32(p + 4) << 8;
  // Example: 0xffffff becomes −1, and 0x000005 stays 5.
  block.cumulative_lost = static_cast<int32_t>(lost_bits) >> 8;
  block.extended_highest_sequence = Read32(p + 8);
  block.jitter_units = Read32(p + 12);
  block.last_sender_report = Read32(p + 16);
  block.delay_since_last_sender_report = Read32(p + 20);
  return block;
}

// The reports' blocks after `fixed` octets of the body; extensions after them are skipped.
RtcpError ReadReport(std::span<const uint8_t> body, size_t count, bool with_sender, RtcpReport* report) {
  // The reporter's SSRC, plus the 20 octets of sender info in a sender report.
  const size_t fixed = 4 + (with_sender ? kSenderInfoBytes : 0);
  if (body.size() < fixed) return RtcpError::kLength;
  // The blocks must fit in what remains, and octets after them are allowed. The subtraction cannot
  // wrap because the line above checked the size.
  if (count * kBlockBytes > body.size() - fixed) return RtcpError::kCount;
  const uint8_t* p = body.data();
  report->ssrc = Read32(p);
  if (with_sender) {
    SenderInfo sender;
    // The 64-bit NTP time is sent as two words, seconds first.
    sender.ntp_time = (static_cast<uint64_t>(Read32(p + 4)) << 32) | Read32(p + 8);
    sender.rtp_timestamp = Read32(p + 12);
    sender.packet_count = Read32(p + 16);
    sender.octet_count = Read32(p + 20);
    report->sender = sender;
  }
  report->blocks.reserve(count);
  for (size_t i = 0; i < count; ++i) report->blocks.push_back(ReadBlock(p + fixed + i * kBlockBytes));
  return RtcpError::kNone;
}

// Chunks of a source description: a source, items of type, length and text,
// and a null octet that ends the list, padded to the next 32-bit boundary.
RtcpError ReadSourceDescription(std::span<const uint8_t> body, size_t count, RtcpCompound* compound) {
  const uint8_t* p = body.data();
  const size_t size = body.size();
  size_t pos = 0;
  for (size_t chunk = 0; chunk < count; ++chunk) {
    // Each chunk starts with a 4-octet SSRC.
    if (size - pos < 4) return RtcpError::kCount;
    const uint32_t ssrc = Read32(p + pos);
    pos += 4;
    for (;;) {
      if (pos >= size) return RtcpError::kSourceDescription;
      const uint8_t type = p[pos];
      if (type == 0) {
        // Skips the null octet and pads to the next multiple of 4, counted from the start of the
        // body: a null at 9 or 11 moves pos to 12, and one at 12 moves it to 16.
        pos = (pos + 4) & ~size_t{3};
        if (pos > size) return RtcpError::kSourceDescription;
        break;
      }
      // The type and length octets must both be present, followed by the text. The size test comes
      // first, so the length octet is read only when it exists.
      if (size - pos < 2 || size - pos - 2 < p[pos + 1]) return RtcpError::kSourceDescription;
      const size_t length = p[pos + 1];
      // Only CNAME items are kept; other item types are passed over.
      if (type == kCnameItem) {
        compound->cnames.emplace_back(ssrc, std::string(reinterpret_cast<const char*>(p + pos + 2), length));
      }
      pos += 2 + length;
    }
  }
  // Octets left over after the last chunk make the packet invalid.
  return pos == size ? RtcpError::kNone : RtcpError::kSourceDescription;
}

RtcpError ReadBye(std::span<const uint8_t> body, size_t count, RtcpCompound* compound) {
  // Each listed source takes 4 octets.
  if (count * 4 > body.size()) return RtcpError::kCount;
  for (size_t i = 0; i < count; ++i) compound->bye_ssrcs.push_back(Read32(body.data() + 4 * i));
  const size_t rest = body.size() - count * 4;
  // An optional reason: a length octet and that many octets of text.
  if (rest > 0 && body[count * 4] > rest - 1) return RtcpError::kLength;
  compound->bye = true;
  return RtcpError::kNone;
}

}  // namespace

std::optional<RtcpCompound> ParseRtcp(std::span<const uint8_t> datagram, RtcpError* error) {
  auto fail = [error](RtcpError why) -> std::optional<RtcpCompound> {
    if (error != nullptr) *error = why;
    return std::nullopt;
  };
  // Cleared first, so a caller sees kNone on success.
  if (error != nullptr) *error = RtcpError::kNone;
  const size_t size = datagram.size();
  // A compound must be a whole number of 32-bit words.
  if (size < kHeaderBytes || size % 4 != 0) return fail(RtcpError::kTooShort);

  RtcpCompound compound;
  size_t offset = 0;
  while (offset < size) {
    const uint8_t* p = datagram.data() + offset;
    if ((p[0] >> 6) != 2) return fail(RtcpError::kVersion);
    const bool padding = (p[0] & 0x20) != 0;
    const size_t count = p[0] & 0x1f;
    const uint8_t type = p[1];
    // The length field is in 32-bit words less one, so every packet is at least 4 octets and the
    // loop always advances.
    const size_t packet_bytes = (static_cast<size_t>(qFromBigEndian<uint16_t>(p + 2)) + 1) * 4;
    if (packet_bytes > size - offset) return fail(RtcpError::kLength);
    // Only types in 192..223 are accepted, the same range ClassifyMuxed treats as RTCP.
    if (type < 192 || type > 223) return fail(RtcpError::kType);
    // The first packet must be a sender or receiver report.
    if (offset == 0 && type != kRtcpSenderReport && type != kRtcpReceiverReport) {
      return fail(RtcpError::kNotReportFirst);
    }
    size_t content_bytes = packet_bytes;
    if (padding) {
      // Only the last packet of a compound may be padded; its last octet
      // counts the padding, itself included.
      if (offset + packet_bytes != size) return fail(RtcpError::kPadding);
      const size_t pad = p[packet_bytes - 1];
      // The padding count must be at least 1 and must leave the header intact.
      if (pad == 0 || pad > packet_bytes - kHeaderBytes) return fail(RtcpError::kPadding);
      content_bytes -= pad;
    }
    const std::span<const uint8_t> body(p + kHeaderBytes, content_bytes - kHeaderBytes);

    RtcpError why = RtcpError::kNone;
    switch (type) {
      case kRtcpSenderReport:
      case kRtcpReceiverReport: {
        RtcpReport report;
        why = ReadReport(body, count, type == kRtcpSenderReport, &report);
        if (why == RtcpError::kNone) compound.reports.push_back(std::move(report));
        break;
      }
      case kRtcpSourceDescription:
        why = ReadSourceDescription(body, count, &compound);
        break;
      case kRtcpBye:
        why = ReadBye(body, count, &compound);
        break;
      default:
        // Other types within the range are counted and passed over.
        ++compound.skipped_packets;
        break;
    }
    if (why != RtcpError::kNone) return fail(why);
    offset += packet_bytes;
  }
  return compound;
}

// When several blocks concern the same source, the last one wins.
std::optional<ReportBlock> ReportBlockOn(const RtcpCompound& compound, uint32_t ssrc) {
  std::optional<ReportBlock> found;
  for (const RtcpReport& report : compound.reports) {
    for (const ReportBlock& block : report.blocks) {
      if (block.ssrc == ssrc) found = block;
    }
  }
  return found;
}

void AppendSenderReport(uint32_t ssrc, const SenderInfo& sender, std::span<const ReportBlock> blocks,
                        std::vector<uint8_t>* out) {
  // Blocks beyond kMaxReportBlocks are left out.
  blocks = blocks.first(std::min(blocks.size(), kMaxReportBlocks));
  const size_t start = StartPacket(blocks.size(), kRtcpSenderReport, out);
  Put32(ssrc, out);
  Put32(static_cast<uint32_t>(sender.ntp_time >> 32), out);
  Put32(static_cast<uint32_t>(sender.ntp_time), out);
  Put32(sender.rtp_timestamp, out);
  Put32(sender.packet_count, out);
  Put32(sender.octet_count, out);
  PutBlocks(blocks, out);
  FinishPacket(start, out);
}

void AppendReceiverReport(uint32_t ssrc, std::span<const ReportBlock> blocks, std::vector<uint8_t>* out) {
  blocks = blocks.first(std::min(blocks.size(), kMaxReportBlocks));
  const size_t start = StartPacket(blocks.size(), kRtcpReceiverReport, out);
  Put32(ssrc, out);
  PutBlocks(blocks, out);
  FinishPacket(start, out);
}

void AppendSourceDescription(uint32_t ssrc, std::string_view cname, std::vector<uint8_t>* out) {
  // A CNAME longer than 255 octets is cut, since its length is a single octet.
  cname = cname.substr(0, 255);
  const size_t start = StartPacket(1, kRtcpSourceDescription, out);
  Put32(ssrc, out);
  out->push_back(kCnameItem);
  out->push_back(static_cast<uint8_t>(cname.size()));
  out->insert(out->end(), cname.begin(), cname.end());
  out->push_back(0);  // end of the item list; FinishPacket pads with more nulls
  FinishPacket(start, out);
}

void AppendBye(std::span<const uint32_t> ssrcs, std::string_view reason, std::vector<uint8_t>* out) {
  // At most 31 sources are written, the largest count five bits can hold, with a reason of at most
  // 255 octets.
  ssrcs = ssrcs.first(std::min<size_t>(ssrcs.size(), 31));
  reason = reason.substr(0, 255);
  const size_t start = StartPacket(ssrcs.size(), kRtcpBye, out);
  for (uint32_t ssrc : ssrcs) Put32(ssrc, out);
  if (!reason.empty()) {
    out->push_back(static_cast<uint8_t>(reason.size()));
    out->insert(out->end(), reason.begin(), reason.end());
  }
  FinishPacket(start, out);
}

MuxedKind ClassifyMuxed(std::span<const uint8_t> datagram) {
  // RTP and RTCP both carry version 2 in the top bits of the first octet; the second octet tells
  // them apart, since RTCP types fill 192..223.
  if (datagram.size() < 2 || (datagram[0] >> 6) != 2) return MuxedKind::kNeither;
  return datagram[1] >= 192 && datagram[1] <= 223 ? MuxedKind::kRtcp : MuxedKind::kRtp;
}

uint64_t NtpFromUnixNs(int64_t unix_ns) {
  int64_t seconds = unix_ns / kNsPerSecond;
  int64_t rest_ns = unix_ns % kNsPerSecond;
  // Division truncates toward zero, so a negative time is moved down to the floor: −1 ns gives −1
  // s and 999999999 ns.
  if (rest_ns < 0) {
    rest_ns += kNsPerSecond;
    --seconds;
  }
  // The NTP seconds wrap every 136 years (the era); only the low 32 bits are sent.
  const auto ntp_seconds = static_cast<uint32_t>(static_cast<uint64_t>(seconds + kNtpUnixOffsetSeconds));
  // The fraction is in units of 2^-32 s, so 0.5 s gives 2^31. The shifted value stays below 2^62,
  // so it cannot overflow.
  const uint64_t fraction = (static_cast<uint64_t>(rest_ns) << 32) / kNsPerSecond;
  return (static_cast<uint64_t>(ntp_seconds) << 32) | fraction;
}

uint32_t DelayUnitsFromNs(int64_t ns) {
  // The result is in the 1/65536 s units used for the delay since the last SR: 1.5 s gives 98304.
  // A time of 65536 s or more saturates to the largest value, and 0 or less gives 0.
  if (ns <= 0) return 0;
  const uint64_t whole = static_cast<uint64_t>(ns / kNsPerSecond);
  if (whole >= 65536) return std::numeric_limits<uint32_t>::max();
  const uint64_t part = (static_cast<uint64_t>(ns % kNsPerSecond) << 16) / kNsPerSecond;
  return static_cast<uint32_t>((whole << 16) + part);
}

void SentReportTimes::Remember(uint32_t middle32) {
  // A ring of the last kKept middle-32-bit times, in which the oldest entry is overwritten.
  times_[next_] = middle32;
  next_ = (next_ + 1) % kKept;
  count_ = std::min(count_ + 1, kKept);
}

bool SentReportTimes::Contains(uint32_t middle32) const {
  // Only the filled slots are searched, so unused zero slots never match.
  return std::find(times_.begin(), times_.begin() + static_cast<std::ptrdiff_t>(count_), middle32) !=
         times_.begin() + static_cast<std::ptrdiff_t>(count_);
}

std::optional<double> RoundTripMs(uint32_t arrival_middle32, const ReportBlock& block, const SentReportTimes& sent,
                                  RoundTripError* error) {
  auto fail = [error](RoundTripError why) -> std::optional<double> {
    if (error != nullptr) *error = why;
    return std::nullopt;
  };
  if (error != nullptr) *error = RoundTripError::kNone;
  // An LSR of 0 means the reporter has had no sender report from us.
  if (block.last_sender_report == 0) return fail(RoundTripError::kNoSenderReport);
  if (!sent.Contains(block.last_sender_report)) return fail(RoundTripError::kUnknownSenderReport);
  // Unsigned subtraction wraps as the 16.16 clock does; an arrival before the
  // report (a clock step back) comes out as an age of many hours.
  const uint32_t since_sent = arrival_middle32 - block.last_sender_report;
  // A report older than kRoundTripMaxAgeSeconds, or one that seems older because the clock stepped
  // back, is refused.
  if (since_sent > static_cast<uint32_t>(kRoundTripMaxAgeSeconds * 65536)) return fail(RoundTripError::kTooOld);
  // A reported delay longer than the time since sending would make the round trip negative.
  if (block.delay_since_last_sender_report > since_sent) return fail(RoundTripError::kFromTheFuture);
  // Example: arrival 0x00030000, LSR 0x00010000 and DLSR 0x00018000 give 131072 − 98304 = 32768
  // units, which is 500 ms.
  return (since_sent - block.delay_since_last_sender_report) * 1000.0 / 65536.0;
}

ReportBlock ReportBlockFrom(uint32_t ssrc, const ReceivedCounts& now, ReportedCounts* previous,
                            uint32_t last_sender_report, uint32_t delay_units) {
  ReportBlock block;
  block.ssrc = ssrc;
  block.extended_highest_sequence = now.extended_highest_sequence;
  block.last_sender_report = last_sender_report;
  block.delay_since_last_sender_report = delay_units;

  // The loss can be negative when duplicates make received exceed expected; it is written as is,
  // clamped to 24 bits.
  const int64_t lost = static_cast<int64_t>(now.expected) - static_cast<int64_t>(now.received);
  block.cumulative_lost = static_cast<int32_t>(std::clamp<int64_t>(lost, kCumulativeLostMin, kCumulativeLostMax));

  const int64_t expected_interval = static_cast<int64_t>(now.expected) - static_cast<int64_t>(previous->expected);
  const int64_t received_interval = static_cast<int64_t>(now.received) - static_cast<int64_t>(previous->received);
  const int64_t lost_interval = expected_interval - received_interval;
  // Example: 50 expected and 45 received since the last report give 5 × 256 / 50 = 25. No loss, or
  // a negative one, leaves the fraction at its default.
  if (expected_interval > 0 && lost_interval > 0) {
    // All of an interval lost is 256/256, which the octet cannot hold: 255.
    block.fraction_lost = static_cast<uint8_t>(std::min<int64_t>(255, (lost_interval * 256) / expected_interval));
  }

  // The jitter is rounded; a value that is not finite reports 0, and one beyond 32 bits is
  // clamped.
  const double jitter = std::isfinite(now.jitter_units) ? std::round(now.jitter_units) : 0;
  block.jitter_units = static_cast<uint32_t>(std::clamp(jitter, 0.0, 4294967295.0));

  // Stored only now, so the next block's fraction covers the interval since this one.
  previous->expected = now.expected;
  previous->received = now.received;
  return block;
}

double RtcpIntervalSeconds(const RtcpIntervalInput& input, double unit_random) {
  // A missing, non-positive or non-finite minimum is taken as 5 s, and the first report waits half
  // of it.
  double minimum = std::isfinite(input.minimum_seconds) && input.minimum_seconds > 0 ? input.minimum_seconds : 5;
  if (input.initial) minimum /= 2;

  double interval = minimum;
  double bandwidth = input.rtcp_bytes_per_second;
  if (input.members >= 1 && std::isfinite(bandwidth) && bandwidth > 0 && std::isfinite(input.average_rtcp_bytes) &&
      input.average_rtcp_bytes > 0) {
    // Senders are kept within 0..members, so the share below cannot go negative.
    const int senders = std::clamp(input.senders, 0, input.members);
    int share_members = input.members;
    // Senders get a quarter of the bandwidth when they are at most a quarter
    // of the members, so that receivers in a large session still report.
    if (senders <= input.members * 0.25) {
      if (input.we_sent) {
        bandwidth *= 0.25;
        share_members = senders;
      } else {
        bandwidth *= 0.75;
        share_members = input.members - senders;
      }
    }
    // Example: 2 members, both senders, 200 octets/s and 100-octet reports give 100 × 2 / 200 = 1
    // s; that is under the 5 s minimum, so the minimum stands. At least one member is counted, so
    // the share is never zero.
    const double deterministic = input.average_rtcp_bytes * std::max(share_members, 1) / bandwidth;
    // A day bounds what absurd inputs could make of it.
    if (std::isfinite(deterministic) && deterministic > minimum) interval = std::min(deterministic, 86400.0);
  }

  // The random draw is held in [0, 1), with NaN taken as 0, so the interval is spread over 0.5 to
  // 1.5 times its value before kRtcpCompensation divides it.
  double draw = std::isnan(unit_random) ? 0 : std::clamp(unit_random, 0.0, std::nextafter(1.0, 0.0));
  return interval * (draw + 0.5) / kRtcpCompensation;
}

double ReducedMinimumSeconds(double session_kbit_per_second) {
  if (!std::isfinite(session_kbit_per_second) || session_kbit_per_second <= 0) return 5;
  // The minimum is 360 divided by the session's kbit/s, capped at 5: 128 kbit/s gives 2.8125 s,
  // and 64 kbit/s stays at 5.
  return std::min(5.0, 360.0 / session_kbit_per_second);
}

}  // namespace media
