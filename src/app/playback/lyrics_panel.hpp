#pragma once
// The lyrics of the playing track: per-word display timings, the lyrics
// panel with its progress strip and word-time editor, the word-sync status
// tag, and the full-window karaoke view with its spectrum bars.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/records/lyrics.hpp"
#include "app/playback/music_views.hpp"
#include "gfx/font/font_id.hpp"
#include "gfx/scene/scene.hpp"
#include "state/music.hpp"
#include "views/helpers.hpp"
#include "views/shared.hpp"

namespace media::audio {
struct PeakEnvelope;
}

namespace views::music {

struct LineWordTiming {
  std::uint64_t time_ms = 0;
  std::string text;
  friend bool operator==(const LineWordTiming&, const LineWordTiming&) = default;
};

// One entry per word piece of the line: inline word tags, else the table's
// row when it has one time per non-blank piece, else an even spread.
std::vector<LineWordTiming> line_word_timings(const state::music::LyricLine& line,
                                              const std::vector<state::music::LyricLine>& lines, std::size_t index,
                                              const api::WordTimesTable* table);
// The last word that has started; the first while none has.
std::size_t current_word(const std::vector<LineWordTiming>& words, std::uint64_t position_ms);

// What the music views read of the playing track.
std::uint64_t position_ms(const app::Playback& music);
// The lyrics and word times of the current entry, or null.
const state::music::Lyrics* current_lyrics(const app::Playback& music);
const api::WordTimesTable* current_word_times(const app::Playback& music);

// The panel at a given playback position.
El lyrics_panel_at(FrameArena& arena, const app::Playback& music, bool admin, const Theme& theme, float w,
                   std::uint64_t pos);
El progress_bar(FrameArena& arena, const app::Playback& music, std::uint64_t position_ms, const Theme& theme, float w);
std::optional<El> word_sync_status(FrameArena& arena, const app::Playback& music, const Theme& theme);
// The gain of the waveform strip for the largest pair range of the envelope.
float waveform_gain(const media::audio::PeakEnvelope& envelope);

// ---- karaoke view ----

struct KaraokePaintData {
  std::string label;
  std::uint64_t position_ms = 0;
  std::shared_ptr<const state::music::Lyrics> lyrics;
  std::shared_ptr<const api::WordTimesTable> table;
  gfx::scene::Color accent, muted, text;
  bool playing = false;
  std::array<float, 24> spectrum{};
};

void karaoke_paint(gfx::scene::Scene& scene, float w, float h, float phase, const KaraokePaintData& data);
using MeasureFn = std::function<float(std::string_view, gfx::font::FontId)>;
std::vector<std::vector<std::size_t>> wrap_words(const std::vector<std::string>& words, float max_width, float scale,
                                                 const MeasureFn& measure, gfx::font::FontId font);
float band_average(const std::array<float, 24>* spectrum, float x);

}  // namespace views::music

