/*
 * Both sources keep their whole content in memory, with one position that read advances and seek
 * sets unchecked. A read at or beyond the end returns 0 rather than an error, unless FailingSource
 * has reached its failure point, which it tests first.
 */
#pragma once
// Byte sources for tests: one that serves reads the way the server's range
// stream does (never across an aligned chunk, optionally slowly), and one
// whose reads or length fail.
#include <chrono>
#include <cstring>
#include <thread>

#include "media/video/byte_source.hpp"

namespace media::testing {

class ChunkedSource final : public video::ByteSource {
public:
  // chunk must not be zero, since read divides by it; a zero delay skips the sleep.
  ChunkedSource(std::vector<std::uint8_t> bytes, std::size_t chunk, std::chrono::microseconds delay = {})
      : bytes_(std::move(bytes)), chunk_(chunk), delay_(delay) {}
  base::Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    ++reads;
    if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
    if (buf.empty() || pos_ >= bytes_.size()) return 0;
    // With chunk 10 and position 7, 3 bytes are left, so a read of 8 returns at most 3 and the
    // next one starts at 10.
    const std::uint64_t chunk_left = chunk_ - pos_ % chunk_;
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>({buf.size(), chunk_left, bytes_.size() - pos_}));
    std::memcpy(buf.data(), bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  base::Result<void> seek(std::uint64_t pos) override {
    pos_ = pos;
    return {};
  }
  base::Result<std::uint64_t> length() override { return bytes_.size(); }
  std::size_t reads = 0;

private:
  std::vector<std::uint8_t> bytes_;
  std::size_t chunk_;
  std::chrono::microseconds delay_;
  std::uint64_t pos_ = 0;
};

// Serves the bytes, but reads starting at or after fail_at fail with text.
class FailingSource final : public video::ByteSource {
public:
  FailingSource(std::vector<std::uint8_t> bytes, std::uint64_t fail_at, std::string text, bool length_fails = false)
      : bytes_(std::move(bytes)), fail_at_(fail_at), text_(std::move(text)), length_fails_(length_fails) {}
  base::Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    // Tested before the end, so a fail_at equal to the size turns end of file into an error.
    if (pos_ >= fail_at_) return base::fail("{}", text_);
    if (pos_ >= bytes_.size()) return 0;
    // Capping at fail_at_ still serves the bytes before it: with 20 bytes and fail_at 5, an 8-byte
    // read from 0 returns 5 and the next one fails.
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>({buf.size(), bytes_.size() - pos_, fail_at_ - pos_}));
    std::memcpy(buf.data(), bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  base::Result<void> seek(std::uint64_t pos) override {
    pos_ = pos;
    return {};
  }
  base::Result<std::uint64_t> length() override {
    if (length_fails_) return base::fail("{}", text_);
    return bytes_.size();
  }

private:
  std::vector<std::uint8_t> bytes_;
  std::uint64_t pos_ = 0;
  std::uint64_t fail_at_;
  std::string text_;
  bool length_fails_;
};

}  // namespace media::testing
