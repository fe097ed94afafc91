#pragma once
// Errors of the Opus decoder. DecodeError is what the layers report inside the
// decoder; Error is what the public entry points return.
#include <cstddef>
#include <expected>
#include <string>
#include <variant>

#include "base/error.hpp"

namespace opus_decoder {

struct PacketTooLarge {
  std::size_t max = 0;
  std::size_t got = 0;
  friend bool operator==(const PacketTooLarge&, const PacketTooLarge&) = default;
};
struct OutputTooSmall {
  std::size_t needed = 0;
  std::size_t got = 0;
  friend bool operator==(const OutputTooSmall&, const OutputTooSmall&) = default;
};
struct InvalidPacket {
  friend bool operator==(const InvalidPacket&, const InvalidPacket&) = default;
};
struct NotImplemented {
  friend bool operator==(const NotImplemented&, const NotImplemented&) = default;
};

// Internal error shared by every layer of the decoder.
using DecodeError = std::variant<PacketTooLarge, OutputTooSmall, InvalidPacket, NotImplemented>;

template <class T>
using DecodeResult = std::expected<T, DecodeError>;

inline std::unexpected<DecodeError> decode_fail(DecodeError e) { return std::unexpected(std::move(e)); }
inline std::unexpected<DecodeError> invalid_packet() { return std::unexpected(DecodeError{InvalidPacket{}}); }

std::string to_string(const DecodeError& e);

// Public error of the decoder API.
class Error {
public:
  enum class Kind { InvalidPacket, InternalError, BufferTooSmall, InvalidArgument };

  static Error invalid_packet() { return Error(Kind::InvalidPacket, nullptr); }
  static Error internal_error() { return Error(Kind::InternalError, nullptr); }
  static Error buffer_too_small() { return Error(Kind::BufferTooSmall, nullptr); }
  // name: a static text naming the argument ("sample_rate", "channels", ...).
  static Error invalid_argument(const char* name) { return Error(Kind::InvalidArgument, name); }
  static Error from(const DecodeError& e);

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  // Argument name of InvalidArgument, empty otherwise.
  [[nodiscard]] std::string_view argument() const noexcept { return arg_ ? arg_ : ""; }
  [[nodiscard]] std::string text() const;
  [[nodiscard]] base::Error to_base() const { return base::Error(text()); }

  friend bool operator==(const Error& a, const Error& b) noexcept {
    return a.kind_ == b.kind_ && a.argument() == b.argument();
  }

private:
  Error(Kind k, const char* arg) : kind_(k), arg_(arg) {}
  Kind kind_;
  const char* arg_;
};

template <class T>
using Result = std::expected<T, Error>;

}  // namespace opus_decoder
