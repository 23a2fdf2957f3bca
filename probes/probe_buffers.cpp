#include "probes/probe_buffers.h"

#include <cstring>

namespace Diagnostic {

ProbeBuffers::ProbeBuffers(uint32_t payload_size) : size_(payload_size) {
  // calloc(0) may give null on success; one byte more keeps "null" meaning "failed".
  request_.reset(static_cast<uint8_t*>(std::calloc(size_ + 1, 1)));
  if (request_) std::memset(request_.get(), 0xAA, size_);
  if (request_) reply_.reset(static_cast<uint8_t*>(std::calloc(kReplyRecord + size_, 1)));
}

}  // namespace Diagnostic
