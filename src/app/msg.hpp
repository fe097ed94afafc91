#pragma once
// The UI message: what element handlers, key bindings and text callbacks
// produce and `App::update` consumes. Fourteen families in the fixed order of
// the App's parts (app/parts.hpp); a message owns its text payload. Each
// family is a variant whose alternatives are declared in the order of their
// variants.
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "app/family.hpp"
#include "app/parts.hpp"
#include "app/tab.hpp"
#include "ui/element/window_action.hpp"

namespace app {

// The window-control buttons' own byte: 0 drag, 1 minimise, 2 leave full
// screen or else toggle maximised, 3 close.
using WindowAction = ui::WindowAction;

namespace shell_msg {
struct Navigate { Page page = page::home; };
struct ToggleTheme {};
struct ToggleStats {};
struct Window { WindowAction action = WindowAction::Drag; };
struct OpenSearch {};
// Back. Alt+Left, which a sideways touchpad swipe also sends, does not end the run on Home.
struct Escape { bool ends_run = true; };
struct DismissToast { std::uint64_t id = 0; };
struct Quit {};
}  // namespace shell_msg
struct ShellMsg : Family<shell_msg::Navigate, shell_msg::ToggleTheme, shell_msg::ToggleStats, shell_msg::Window,
                         shell_msg::OpenSearch, shell_msg::Escape, shell_msg::DismissToast, shell_msg::Quit> {
  using Family::Family;
  using Navigate = shell_msg::Navigate;
  using ToggleTheme = shell_msg::ToggleTheme;
  using ToggleStats = shell_msg::ToggleStats;
  using Window = shell_msg::Window;
  using OpenSearch = shell_msg::OpenSearch;
  using Escape = shell_msg::Escape;
  using DismissToast = shell_msg::DismissToast;
  using Quit = shell_msg::Quit;
};

namespace media_command {
struct TogglePlay {};
struct Next {};
struct Previous {};
struct Stop {};
struct SeekBy { std::int64_t ms = 0; };
struct SetPosition { std::uint64_t secs = 0; std::uint32_t nanos = 0; };
}  // namespace media_command
struct MediaCommand : Family<media_command::TogglePlay, media_command::Next, media_command::Previous,
                             media_command::Stop, media_command::SeekBy, media_command::SetPosition> {
  using Family::Family;
};

// The media-control command packed in two numbers, as the desktop's controls
// post it: a code below the base is the nanoseconds of a position whose whole
// seconds are the value; base + k is the k-th command, `SeekBy` carrying its
// signed milliseconds in the value.
inline constexpr std::uint32_t media_command_base = 1'000'000'000;

inline std::pair<std::uint64_t, std::uint32_t> media_command_pair(const MediaCommand& m) {
  if (const auto* p = std::get_if<media_command::SetPosition>(&m.v)) return {p->secs, p->nanos % media_command_base};
  if (const auto* s = std::get_if<media_command::SeekBy>(&m.v))
    return {static_cast<std::uint64_t>(s->ms), media_command_base + static_cast<std::uint32_t>(m.tag())};
  return {0, media_command_base + static_cast<std::uint32_t>(m.tag())};
}

// The command a pair stands for; none for a code no sender produces.
inline std::optional<MediaCommand> media_command_from_pair(std::uint64_t value, std::uint32_t code) {
  namespace mc = media_command;
  if (code < media_command_base) return MediaCommand(mc::SetPosition{value, code});
  switch (code - media_command_base) {
    case 0: return MediaCommand(mc::TogglePlay{});
    case 1: return MediaCommand(mc::Next{});
    case 2: return MediaCommand(mc::Previous{});
    case 3: return MediaCommand(mc::Stop{});
    case 4: return MediaCommand(mc::SeekBy{static_cast<std::int64_t>(value)});
    default: return std::nullopt;
  }
}

template <class Parts>
struct MsgVariant;
template <class... Family>
struct MsgVariant<Parts<Family...>> {
  using type = std::variant<Family...>;
};

struct Msg {
  using Variant = MsgVariant<AppParts>::type;  // the families in the order of the App's parts
  Variant v;

  Msg() = default;
  template <class F>
    requires requires(F f) { Variant(std::move(f)); }
  Msg(F f) : v(std::move(f)) {}  // NOLINT: a family converts to the message
  // Copying, moving and destroying visit every family; compiled once in msg.cpp.
  Msg(const Msg&);
  Msg(Msg&&) noexcept;
  Msg& operator=(const Msg&);
  Msg& operator=(Msg&&) noexcept;
  ~Msg();
  [[nodiscard]] std::size_t family() const noexcept { return v.index(); }
};

// Shorthands for the messages the shell and its pages build most.
inline Msg shell(ShellMsg m) { return Msg(std::move(m)); }

}  // namespace app
