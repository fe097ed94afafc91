#pragma once
// The desktop's media transport controls (MPRIS on the D-Bus session bus).
// The bus has its own job: it answers the desktop's calls and only posts
// commands through the job owner. The UI thread changes what is shown
// through the handle; the bus job publishes it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/events.hpp"
#include "app/jobs.hpp"
#include "base/instant.hpp"

namespace media::controls {

inline constexpr const char* display_name = "zuv";
inline constexpr const char* app_identifier = "org.morvelin.zuv";
// The well-known name; a second running client takes ".instance<pid>" after it.
inline constexpr const char* bus_name = "org.mpris.MediaPlayer2.zuv";

class Controls;
// Absent (null) when attaching failed; every operation then does nothing.
using Handle = std::shared_ptr<Controls>;

struct Metadata {
  std::optional<std::string> title, album, artist;
  std::optional<std::uint64_t> duration_ms;
};

// What the desktop asks for.
namespace event {
struct Play {};
struct Pause {};
struct Toggle {};
struct Next {};
struct Previous {};
struct Stop {};
struct Seek { bool forward = true; };  // without an amount
struct SeekBy {
  bool forward = true;
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;
};
struct SetPosition {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;
};
struct SetVolume { double volume = 0; };
struct OpenUri { std::string uri; };
struct Raise {};
struct Quit {};
}  // namespace event
using PlatformEvent = std::variant<event::Play, event::Pause, event::Toggle, event::Next, event::Previous,
                                   event::Stop, event::Seek, event::SeekBy, event::SetPosition, event::SetVolume,
                                   event::OpenUri, event::Raise, event::Quit>;

// The command pair an event stands for, or none for the ignored ones.
std::optional<app::AppEvent::MediaControl> command_for(const PlatformEvent& e);

// Connects to the session bus and takes the player's name; on failure writes
// the one "zuvfe: media controls …" line to standard error and returns null.
// The bus is served by the job "media-controls" of `jobs`, which ends with the program.
Handle attach(app::Jobs& jobs);

void set_metadata(const Handle& handle, const Metadata& metadata);
void set_playback(const Handle& handle, bool playing, std::uint64_t position_ms);
void set_stopped(const Handle& handle);
// Stopped with nothing shown, as before anything played: no title, album,
// artist or length, and the interface's no-track id.
void set_no_track(const Handle& handle);

// What plays, as the tick sees it: a key naming the item ("video:<path>",
// "track:<id>"), what to show, and the play state.
struct NowPlaying {
  std::string key;
  Metadata metadata;
  bool playing = false;
  std::uint64_t position_ms = 0;
};

// The tick's step for the controls: metadata once per item, the position at
// most about once a second, the stopped state once when nothing plays.
// `media_key` and `updated_at` are Playback's record of what was sent.
void follow(const Handle& handle, std::optional<std::string>& media_key, base::Instant& updated_at, base::Instant now,
            const std::optional<NowPlaying>& playing);

}  // namespace media::controls
