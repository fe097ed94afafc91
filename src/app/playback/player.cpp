// The video player's session: opening and closing it, its messages, the
// worker results, its share of the tick and the next episode.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "app/context.hpp"
#include "app/playback/playback.hpp"
#include "app/playback/video_player.hpp"
#include "app/session.hpp"
#include "app/timers.hpp"
#include "base/overload.hpp"
#include "views/format.hpp"
#include "loglib/log.hpp"
#include "media/audio/player.hpp"
#include "media/video/session.hpp"

namespace app {

namespace {

using base::Overload;

bool debug_hover() { return std::getenv("GFX_DEBUG_HOVER") != nullptr; }

// Durations are unsigned, so a negative time becomes 0; a plain cast would turn it into a huge
// one.
Duration ms_duration(std::int64_t ms) { return Duration::from_millis(static_cast<std::uint64_t>(std::max<std::int64_t>(ms, 0))); }

// Two taps on the same side at most this far apart count as a double tap.
constexpr float double_tap_s = 0.45f;
// Relative seeks at most this far apart add up in one badge; see `note_seek`.
constexpr float seek_merge_s = 1.0f;
using timers::seek_badge_s;
using timers::chrome_idle_s;
// The name the media layer reports for its software AV1 decoder.
constexpr std::string_view software_decoder = "dav1d";

}  // namespace

// Null while the video opens or after it failed. The pointer is borrowed from the video state: it
// must not be kept across a change of `video.v` or a reset of the player.
VideoPlayer* PlayerState::playing() const {
  if (auto* p = std::get_if<VideoState::Playing>(&video.v)) return p->player.get();
  return nullptr;
}

// The search needs `cues` sorted by start. It finds the first cue that starts after `t` and takes
// the one before it, which counts only until its end, the end itself excluded. A positive delay
// shows cues later: with 500 ms, position 10,000 looks up 9,500.
std::optional<std::string> PlayerState::current_cue() const {
  const VideoPlayer* vp = playing();
  if (!vp || cues.empty()) return std::nullopt;
  const std::int64_t t = static_cast<std::int64_t>(vp->position().as_millis()) - subtitle_delay_ms;
  auto it = std::upper_bound(cues.begin(), cues.end(), t,
                             [](std::int64_t v, const state::music::SubtitleCue& c) { return v < c.start_ms; });
  if (it == cues.begin()) return std::nullopt;
  const auto& cue = *(it - 1);
  if (t < cue.end_ms) return cue.text;
  return std::nullopt;
}

// Copies only the request part of the state. Reopening depends on the copy, because `open_player`
// destroys the state it came from.
PlayRequest PlayerState::request() const { return static_cast<const PlayRequest&>(*this); }

PlayRequest episode_play_request(const api::EpisodeEntry& episode, std::int64_t start_ms) {
  PlayRequest r;
  r.kind = PlayKind::episode;
  r.media_id = static_cast<std::uint64_t>(episode.id);
  r.show_id = static_cast<std::uint64_t>(episode.show_id);
  // Season 1, episode 5 becomes "S01E05"; larger numbers keep all their digits.
  r.title = fmt::format("{} S{:02}E{:02}", episode.title, episode.season, episode.episode);
  r.media_path = fmt::format("shows/{}/{}", episode.folder_path, episode.video_file);
  r.subtitles_path = views::subtitle_path(fmt::format("shows/{}", episode.folder_path), episode.subtitles);
  r.subtitle_delay_ms = episode.subtitle_delay_ms;
  r.resume_ms = start_ms;
  return r;
}

// Each opening takes a new epoch and hands it to the worker. The handlers below compare it with
// the open player's, so a late result of an earlier video is dropped. `r` is taken by value since
// it may stem from the player that is reset here.
void Playback::open_player(PlayRequest r, const PageContext& ctx) {
  const std::uint64_t epoch = ++next_epoch;
  // The music pauses while a video plays.
  if (auto* p = music_player()) p->pause();
  player.reset();
  PlayerState st;
  static_cast<PlayRequest&>(st) = std::move(r);
  st.epoch = epoch;
  // Counting activity from the opening keeps the controls from being judged idle against an unset
  // time.
  st.last_activity_at = st.opened_at = ctx.now();
  player = std::move(st);
  if (const Session* session = ctx.session()) {
    session->spawn_video_open(epoch, player->media_path);
    if (player->subtitles_path) session->spawn_subtitles_fetch(epoch, *player->subtitles_path);
  }
}

// `episode` must not refer into `show_episodes`: the assignment destroys the old list, and the
// episode is read again after it. `list` is by value, so a copy of the current list can be passed
// in.
void Playback::play_episode(const api::EpisodeEntry& episode, std::int64_t start_ms,
                            std::vector<api::EpisodeEntry> list, const PageContext& ctx) {
  show_episodes = ShowEpisodes{episode.show_id, std::move(list)};
  open_player(episode_play_request(episode, start_ms), ctx);
}

void Playback::close_player(const PageContext& ctx) {
  if (debug_hover()) std::fputs("player: CLOSE called (stack: Playback::close_player)\n", stderr);
  // The counters belong to the player, so they are read before the reset. The epoch needs no
  // change here, since results that arrive with no player open are ignored.
  if (const VideoPlayer* vp = player ? player->playing() : nullptr) {
    const std::uint64_t frames_shown = vp->frames_shown, out_of_order = vp->out_of_order;
    const std::uint32_t late_frames = vp->late_frames, late_starved = vp->late_starved, skips = vp->skips;
    LOGLIB_LOG(loglib::LogLevel::debug, "player", "video player closed", LOGLIB_FIELD(frames_shown),
               LOGLIB_FIELD(late_frames), LOGLIB_FIELD(late_starved), LOGLIB_FIELD(skips), LOGLIB_FIELD(out_of_order));
  }
  player.reset();
  if (const Session* session = ctx.session()) session->spawn_continue_watching_fetch();
}

namespace {

void note_seek(PlayerState& p, std::int64_t ms, base::Instant now) {
  // Adds to the badge while it is set and the last seek is at most a second old. Two +10,000 seeks
  // 0.6 s apart show 20,000; +10,000 then -10,000 gives 0, which clears the badge. The window runs
  // from the latest seek, so a steady series keeps adding up.
  const std::int64_t sum =
      p.seek_indicator_ms && now <= p.seek_indicator_at + seek_merge_s ? *p.seek_indicator_ms + ms : ms;
  p.seek_indicator_ms = sum == 0 ? std::nullopt : std::optional<std::int64_t>(sum);
  p.seek_indicator_at = now;
}

// One debug line per seek and pause: where the clock went and what the overlay shows.
void log_seek(const PlayerState& p, const VideoPlayer& vp) {
  // Read after the seek was made, so the position is already the one sought.
  const std::uint64_t target_ms = vp.position().as_millis();
  const std::int64_t indicator_ms = p.seek_indicator_ms.value_or(0);
  const bool paused = vp.paused;
  LOGLIB_LOG(loglib::LogLevel::debug, "player", "video seek", LOGLIB_FIELD(target_ms), LOGLIB_FIELD(indicator_ms),
             LOGLIB_FIELD(paused));
}

void log_pause(const VideoPlayer& vp) {
  const std::uint64_t position_ms = vp.position().as_millis();
  const bool paused = vp.paused;
  LOGLIB_LOG(loglib::LogLevel::debug, "player", "video pause", LOGLIB_FIELD(position_ms), LOGLIB_FIELD(paused));
}

}  // namespace

void Playback::update(PlayerMsg msg, const PageContext& ctx) {
  const base::Instant now = ctx.now();
  // With no player open most messages are dropped. Close still runs, and with a session it fetches
  // the continue-watching list again.
  if (!player) {
    if (std::holds_alternative<player_msg::Hover>(msg.v) && debug_hover())
      std::fputs("hover: PlayerMsg::Hover received -> show_chrome\n", stderr);
    if (std::holds_alternative<player_msg::PlayNext>(msg.v)) play_next_episode(ctx);
    if (std::holds_alternative<player_msg::Close>(msg.v)) close_player(ctx);
    return;
  }
  // `p` refers into the optional, so it dangles once `open_player` or `close_player` has run; a
  // branch that calls one of them must not touch `p` afterwards.
  PlayerState& p = *player;
  auto activity = [&] {
    p.chrome_visible = true;
    p.last_activity_at = now;
  };
  // Once the sound has played out, its output is gone for good: a seek that
  // lands before the end opens the video again there, with its sound.
  // Nothing of `p` is used after it.
  auto reopened_with_sound = [&](std::int64_t landing_ms) {
    const VideoPlayer* vp = p.playing();
    if (!vp || !vp->sound_ended_at) return false;
    const std::uint64_t target_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(landing_ms, 0));
    // A landing at or past the end stays an ordinary seek: with a duration of 60,000 ms, 59,999
    // opens the video again and 60,000 doesn't. When the duration is unknown, the point where the
    // sound ended stands in for it.
    if (target_ms >= p.duration_ms.value_or(vp->sound_ended_at->as_millis())) return false;
    // Copied before `open_player` resets the player. The new resume position is where the
    // VideoOpened handler seeks once the video is open again.
    PlayRequest r = p.request();
    r.resume_ms = static_cast<std::int64_t>(target_ms);
    LOGLIB_LOG(loglib::LogLevel::debug, "player", "video opened again with its sound", LOGLIB_FIELD(target_ms));
    open_player(std::move(r), ctx);
    return true;
  };
  auto clock_ms = [](const VideoPlayer& vp) { return static_cast<std::int64_t>(vp.position().as_millis()); };
  std::visit(Overload{
                 [&](player_msg::TogglePause&) {
                   activity();
                   if (auto* vp = p.playing()) {
                     vp->toggle_pause();
                     log_pause(*vp);
                   }
                 },
                 [&](player_msg::SeekBy& m) {
                   activity();
                   // The landing is worked out from the clock before the seek. If the video is
                   // opened again there is nothing left to seek, and no badge is noted.
                   if (const auto* vp = p.playing(); vp && reopened_with_sound(clock_ms(*vp) + m.ms)) return;
                   if (auto* vp = p.playing()) {
                     vp->seek_by(m.ms);
                     note_seek(p, m.ms, now);
                     log_seek(p, *vp);
                   }
                 },
                 [&](player_msg::SeekTo& m) {
                   activity();
                   // An absolute seek leaves the badge alone, which only sums relative steps.
                   if (reopened_with_sound(m.ms)) return;
                   if (auto* vp = p.playing()) {
                     vp->seek_to(ms_duration(m.ms));
                     log_seek(p, *vp);
                   }
                 },
                 [&](player_msg::ToggleChrome&) {
                   p.chrome_visible = !p.chrome_visible;
                   // Renewed on hiding as well as showing, so controls that were just brought up
                   // get their full idle time.
                   p.last_activity_at = now;
                 },
                 [&](player_msg::ToggleSubtitles&) { p.subtitles_on = !p.subtitles_on; },
                 [&](player_msg::Hover&) {
                   if (debug_hover()) std::fputs("hover: PlayerMsg::Hover received -> show_chrome\n", stderr);
                   activity();
                 },
                 [&](player_msg::Noop&) {},
                 [&](player_msg::Tap& m) {
                   const bool right = m.fraction >= 0.5f;
                   // A first tap, or one on the other side, toggles the controls at once instead
                   // of waiting for a possible second tap. Left taps at 1.0 s and 1.3 s therefore
                   // toggle the controls and then seek back 10 s.
                   if (!p.last_tap_side || *p.last_tap_side != right) {
                     p.last_tap_side = right;
                     p.last_tap_at = now;
                     p.chrome_visible = !p.chrome_visible;
                     p.last_activity_at = now;
                     return;
                   }
                   const double elapsed = now - p.last_tap_at;
                   p.last_tap_side = right;
                   // Renewed by each tap, so a third tap on the same side soon after a double tap
                   // seeks another 10 s.
                   p.last_tap_at = now;
                   if (elapsed <= double_tap_s) {
                     const std::int64_t ms = right ? 10'000 : -10'000;
                     if (const auto* vp = p.playing(); vp && reopened_with_sound(clock_ms(*vp) + ms)) return;
                     if (auto* vp = p.playing()) {
                       vp->seek_by(ms);
                       note_seek(p, ms, now);
                       log_seek(p, *vp);
                     }
                   } else {
                     p.chrome_visible = !p.chrome_visible;
                   }
                   p.last_activity_at = now;
                 },
                 [&](player_msg::Retry&) {
                   // Only a failed video is opened again, from the resume position of its request;
                   // in other states the message does nothing.
                   if (std::holds_alternative<VideoState::Failed>(p.video.v)) open_player(p.request(), ctx);
                 },
                 [&](player_msg::PlayNext&) { play_next_episode(ctx); },
                 [&](player_msg::Close&) { close_player(ctx); },
             },
             msg.v);
}

