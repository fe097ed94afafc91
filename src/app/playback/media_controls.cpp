/*
 * Offers the program on the D-Bus session bus as an MPRIS media player, so that desktop controls
 * can steer it and show what plays. attach connects, registers the object, takes a name and starts
 * the bus job, which loops in Controls::run. Calls from the bus become PlatformEvents in the
 * handlers, command_for turns them into app commands, and Controls::post queues those for the app.
 * The other way, follow compares each tick with the last one and uses the set_ functions to store
 * state under Controls::lock, mark it dirty and wake the job, which then emits the signals.
 * Without a handle from attach the set_ functions do nothing.
 */
#include "app/playback/media_controls.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "app/answer.hpp"
#include "app/msg.hpp"

namespace media::controls {
namespace {

constexpr const char* object_path = "/org/mpris/MediaPlayer2";
constexpr const char* root_iface = "org.mpris.MediaPlayer2";
constexpr const char* player_iface = "org.mpris.MediaPlayer2.Player";
// The track id while nothing has been set, so the metadata always carries a valid object path.
constexpr const char* no_track = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

using Clock = std::chrono::steady_clock;

// Takes either sign: sd-bus returns negative errno values, while errno itself is positive.
std::string errno_text(int r) { return std::strerror(r < 0 ? -r : r); }

}  // namespace

// Everything the bus job publishes, under one lock. sd-bus itself is
// touched only by the bus job (after attach hands it over).
class Controls {
public:
  // Borrowed from the caller of attach, not owned.
  app::Jobs* jobs = nullptr;
  sd_bus* bus = nullptr;
  // The registrations of the two interfaces, whose callbacks hold a raw pointer to this object.
  sd_bus_slot* slots[2] = {nullptr, nullptr};
  // An eventfd that gets the bus job out of poll; -1 while there is none.
  int wake_fd = -1;
  // Atomic because the cancel hook sets it without taking the lock.
  std::atomic<bool> stopping{false};

  // Guards the fields below, which the set_ functions write and the property getters read on the
  // bus job.
  std::mutex lock;
  Metadata metadata;
  std::string track_id = no_track;
  // Counts up with each set_metadata, so a new track never reuses an earlier id.
  std::uint64_t track_serial = 0;
  // Points only at string literals, so it may be replaced freely and nothing is freed; compare it
  // by content, not by address.
  const char* status = "Stopped";
  // The position as it was at position_at; the two must be set together or the extrapolation goes
  // wrong.
  std::uint64_t position_us = 0;
  Clock::time_point position_at = Clock::now();
  // Set along with a change and cleared by publish, so several changes between two rounds end in
  // one signal.
  bool metadata_dirty = false, status_dirty = false;
  std::optional<std::int64_t> seeked_us;  // a jump to announce

  // The job's lambda shares ownership, so this cannot run while run() is still using the bus. The
  // slots go first, then the bus, which sends what is still queued before it closes.
  ~Controls() {
    for (auto* s : slots) sd_bus_slot_unref(s);
    if (bus != nullptr) sd_bus_flush_close_unref(bus);
    if (wake_fd >= 0) ::close(wake_fd);
  }

  // The eventfd adds up writes, so several wakes before the job reads it count as one. It is
  // non-blocking, so a caller never stalls here.
  void wake() const {
    const std::uint64_t one = 1;
    if (wake_fd >= 0) (void)!::write(wake_fd, &one, sizeof one);
  }

  // Extrapolated while playing: the tick refreshes it only about once a second.
  // The extrapolation stops at the length, but what the client reported
  // stands even past a length that was given too short.
  std::uint64_t position_now_locked() const {
    // Paused or stopped, the stored position stands still. The caller must hold the lock.
    if (std::strcmp(status, "Playing") != 0) return position_us;
    const auto d = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - position_at).count();
    std::uint64_t p = position_us + static_cast<std::uint64_t>(d < 0 ? 0 : d);
    // Reported 10 s and 0.4 s ago gives 10.4 s; with a length of 10.2 s it stops at 10.2 s, and
    // with a length of 9 s it stays at the reported 10 s.
    if (metadata.duration_ms) p = std::max(position_us, std::min(p, *metadata.duration_ms * 1000));
    return p;
  }

