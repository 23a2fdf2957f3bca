/*
 * Reads and writes RTP packets of RFC 3550. ParseRtp checks a datagram and points into it for the
 * payload, and BuildRtp writes a minimal version-2 packet.
 */
#include "media/engine/rtp_packet.h"

namespace media {

namespace {

uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t Read32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

}  // namespace

std::optional<RtpPacket> ParseRtp(std::span<const uint8_t> datagram) {
  if (datagram.size() < kRtpHeaderBytes) return std::nullopt;
  const uint8_t* d = datagram.data();
  if ((d[0] >> 6) != 2) return std::nullopt;
  const bool padding = (d[0] & 0x20) != 0;
  const bool extension = (d[0] & 0x10) != 0;
  const size_t csrc_count = d[0] & 0x0f;

  // The payload starts after the CSRC list at 4 octets each. With 2 CSRCs and a 1-word extension,
  // it starts 8 + 4 + 4 octets past the fixed header.
  size_t begin = kRtpHeaderBytes + 4 * csrc_count;
  size_t end = datagram.size();
  if (begin > end) return std::nullopt;
  if (extension) {
    if (begin + 4 > end) return std::nullopt;
    // The extension's second 16-bit word counts its body in 32-bit words, not counting the
    // extension header itself.
    const size_t words = Read16(d + begin + 2);
    begin += 4 + 4 * words;
    if (begin > end) return std::nullopt;
  }
  if (padding) {
    // The last octet counts the padding octets, itself included.
    const size_t pad = d[end - 1];
    // A count of 0, or one reaching back into the headers, refuses the packet.
    if (pad == 0 || pad > end - begin) return std::nullopt;
    end -= pad;
  }
  // A packet left with no payload octets is refused too.
  if (begin >= end) return std::nullopt;

  RtpPacket packet;
  packet.marker = (d[1] & 0x80) != 0;
  packet.payload_type = d[1] & 0x7f;
  packet.sequence = Read16(d + 2);
  packet.timestamp = Read32(d + 4);
  packet.ssrc = Read32(d + 8);
  // The payload is a view into `datagram`, valid only while its storage lives.
  packet.payload = datagram.subspan(begin, end - begin);
  return packet;
}

void BuildRtp(uint8_t payload_type, bool marker, uint16_t sequence, uint32_t timestamp, uint32_t ssrc,
              std::span<const uint8_t> payload, std::vector<uint8_t>* out) {
  // Replaces the contents of `out` rather than appending. It writes version 2 with no padding,
  // extension or CSRCs, and big-endian fields.
  out->resize(kRtpHeaderBytes + payload.size());
  uint8_t* d = out->data();
  d[0] = 0x80;
  d[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | (payload_type & 0x7f));
  d[2] = static_cast<uint8_t>(sequence >> 8);
  d[3] = static_cast<uint8_t>(sequence);
  for (int i = 0; i < 4; ++i) {
    d[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
    d[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
  }
  for (size_t i = 0; i < payload.size(); ++i) d[kRtpHeaderBytes + i] = payload[i];
}

}  // namespace media
