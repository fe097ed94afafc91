// The full-window karaoke view: spectrum bars along the bottom, the current
// lyric line wrapped large with its current word enlarged and moving to the
// music, and the next line as a preview; the track's name before the first
// line or without synced lyrics.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app/playback/lyrics_panel.hpp"
#include "gfx/font/font.hpp"
#include "media/audio/player.hpp"
#include "ui-components/fonts.hpp"
#include "ui/layout/text.hpp"

namespace views::music {

namespace {

using gfx::scene::Color;

// Paints the karaoke view from a snapshot of the player's state. The visualizer collects the
// track, its lyrics, word times, colours and spectrum into shared data, and its canvas callback
// hands them to the painter with the current size and phase. The painter draws the bars, finds the
// line for the position, takes its word timings and fitted rows from caches, then sets each row
// centred with the current word emphasised. Without a timed line it draws the track's label
// instead. Movement comes from the phase and the spectrum alone, so the snapshot is never altered
// while painting.
constexpr float bar_share = 0.22f;  // the tallest spectrum bar, of the view's height
constexpr float bar_floor = 2.0f;   // the bars stand on this much room at the bottom

// Multiplies the colour's own alpha rather than replacing it, so a colour that is already
// translucent stays proportionally so.
Color faded(Color c, float factor) {
  c.a *= factor;
  return c;
}

void text_run(gfx::scene::Scene& scene, std::string text, float x, float y, Color color, float size,
              gfx::font::FontId font) {
  gfx::scene::node::Text t;
  t.text = std::move(text);
  t.x = x;
  t.y = y;
  t.color = color;
  t.size = size;
  t.font = font;
  scene.nodes.emplace_back(std::move(t));
}

// The text in the middle of the box, drifting gently with the phase.
void draw_centred_label(gfx::scene::Scene& scene, float w, float h, float phase, std::string_view text, float size,
                        Color color, gfx::font::FontId font) {
  const float width = size * 0.5f * gfx::font::text_width(text, font);
  // A label wider than the view starts at the left edge instead of at a negative position.
  const float x = std::max(w - width, 0.0f) * 0.5f;
  const float y = 0.5f * h + 0.3f * std::sin(2.4f * phase);
  text_run(scene, std::string(text), x, y, color, size, font);
}

// Folds one value into a running cache key. The shifts of h make the result depend on order, so
// the same words in another order normally give another key.
std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}
std::uint64_t mix(std::uint64_t h, std::string_view s) { return mix(h, std::hash<std::string_view>{}(s)); }

}  // namespace

float band_average(const std::array<float, 24>* spectrum, float x) {
  if (!spectrum) return 0.0f;
  // Written as a negation so that NaN, which fails each comparison, becomes 0 along with negative
  // values.
  if (!(x >= 0)) x = 0;
  // x from 0 to 1 picks one of 24 bands, and the limit is applied before the cast so that a large
  // x stays in range. The mean covers up to two neighbours on each side: x = 0.5 takes bands 10 to
  // 14, while x = 0 takes only 0 to 2 and divides by 3.
  const auto v = static_cast<int>(std::min(std::round(x * 23.0f), 23.0f));
  const int from = std::max(v - 2, 0), to = std::min(v + 3, 24);
  float sum = 0;
  for (int i = from; i < to; ++i) sum += (*spectrum)[static_cast<std::size_t>(i)];
  return sum / static_cast<float>(to - from);
}

// Greedy wrapping into rows of word indices, not texts. Each word costs its scaled width plus a
// gap: at scale 1 and width 10, words measuring 4 cost 4.4, so two fit and the third starts a new
// row. No words at all still gives one empty row.
std::vector<std::vector<std::size_t>> wrap_words(const std::vector<std::string>& words, float max_width, float scale,
                                                 const MeasureFn& measure, gfx::font::FontId font) {
  std::vector<std::vector<std::size_t>> lines(1);
  float run = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const float cost = measure(words[i], font) * scale + 0.4f * scale;
    // The run > 0 test lets a word wider than the limit stand alone in its row instead of leaving
    // an empty row before it.
    if (run > 0 && run + cost > max_width) {
      lines.emplace_back();
      run = 0;
    }
    lines.back().push_back(i);
    run += cost;
  }
  return lines;
}