  // A command from the bus; waits for room in a full queue, unless the
  // program is ending.
  void post(const PlatformEvent& e) {
    // Events the app has no command for end here without an error.
    const auto cmd = command_for(e);
    if (cmd) (void)app::Answer(jobs, app::not_a_request(), 0).post(app::AppEvent(*cmd));
  }

  void publish() {
    bool meta = false, stat = false;
    std::optional<std::int64_t> seeked;
    {
      // Takes the pending changes and lets go of the lock before emitting. sd-bus calls p_metadata
      // and p_status to fill the signal, and they take this same non-recursive mutex, so emitting
      // under it would deadlock.
      std::lock_guard g(lock);
      meta = std::exchange(metadata_dirty, false);
      stat = std::exchange(status_dirty, false);
      seeked = std::exchange(seeked_us, std::nullopt);
    }
    // Both changes travel in one signal, so listeners see the new track and its status together.
    // Only names are passed; the values come from the getters.
    if (meta && stat)
      sd_bus_emit_properties_changed(bus, object_path, player_iface, "Metadata", "PlaybackStatus", nullptr);
    else if (meta)
      sd_bus_emit_properties_changed(bus, object_path, player_iface, "Metadata", nullptr);
    else if (stat)
      sd_bus_emit_properties_changed(bus, object_path, player_iface, "PlaybackStatus", nullptr);
    if (seeked) sd_bus_emit_signal(bus, object_path, player_iface, "Seeked", "x", *seeked);
  }

  // Each round handles what has arrived, publishes what has changed, then sleeps until the bus, a
  // wake or a timeout calls. It ends on cancellation or when the bus or poll fails.
  void run() {
    for (;;) {
      for (;;) {
        // Positive means there was progress and maybe more to do, so it is called until it returns
        // 0; sleeping earlier could leave messages already read waiting in the queue.
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0) return;  // the bus went away: the controls go quiet
        if (r == 0) break;
      }
      if (stopping) return;
      publish();
      // Sends the replies and signals now, before the job may sleep for long.
      sd_bus_flush(bus);
      pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0}, {wake_fd, POLLIN, 0}};
      // UINT64_MAX means that sd-bus has no deadline, and poll then waits without a limit.
      std::uint64_t usec = UINT64_MAX;
      int timeout = -1;
      if (sd_bus_get_timeout(bus, &usec) >= 0 && usec != UINT64_MAX) {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        // sd_bus_get_timeout gives an absolute time on the monotonic clock in microseconds, so now
        // is taken from the same clock in the same unit.
        const std::uint64_t now = static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
        // Rounded up, so poll does not wake just before the deadline and spin: 1,500 us left gives
        // 2 ms. The cap of a minute keeps the value within an int; waking early only costs another
        // round.
        timeout = usec <= now ? 0 : static_cast<int>(std::min<std::uint64_t>((usec - now + 999) / 1000, 60'000));
      }
      // An interrupted poll leaves revents at zero, so the loop simply goes round again.
      if (::poll(fds, 2, timeout) < 0 && errno != EINTR) return;
      // Reading resets the counter; otherwise poll would return at once every time. Since publish
      // comes after this read, a change made in between is either picked up by it or wakes the
      // next poll.
      if (fds[1].revents & POLLIN) {
        std::uint64_t n = 0;
        (void)!::read(wake_fd, &n, sizeof n);
      }
      if (stopping) return;
    }
  }
};

