// The player's screen model: the opening stage texts, the explanations that
// replace a raw failure text, and the playing state as the overlay reads it.
#include <fmt/format.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <string>

#include "app/playback/playback.hpp"
#include "app/playback/video_player.hpp"
#include "base/utf8.hpp"
#include "state/text.hpp"

namespace app::player {

namespace {

struct FailureRule {
  std::initializer_list<std::string_view> keywords;
  const char* title;
  const char* message;
  bool retry;
};

// One run of well-formed text lower-cased whole, so that context-dependent
// mappings (a final sigma) see their neighbours.
void append_lower_run(std::string_view run, std::string& out) {
  if (run.empty()) return;
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t units = 0;
  u_strFromUTF8(nullptr, 0, &units, run.data(), static_cast<std::int32_t>(run.size()), &status);
  std::u16string wide(static_cast<std::size_t>(units), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8(wide.data(), units, nullptr, run.data(), static_cast<std::int32_t>(run.size()), &status);
  // Lower-casing may lengthen the text (U+0130 becomes two characters).
  std::u16string lowered(wide.size() * 3 + 1, u'\0');
  status = U_ZERO_ERROR;
  const std::int32_t n = u_strToLower(lowered.data(), static_cast<std::int32_t>(lowered.size()), wide.data(), units,
                                      "", &status);
  if (U_FAILURE(status)) {
    out.append(run);
    return;
  }
  for (std::int32_t i = 0; i < n;) {
    UChar32 c = 0;
    U16_NEXT(lowered.data(), i, n, c);
    base::utf8::append(out, static_cast<char32_t>(c));
  }
}

// The whole text lower-cased by the Unicode mapping; bytes that form no
// character are kept as they stand.
std::string lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t run = 0, i = 0;
  while (i < s.size()) {
    const base::utf8::Step st = base::utf8::step_at(s, i);
    if (st.valid) {
      i += st.length;
      continue;
    }
    append_lower_run(s.substr(run, i - run), out);
    out.append(s.substr(i, st.length));
    i += st.length;
    run = i;
  }
  append_lower_run(s.substr(run), out);
  return out;
}

}  // namespace

std::string stage_text(std::uint8_t stage) {
  switch (stage) {
    case 0: return "connecting to server…";
    case 1: return "probing video stream…";
    default: return "opening audio…";
  }
}

PlayerScreen::Failed failure_screen(const std::string& text) {
  static const FailureRule rules[] = {
      {{"no av1 video track"},
       "this video needs re-encoding",
       "the file's video track isn't AV1, which is the only codec this player supports — re-transcode it on the "
       "server to play it here",
       false},
      // A range that stopped part-way is the line or the server, not the
      // file; the demuxer's wrapping of it must not make it look damaged.
      {{"short range read", "range read failed"},
       "the stream was cut off",
       "the server stopped sending the video part-way through — check the connection or try again",
       true},
      {{"larger size than", "demux", "malformed"},
       "this video file is damaged",
       "the file on the server is incomplete or corrupted (usually an interrupted transcode) — re-transcoding it on "
       "the server should fix it",
       false},
      {{"timeout", "request failed", "range"},
       "couldn't reach the server",
       "the stream didn't answer in time — check the connection or try again",
       true},
  };
  const std::string l = lower(text);
  for (const auto& rule : rules)
    for (auto k : rule.keywords)
      if (l.find(k) != std::string::npos) return {rule.title, rule.message, rule.retry};
  return {"playback failed", text, true};
}

}  // namespace app::player

namespace app {

std::optional<PlayerScreen> Playback::screen(base::Instant now) const {
  if (!player) return std::nullopt;
  const PlayerState& p = *player;
  if (auto* o = std::get_if<VideoState::Opening>(&p.video.v))
    return PlayerScreen{PlayerScreen::Opening{p.title, player::stage_text(o->stage), std::max(static_cast<float>(now - p.opened_at), 0.0f)}};
  if (auto* f = std::get_if<VideoState::Failed>(&p.video.v)) return PlayerScreen{player::failure_screen(f->text)};
  const VideoPlayer& vp = *p.playing();
  PlayerScreen::Playing s;
  s.duration_ms = p.duration_ms;
  s.seek_indicator_ms = p.seek_indicator_ms;
  s.seek_indicator_at = p.seek_indicator_at;
  s.title = p.title;
  s.bitmap = vp.bitmap;
  s.position_ms = vp.position().as_millis();
  if (vp.late_frames != 0 || vp.skips != 0)
    s.status_line = fmt::format("{} · {} late · {} skips", p.decoder_name.value_or("decoding"), vp.late_frames, vp.skips);
  else
    s.status_line = p.decoder_name;
  if (p.subtitles_on) s.cue = p.current_cue();
  s.last_activity_at = p.last_activity_at;
  s.paused = vp.paused;
  s.seeking = vp.seek_target.has_value();
  s.chrome_visible = p.chrome_visible;
  s.has_next = next_episode() != nullptr;
  return PlayerScreen{std::move(s)};
}

}  // namespace app
