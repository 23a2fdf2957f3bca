#pragma once

#include <cstdint>
#include <span>

namespace media {

// G.711 through spandsp's conversion functions (ITU-T G.711 with the
// standard's bit inversions), so the encoder is the one other telephony
// software relies on. `payload_type` is kPayloadPcmu or kPayloadPcma; the
// output spans hold as many elements as the input.
void EncodeG711(uint8_t payload_type, std::span<const int16_t> samples, std::span<uint8_t> out);
void DecodeG711(uint8_t payload_type, std::span<const uint8_t> bytes, std::span<int16_t> out);

}  // namespace media