namespace {

// The userdata is the raw pointer that attach gave with both tables.
Controls* self(void* userdata) { return static_cast<Controls*>(userdata); }

// The reply goes out only after the event is posted, so a full queue holds up the caller and the
// bus job too.
int reply_after(sd_bus_message* m, Controls* c, const PlatformEvent& e) {
  c->post(e);
  return sd_bus_reply_method_return(m, "");
}

int m_raise(sd_bus_message* m, void* u, sd_bus_error*) { return reply_after(m, self(u), event::Raise{}); }
int m_quit(sd_bus_message* m, void* u, sd_bus_error*) { return reply_after(m, self(u), event::Quit{}); }
int m_next(sd_bus_message* m, void* u, sd_bus_error*) { return reply_after(m, self(u), event::Next{}); }
int m_previous(sd_bus_message* m, void* u, sd_bus_error*) { return reply_after(m, self(u), event::Previous{}); }
int m_pause(sd_bus_message* m, void* u, sd_bus_error*) { return reply_after(m, self(u), event::Pause{}); }
int m_play(sd_bus_message* m, void* u, sd_bus_error*) { return reply_after(m, self(u), event::Play{}); }
int m_play_pause(sd_bus_message* m, void* u, sd_bus_error*) { return reply_after(m, self(u), event::Toggle{}); }
int m_stop(sd_bus_message* m, void* u, sd_bus_error*) { return reply_after(m, self(u), event::Stop{}); }

// An offset of -2,500,000 us becomes backward, 2 s and 500,000,000 ns, which command_for turns
// into -2,500 ms. The remainder is below a million, so times 1000 it fits 32 bits.
int m_seek(sd_bus_message* m, void* u, sd_bus_error*) {
  std::int64_t offset_us = 0;
  if (const int r = sd_bus_message_read(m, "x", &offset_us); r < 0) return r;
  const bool forward = offset_us >= 0;
  // The magnitude without overflowing on the most negative value.
  const std::uint64_t mag = forward ? static_cast<std::uint64_t>(offset_us) : 0 - static_cast<std::uint64_t>(offset_us);
  return reply_after(m, self(u),
                     event::SeekBy{forward, mag / 1'000'000, static_cast<std::uint32_t>(mag % 1'000'000) * 1000});
}

int m_set_position(sd_bus_message* m, void* u, sd_bus_error*) {
  const char* track = nullptr;
  std::int64_t pos_us = 0;
  if (const int r = sd_bus_message_read(m, "ox", &track, &pos_us); r < 0) return r;
  auto* c = self(u);
  bool current = false;
  {
    // Held for the comparison only: post may wait for room in the queue, and the set_ functions
    // need this lock meanwhile.
    std::lock_guard g(c->lock);
    current = track != nullptr && c->track_id == track;
  }
  // A stale track or a position before the start is ignored, as the
  // interface asks; the client clamps past the end itself.
  if (!current || pos_us < 0) return sd_bus_reply_method_return(m, "");
  // 61,250,000 us becomes 61 s and 250,000,000 ns.
  const auto p = static_cast<std::uint64_t>(pos_us);
  return reply_after(m, c, event::SetPosition{p / 1'000'000, static_cast<std::uint32_t>(p % 1'000'000) * 1000});
}

// command_for has no command for this event, so the call is answered and nothing opens, in line
// with the empty SupportedUriSchemes.
int m_open_uri(sd_bus_message* m, void* u, sd_bus_error*) {
  const char* uri = nullptr;
  if (const int r = sd_bus_message_read(m, "s", &uri); r < 0) return r;
  return reply_after(m, self(u), event::OpenUri{uri != nullptr ? uri : ""});
}

// One getter for all the boolean properties, told apart by name. A property not named here reads
// as true, so a new one that should be false must be added.
int p_bool(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*, sd_bus_error*) {
  // Quitting, raising and a track list are not offered; playing controls are.
  const bool no = std::strcmp(property, "CanQuit") == 0 || std::strcmp(property, "CanRaise") == 0 ||
                  std::strcmp(property, "HasTrackList") == 0;
  // D-Bus booleans are passed to sd-bus as int.
  return sd_bus_message_append(reply, "b", static_cast<int>(!no));
}

int p_identity(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "s", display_name);
}

int p_desktop_entry(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "s", app_identifier);
}

int p_empty_list(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  // An array is passed as its element count followed by the elements; 0 makes it empty.
  return sd_bus_message_append(reply, "as", 0);
}

// Serves Rate and both its limits, so clients see a fixed normal speed, and Volume as well.
int p_one(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "d", 1.0);
}

// Returning 0 reports success, but command_for has no command for a volume, and Volume still reads
// as 1.0.
int p_volume_set(sd_bus*, const char*, const char*, const char*, sd_bus_message* value, void* u, sd_bus_error*) {
  double v = 0;
  if (const int r = sd_bus_message_read(value, "d", &v); r < 0) return r;
  self(u)->post(event::SetVolume{v});
  return 0;
}

int p_status(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* u, sd_bus_error*) {
  auto* c = self(u);
  std::lock_guard g(c->lock);
  return sd_bus_message_append(reply, "s", c->status);
}

// Worked out at the moment of reading, so clients get a moving position although the app reports
// it only now and then.
int p_position(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* u, sd_bus_error*) {
  auto* c = self(u);
  std::lock_guard g(c->lock);
  return sd_bus_message_append(reply, "x", static_cast<std::int64_t>(c->position_now_locked()));
}

