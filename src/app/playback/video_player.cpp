// The player clock and frame stepping.
#include "app/playback/video_player.hpp"

#include <chrono>
#include <limits>
#include <utility>
#include <variant>

#include "loglib/log.hpp"
#include "media/audio/player.hpp"

namespace app {

namespace {

constexpr std::uint64_t late_ns = 200'000'000;
constexpr std::uint64_t resync_ns = 2'000'000'000;

Duration from_ns(std::uint64_t ns) { return Duration::from_nanos(ns); }

class SessionSource final : public FrameSource {
public:
  explicit SessionSource(std::shared_ptr<media::video::VideoSession> s) : s_(std::move(s)) {}
  media::video::RecvOutcome try_recv() override { return s_->try_recv_event(); }
  bool settled() override { return s_->reached_end(); }
  std::optional<std::string> take_error() override {
    if (auto e = s_->take_error()) return e->text();
    return std::nullopt;
  }
  void seek(Duration target) override { s_->seek(target); }
  void pause() override { s_->pause(); }
  void resume() override { s_->resume(); }

private:
  std::shared_ptr<media::video::VideoSession> s_;
};

class PlayerAudio final : public AudioOut {
public:
  explicit PlayerAudio(std::shared_ptr<media::audio::AudioPlayer> p) : p_(std::move(p)) {}
  [[nodiscard]] Duration position() const override { return p_->position(); }
  [[nodiscard]] bool thread_alive() const override { return p_->thread_alive(); }
  std::optional<std::string> take_error() override {
    if (auto e = p_->take_error()) return e->text();
    return std::nullopt;
  }
  void play() override { p_->play(); }
  void pause() override { p_->pause(); }
  void seek(Duration target) override { p_->seek(target); }
  [[nodiscard]] bool seek_pending() const override { return p_->seek_pending(); }

private:
  std::shared_ptr<media::audio::AudioPlayer> p_;
};

}  // namespace

std::uint64_t steady_nanos() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

std::unique_ptr<FrameSource> session_source(std::shared_ptr<media::video::VideoSession> session) {
  return std::make_unique<SessionSource>(std::move(session));
}

std::unique_ptr<AudioOut> audio_out(std::shared_ptr<media::audio::AudioPlayer> player) {
  if (!player) return nullptr;
  return std::make_unique<PlayerAudio>(std::move(player));
}

VideoPlayer::VideoPlayer(std::unique_ptr<FrameSource> s, std::unique_ptr<AudioOut> a, MonotonicClock clock)
    : session(std::move(s)), audio(std::move(a)), clock_(std::move(clock)) {
  // The clock starts with the first picture.
  if (audio) audio->pause();
}

VideoPlayer::~VideoPlayer() = default;
VideoPlayer::VideoPlayer(VideoPlayer&&) noexcept = default;
VideoPlayer& VideoPlayer::operator=(VideoPlayer&&) noexcept = default;

Duration VideoPlayer::position() const {
  if (holding) return base_position;
  // Until the output has moved to a seek it still reports the place before
  // it; the clock holds at the target meanwhile, or a backward seek would look
  // seconds late and be resynchronised straight back.
  if (audio) return audio->seek_pending() ? base_position : audio->position();
  if (clock_started) {
    const std::uint64_t now = clock_();
    const std::uint64_t elapsed = now > *clock_started ? now - *clock_started : 0;
    return media::audio::saturating_add(base_position, from_ns(elapsed));
  }
  return base_position;
}

void VideoPlayer::check_audio() {
  if (!audio || audio->thread_alive()) return;
  if (!holding) {
    base_position = audio->position();
    clock_started = paused ? std::nullopt : std::optional<std::uint64_t>(clock_());
  }
  if (auto e = audio->take_error()) audio_error = std::move(*e);
  else sound_ended_at = audio->position();
  audio.reset();
}

void VideoPlayer::show(const VideoFrame& f) {
  base::Result<void> done;
  if (f.is_nv12()) {
    if (bitmap && bitmap->is_nv12() && bitmap->w() == f.width && bitmap->h() == f.height) {
      done = bitmap->replace_nv12(f.y_plane, f.data);
    } else if (auto b = gfx::bitmap::Bitmap::from_nv12(f.width, f.height, f.y_plane, f.data)) {
      bitmap = std::move(*b);
    } else {
      done = std::unexpected(b.error());
    }
  } else {
    if (bitmap && !bitmap->is_nv12() && bitmap->w() == f.width && bitmap->h() == f.height) {
      done = bitmap->replace_opaque(f.data);
    } else if (auto b = gfx::bitmap::Bitmap::from_rgba(f.width, f.height, f.data, true)) {
      bitmap = std::move(*b);
    } else {
      done = std::unexpected(b.error());
    }
  }
  if (!done) {
    if (!fatal_text) fatal_text = "bad video frame: " + done.error().text();
    return;
  }
  ++frames_shown;
}

void VideoPlayer::release_hold() {
  if (!holding) return;
  holding = false;
  if (paused) return;
  if (audio) audio->play();
  clock_started = clock_();
}

bool VideoPlayer::step() {
  const bool had_audio = audio != nullptr;
  check_audio();
  bool changed = had_audio != (audio != nullptr);
  const Duration p = position();
  const std::uint64_t pn = to_ns(p);
  const std::uint64_t now = clock_();
  const std::optional<std::uint64_t> since_step =
      last_step_at_ && now > *last_step_at_ ? std::optional<std::uint64_t>(now - *last_step_at_) : std::nullopt;
  const bool stalled = since_step && *since_step > late_ns;
  const std::int64_t since_step_ms = since_step ? static_cast<std::int64_t>(*since_step / 1'000'000) : -1;
  const std::optional<std::uint64_t> previous_clock = last_step_clock_;
  last_step_at_ = now;
  last_step_clock_ = pn;
  for (;;) {
    if (!pending_frame) {
      auto got = session->try_recv();
      if (auto* f = std::get_if<VideoFrame>(&got)) {
        pending_frame = std::move(*f);
      } else if (std::holds_alternative<media::video::Empty>(got)) {
        if (session->settled()) {
          if (seek_target) {
            seek_target.reset();
            changed = true;
          }
          // No picture is coming (a seek past the last frame): the clock goes on without one.
          release_hold();
          // The stream ended with every frame shown; the session waits there for a seek.
          if (!ended) {
            ended = true;
            if (auto e = session->take_error()) fatal_text = std::move(*e);
            return true;
          }
        }
        return changed;
      } else {
        release_hold();
        if (ended) return changed;
        ended = true;
        // A failure met earlier stays when the session has none of its own.
        if (auto e = session->take_error()) fatal_text = std::move(*e);
        return true;
      }
    }
    const std::uint64_t fn = to_ns(pending_frame->pts);
    const bool behind = fn <= pn;
    // While the clock waits for the first picture, that picture is due whatever its time.
    const bool due = behind || (holding && !seek_target);
    const bool reaches_seek = seek_target && fn >= to_ns(*seek_target);
    if (!due && !reaches_seek) return changed;
    VideoFrame frame = std::move(*pending_frame);
    pending_frame.reset();
    bool settled_frame = false;
    if (!seek_target && in_sync) {
      if (behind && pn - fn > resync_ns) {
        ++skips;
        session->seek(p);
        seek_target = p;
        previous_shown_.reset();
        in_sync = false;
        return true;
      }
      settled_frame = true;
    } else if (seek_target) {
      if (reaches_seek) {
        seek_target.reset();
        in_sync = true;
        settled_frame = true;
      } else {
        changed = true;
        continue;
      }
    }
    if (settled_frame) {
      if (behind && pn - fn > late_ns && late_frames != std::numeric_limits<std::uint32_t>::max()) {
        ++late_frames;
        // The frame loop stalled, or the frame was due at the last step and the decoder had not delivered it.
        const bool starved = stalled || (previous_clock && *previous_clock >= fn);
        if (starved) ++late_starved;
        const std::uint64_t late_ms = (pn - fn) / 1'000'000, frame_ms = fn / 1'000'000;
        const std::int64_t previous_clock_ms =
            previous_clock ? static_cast<std::int64_t>(*previous_clock / 1'000'000) : std::int64_t{-1};
        LOGLIB_LOG(loglib::LogLevel::debug, "player", "video frame late", LOGLIB_FIELD(frame_ms), LOGLIB_FIELD(late_ms),
                   LOGLIB_FIELD(since_step_ms), LOGLIB_FIELD(previous_clock_ms), LOGLIB_FIELD(starved));
      }
      in_sync = true;
    } else {
      in_sync = !behind || pn - fn <= resync_ns;
    }
    if (previous_shown_ && to_ns(frame.pts) < to_ns(*previous_shown_)) ++out_of_order;
    previous_shown_ = frame.pts;
    last_shown_pts = frame.pts;
    show(frame);
    release_hold();
    changed = true;
  }
}

void VideoPlayer::toggle_pause() {
  check_audio();
  if (paused) {
    session->resume();
    paused = false;
    // The clock goes on from where it stood, so the last step's reading still tells which frames were due; the
    // time paused is no stall, so the wait for the next step starts now.
    if (last_step_at_) last_step_at_ = clock_();
    // Still waiting for a picture: the step starts the clock when it comes.
    if (holding) return;
    if (audio) audio->play();
    clock_started = clock_();
  } else {
    session->pause();
    if (audio) {
      audio->pause();
      base_position = position();
    } else {
      base_position = position();
    }
    clock_started.reset();
    paused = true;
  }
}

void VideoPlayer::seek_to(Duration t) {
  session->seek(t);
  // The sound waits, silent, for the first picture at the target.
  if (audio) {
    audio->pause();
    audio->seek(t);
  }
  pending_frame.reset();
  if (!paused) bitmap.reset();
  clock_started.reset();
  holding = true;
  seek_target = t;
  previous_shown_.reset();
  last_step_at_.reset();
  last_step_clock_.reset();
  in_sync = false;
  base_position = t;
  last_shown_pts = t;
  // Seeking back after the end plays on from there.
  ended = false;
}

void VideoPlayer::seek_by(std::int64_t delta_ms) {
  const std::int64_t now_ms = static_cast<std::int64_t>(position().as_millis());
  std::int64_t target = now_ms + delta_ms;
  if (target < 1) target = 0;
  seek_to(Duration::from_millis(static_cast<std::uint64_t>(target)));
}

std::optional<Duration> VideoPlayer::time_to_next_frame() const {
  if (!pending_frame) return std::nullopt;
  return media::audio::saturating_sub(pending_frame->pts, position());
}

}  // namespace app
