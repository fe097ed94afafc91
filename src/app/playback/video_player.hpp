#pragma once
// The playing state of one video: the decoding session, the optional audio
// output, the playback clock and the shared picture. The clock is the audio
// position while audio plays and the wall clock otherwise, so the picture
// follows the sound. At the start and after every seek the clock, and the
// sound with it, waits for the first picture, so frames do not begin late.
// Used on the UI thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "gfx/bitmap.hpp"
#include "media/video/duration.hpp"
#include "media/video/frame.hpp"
#include "media/video/session.hpp"

namespace media::audio {
class AudioPlayer;
}

namespace app {

using media::video::Duration;
using media::video::VideoFrame;

// Where the frames come from: the video session, or a scripted source in tests.
class FrameSource {
public:
  virtual ~FrameSource() = default;
  virtual media::video::RecvOutcome try_recv() = 0;
  // Nothing is left to decode in the current epoch (the last seek, or the start).
  virtual bool settled() = 0;
  virtual std::optional<std::string> take_error() = 0;
  virtual void seek(Duration target) = 0;
  virtual void pause() = 0;
  virtual void resume() = 0;
};

// The audio output as the player drives it.
class AudioOut {
public:
  virtual ~AudioOut() = default;
  [[nodiscard]] virtual Duration position() const = 0;
  [[nodiscard]] virtual bool thread_alive() const = 0;
  virtual std::optional<std::string> take_error() = 0;
  virtual void play() = 0;
  virtual void pause() = 0;
  virtual void seek(Duration target) = 0;
  // A seek was asked for and the output has not yet moved to it.
  [[nodiscard]] virtual bool seek_pending() const = 0;
};

// Monotonic nanoseconds.
using MonotonicClock = std::function<std::uint64_t()>;
std::uint64_t steady_nanos();

std::unique_ptr<FrameSource> session_source(std::shared_ptr<media::video::VideoSession> session);
std::unique_ptr<AudioOut> audio_out(std::shared_ptr<media::audio::AudioPlayer> player);

inline std::uint64_t to_ns(Duration d) { return d.secs * 1'000'000'000ull + d.nanos; }

class VideoPlayer {
public:
  VideoPlayer(std::unique_ptr<FrameSource> session, std::unique_ptr<AudioOut> audio,
              MonotonicClock clock = steady_nanos);
  ~VideoPlayer();
  VideoPlayer(VideoPlayer&&) noexcept;
  VideoPlayer& operator=(VideoPlayer&&) noexcept;

  [[nodiscard]] Duration position() const;
  bool step();
  void toggle_pause();
  void seek_by(std::int64_t delta_ms);
  void seek_to(Duration target);
  [[nodiscard]] std::optional<Duration> time_to_next_frame() const;
  void check_audio();

  [[nodiscard]] bool has_audio() const { return audio != nullptr; }

  std::unique_ptr<FrameSource> session;
  std::optional<std::string> fatal_text;
  std::optional<std::string> audio_error;
  std::unique_ptr<AudioOut> audio;
  Duration base_position;
  Duration last_shown_pts;
  std::optional<VideoFrame> pending_frame;
  std::optional<std::uint64_t> clock_started;  // monotonic nanoseconds
  std::optional<Duration> seek_target;
  std::optional<gfx::bitmap::Bitmap> bitmap;
  std::uint32_t skips = 0;
  std::uint32_t late_frames = 0;
  // Of those, the ones a starved machine made late rather than the clock: the
  // frame loop did not step for longer than the late limit before showing
  // it, or a step found it due before the decoder had delivered it.
  std::uint32_t late_starved = 0;
  std::uint64_t frames_shown = 0;
  std::uint64_t out_of_order = 0;  // frames shown before one they follow, outside seeks
  bool paused = false;
  bool ended = false;
  // Where the sound stood when its output left having played to its end (not
  // through a failure); it never comes back to this player.
  std::optional<Duration> sound_ended_at;
  bool in_sync = false;
  // The clock stands at `base_position` and the sound is held silent until a
  // picture of the start or of the last seek has been shown.
  bool holding = true;

private:
  void show(const VideoFrame& frame);
  void release_hold();
  MonotonicClock clock_;
  std::optional<Duration> previous_shown_;
  // When the last step ran and what the clock read then; forgotten at a seek,
  // where the clock moves by itself. A pause keeps them, since the clock
  // stands, and a resume counts the wait for the next step from itself.
  std::optional<std::uint64_t> last_step_at_;
  std::optional<std::uint64_t> last_step_clock_;
};

}  // namespace app