// Adds one key and its variant to an array of "{sv}" that the caller has already opened. After the
// first failure the remaining steps are skipped and its code is returned. The values must match
// the type: "as" takes a count and then the strings.
int append_entry(sd_bus_message* reply, const char* key, const char* type, auto&&... values) {
  int r = sd_bus_message_open_container(reply, 'e', "sv");
  if (r >= 0) r = sd_bus_message_append(reply, "s", key);
  if (r >= 0) r = sd_bus_message_append(reply, "v", type, values...);
  if (r >= 0) r = sd_bus_message_close_container(reply);
  return r;
}

// Title, album, artist and length are left out when unknown, not sent empty; the track id is
// always there. The lock stays held because the strings are read straight from the shared
// metadata.
int p_metadata(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* u, sd_bus_error*) {
  auto* c = self(u);
  std::lock_guard g(c->lock);
  const auto& md = c->metadata;
  int r = sd_bus_message_open_container(reply, 'a', "{sv}");
  if (r >= 0) r = append_entry(reply, "mpris:trackid", "o", c->track_id.c_str());
  if (r >= 0 && md.title) r = append_entry(reply, "xesam:title", "s", md.title->c_str());
  if (r >= 0 && md.album) r = append_entry(reply, "xesam:album", "s", md.album->c_str());
  if (r >= 0 && md.artist) r = append_entry(reply, "xesam:artist", "as", 1, md.artist->c_str());
  if (r >= 0 && md.duration_ms)
    r = append_entry(reply, "mpris:length", "x", static_cast<std::int64_t>(*md.duration_ms * 1000));
  if (r >= 0) r = sd_bus_message_close_container(reply);
  return r;
}

// Marks properties whose changes publish announces; fixed ones are declared constant, so clients
// may cache them and their getters must not start to vary.
constexpr auto emits = SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE;
constexpr auto fixed = SD_BUS_VTABLE_PROPERTY_CONST;

// sd-bus keeps using the table after registration, so it must live as long as the slots do.
const sd_bus_vtable root_vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Raise", "", "", m_raise, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Quit", "", "", m_quit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("CanQuit", "b", p_bool, 0, fixed),
    SD_BUS_PROPERTY("CanRaise", "b", p_bool, 0, fixed),
    SD_BUS_PROPERTY("HasTrackList", "b", p_bool, 0, fixed),
    SD_BUS_PROPERTY("Identity", "s", p_identity, 0, fixed),
    SD_BUS_PROPERTY("DesktopEntry", "s", p_desktop_entry, 0, fixed),
    SD_BUS_PROPERTY("SupportedUriSchemes", "as", p_empty_list, 0, fixed),
    SD_BUS_PROPERTY("SupportedMimeTypes", "as", p_empty_list, 0, fixed),
    SD_BUS_VTABLE_END,
};

// The signatures here must match what the handlers read and append, such as "ox" in
// m_set_position. Position carries no change flag: clients ask for it and learn of jumps through
// Seeked.
const sd_bus_vtable player_vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Next", "", "", m_next, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Previous", "", "", m_previous, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Pause", "", "", m_pause, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("PlayPause", "", "", m_play_pause, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Stop", "", "", m_stop, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Play", "", "", m_play, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Seek", "x", "", m_seek, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SetPosition", "ox", "", m_set_position, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("OpenUri", "s", "", m_open_uri, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("Seeked", "x", 0),
    SD_BUS_PROPERTY("PlaybackStatus", "s", p_status, 0, emits),
    SD_BUS_PROPERTY("Rate", "d", p_one, 0, fixed),
    SD_BUS_PROPERTY("MinimumRate", "d", p_one, 0, fixed),
    SD_BUS_PROPERTY("MaximumRate", "d", p_one, 0, fixed),
    SD_BUS_PROPERTY("Metadata", "a{sv}", p_metadata, 0, emits),
    SD_BUS_WRITABLE_PROPERTY("Volume", "d", p_one, p_volume_set, 0, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("Position", "x", p_position, 0, 0),
    SD_BUS_PROPERTY("CanGoNext", "b", p_bool, 0, fixed),
    SD_BUS_PROPERTY("CanGoPrevious", "b", p_bool, 0, fixed),
    SD_BUS_PROPERTY("CanPlay", "b", p_bool, 0, fixed),
    SD_BUS_PROPERTY("CanPause", "b", p_bool, 0, fixed),
    SD_BUS_PROPERTY("CanSeek", "b", p_bool, 0, fixed),
    SD_BUS_PROPERTY("CanControl", "b", p_bool, 0, fixed),
    SD_BUS_VTABLE_END,
};

}  // namespace