namespace {

// The current line as the view sets it: its words, how they wrap, their size
// and where the first row stands.
struct LineLayout {
  std::size_t active = 0;
  std::shared_ptr<const std::vector<LineWordTiming>> words;
  std::shared_ptr<const LyricsFit> fit;
  bool cells = false;
  float s = 1, lh = 1, gap = 0, top = 0;
};

std::optional<LineLayout> line_layout(const KaraokePaintData& d, float w, float h, gfx::font::FontId face) {
  const auto* lines = d.lyrics ? &d.lyrics->lines : nullptr;
  const auto active = lines ? state::music::timed_index_at(*lines, d.position_ms) : std::nullopt;
  if (!active) return std::nullopt;
  LineLayout out;
  out.active = *active;
  const auto& line = (*lines)[*active];
  // Stays null when the table has no entry for this line, which keeps the key from reading past
  // its end.
  const std::vector<std::uint64_t>* row = d.table && *active < d.table->size() ? &(*d.table)[*active] : nullptr;
  // The key takes in what the timings are worked out from: the line's place, time, text and words,
  // its row of the table and the next line's time. Any further input to the timings has to be
  // mixed in too, or the cache would return stale words.
  std::uint64_t key = mix(mix(mix(0, *active), line.time_ms), line.text);
  for (const auto& word : line.words) key = mix(mix(key, word.text), word.time_ms);
  if (row)
    for (auto t : *row) key = mix(key, t);
  key = mix(key, *active + 1 < lines->size() ? (*lines)[*active + 1].time_ms : ~0ULL);
  out.words = cached_line_words<std::vector<LineWordTiming>>(
      key, [&] { return line_word_timings(line, *lines, *active, d.table.get()); });

  // The fit also depends on the size and the face. Sizes enter in steps of 1/64, so changes
  // smaller than that may reuse the fit.
  std::uint64_t fit_key = mix(mix(key, static_cast<std::uint64_t>(w * 64)), static_cast<std::uint64_t>(h * 64));
  fit_key = mix(fit_key, face);
  std::vector<std::string> texts;
  for (const auto& word : *out.words) texts.push_back(word.text);
  out.fit = cached_lyrics_fit(fit_key, texts, face, std::max(w - 4, 8.0f), h);
  // A terminal has one text size: there the words stand at their own width,
  // a cell apart, instead of at the widths of enlarged text. The canvas is
  // square, so a cell is half a unit wide in it.
  out.cells = ui::layout::text::cell_metrics_on();
  out.s = out.cells ? 1.0f : out.fit->scale;
  out.lh = out.cells ? 2.0f : 1.7f * out.s;
  out.gap = out.cells ? 0.5f : 0.4f * out.s;
  // Centres the block of rows at 42% of the height, leaving room below for the next line. With h =
  // 50 and two rows at scale 2, lh is 3.4 and the top is 21 - 3.4 = 17.6.
  out.top = 0.42f * h - 0.5f * static_cast<float>(out.fit->rows.size()) * out.lh;
  return out;
}

}  // namespace

void karaoke_paint(gfx::scene::Scene& scene, float w, float h, float phase, const KaraokePaintData& d) {
  // The bars come before the font check, so they are drawn even when no interface font is found.
  if (d.playing) {
    const float b = w / 24;
    for (std::size_t t = 0; t < 24; ++t) {
      const float m = d.spectrum[t];
      if (!(m >= 0.02f)) continue;
      const float bh = h * m * bar_share;
      // Each bar fills the middle 64% of its slot. At h = 50 a full band is 11 high and starts at
      // 37, two units above the bottom edge; opacity rises with the level from about 0.21 to 0.75
      // of the accent's own.
      scene.fill_rect({static_cast<float>(t) * b + 0.18f * b, h - bar_floor - bh, 0.64f * b, bh},
                      faded(d.accent, 0.2f + 0.55f * m));
    }
  }
  const auto ui_font = ui::fonts::ui_font_id();
  if (!ui_font) return;
  const gfx::font::FontId face = gfx::font::bold_face(*ui_font).value_or(*ui_font);

  const auto layout = line_layout(d, w, h, face);
  if (!layout) {
    // Lyrics that have no line for this position yet get a smaller, muted label; a track without
    // lyrics gets the larger one in the text colour.
    if (d.lyrics && !d.lyrics->lines.empty()) draw_centred_label(scene, w, h, phase, d.label, 2.0f, d.muted, face);
    else draw_centred_label(scene, w, h, phase, d.label, 2.5f, d.text, face);
    return;
  }
  const auto& lines = d.lyrics->lines;
  const std::size_t active = layout->active;
  const auto& words = layout->words;
  const auto& fit = layout->fit;
  const std::size_t current = current_word(*words, d.position_ms);
  const bool cells = layout->cells;
  const float s = layout->s, lh = layout->lh, gap = layout->gap;
  float y = layout->top;
  const std::size_t n = words->size();
  // Null while nothing plays, which makes each band average 0: the current word keeps its colour
  // and size but does not shake.
  const auto* spectrum = d.playing ? &d.spectrum : nullptr;

  for (const auto& r : fit->rows) {
    struct Styled {
      std::size_t i;
      Color color;
      float size, dx, dy, width;
    };
    // Each row takes two passes, since centring needs the full width, enlarged word included,
    // before the first word can be placed.
    std::vector<Styled> styled;
    float width = 0;
    std::size_t shown = 0;
    for (auto i : r) {
      Styled st{i, faded(d.text, 0.9f), s, 0, 0, 0};
      // A word's place in the whole line chooses its part of the spectrum: word 5 of 10 gives 0.5,
      // the bands around 12.
      const float e = spectrum ? band_average(spectrum, static_cast<float>(i) / static_cast<float>(n)) : 0.0f;
      if (i == current) {
        st.color = faded(d.accent, std::min(0.85f + 0.15f * e, 1.0f));
        if (!cells) {
          st.size = 1.35f * s;
          st.dx = e * 0.22f * std::sin(31 * phase);
          st.dy = e * 0.3f * std::cos(47 * phase);
        }
      } else if ((*words)[i].time_ms > d.position_ms) {
        st.color = faded(d.muted, 0.55f);
      }
      if (cells) {
        // Trailing blanks are left out of the measure because the gap already adds the cell
        // between words.
        std::string_view t = (*words)[i].text;
        while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
        st.width = 0.5f * ui::layout::text::width(t, face);
      } else {
        // The fit's widths are for scale s, so the current word's is stretched by the same 1.35 as
        // its size and its neighbours make room for it.
        st.width = fit->widths[i] * (st.size / s);
      }
      // Words with no text take neither width nor gap, so they cannot push the row off centre.
      if ((*words)[i].text.empty()) continue;
      width += st.width;
      ++shown;
      styled.push_back(st);
    }
    if (shown > 1) width += gap * static_cast<float>(shown - 1);
    float x = std::max(0.5f * (w - width), 1.0f);
    for (const auto& st : styled) {
      // Centres each word within the row height: at scale 2 a plain word sits 0.7 down and the
      // enlarged one 0.35. The shake shifts only the drawn position, not x, so the words after it
      // stay still.
      text_run(scene, (*words)[st.i].text, x + st.dx, y + 0.5f * (lh - st.size) + st.dy, st.color, st.size, face);
      x += st.width + gap;
    }
    y += lh;
  }

  if (active + 1 < lines.size()) {
    const std::string next = views::ellipsize(lines[active + 1].text, 80);
    const float nw = 0.5f * gfx::font::text_width(next, face);
    // One unit below the last row, but never lower than 72% of the height, which keeps the preview
    // from sinking towards the bars.
    text_run(scene, next, std::max(w - nw, 0.0f) * 0.5f, std::min(y + 1.0f, 0.72f * h), faded(d.muted, 0.6f), 1.0f,
             face);
  }
}