void Playback::handle(PlayerEvents::VideoOpened& e, const PageContext& ctx) {
  if (debug_hover())
    std::fprintf(stderr, "player: VideoOpened epoch=%llu ok=%s\n", static_cast<unsigned long long>(e.epoch),
                 e.outcome ? "true" : "false");
  if (!player) {
    if (debug_hover())
      std::fprintf(stderr, "player: VideoOpened arrived but session is GONE (epoch %llu)\n",
                   static_cast<unsigned long long>(e.epoch));
    return;
  }
  // The result belongs to a video that has since been replaced by another opening.
  if (player->epoch != e.epoch) return;
  if (!e.outcome) {
    player->video.v = VideoState::Failed{e.outcome.error().text()};
    return;
  }
  OpenedVideo& opened = *e.outcome;
  // Without sound the video plays on the wall clock; a sound track that could not be opened says why.
  if (opened.audio_error) ctx.toast(ToastKind::Info, "audio failed, playing without sound (" + *opened.audio_error + ")");
  else if (!opened.audio) ctx.toast(ToastKind::Info, "no audio track (silent playback)");
  player->decoder_name = opened.decoder_name;
  if (opened.decoder_name && *opened.decoder_name == software_decoder)
    ctx.toast(ToastKind::Info, fmt::format("software video decode ({}) — higher battery use", *opened.decoder_name));
  // A duration that came with the request wins; the one the media reports only fills the gap.
  if (!player->duration_ms && opened.session) {
    if (auto d = opened.session->info().duration) player->duration_ms = d->as_millis();
  }
  // The player starts the sound together with the first picture.
  auto vp = std::make_shared<VideoPlayer>(session_source(opened.session), audio_out(opened.audio));
  // The seek comes before the player is put into the state, so the frame step, which reaches it
  // only there, never steps it from the beginning first.
  if (player->resume_ms >= 1) vp->seek_to(ms_duration(player->resume_ms));
  player->video.v = VideoState::Playing{std::move(vp)};
}