// Chosen at compile time by the type of the event; a type without a branch falls to the last one
// and gives no command.
std::optional<app::AppEvent::MediaControl> command_for(const PlatformEvent& e) {
  namespace mc = app::media_command;
  const auto command = std::visit(
      [](const auto& ev) -> std::optional<app::MediaCommand> {
        using E = std::decay_t<decltype(ev)>;
        if constexpr (std::is_same_v<E, event::Play> || std::is_same_v<E, event::Pause> ||
                      std::is_same_v<E, event::Toggle>)
          return app::MediaCommand(mc::TogglePlay{});  // the client decides from its own state
        else if constexpr (std::is_same_v<E, event::Next>)
          return app::MediaCommand(mc::Next{});
        else if constexpr (std::is_same_v<E, event::Previous>)
          return app::MediaCommand(mc::Previous{});
        else if constexpr (std::is_same_v<E, event::Stop>)
          return app::MediaCommand(mc::Stop{});
        else if constexpr (std::is_same_v<E, event::SeekBy>) {
          // Milliseconds with the sign put back: 2 s and 500,000,000 ns backward give -2,500.
          const auto ms = static_cast<std::int64_t>(ev.secs * 1000 + ev.nanos / 1'000'000);
          return app::MediaCommand(mc::SeekBy{ev.forward ? ms : -ms});
        } else if constexpr (std::is_same_v<E, event::SetPosition>)
          return app::MediaCommand(mc::SetPosition{ev.secs, ev.nanos});
        else
          return std::nullopt;  // seek without amount, volume, URI, raise, quit
      },
      e);
  if (!command) return std::nullopt;
  const auto [value, code] = app::media_command_pair(*command);
  return app::AppEvent::MediaControl{value, code};
}

// Returns null after any failure, with the reason on stderr, and the program goes on without the
// controls. The object is registered before the name is requested, so whoever sees the name appear
// finds the object in place.
Handle attach(app::Jobs& jobs) {
  auto c = std::make_shared<Controls>();
  c->jobs = &jobs;
  if (const int r = sd_bus_open_user(&c->bus); r < 0) {
    c->bus = nullptr;
    const std::string why = r == -ENOMEDIUM ? "no address (DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR are unset)"
                                            : errno_text(r);
    std::fputs(fmt::format("zuvfe: media controls unavailable: session bus: {}\n", why).c_str(), stderr);
    return nullptr;
  }
  auto fail = [&](const char* what, int r) -> Handle {
    std::fputs(fmt::format("zuvfe: media controls attach failed: {}: {}\n", what, errno_text(r)).c_str(), stderr);
    return nullptr;  // the handle's destructor releases the bus
  };
  // Non-blocking, so neither the read in run nor the write in wake can hang; close-on-exec keeps
  // it out of child programs.
  c->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (c->wake_fd < 0) return fail("eventfd", errno);
  // Passes a raw pointer as userdata, which holds because the destructor drops the slots before
  // the object is gone.
  if (const int r = sd_bus_add_object_vtable(c->bus, &c->slots[0], object_path, root_iface, root_vtable, c.get()); r < 0)
    return fail("register the player object", r);
  if (const int r = sd_bus_add_object_vtable(c->bus, &c->slots[1], object_path, player_iface, player_vtable, c.get());
      r < 0)
    return fail("register the player object", r);
  std::string name = bus_name;
  int r = sd_bus_request_name(c->bus, name.c_str(), 0);
  if (r == -EEXIST) {  // another client runs: take an instance name as the interface allows
    // With process id 4242 the name ends in ".instance4242", so several clients can be on the bus
    // at once.
    name = fmt::format("{}.instance{}", bus_name, ::getpid());
    r = sd_bus_request_name(c->bus, name.c_str(), 0);
  }
  if (r < 0) return fail(fmt::format("take the name {}", name).c_str(), r);
  // The bus job keeps the controls for as long as it runs; it ends with the program.
  auto job = jobs.try_start("media-controls", jobs.root(), [c](const base::CancelToken& token) {
    // The flag is set before the wake, so the job finds it when poll returns. The raw pointer is
    // good because the job's own copy of c outlives the hook.
    const auto hook = token.on_cancel([raw = c.get()] {
      raw->stopping = true;
      raw->wake();
    });
    // If cancellation came before the job got here, the loop is not entered at all.
    if (!token.cancelled()) c->run();
  });
  if (!job) {
    std::fputs(fmt::format("zuvfe: media controls attach failed: spawn failed: {}\n", job.error().text()).c_str(),
               stderr);
    return nullptr;
  }
  job->release();
  return c;
}

