/*
 * Declares an interface for reading bytes from a movable position, with one implementation over
 * owned memory and one over an open file. Callers read forward, move by absolute position, and may
 * ask for the total length, which can be unknown.
 */
#pragma once
// Seekable byte sources that the container reader pulls from.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/error.hpp"

namespace media::audio {

// A read may return fewer bytes than asked for, so callers continue until they get 0 or an error.
class ByteSource {
public:
  virtual ~ByteSource() = default;
  // Reads up to out.size() bytes; 0 at the end.
  virtual base::Result<std::size_t> read(std::span<std::uint8_t> out) = 0;
  // Moves to an absolute position; returns it.
  virtual base::Result<std::uint64_t> seek(std::uint64_t pos) = 0;
  [[nodiscard]] virtual std::uint64_t position() const = 0;
  // Total length when known.
  [[nodiscard]] virtual std::optional<std::uint64_t> byte_len() const = 0;
};

class MemorySource final : public ByteSource {
public:
  // Takes the bytes by value and moves them in, so the source owns its data.
  explicit MemorySource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  base::Result<std::size_t> read(std::span<std::uint8_t> out) override;
  base::Result<std::uint64_t> seek(std::uint64_t pos) override;
  [[nodiscard]] std::uint64_t position() const override { return pos_; }
  [[nodiscard]] std::optional<std::uint64_t> byte_len() const override { return bytes_.size(); }

private:
  std::vector<std::uint8_t> bytes_;
  std::uint64_t pos_ = 0;
};

class FileSource final : public ByteSource {
public:
  // errno on failure.
  static std::expected<std::unique_ptr<FileSource>, int> open(const std::filesystem::path& path);
  ~FileSource() override;
  // Not copyable, because the destructor closes the descriptor and a copy would close it twice.
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  base::Result<std::size_t> read(std::span<std::uint8_t> out) override;
  base::Result<std::uint64_t> seek(std::uint64_t pos) override;
  [[nodiscard]] std::uint64_t position() const override { return pos_; }
  [[nodiscard]] std::optional<std::uint64_t> byte_len() const override { return len_; }

private:
  // Takes ownership of an open descriptor; private, so that objects come from `open`, which has
  // checked it.
  FileSource(int fd, std::optional<std::uint64_t> len) : fd_(fd), len_(len) {}
  int fd_;
  // Measured once at opening; reads do not depend on it, so a file that grows later is still read
  // to its real end.
  std::optional<std::uint64_t> len_;
  std::uint64_t pos_ = 0;
};

}  // namespace media::audio