void Playback::handle(PlayerEvents::VideoOpenStage& e, const PageContext&) {
  if (!player || player->epoch != e.epoch) return;
  // A stage that comes in after the video opened or failed must not disturb that state.
  if (auto* o = std::get_if<VideoState::Opening>(&player->video.v)) o->stage = e.stage;
}

void Playback::handle(PlayerEvents::Subtitles& e, const PageContext& ctx) {
  // Subtitles may arrive before or after the video, so only the epoch is checked. A failure costs
  // a toast and leaves the video as it is.
  if (!player || player->epoch != e.epoch) return;
  if (!e.outcome) ctx.toast(ToastKind::Info, "subtitles failed: " + e.outcome.error().text());
  else player->cues = std::move(*e.outcome);
}

// The result tells whether something shown has changed. The order matters: the player steps first,
// then its end is checked, and the controls come last because the next episode may have replaced
// the player by then.
bool Playback::player_tick(const PageContext& ctx) {
  if (!player) return false;
  const base::Instant now = ctx.now();
  bool changed = false;
  if (auto* vp = player->playing()) {
    changed = vp->step();
    // Exchanging with nothing takes each message out of the player, so it is reported once and not
    // at every step.
    auto audio_error = std::exchange(vp->audio_error, std::nullopt);
    auto fatal = std::exchange(vp->fatal_text, std::nullopt);
    if (audio_error) ctx.toast(ToastKind::Info, "audio failed, playing without sound (" + *audio_error + ")");
    // The assignment drops the state's hold on the player, so `vp` isn't used after it.
    if (fatal) {
      player->video.v = VideoState::Failed{"decode failed: " + *fatal};
      changed = true;
    }
  }
  if (std::holds_alternative<VideoState::Opening>(player->video.v)) changed = true;
  // The end of the video isn't enough while the player still has audio: the next episode waits
  // until that is gone too.
  if (auto* vp = player->playing(); vp && vp->ended && !vp->has_audio()) {
    if (const api::EpisodeEntry* next = next_episode()) {
      ctx.toast(ToastKind::Info, fmt::format("up next: {} S{:02}E{:02}", next->title, next->season, next->episode));
      play_next_episode(ctx);
      changed = true;
      if (!player) return changed;
    }
  }
  // Bound only now, since `play_next_episode` above may have put a new state in place of the old
  // one.
  PlayerState& p = *player;
  if (p.seek_indicator_ms && now <= p.seek_indicator_at + seek_badge_s) changed = true;
  // The controls hide only while a video runs; during opening, after a failure and in a pause they
  // stay.
  if (auto* vp = p.playing(); p.chrome_visible && vp && !vp->paused && now > p.last_activity_at + chrome_idle_s) {
    p.chrome_visible = false;
    changed = true;
  }
  return changed;
}

