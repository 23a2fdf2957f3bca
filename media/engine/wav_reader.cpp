/*
 * Decodes a RIFF/WAVE file held in memory into 16-bit samples, accepting only PCM mono 16-bit at
 * 8000 Hz. ReadWav checks the header and walks the chunks with the little-endian readers Le32 and
 * Le16. It needs the format chunk before the data chunk and returns at the first data chunk. An
 * empty answer means success; any other text is the reason for failing, and samples is left empty.
 */
#include "media/engine/wav_reader.h"

namespace media {

namespace {

uint32_t Le32(const char* p) {
  const auto* u = reinterpret_cast<const uint8_t*>(p);
  // u[3] is widened to 32 bits before the shift by 24, so a top byte of 128 or more does not land
  // in the sign bit of int.
  return u[0] | (u[1] << 8) | (u[2] << 16) | (static_cast<uint32_t>(u[3]) << 24);
}
uint16_t Le16(const char* p) {
  const auto* u = reinterpret_cast<const uint8_t*>(p);
  return static_cast<uint16_t>(u[0] | (u[1] << 8));
}

}  // namespace

QString ReadWav(const QByteArray& file, std::vector<int16_t>* samples) {
  samples->clear();
  const qsizetype size = file.size();
  const char* d = file.constData();
  if (size < 12 || file.left(4) != "RIFF" || file.mid(8, 4) != "WAVE") {
    return QStringLiteral("the sound is not a RIFF/WAVE file");
  }
  bool have_format = false;
  qsizetype pos = 12;
  // Each chunk has an 8-byte header, a 4-byte id and a 4-byte length, followed by its body.
  while (pos + 8 <= size) {
    const QByteArray id = file.mid(pos, 4);
    const qsizetype chunk_bytes = static_cast<qsizetype>(Le32(d + pos + 4));
    const qsizetype body = pos + 8;
    const qsizetype available = size - body;
    if (id == "fmt ") {
      // Format, channels, rate and bits sit at offsets 0, 2, 4 and 14 of the first 16 body bytes.
      if (chunk_bytes < 16 || available < 16) return QStringLiteral("the sound's format chunk is damaged");
      const uint16_t format = Le16(d + body);
      const uint16_t channels = Le16(d + body + 2);
      const uint32_t rate = Le32(d + body + 4);
      const uint16_t bits = Le16(d + body + 14);
      if (format != 1 || channels != 1 || rate != 8000 || bits != 16) {
        return QStringLiteral("the sound is not PCM 16-bit mono 8000 Hz (format %1, %2 channels, %3 Hz, %4 bits)")
            .arg(format)
            .arg(channels)
            .arg(rate)
            .arg(bits);
      }
      have_format = true;
    } else if (id == "data") {
      if (!have_format) return QStringLiteral("the sound has no format chunk before its data");
      // A length past the end of the file is cut to what remains and rounded down to whole
      // samples: a claimed 1001 bytes with 801 left reads 800 bytes, 400 samples.
      const qsizetype bytes = std::min(chunk_bytes, available) & ~qsizetype{1};
      samples->resize(static_cast<size_t>(bytes / 2));
      for (size_t i = 0; i < samples->size(); ++i) {
        (*samples)[i] = static_cast<int16_t>(Le16(d + body + 2 * static_cast<qsizetype>(i)));
      }
      return {};
    }
    // A chunk other than data that claims more bytes than remain ends the walk.
    if (chunk_bytes > available) break;
    // Chunks are padded to an even length.
    pos = body + chunk_bytes + (chunk_bytes & 1);
  }
  return have_format ? QStringLiteral("the sound has no data chunk") : QStringLiteral("the sound has no format chunk");
}

}  // namespace media
