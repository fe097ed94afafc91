/*
 * Supplies paint callbacks for small graphics, and the layout and label caches of the music views.
 * A callback captures its data by value and works out the geometry from the width and height it
 * gets when painting. Lyrics are measured in unscaled widths, then wrapped and tested at ever
 * smaller scales until the rows fit. The two caches each keep a single entry per thread and trust
 * the caller's key entirely.
 */
#include "views/helpers.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "gfx/path.hpp"
#include "media/audio/peaks.hpp"

namespace views {

ui::element::PaintCallback status_dot_paint(gfx::scene::Color color) {
  return ui::element::share([color](gfx::scene::Scene& scene, float w, float h, float) {
    // The diameter is 55% of the shorter side: a 4 by 2 box gets a radius of 0.55.
    scene.fill_path(gfx::Path::circle(w / 2, h / 2, 0.55f * std::min(w, h) / 2), color);
  });
}

ui::element::PaintCallback sparkline_paint(std::vector<float> values, gfx::scene::Color color) {
  return ui::element::share([values = std::move(values), color](gfx::scene::Scene& scene, float w, float h, float) {
    const std::size_t n = values.size();
    if (n < 2) return;
    float lo = INFINITY, hi = -INFINITY;
    for (float v : values) {
      if (std::isnan(v)) continue;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    if (lo > hi) lo = hi = 0;  // no numbers at all
    // The tiny floor avoids dividing by zero when all values are equal; such a series is drawn
    // along the baseline.
    const float range = std::max(hi - lo, 1.1920929e-7f);
    auto faint = color;
    faint.a *= 0.35f;
    scene.fill_rect(gfx::scene::Rect{0, h - 0.55f, w, 0.1f}, faint);
    // Maps the highest value to 0.5 and the lowest to h - 0.5, leaving half a cell free at both
    // edges.
    const auto y = [&](float v) { return (1 - (v - lo) / range) * (h - 1) + 0.5f; };
    gfx::Path line;
    line.move_to(0, y(values[0]));
    for (std::size_t i = 1; i < n; ++i)
      line.line_to(static_cast<float>(i) * w / static_cast<float>(n - 1), y(values[i]));
    scene.stroke_path(std::move(line), 0.18f, color);
    scene.fill_path(gfx::Path::circle(w, y(values.back()), 0.3f), color);
  });
}

}  // namespace views

namespace views::music {

void paint_waveform(const Waveform& wave, gfx::scene::Scene& scene, float w, float h) {
  if (!wave.envelope || wave.envelope->peaks.empty()) return;
  const auto& pairs = wave.envelope->peaks;
  const std::size_t n = pairs.size();
  const std::size_t wanted = std::max<std::size_t>(2 * static_cast<std::size_t>(std::max(std::floor(w), 0.0f)), 1);
  // Rounding up keeps the bars within two per cell of width. With 50 pairs and a width of 10, 20
  // are wanted, so 3 pairs go into each of 17 bars, the last holding 2.
  const std::size_t per_bar = (n + wanted - 1) / wanted;
  const std::size_t bars = (n + per_bar - 1) / per_bar;
  const float pitch = w / static_cast<float>(bars);

  const double total = static_cast<double>(n) * static_cast<double>(wave.bucket_ms);
  // Capped at the right edge when the position passes the end; an envelope with no duration puts
  // the marker there too.
  const float progress =
      total > 0 ? static_cast<float>(std::min(static_cast<double>(wave.position_ms) / total, 1.0)) : 1.0f;
  const float v = std::min(wave.level * 0.65f + 0.35f, 1.0f);
  // Drawn before the bars, which therefore paint over it. Its height runs from 35% at level 0 to
  // the full height at level 1.
  scene.fill_rect(gfx::scene::Rect{progress * w, (1 - v) * h / 2, 0.14f, v * h}, wave.played);

  for (std::size_t i = 0; i < bars; ++i) {
    float lo = INFINITY, hi = -INFINITY;
    for (std::size_t k = i * per_bar; k < std::min((i + 1) * per_bar, n); ++k) {
      if (!std::isnan(pairs[k].first)) lo = std::min(lo, pairs[k].first);
      if (!std::isnan(pairs[k].second)) hi = std::max(hi, pairs[k].second);
    }
    // A bar whose lows or highs are all NaN has no span and falls to the minimum height below.
    const float span = lo <= hi ? hi - lo : 0.0f;
    const float half = std::max(span * 0.5f * wave.gain, 0.02f) * h / 2;
    // A bar changes colour as a whole, once the position reaches its middle.
    const std::uint64_t mid_ms = (i * per_bar + per_bar / 2) * wave.bucket_ms;
    const auto color = mid_ms > wave.position_ms ? wave.unplayed : wave.played;
    scene.fill_rect(gfx::scene::Rect{static_cast<float>(i) * pitch, h / 2 - half, std::max(0.7f * pitch, 0.05f),
                                     2 * half},
                    color);
  }
}

ui::element::PaintCallback waveform_paint(Waveform wave) {
  return ui::element::share([wave = std::move(wave)](gfx::scene::Scene& scene, float w, float h, float) {
    paint_waveform(wave, scene, w, h);
  });
}

namespace {

// Fills rows greedily with word indices, counting a 0.4 gap after every word. A word wider than
// the row still gets one of its own, so none is dropped.
std::vector<std::vector<std::size_t>> wrap_rows(const std::vector<float>& widths, float c, float width) {
  std::vector<std::vector<std::size_t>> rows;
  float sum = 0;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    const float advance = (widths[i] + 0.4f) * c;
    if (rows.empty() || (!rows.back().empty() && sum + advance > width)) {
      rows.emplace_back();
      sum = 0;
    }
    rows.back().push_back(i);
    sum += advance;
  }
  return rows;
}

bool rows_fit(const std::vector<std::vector<std::size_t>>& rows, const std::vector<float>& widths, float c,
              float width) {
  for (const auto& row : rows) {
    float sum = 0, widest = 0;
    for (std::size_t i : row) {
      sum += widths[i];
      widest = std::max(widest, widths[i]);
    }
    // Stricter than the wrapping, as it reserves 35% of the widest word. Two words of 4.2 at scale
    // 2 wrap into one row of 20 (18.4) but need 20.54, so they fail; at 1.75 they need about 17.97
    // and fit.
    const float need = c * (sum + 0.35f * widest + 0.4f * static_cast<float>(row.size() > 0 ? row.size() - 1 : 0));
    if (need > width) return false;
  }
  return true;
}

}  // namespace

LyricsFit fit_lyrics(const std::vector<float>& unit_widths, float width, float height) {
  float c = std::clamp(height * 0.12f, 1.5f, 3.0f);
  auto rows = wrap_rows(unit_widths, c, width);
  while (!rows_fit(rows, unit_widths, c, width)) {
    c -= 0.25f;
    // Wrapped again before the loop can end, so the returned rows belong to the returned scale.
    rows = wrap_rows(unit_widths, c, width);
    if (c <= 1.2f) break;  // the smallest scale is taken as it comes
  }
  LyricsFit fit{std::move(rows), c, {}};
  for (float u : unit_widths) fit.widths.push_back(u * c);
  return fit;
}

// A hit returns without looking at the other arguments, so the key must change whenever the words,
// font, width or height do. A replaced fit lives on for callers still holding it.
std::shared_ptr<const LyricsFit> cached_lyrics_fit(std::uint64_t key, const std::vector<std::string>& words,
                                                   gfx::font::FontId font, float width, float height) {
  thread_local std::pair<std::uint64_t, std::shared_ptr<const LyricsFit>> entry{0, nullptr};
  if (entry.second && entry.first == key) return entry.second;
  std::vector<float> unit;
  unit.reserve(words.size());
  for (const auto& word : words) {
    std::string_view t = word;
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\n' || t.back() == '\r')) t.remove_suffix(1);
    unit.push_back(gfx::font::text_width(t, font) / 2);
  }
  entry = {key, std::make_shared<const LyricsFit>(fit_lyrics(unit, width, height))};
  return entry.second;
}

std::string cached_label(std::uint64_t key, std::string_view a, std::string_view b) {
  thread_local std::pair<std::uint64_t, std::optional<std::string>> entry{0, std::nullopt};
  // The optional marks an unused entry, so a first call with key 0 is not taken for a hit.
  if (entry.second && entry.first == key) return *entry.second;
  entry = {key, fmt::format("{} \u2014 {}", a, b)};
  return *entry.second;
}

}  // namespace views::music
