// The WAV reader on arbitrary files: an error text or samples, never both,
// never a read outside the file, never more samples than the file has bytes.
#include "media/engine/wav_reader.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray file(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  std::vector<int16_t> samples;
  const QString error = media::ReadWav(file, &samples);
  if (!error.isEmpty() && !samples.empty()) std::abort();
  if (samples.size() * 2 > size) std::abort();
  return 0;
}