namespace {

// What the view shows of the track: its name, the place, its lyrics and their word times.
KaraokePaintData track_data(const app::Playback& music, const app::QueueEntry& entry) {
  KaraokePaintData data;
  data.label = cached_label(static_cast<std::uint64_t>(entry.id), entry.artist, entry.title);
  data.position_ms = position_ms(music);
  if (current_lyrics(music)) data.lyrics = music.lyrics.lyrics;
  // The track id must match as well, so word times belonging to another track are not laid over
  // this one's lines.
  if (current_word_times(music) && music.word_times.track_id == entry.id) data.table = music.word_times.times;
  return data;
}

}  // namespace

std::optional<El> visualizer(FrameArena& arena, const app::Playback& music, const Theme& theme) {
  const auto* entry = music.current_entry();
  if (music.music_overlay != panel::karaoke || !entry) return std::nullopt;

  auto data = std::make_shared<KaraokePaintData>(track_data(music, *entry));
  data->accent = theme.accent;
  data->muted = theme.muted_text;
  data->text = theme.text;
  if (auto* p = music.music_player()) {
    data->playing = true;
    const auto bands = p->spectrum();
    // The copy has no limit of its own: the player must deliver no more bands than the 24 the
    // snapshot holds.
    std::copy(bands.begin(), bands.end(), data->spectrum.begin());
  }
  // The callback captures this pointer by value, so the data outlives this function for as long as
  // the element may paint.
  std::shared_ptr<const KaraokePaintData> shared = std::move(data);
  auto paint = El::custom_paint(ui::element::share([shared](gfx::scene::Scene& scene, float w, float h, float phase) {
                                  karaoke_paint(scene, w, h, phase, *shared);
                                }),
                                &arena)
                   .id("karaoke-view")
                   .width(Length::fill(1))
                   .height(Length::fill(1));
  std::get<ui::element::CanvasData>(paint.payload).still = true;

  auto col = El::column(arena).width(Length::fill(1)).height(Length::fill(1)).with([&](El& e) {
    e.background = theme.background;
  });
  col.append_child(std::move(paint));
  if (auto status = word_sync_status(arena, music, theme)) {
    col.append_child(El::row(arena)
                         .width(Length::fill(1))
                         .with([](El& e) { e.main_align = ui::element::align_center; })
                         .child(std::move(*status)));
  }
  using namespace ui::element::key;
  return std::move(col)
      .on_named_key(escape, 0, app::Msg(app::playback_msg::Overlay{panel::karaoke}))
      .on_char(U' ', app::Msg(app::playback_msg::TogglePause{}))
      .on_named_key(left, 0, app::Msg(app::playback_msg::SeekBy{-10000}))
      .on_named_key(right, 0, app::Msg(app::playback_msg::SeekBy{10000}))
      .on_named_key(up, 0, app::Msg(app::playback_msg::Previous{}))
      .on_named_key(down, 0, app::Msg(app::playback_msg::Next{}));
}

}  // namespace views::music
