#pragma once
// Paint helpers the music views and several pages share (the status dot, the
// sparkline and the waveform strip), the page texts of views/format.hpp, and
// the one-entry caches that keep the music views from redoing per-line work
// every frame.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gfx/font/font.hpp"
#include "gfx/scene/scene.hpp"
#include "ui/element/element.hpp"
#include "views/format.hpp"

namespace media::audio {
struct PeakEnvelope;
}

namespace views {

// A filled circle of radius 0.55 × min(w, h) / 2, centred.
ui::element::PaintCallback status_dot_paint(gfx::scene::Color color);
// The values as a line over a faint baseline with a dot at the last value;
// nothing for fewer than two values. Non-numbers are left out of the range.
ui::element::PaintCallback sparkline_paint(std::vector<float> values, gfx::scene::Color color);

}  // namespace views

namespace views::music {

// The peaks of a track as bars, played ones in `played`, with the playhead
// at the position; `level` (0 to 1) is the output's current peak.
struct Waveform {
  std::shared_ptr<const media::audio::PeakEnvelope> envelope;
  std::uint64_t position_ms = 0;
  std::uint64_t bucket_ms = 0;
  gfx::scene::Color played;
  gfx::scene::Color unplayed;
  float level = 0;
  float gain = 1;
};
// Draws into a w × h box; the envelope must hold at least one pair.
void paint_waveform(const Waveform& wave, gfx::scene::Scene& scene, float w, float h);
ui::element::PaintCallback waveform_paint(Waveform wave);

// Per-thread caches holding only their latest entry. A result handed out
// stays valid after it is replaced.

template <class T>
std::pair<std::uint64_t, std::shared_ptr<const T>>& line_words_entry() {
  thread_local std::pair<std::uint64_t, std::shared_ptr<const T>> entry{0, nullptr};
  return entry;
}
// `compute()` when the key differs from the cached one, else the cached result.
template <class T, class F>
std::shared_ptr<const T> cached_line_words(std::uint64_t key, F&& compute) {
  auto& entry = line_words_entry<T>();
  if (entry.second && entry.first == key) return entry.second;
  entry = {key, std::make_shared<const T>(compute())};
  return entry.second;
}

// A line's words wrapped into rows at the largest scale (from
// clamp(0.12 × height, 1.5, 3), down by 0.25) at which every row fits the width.
struct LyricsFit {
  std::vector<std::vector<std::size_t>> rows;  // word indices
  float scale = 1;
  std::vector<float> widths;  // each word's width at the scale
};
// The key should cover the word texts and both sizes.
std::shared_ptr<const LyricsFit> cached_lyrics_fit(std::uint64_t key, const std::vector<std::string>& words,
                                                   gfx::font::FontId font, float width, float height);
// The uncached layout, for callers that key nothing.
LyricsFit fit_lyrics(const std::vector<float>& unit_widths, float width, float height);

// "a — b", built once per key.
std::string cached_label(std::uint64_t key, std::string_view a, std::string_view b);

}  // namespace views::music
