#pragma once

// Helpers of the media tests: the engine from the build's plugin folder, a
// UDP socket on loopback that plays the far end, WAV files made in the test,
// and a PulseAudio daemon of the test's own on a private socket.

#include "media/media_engine.h"
#include "tests/support/pulse_daemon.h"
#include "tests/support/loopback_socket.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <ctime>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace media_test {

inline QString PluginFolder() { return QStringLiteral(REVIZERAR_BINARY_DIR "/app/plugins"); }

inline std::unique_ptr<MediaEngine> MakeEngine() { return CreateMediaEngine(PluginFolder()).engine; }

// The port of the first "media" element's ip attribute, as the call reads it.
inline int LocalPort(const QString& xml) {
  const qsizetype ip = xml.indexOf(QStringLiteral("<media "));
  const qsizetype colon = xml.indexOf(QStringLiteral("]:"), ip);
  const qsizetype quote = xml.indexOf(u'"', colon);
  return ip < 0 || colon < 0 ? -1 : xml.mid(colon + 2, quote - colon - 2).toInt();
}

inline const QString kCallCodecs = QStringLiteral(
    "<codec id=\"0\" name=\"PCMU/8000\"/><codec id=\"4\" name=\"G723/8000\"/>"
    "<codec id=\"8\" name=\"PCMA/8000\"/><codec id=\"101\" name=\"telephone-event/8000\" format=\"0-15\"/>");

// The far end's description as the call hands it over: `codecs` are its
// codec elements, `ptime_ms` its packet time (none when 0).
inline QString RemoteDescription(const QString& address, int port, const QString& codecs = kCallCodecs,
                                 int ptime_ms = 0) {
  const QString ptime = ptime_ms > 0 ? QStringLiteral(" ptime=\"%1\"").arg(ptime_ms) : QString();
  return QStringLiteral(
             "<sdp ip=\"[%1]\" origUser=\"-\" sessionID=\"1111\" sessionVersion=\"9999\" originIP=\"[%1]\">"
             "<media media=\"audio\" ip=\"[%1]:%2\" protocol=\"RTP/AVP\" direction=\"sendrecv\"%3>%4</media></sdp>")
      .arg(address)
      .arg(port)
      .arg(ptime, codecs);
}

// A RIFF/WAVE file of `seconds` of a noise-like sound (PCM 16-bit mono 8000 Hz).
inline QByteArray NoiseWav(double seconds, uint32_t seed = 7) {
  const auto count = static_cast<uint32_t>(seconds * 8000);
  QByteArray data;
  uint32_t state = seed;
  for (uint32_t i = 0; i < count; ++i) {
    state = state * 1103515245u + 12345u;
    const auto sample = static_cast<int16_t>(static_cast<int>((state >> 16) % 12000) - 6000);
    data.append(static_cast<char>(sample & 0xff)).append(static_cast<char>((sample >> 8) & 0xff));
  }
  auto le32 = [](uint32_t v) {
    QByteArray b(4, 0);
    for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(v >> (8 * i));
    return b;
  };
  QByteArray fmt = QByteArray::fromHex("01000100401f0000803e000002001000");  // PCM, 1 ch, 8000 Hz, 16 bits
  return "RIFF" + le32(static_cast<uint32_t>(36 + data.size())) + "WAVEfmt " + le32(16) + fmt + "data" +
         le32(static_cast<uint32_t>(data.size())) + data;
}

// A UDP socket on 127.0.0.1 and a free port: the far end of the engine's RTP.
class UdpPeer {
 public:
  UdpPeer() {
    if (socket_.Bind(loopback::At(0)) == 0) port_ = socket_.LocalPort();
  }
  int Port() const { return port_; }

  struct Datagram {
    QByteArray bytes;
    int from_port = 0;
    qint64 at_ns = 0;  // arrival on the monotonic clock
  };
  // The next datagram, or an empty one after `timeout_ms`.
  Datagram Receive(int timeout_ms) {
    Datagram datagram;
    SocketWaiter waiter;
    waiter.Add(socket_.Handle(), true, false);
    uint32_t error = 0;
    if (waiter.Wait(timeout_ms, &error) <= 0) return datagram;
    char buffer[2048];
    DatagramPort::Datagram got;
    got.data = buffer;
    got.capacity = sizeof buffer;
    const size_t taken = socket_.ReceiveBatch({&got, 1});
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    datagram.at_ns = now.tv_sec * 1'000'000'000LL + now.tv_nsec;
    if (taken == 1 && got.length > 0) datagram.bytes = QByteArray(buffer, static_cast<qsizetype>(got.length));
    if (taken == 1) datagram.from_port = got.peer.port;
    return datagram;
  }
  void SendTo(int port, const QByteArray& bytes) {
    socket_.SendTo(loopback::At(static_cast<uint16_t>(port)), bytes.constData(), static_cast<size_t>(bytes.size()));
  }

 private:
  DatagramPort socket_;
  int port_ = 0;
};

}  // namespace media_test
