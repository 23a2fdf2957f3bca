// The RTP parser on arbitrary datagrams: it must never read outside them, and
// what it accepts must describe a payload inside the datagram.
#include "media/engine/rtp_packet.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> datagram(data, size);
  if (const auto packet = media::ParseRtp(datagram)) {
    if (packet->payload.empty() || packet->payload.data() < data ||
        packet->payload.data() + packet->payload.size() > data + size) {
      std::abort();
    }
    std::vector<uint8_t> rebuilt;
    media::BuildRtp(packet->payload_type, packet->marker, packet->sequence, packet->timestamp, packet->ssrc,
                    packet->payload, &rebuilt);
    const auto again = media::ParseRtp(rebuilt);
    if (!again || again->sequence != packet->sequence || again->payload.size() != packet->payload.size()) std::abort();
  }
  return 0;
}
