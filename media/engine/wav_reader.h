#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace media {

// Reads a RIFF/WAVE file of 16-bit PCM, one channel, 8000 samples per second
// (the only form the engine plays). On success `samples` holds the data
// chunk's samples and the answer is empty; otherwise the answer says what is
// wrong and `samples` is empty. Chunks are walked by their declared sizes,
// which are checked against the file's length; a data chunk that claims more
// than the file holds is cut to what is there.
QString ReadWav(const QByteArray& file, std::vector<int16_t>* samples);

}  // namespace media