void set_metadata(const Handle& handle, const Metadata& metadata) {
  if (!handle) return;
  {
    std::lock_guard g(handle->lock);
    handle->metadata = metadata;
    // A fresh id on every call, even for the same metadata: the first ends in /1, the next in /2.
    // A SetPosition still carrying the old id is then ignored.
    handle->track_id = fmt::format("/org/morvelin/zuv/track/{}", ++handle->track_serial);
    handle->metadata_dirty = true;
  }
  // Woken after the lock is released, so the job does not run straight into it.
  handle->wake();
}

void set_playback(const Handle& handle, bool playing, std::uint64_t position_ms) {
  if (!handle) return;
  {
    std::lock_guard g(handle->lock);
    // Must be read before the fields below are overwritten, since it extrapolates from the old
    // status and position.
    const std::uint64_t expected = handle->position_now_locked();
    const std::uint64_t now_us = position_ms * 1000;
    const char* status = playing ? "Playing" : "Paused";
    if (std::strcmp(status, handle->status) != 0) handle->status_dirty = true;
    // A jump of more than a second is a seek that listeners must hear of.
    const std::uint64_t gap = now_us > expected ? now_us - expected : expected - now_us;
    // Playing and reported at 10 s one second ago, 11 s is expected: a report of 11.2 s is normal
    // drift, while 40 s announces Seeked with 40,000,000. The larger minus the smaller keeps the
    // unsigned gap from wrapping.
    if (gap > 1'000'000) handle->seeked_us = static_cast<std::int64_t>(now_us);
    handle->status = status;
    handle->position_us = now_us;
    handle->position_at = Clock::now();
  }
  handle->wake();
}

// Keeps the metadata and the track id, unlike set_no_track, so clients can still show what played
// last.
void set_stopped(const Handle& handle) {
  if (!handle) return;
  {
    std::lock_guard g(handle->lock);
    if (std::strcmp(handle->status, "Stopped") != 0) handle->status_dirty = true;
    handle->status = "Stopped";
    handle->position_us = 0;
    handle->position_at = Clock::now();
  }
  handle->wake();
}

void set_no_track(const Handle& handle) {
  if (!handle) return;
  {
    std::lock_guard g(handle->lock);
    // Announced only if there was a track to clear, so repeated calls send no further signals.
    if (handle->track_id != no_track) handle->metadata_dirty = true;
    if (std::strcmp(handle->status, "Stopped") != 0) handle->status_dirty = true;
    handle->metadata = {};
    handle->track_id = no_track;
    handle->status = "Stopped";
    handle->position_us = 0;
    handle->position_at = Clock::now();
  }
  handle->wake();
}

// The caller keeps media_key and updated_at between ticks; they hold what was announced last and
// when.
void follow(const Handle& handle, std::optional<std::string>& media_key, base::Instant& updated_at, base::Instant now,
            const std::optional<NowPlaying>& playing) {
  if (!playing) {
    // Only the first tick with nothing playing announces the stop. Clearing the key makes the same
    // track count as new when it starts again.
    if (media_key) {
      media_key.reset();
      set_stopped(handle);
    }
    return;
  }
  if (media_key == playing->key) {
    // At most about one report a second for the same track; a pause or a seek also waits for the
    // next one.
    if (now > updated_at + 1.0) {
      updated_at = now;
      set_playback(handle, playing->playing, playing->position_ms);
    }
    return;
  }
  // A new key is announced at once, without waiting for the second to pass, and the wait starts
  // afresh from here.
  media_key = playing->key;
  set_metadata(handle, playing->metadata);
  set_playback(handle, playing->playing, playing->position_ms);
  updated_at = now;
}

}  // namespace media::controls
