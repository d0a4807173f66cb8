// A byte source fed from memory in chunks of a fixed size, so every stage of the archiver can
// be driven with chunk boundaries anywhere, and a sink that keeps what it is given.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "stream/stream.h"

namespace kitbag::testing {

using stream::ByteSink;
using stream::ByteSource;

// Pushes bytes from memory in chunks of a fixed size; optionally ends with a failure.
class MemorySource final : public ByteSource {
 public:
  MemorySource(std::vector<std::uint8_t> data, std::size_t chunk, Status failure = std::nullopt)
      : data_(std::move(data)), chunk_(chunk), failure_(std::move(failure)) {}

  Status PushTo(ByteSink& sink) override {
    while (offset_ < data_.size()) {
      const std::size_t n = std::min(chunk_, data_.size() - offset_);
      // A copy per chunk, so that a stage keeping a pointer past the call shows under ASan.
      std::vector<std::uint8_t> piece(data_.begin() + static_cast<std::ptrdiff_t>(offset_),
                                      data_.begin() + static_cast<std::ptrdiff_t>(offset_ + n));
      offset_ += n;
      if (!sink.Write(piece)) return std::nullopt;
    }
    return failure_;
  }

  std::size_t consumed() const { return offset_; }

 private:
  std::vector<std::uint8_t> data_;
  std::size_t chunk_;
  Status failure_;
  std::size_t offset_ = 0;
};

// Keeps what is pushed into it; with a limit, declines more once it holds that many bytes.
class MemorySink final : public ByteSink {
 public:
  bool Write(std::span<const std::uint8_t> bytes) override {
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return limit == 0 || out.size() < limit;
  }
  std::string out;
  std::size_t limit = 0;
};

inline std::vector<std::uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace kitbag::testing
