#pragma once

#include "platform/udp_socket.h"

#include <QString>

#include <cstdint>

namespace media {

// The far end of a leg as its description gives it.
struct RemoteEnd {
  UdpEndpoint address;       // IPv4 or IPv6 with the RTP port
  uint8_t payload_type = 0;  // the first G.711 codec the far end lists: the one sent
  // The audio each packet sent carries, milliseconds: the packet time the
  // far end asked for, within kMinPacketMs..kMaxPacketMs.
  int packet_ms = 20;
  static constexpr int kMinPacketMs = 10;
  static constexpr int kMaxPacketMs = 60;
  // Every G.711 codec the far end lists: the payload types received as
  // audio (an answer allows the far end to send any of its codecs).
  bool receives_pcmu = false;
  bool receives_pcma = false;
  // Where the far end takes RTCP: its RTP port + 1 unless the description
  // names another address and port; none when the RTP port is 65535.
  UdpEndpoint rtcp;
  // RTCP shares the RTP port both ways (RFC 5761).
  bool rtcp_mux = false;
  bool IsAudio(uint8_t type) const {
    return (type == 0 && receives_pcmu) || (type == 8 && receives_pcma);
  }
};

// Reads a description "<sdp ...><media media="audio" ip="[address]:port" ...>
// <codec id="0" .../>...</media></sdp>": the first audio "media" element's
// address (a numeric IPv4 or IPv6 address, brackets optional) and port
// (1..65535), its first codec with id 0 or 8 and whether it lists each of
// them, its "ptime" attribute (the packet time the far end asked for,
// milliseconds; 20 without one, a time outside the range we packetise at is
// brought to its nearer end), and its optional RTCP attributes: "rtcp"
// ("[address]:port", as an SDP a=rtcp line gives it) and "rtcpMux" ("1" when
// the far end's answer multiplexes RTCP with RTP). Empty answer on success,
// otherwise what is wrong.
QString ParseRemoteDescription(const QString& xml, RemoteEnd* remote);

// The local description: the address in brackets, a colon and the port in the
// "ip" attribute of the first "media" element, and the codecs we send.
QString LocalDescription(const QString& address, uint16_t port);

}  // namespace media
