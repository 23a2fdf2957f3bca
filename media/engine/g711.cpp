/*
 * Converts between 16-bit linear samples and G.711 octets, one octet per sample. A-law is used
 * when the payload type is kPayloadPcma and μ-law for any other value. Only as many elements as
 * the shorter span holds are converted, and the rest of a longer output is left untouched.
 */
#include "media/engine/g711.h"

#include "media/engine/rtp_packet.h"

#include <spandsp/telephony.h>
#include <spandsp/bit_operations.h>
#include <spandsp/g711.h>

namespace media {

void EncodeG711(uint8_t payload_type, std::span<const int16_t> samples, std::span<uint8_t> out) {
  const size_t n = std::min(samples.size(), out.size());
  if (payload_type == kPayloadPcma) {
    for (size_t i = 0; i < n; ++i) out[i] = linear_to_alaw(samples[i]);
  } else {
    for (size_t i = 0; i < n; ++i) out[i] = linear_to_ulaw(samples[i]);
  }
}

void DecodeG711(uint8_t payload_type, std::span<const uint8_t> bytes, std::span<int16_t> out) {
  const size_t n = std::min(bytes.size(), out.size());
  if (payload_type == kPayloadPcma) {
    for (size_t i = 0; i < n; ++i) out[i] = alaw_to_linear(bytes[i]);
  } else {
    for (size_t i = 0; i < n; ++i) out[i] = ulaw_to_linear(bytes[i]);
  }
}

}  // namespace media
