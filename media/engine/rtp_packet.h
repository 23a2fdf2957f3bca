#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace media {

// Size of the fixed RTP header (RFC 3550 section 5.1).
inline constexpr size_t kRtpHeaderBytes = 12;
// Payload types of the G.711 codecs (RFC 3551).
inline constexpr uint8_t kPayloadPcmu = 0;
inline constexpr uint8_t kPayloadPcma = 8;

// One RTP packet as read from the wire. `payload` points into the datagram
// that was parsed and is valid only as long as it.
struct RtpPacket {
  uint8_t payload_type = 0;
  bool marker = false;
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  std::span<const uint8_t> payload;
};

// Parses one datagram. Empty for anything that is not an RTP version 2
// packet: too short, another version, a CSRC list, header extension or
// padding that runs past the end, or no payload left. Never reads outside
// `datagram`.
std::optional<RtpPacket> ParseRtp(std::span<const uint8_t> datagram);

// Writes the 12-byte header followed by `payload` into `out` (replacing its content).
void BuildRtp(uint8_t payload_type, bool marker, uint16_t sequence, uint32_t timestamp, uint32_t ssrc,
              std::span<const uint8_t> payload, std::vector<uint8_t>* out);

}  // namespace media
