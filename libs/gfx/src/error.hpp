#pragma once
// The graphics library's run error: what kind of thing failed, and a text.
#include <string>
#include <variant>

#include <fmt/format.h>

namespace gfx {

struct Error {
  struct InvalidInput {
    std::string message;
  };
  struct Terminal {
    std::string message;
  };
  struct Window {
    std::string message;
  };
  struct Io {
    std::string message;
  };
  std::variant<InvalidInput, Terminal, Window, Io> kind;

  // "invalid input: ", "terminal: ", "window: " or "io: " and the message.
  [[nodiscard]] std::string text() const {
    return std::visit(
        [](const auto& k) {
          using K = std::decay_t<decltype(k)>;
          const char* prefix = std::is_same_v<K, InvalidInput> ? "invalid input: "
                               : std::is_same_v<K, Terminal>   ? "terminal: "
                               : std::is_same_v<K, Window>     ? "window: "
                                                               : "io: ";
          return prefix + k.message;
        },
        kind);
  }
};

}  // namespace gfx

template <>
struct fmt::formatter<gfx::Error> : fmt::formatter<std::string_view> {
  auto format(const gfx::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.text(), ctx);
  }
};
