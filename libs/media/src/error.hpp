#pragma once
// The one error type of the media pipeline. Callers outside the pipeline only
// show its display text, so the texts below are part of what users see.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "base/error.hpp"

namespace media {

struct MediaError {
  struct UnsupportedFormat {};
  struct DimensionsTooLarge {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t limit = 0;
  };
  struct DecodedTooLarge {
    std::uint64_t size = 0;
    std::uint64_t limit = 0;
  };
  struct Malformed {
    std::string text;
  };
  struct Io {
    std::filesystem::path path;
    std::error_code source;
  };
  struct Png {
    std::string error;
  };
  struct Jpeg {
    std::string text;
  };
  struct Gif {
    std::string error;
  };
  struct Demux {
    std::string text;
  };
  struct NoAv1Track {};
  struct Av1Decode {
    std::string text;
  };
  struct UnsupportedPixelFormat {
    std::string text;
  };
  struct AudioDecode {
    std::string text;
  };
  struct NoAudioTrack {};
  struct AudioOutput {
    std::string text;
  };
  struct Av1Encode {
    std::string text;
  };
  struct Transcode {
    std::string text;
  };
  // An image whose header asks for more pixels than its caller allows.
  struct TooManyPixels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t limit = 0;
  };

  // Declaration order is the variant order (index 0 to 17).
  using Kind = std::variant<UnsupportedFormat, DimensionsTooLarge, DecodedTooLarge, Malformed, Io, Png, Jpeg, Gif,
                            Demux, NoAv1Track, Av1Decode, UnsupportedPixelFormat, AudioDecode, NoAudioTrack,
                            AudioOutput, Av1Encode, Transcode, TooManyPixels>;

  Kind kind;

  MediaError() = default;
  template <class V>
    requires std::is_constructible_v<Kind, V&&> && (!std::is_same_v<std::remove_cvref_t<V>, MediaError>)
  MediaError(V&& v) : kind(std::forward<V>(v)) {}  // NOLINT: implicit from a variant

  template <class V>
  [[nodiscard]] bool is() const noexcept {
    return std::holds_alternative<V>(kind);
  }
  template <class V>
  [[nodiscard]] const V* get() const noexcept {
    return std::get_if<V>(&kind);
  }

  // The display text, e.g. "malformed zero-sized image".
  [[nodiscard]] std::string text() const;
  // The display text as the project's plain error value.
  [[nodiscard]] base::Error to_error() const { return base::Error(text()); }
};

template <class T>
using Result = std::expected<T, MediaError>;

// `return media::fail(MediaError::Demux{"..."});`
inline std::unexpected<MediaError> fail(MediaError e) { return std::unexpected(std::move(e)); }

}  // namespace media

template <>
struct fmt::formatter<media::MediaError> : fmt::formatter<std::string_view> {
  auto format(const media::MediaError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.text(), ctx);
  }
};
