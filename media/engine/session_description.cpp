/*
 * Reads the far end's XML session description into a RemoteEnd and builds the local one.
 * ParseRemoteDescription streams through the XML and reads the attributes of the first audio media
 * element: the address through ParseEndpoint, the RTCP target, multiplexing and packet time. It
 * also reads the codec elements nested in that element, and returns an empty string on success or
 * the first problem found. LocalDescription formats the local description with both G.711 codecs.
 */
#include "media/engine/session_description.h"

#include "media/engine/rtp_packet.h"

#include <QXmlStreamReader>

#include <algorithm>
#include <optional>

namespace media {

namespace {

// "[address]:port" or "address:port" (IPv4 only without brackets).
QString ParseEndpoint(QStringView text, UdpEndpoint* out) {
  QStringView host;
  QStringView port_text;
  // Bracketed form: "[::1]:5004" gives host "::1" and port text "5004"; a ':' must follow the ']'.
  if (text.startsWith(u'[')) {
    const qsizetype close = text.indexOf(u']');
    if (close < 0 || close + 1 >= text.size() || text[close + 1] != u':') {
      return QStringLiteral("the media address \"%1\" is not [address]:port").arg(text);
    }
    host = text.mid(1, close - 1);
    port_text = text.mid(close + 2);
  } else {
    // Without brackets the last colon separates host from port.
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon < 0) return QStringLiteral("the media address \"%1\" has no port").arg(text);
    host = text.left(colon);
    port_text = text.mid(colon + 1);
  }
  bool ok = false;
  const uint port = port_text.toUInt(&ok);
  // Empty or non-numeric port text fails toUInt; only 1..65535 passes.
  if (!ok || port == 0 || port > 65535) return QStringLiteral("the media port \"%1\" is not valid").arg(port_text);
  *out = UdpEndpoint{};
  // The host text goes through Latin-1, and FromNumeric alone decides whether it is an address; on
  // failure *out stays the default endpoint set just before.
  const std::optional<UdpEndpoint> endpoint =
      UdpEndpoint::FromNumeric(host.toLatin1().toStdString(), static_cast<uint16_t>(port));
  if (!endpoint) return QStringLiteral("the media address \"%1\" is not a numeric address").arg(host);
  *out = *endpoint;
  return {};
}

}  // namespace

QString ParseRemoteDescription(const QString& xml, RemoteEnd* remote) {
  QXmlStreamReader reader(xml);
  bool in_media = false;
  bool have_media = false;
  std::optional<uint8_t> codec;
  QString endpoint_error;
  while (!reader.atEnd()) {
    reader.readNext();
    // Only the first media element with media="audio" is read, since have_media blocks later ones;
    // non-audio media elements are skipped by continue without setting in_media.
    if (reader.isStartElement() && reader.name() == u"media" && !have_media) {
      if (reader.attributes().value(QStringLiteral("media")) != u"audio") continue;
      have_media = true;
      in_media = true;
      const QStringView ip = reader.attributes().value(QStringLiteral("ip"));
      // Returns here and below leave remote partly written.
      if (ip.isEmpty()) return QStringLiteral("the remote description has no media address");
      endpoint_error = ParseEndpoint(ip, &remote->address);
      if (!endpoint_error.isEmpty()) return endpoint_error;
      // RTCP defaults to the RTP port + 1; at port 65535 there is no room, so rtcp stays an empty
      // endpoint unless the rtcp attribute names one.
      remote->rtcp = UdpEndpoint{};
      if (remote->address.port < 65535) {
        remote->rtcp = remote->address;
        remote->rtcp.port = static_cast<uint16_t>(remote->address.port + 1);
      }
      const QStringView rtcp = reader.attributes().value(QStringLiteral("rtcp"));
      if (!rtcp.isEmpty()) {
        endpoint_error = ParseEndpoint(rtcp, &remote->rtcp);
        if (!endpoint_error.isEmpty()) return QStringLiteral("RTCP: ") + endpoint_error;
      }
      // Only the exact text "1" turns multiplexing on.
      remote->rtcp_mux = reader.attributes().value(QStringLiteral("rtcpMux")) == u"1";
      const QStringView ptime = reader.attributes().value(QStringLiteral("ptime"));
      remote->packet_ms = 20;
      if (!ptime.isEmpty()) {
        bool ok = false;
        const uint ms = ptime.toUInt(&ok);
        if (!ok) return QStringLiteral("the packet time \"%1\" is not a number").arg(ptime);
        // Out-of-range times are clamped: ptime 5 becomes 10, 100 becomes 60, and 30 stays.
        remote->packet_ms = static_cast<int>(std::clamp<uint>(ms, RemoteEnd::kMinPacketMs, RemoteEnd::kMaxPacketMs));
      }
    } else if (reader.isEndElement() && reader.name() == u"media") {
      // Closing the media element stops codec collection, so codec elements outside the audio
      // media are ignored.
      in_media = false;
    } else if (in_media && reader.isStartElement() && reader.name() == u"codec") {
      bool ok = false;
      const uint id = reader.attributes().value(QStringLiteral("id")).toUInt(&ok);
      // The receive flags record every listed G.711 codec, while codec keeps only the first, which
      // becomes the type sent: ids 8 then 0 give payload_type 8 with both flags set.
      if (ok && id == kPayloadPcmu) remote->receives_pcmu = true;
      if (ok && id == kPayloadPcma) remote->receives_pcma = true;
      if (ok && !codec && (id == kPayloadPcmu || id == kPayloadPcma)) codec = static_cast<uint8_t>(id);
    }
  }
  // A parse error ends the loop through atEnd, so it is checked only once the loop is done.
  if (reader.hasError()) return QStringLiteral("the remote description is not well-formed XML: %1").arg(reader.errorString());
  if (!have_media) return QStringLiteral("the remote description has no audio media element");
  if (!codec) return QStringLiteral("the remote description offers neither PCMU nor PCMA");
  remote->payload_type = *codec;
  return {};
}

QString LocalDescription(const QString& address, uint16_t port) {
  // Every %1 takes the address and %2 the port.
  return QStringLiteral(
             "<sdp ip=\"[%1]\" origUser=\"-\" sessionID=\"1111\" sessionVersion=\"9999\" originIP=\"[%1]\">"
             "<media media=\"audio\" ip=\"[%1]:%2\" protocol=\"RTP/AVP\" direction=\"sendrecv\">"
             "<codec id=\"0\" name=\"PCMU/8000\"/><codec id=\"8\" name=\"PCMA/8000\"/>"
             "</media></sdp>")
      .arg(address)
      .arg(port);
}

}  // namespace media
