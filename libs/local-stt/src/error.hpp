#pragma once
// The speech-to-text library's error value.
#include <expected>
#include <string>

namespace stt {

struct SttError {
  enum class Kind { Http, Io, Model, InvalidInput, EngineStopped };
  Kind kind = Kind::Io;
  std::string detail;  // the text after the kind's prefix

  static SttError http(std::string t) { return {Kind::Http, std::move(t)}; }
  static SttError io(std::string t) { return {Kind::Io, std::move(t)}; }
  static SttError io_errno(int err);
  static SttError model(std::string t) { return {Kind::Model, std::move(t)}; }
  static SttError invalid_input(std::string t) { return {Kind::InvalidInput, std::move(t)}; }
  static SttError engine_stopped() { return {Kind::EngineStopped, {}}; }

  // "http error: ...", "io error: ...", "model error: ...", "invalid input: ...", "engine stopped"
  [[nodiscard]] std::string text() const;
  friend bool operator==(const SttError&, const SttError&) = default;
};

template <class T>
using SttResult = std::expected<T, SttError>;

}  // namespace stt
