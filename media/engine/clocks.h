#pragma once

// The two clocks of the media code, read in nanoseconds: the steady one paces
// sending and measures intervals, the wall clock stamps the NTP times of RTCP
// sender reports. Any thread may call them; neither blocks.

#include <chrono>
#include <cstdint>

namespace media {

// Nanoseconds on the monotonic clock; only differences between two readings mean anything.
inline int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Nanoseconds since the Unix epoch on the wall clock, which may step.
inline int64_t UnixNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace media
