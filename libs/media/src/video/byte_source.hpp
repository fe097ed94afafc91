#pragma once
// A seekable source of bytes: the server's range stream, a local file, or
// memory. Reads may return fewer bytes than asked; 0 means the end.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "base/error.hpp"

namespace media::video {

class ByteSource {
public:
  virtual ~ByteSource() = default;
  virtual base::Result<std::size_t> read(std::span<std::uint8_t> buf) = 0;
  virtual base::Result<void> seek(std::uint64_t pos) = 0;
  // Total length in bytes.
  virtual base::Result<std::uint64_t> length() = 0;

  // Repeats reads until buf is full; an early end is an error.
  base::Result<void> read_exact(std::span<std::uint8_t> buf);
};

class MemorySource final : public ByteSource {
public:
  explicit MemorySource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  base::Result<std::size_t> read(std::span<std::uint8_t> buf) override;
  base::Result<void> seek(std::uint64_t pos) override {
    pos_ = pos;
    return {};
  }
  base::Result<std::uint64_t> length() override { return bytes_.size(); }

private:
  std::vector<std::uint8_t> bytes_;
  std::uint64_t pos_ = 0;
};

// A local file behind a read buffer; a seek discards what the buffer holds.
class BufferedFileSource final : public ByteSource {
public:
  static constexpr std::size_t buffer_size = 8192;
  BufferedFileSource(int fd) : fd_(fd), buf_(buffer_size) {}
  ~BufferedFileSource() override;
  BufferedFileSource(const BufferedFileSource&) = delete;
  BufferedFileSource& operator=(const BufferedFileSource&) = delete;

  base::Result<std::size_t> read(std::span<std::uint8_t> buf) override;
  base::Result<void> seek(std::uint64_t pos) override;
  base::Result<std::uint64_t> length() override;

private:
  int fd_;
  std::vector<std::uint8_t> buf_;
  std::size_t head_ = 0, tail_ = 0;
};

}  // namespace media::video
