#pragma once
// The range stream as the media pipeline's byte source. Header-only, so that
// the request layer itself does not depend on the media library: only the
// code that hands streams to the pipeline includes this and links both.
#include <limits>
#include <utility>

#include "api/range/range.hpp"
#include "media/video/byte_source.hpp"

namespace api::range {

class RangeSource final : public media::video::ByteSource {
public:
  explicit RangeSource(RangeReader reader) : byte_len_(reader.total()), reader_(std::move(reader)) {}

  base::Result<std::size_t> read(std::span<std::uint8_t> buf) override { return reader_.read(buf); }
  base::Result<void> seek(std::uint64_t pos) override {
    if (pos > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return base::fail("seek past the largest position");
    }
    auto moved = reader_.seek(SeekFrom::start, static_cast<std::int64_t>(pos));
    if (!moved) return std::unexpected(moved.error());
    return {};
  }
  // The length learnt when the stream was opened.
  base::Result<std::uint64_t> length() override { return byte_len_; }

  [[nodiscard]] std::uint64_t position() const { return reader_.position(); }
  [[nodiscard]] bool seekable() const { return true; }
  [[nodiscard]] RangeReader& reader() { return reader_; }

private:
  std::uint64_t byte_len_;
  RangeReader reader_;
};

}  // namespace api::range
