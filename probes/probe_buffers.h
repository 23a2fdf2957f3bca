#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

namespace Diagnostic {

// The request data (every byte 0xAA) and the reply buffer of one ICMP check
// run: zero-filled heap blocks, freed when the run ends.
class ProbeBuffers {
 public:
  // Each block is null when its allocation failed (errno holds why).
  explicit ProbeBuffers(uint32_t payload_size);
  bool Ok() const { return request_ && reply_; }
  std::span<const uint8_t> Request() const { return {request_.get(), size_}; }
  std::span<uint8_t> Reply() const { return {reply_.get(), kReplyRecord + size_}; }

  // Room for the reply record that precedes the echoed data.
  static constexpr uint32_t kReplyRecord = 28;

 private:
  struct Free {
    void operator()(uint8_t* block) const { std::free(block); }
  };
  uint32_t size_;
  std::unique_ptr<uint8_t, Free> request_;
  std::unique_ptr<uint8_t, Free> reply_;
};

}  // namespace Diagnostic