const api::EpisodeEntry* Playback::next_episode() const {
  if (!player || player->kind != PlayKind::episode || !show_episodes) return nullptr;
  // The list may be left from another show. `cmp_equal` compares the signed and unsigned ids by
  // value, so a negative id can't match a large one.
  if (!std::cmp_equal(show_episodes->show_id, player->show_id)) return nullptr;
  const auto& eps = show_episodes->episodes;
  // Writing the bound as `i + 1 < size` keeps an empty list from wrapping around and ends before
  // the last episode, which has none after it.
  for (std::size_t i = 0; i + 1 < eps.size(); ++i)
    if (std::cmp_equal(eps[i].id, player->media_id)) return &eps[i + 1];
  return nullptr;
}

void Playback::play_next_episode(const PageContext& ctx) {
  const api::EpisodeEntry* next = next_episode();
  if (!next) return;
  // A copy, because `next` points into the list that `play_episode` replaces. The new episode
  // starts at its own saved position.
  const api::EpisodeEntry episode = *next;
  play_episode(episode, ctx.library().saved_position("episode", episode.id), show_episodes->episodes, ctx);
}

// A paused, failed or closed video lets the display sleep.
bool Playback::keeps_awake() const {
  const VideoPlayer* vp = player ? player->playing() : nullptr;
  const bool opening = player && std::holds_alternative<VideoState::Opening>(player->video.v);
  return opening || (vp != nullptr && !vp->paused);
}

}  // namespace app
