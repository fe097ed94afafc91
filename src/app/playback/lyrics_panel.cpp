// The lyrics panel: header with the lyrics' kind and word-sync status, the
// seekable waveform or progress bar, and the synced lines with the current
// line and word lit and kept in view, or the word-time editor.
#include "app/playback/lyrics_panel.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "media/audio/peaks.hpp"
#include "media/audio/player.hpp"
#include "state/align.hpp"
#include "ui/element/composite.hpp"

namespace views::music {

namespace {

using gfx::scene::Color;

// Builds the lyrics panel as an element tree from the playback state and a position in
// milliseconds. The panel stacks a header, a strip that shows progress and takes seeks, and a body
// holding a status text, plain lyrics, synced lines or the editor. Presses and clicks leave as
// messages, so nothing here changes the playback state. Word times are used only when they belong
// to the track of the lyrics. The one thing kept between frames is the track and line last
// scrolled for, so that an unchanged line makes no new scroll request.
constexpr const char* resync_path = "M21 12a9 9 0 11-9-9c2.52 0 4.93 1 6.74 2.74L21 8M21 3v5h-6";
constexpr const char* close_path = "M18 6L6 18M6 6l12 12";

// The fixed height of 1 lets synced_lines use a line index directly as a scroll offset. A missing
// colour leaves the text in the default one.
El line_text(FrameArena& arena, std::string_view s, std::optional<Color> color, bool bold = false) {
  auto e = El::text(arena, s).height(Length::fixed(1));
  e.text_color = color;
  e.bold = bold;
  return e;
}

void add_span(El& rich, std::string_view text, Color color) {
  ui::element::TextSpan span;
  span.text = text;
  span.color = color;
  (void)std::move(rich).span(span);
}

// An empty string counts as blank too, which line_word_timings relies on for the empty pieces
// between two spaces.
bool blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// Pieces cut after every space, each keeping its trailing space.
std::vector<std::string_view> pieces_after_spaces(std::string_view text) {
  // Joined together, the pieces give back the text: "a  b" becomes "a ", " " and "b". Text that
  // ends in a space gets no empty last piece, and empty text gets no pieces.
  std::vector<std::string_view> out;
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ') {
      out.push_back(text.substr(from, i + 1 - from));
      from = i + 1;
    }
  }
  if (from < text.size()) out.push_back(text.substr(from));
  return out;
}

// Turns a press or drag on a strip of width w into a seek.
ui::element::ValueCallback<app::Msg> seek_on_press(float w) {
  return ui::element::share([w](const ui::element::PointerValue& v) -> std::optional<app::Msg> {
    // Other pointer kinds produce no message, so they do not seek.
    if (v.kind != 0 && v.kind != 1) return std::nullopt;
    // The seek target is a fraction of the strip: x 25 on a width of 50 gives 0.5. A width of 0
    // seeks to the start instead of dividing by zero.
    return app::Msg(app::playback_msg::SeekTo{w > 0 ? v.x / w : 0.0f});
  });
}

// The (track, active line) pair the lines last scrolled for, per UI thread.
thread_local std::optional<std::pair<api::RecordId, std::size_t>> scrolled_for;

El synced_lines(FrameArena& arena, const app::Playback& music, const Theme& theme, const state::music::Lyrics& lyrics,
                std::uint64_t pos) {
  const auto& lines = lyrics.lines;
  // Empty before the first line starts; then no line is lit and no scroll is requested.
  const auto active = state::music::timed_index_at(lines, pos);
  const api::WordTimesTable* table = current_word_times(music);
  const std::vector<std::uint64_t>* row = nullptr;
  // A table shorter than the lyrics leaves row null, and the line falls back to lighting by its
  // progress.
  if (active && table && *active < table->size()) row = &(*table)[*active];

  auto col = El::column(arena);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& line = lines[i];
    const std::string text = views::ellipsize(line.text, 110);
    El el;
    if (active && i == *active) {
      const float p = state::music::line_progress(lines, i, pos);
      auto rich = El::rich_text(arena).height(Length::fixed(1));
      // Becomes true once the rich text holds the whole line from real word times; until then the
      // progress of the line decides.
      bool done = false;
      // Inline tags come first, the same preference that line_word_timings has.
      if (!line.words.empty()) {
        for (const auto& w : line.words)
          add_span(rich, w.text, pos >= w.time_ms ? theme.accent : theme.muted_text);
        done = true;
      } else if (row) {
        // Cuts the full line, not the shortened display text, because a shortened line could have
        // fewer words than the row has times.
        const auto pieces = pieces_after_spaces(line.text);
        const auto solid = static_cast<std::size_t>(
            std::count_if(pieces.begin(), pieces.end(), [](std::string_view s) { return !blank(s); }));
        // One time for each non-blank piece is required; otherwise the index into the row below
        // could run past its end.
        if (solid == row->size()) {
          std::size_t k = 0;
          for (auto piece : pieces) {
            Color c = theme.muted_text;
            // The row index moves on only at non-blank pieces. For "a  b" the piece "a " takes the
            // first time, the lone space stays muted, and "b" takes the second time.
            if (!blank(piece)) c = pos >= (*row)[k++] ? theme.accent : theme.muted_text;
            const std::string cut = views::ellipsize(piece, 110);
            add_span(rich, cut, c);
          }
          done = true;
        }
      }
      // A line at full progress, which the last line reaches, or one with no text is drawn as a
      // single bold run, since there is nothing to divide.
      if (!done && (p >= 1.0f || line.text.empty())) {
        el = line_text(arena, text, std::nullopt, true);
      } else if (!done) {
        const auto pieces = pieces_after_spaces(text);
        // Rounding up lights the first piece as soon as there is any progress: 0.5 of three pieces
        // is 1.5, so two are lit.
        const auto sung = static_cast<std::size_t>(std::ceil(p * static_cast<float>(pieces.size())));
        std::string lit, rest;
        // Adds each piece to one of two strings, so the line ends up as at most two spans instead
        // of one for each word.
        for (std::size_t k = 0; k < pieces.size(); ++k) (k < sung ? lit : rest) += pieces[k];
        if (!lit.empty()) add_span(rich, lit, theme.accent);
        if (!rest.empty()) add_span(rich, rest, theme.muted_text);
        el = std::move(rich);
      } else {
        el = std::move(rich);
      }
    } else if (active && i < *active) {
      el = line_text(arena, text, theme.muted_text);
    } else {
      el = line_text(arena, text, std::nullopt);
    }
    // The index is both part of the element id and the line that a click asks to have timed again.
    col.append_child(std::move(el).id("lyric-line", i).on_click(app::Msg(app::playback_msg::ResyncFromLine{i})));
  }

  auto scroll = El::scroll(arena, std::move(col)).id("lyrics-lines").height(Length::fill(1));
  // There is a current entry here, because lyrics_panel_at returns early without one.
  const api::RecordId track = music.current_entry()->id;
  // The track is part of the comparison, so a new track scrolls even when its active line has the
  // same index. An empty record never equals a pair, so the first active line scrolls as well.
  if (active && scrolled_for != std::pair{track, *active}) {
    scrolled_for = std::pair{track, *active};
    const float top = static_cast<float>(*active >= 6 ? *active - 6 : 0);
    (void)std::move(scroll).scroll_to(ui::element::ScrollRequest{0, 0, top, 0, 0});
  }
  return scroll;
}

// Pairs text k of the editor with lyric line k and shows the line's start and words beside the
// field. It reads the editor without a check, so it may be called only while one is open.
El editor(FrameArena& arena, const app::Playback& music, const Theme& theme, const state::music::Lyrics& lyrics) {
  const auto& ed = *music.lyric_editor;
  auto rows = El::column(arena).with([](El& e) { e.gap = 0.5f; });
  for (std::size_t k = 0; k < lyrics.lines.size(); ++k) {
    auto row = El::row(arena).with([](El& e) {
      e.gap = 1;
      e.cross_align = ui::element::align_center;
    });
    row.append_child(line_text(arena, "[" + format_clock_ms(static_cast<std::int64_t>(lyrics.lines[k].time_ms)) + "]", theme.muted_text)
                         .width(Length::fixed(9)));
    // If the editor holds fewer texts than there are lines, the remaining fields start empty.
    row.append_child(El::text_input(arena, k < ed.lines.size() ? ed.lines[k] : std::string(), on_lyric_line(k))
                         .id("sync-edit-line", k)
                         .placeholder("ms per word, comma-separated")
                         .width(Length::fill(1))
                         .height(Length::fixed(2)));
    row.append_child(line_text(arena, views::ellipsize(lyrics.lines[k].text, 40), theme.muted_text));
    rows.append_child(std::move(row));
  }
  auto col = El::column(arena).height(Length::fill(1)).with([](El& e) { e.gap = 1; });
  col.append_child(line_text(arena, "word start times in ms, one per word, comma-separated", theme.muted_text));
  col.append_child(El::scroll(arena, std::move(rows)).id("sync-edit-rows").height(Length::fill(1)));
  // While a save is under way a status replaces the button; save_sync_edit also ignores a second
  // save until the flag is cleared.
  if (ed.saving) col.append_child(status_line(arena, theme, "saving word sync"));
  else col.append_child(text_button(arena, theme, "sync-edit-save", "save word sync", app::Msg(app::playback_msg::SaveSyncEdit{})));
  return col;
}

El body(FrameArena& arena, const app::Playback& music, const Theme& theme, std::uint64_t pos) {
  const auto* entry = music.current_entry();
  const auto& st = music.lyrics;
  using Phase = app::TrackLyricsState::Phase;
  // After a track change the lyrics state may still hold the previous track. The track is
  // therefore compared before the phase is trusted, and a mismatch reads as fetching.
  if (st.track_id != entry->id || st.phase == Phase::none || st.phase == Phase::loading)
    return status_line(arena, theme, "fetching lyrics");
  if (st.phase == Phase::failed)
    return ui::element::two_line_text_owned<app::Msg>(arena, theme, "lyrics failed to load", st.error);
  // Loaded lyrics may still be null; the empty value lets the checks below run unchanged and end
  // at the "no lyrics" text.
  const state::music::Lyrics empty;
  const auto& lyrics = st.lyrics ? *st.lyrics : empty;
  if (music.lyric_editor) return editor(arena, music, theme, lyrics);
  // Synced lines win over the instrumental mark, and that wins over plain text.
  if (!lyrics.lines.empty()) return synced_lines(arena, music, theme, lyrics, pos);
  if (lyrics.instrumental)
    return ui::element::two_line_text<app::Msg>(arena, theme, "instrumental", "no vocals on this track");
  if (!lyrics.plain.empty())
    return El::scroll(arena, El::wrapped_text(arena, lyrics.plain)).id("lyrics-plain").height(Length::fill(1));
  return ui::element::two_line_text<app::Msg>(arena, theme, "no lyrics", "LRCLIB has nothing for this track");
}

}  // namespace

// The index must be the position of the line in lines, because it selects the table row and the
// even spread looks at the next line's start. Tagged words are returned as written; otherwise the
// text is cut at its spaces and the pieces carry none.
std::vector<LineWordTiming> line_word_timings(const state::music::LyricLine& line,
                                              const std::vector<state::music::LyricLine>& lines, std::size_t index,
                                              const api::WordTimesTable* table) {
  std::vector<LineWordTiming> out;
  if (!line.words.empty()) {
    for (const auto& w : line.words) out.push_back({w.time_ms, w.text});
    return out;
  }
  std::vector<std::string_view> pieces;
  std::string_view text = line.text;
  // Cuts at every space and keeps empty pieces, so "a  b" gives "a", "" and "b". The loop adds a
  // piece before it can stop, so empty text still gives one empty piece.
  for (std::size_t from = 0;;) {
    const std::size_t sp = text.find(' ', from);
    pieces.push_back(text.substr(from, sp == std::string_view::npos ? std::string_view::npos : sp - from));
    if (sp == std::string_view::npos) break;
    from = sp + 1;
  }
  const auto solid =
      static_cast<std::size_t>(std::count_if(pieces.begin(), pieces.end(), [](std::string_view p) { return !blank(p); }));
  // Blank pieces have no time of their own in a row, so only the others must match its length.
  if (table && index < table->size() && (*table)[index].size() == solid) {
    const auto& row = (*table)[index];
    std::size_t k = 0;
    for (auto piece : pieces) {
      // A blank piece repeats the time before it, or the line's start when it comes first. Times
      // 1200 and 1700 for "a  b" become 1200, 1200 and 1700.
      const std::uint64_t t = !blank(piece) ? row[k++] : out.empty() ? line.time_ms : out.back().time_ms;
      out.push_back({t, std::string(piece)});
    }
    return out;
  }
  // Here blank pieces do take a share. Three pieces between 3000 and a next line at 9000 start at
  // 3000, 5000 and 7000.
  const auto times = state::music::spread_words(lines, index, pieces.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) out.push_back({times[i], std::string(pieces[i])});
  return out;
}

// Scans the whole list, so of words that share a start time the last one wins. An empty list also
// gives 0, so a caller must check for words before using the result as an index.
std::size_t current_word(const std::vector<LineWordTiming>& words, std::uint64_t position_ms) {
  std::size_t c = 0;
  for (std::size_t i = 0; i < words.size(); ++i)
    if (words[i].time_ms <= position_ms) c = i;
  return c;
}

std::uint64_t position_ms(const app::Playback& music) {
  if (auto* p = music.music_player()) return p->position().as_millis();
  return 0;
}

// The pointer is borrowed from the shared lyrics in the playback state and must not be kept beyond
// them. It can be null even after loading has succeeded.
const state::music::Lyrics* current_lyrics(const app::Playback& music) {
  const auto* e = music.current_entry();
  if (!e || music.lyrics.track_id != e->id || music.lyrics.phase != app::TrackLyricsState::Phase::loaded) return nullptr;
  return music.lyrics.lyrics.get();
}

// Compares with the track of the lyrics, not with the current entry, so a caller must already have
// matched the lyrics to the entry, as body does before it draws the lines.
const api::WordTimesTable* current_word_times(const app::Playback& music) {
  const auto& times = music.word_times;
  if (times.source == app::WordTimesSource::none || !times.times || times.track_id != music.lyrics.track_id)
    return nullptr;
  return times.times.get();
}

std::optional<El> word_sync_status(FrameArena& arena, const app::Playback& music, const Theme& theme) {
  const auto* e = music.current_entry();
  if (!e) return std::nullopt;
  using Progress = app::WordSyncProgress;
  // A job on this track hides the tag of the times already held; a job on another track is
  // ignored.
  if (music.word_sync_progress != Progress::idle && music.word_sync_track == e->id) {
    if (music.word_sync_progress == Progress::failed)
      return line_text(arena, "[word sync: estimate — enhance failed]", theme.amber);
    // The progress value is passed on as the stage number, so the two numberings must agree when
    // either changes. Failure returns earlier and idle is excluded above, so neither reaches the
    // cast.
    const state::align::AlignStage stage{static_cast<std::uint8_t>(music.word_sync_progress),
                                         music.word_sync_args[0], music.word_sync_args[1]};
    return line_text(arena, "[word sync: " + state::align::AlignStage::label(stage) + "]", theme.accent);
  }
  const auto& times = music.word_times;
  // Any source other than none and estimate gets the second tag, saved times included.
  if (times.source != app::WordTimesSource::none && times.times && times.track_id == e->id)
    return line_text(arena,
                     times.source == app::WordTimesSource::estimate ? "[word sync: estimate]" : "[word sync: whisper]",
                     theme.muted_text);
  return std::nullopt;
}

float waveform_gain(const media::audio::PeakEnvelope& envelope) {
  float r = 0;
  for (const auto& [lo, hi] : envelope.peaks) r = std::max(r, hi - lo);
  // Scales the largest range towards 1.8 with a limit of 32: a range of 0.9 gives 2, and 0.05
  // would give 36 but is held at 32. Ranges up to 0.02, and an empty envelope, keep a gain of 1 so
  // that near silence is not blown up.
  return r > 0.02f ? std::min(1.8f / r, 32.0f) : 1.0f;
}

El progress_bar(FrameArena& arena, const app::Playback& music, std::uint64_t pos, const Theme& theme, float w) {
  std::optional<std::uint64_t> total;
  // The player's own duration comes first; the length stored in the queue entry stands in until
  // there is one.
  if (auto* p = music.music_player(); p && p->duration) total = p->duration->as_millis();
  else if (const auto* e = music.current_entry()) total = e->duration_ms;
  // A length of 0 is treated as 1 to avoid dividing by zero, and a position past the end fills the
  // bar without overrunning it.
  const float f = total ? std::min(static_cast<float>(pos) / static_cast<float>(std::max<std::uint64_t>(*total, 1)), 1.0f)
                        : 0.0f;
  auto bar = El::row(arena).height(Length::fixed(0.3f));
  bar.append_child(El::empty(&arena)
                       .width(Length::fixed(std::max(f * w, 0.0f)))
                       .height(Length::fixed(0.3f))
                       .with([&](El& e) { e.background = theme.accent; }));
  bar.append_child(El::empty(&arena).width(Length::fill(1)).height(Length::fixed(0.3f)).with([&](El& e) {
    e.background = theme.surface;
  }));
  // Without a total there is no scale to seek on, so the bar is returned without a press handler.
  if (!total) return bar;
  return El::column(arena)
      .width(Length::fixed(w))
      .height(Length::fixed(2))
      .with([](El& e) { e.main_align = ui::element::align_center; })
      .child(std::move(bar))
      .on_value(seek_on_press(w));
}

El lyrics_panel(FrameArena& arena, const app::Playback& music, bool admin, const Theme& theme, float w) {
  return lyrics_panel_at(arena, music, admin, theme, w, position_ms(music));
}

El lyrics_panel_at(FrameArena& arena, const app::Playback& music, bool admin, const Theme& theme, float w,
                   std::uint64_t pos) {
  auto col = El::column(arena).with([](El& e) { e.gap = 0.5f; });
  const auto* entry = music.current_entry();
  // The rest of the panel, including body and synced_lines, uses the entry without checking it
  // again.
  if (!entry) return col;

  auto header = El::row(arena).height(Length::fixed(1)).with([](El& e) {
    e.gap = 2;
    e.cross_align = ui::element::align_center;
  });
  header.append_child(line_text(arena, entry->artist + " — " + views::ellipsize(entry->title, 60), std::nullopt, true));
  if (const auto* lyrics = current_lyrics(music)) {
    const bool worded =
        std::any_of(lyrics->lines.begin(), lyrics->lines.end(), [](const auto& l) { return !l.words.empty(); });
    // One tagged line is enough for the word tag. Lyrics without lines fall through to the last
    // tag.
    const char* kind = worded ? "[word sync]" : !lyrics->lines.empty() ? "[line sync]" : "[plain]";
    header.append_child(line_text(arena, kind, theme.muted_text));
  }
  if (music.lyrics.track_id == entry->id && music.lyrics.phase == app::TrackLyricsState::Phase::loaded)
    if (auto status = word_sync_status(arena, music, theme)) header.append_child(std::move(*status));
  // The filling spacer pushes the controls that follow to the right end of the header.
  header.append_child(El::empty(&arena).width(Length::fill(1)).height(Length::fixed(1)));
  if (admin)
    header.append_child(line_text(arena, music.lyric_editor ? "[done editing]" : "[edit sync]", theme.muted_text)
                            .id("lyrics-edit-sync")
                            .on_click(app::Msg(app::playback_msg::ToggleSyncEditor{})));
  header.append_child(icon_button(arena, resync_path, app::Msg(app::playback_msg::ResetWordTimes{}), "lyrics-resync"));
  header.append_child(icon_button(arena, close_path, app::Msg(app::playback_msg::Overlay{0}), "lyrics-close"));
  col.append_child(std::move(header));

  const auto& peaks = music.track_peaks;
  // The waveform needs peaks of this very track with some decoded length; until then the plain bar
  // takes its place and its seeks.
  if (peaks.phase == app::TrackPeaksState::Phase::loaded && peaks.track_id == entry->id && peaks.peaks &&
      !peaks.peaks->peaks.empty() && peaks.peaks->decoded.as_millis() > 0) {
    float level = 0;
    if (auto* p = music.music_player()) level = p->peak_level();
    Waveform wave{peaks.peaks, pos, peaks.peaks->point_interval.as_millis(), theme.accent, theme.surface, level,
                  waveform_gain(*peaks.peaks)};
    auto strip = El::custom_paint(waveform_paint(std::move(wave)), &arena)
                     .width(Length::fill(1))
                     .height(Length::fixed(1.6f));
    std::get<ui::element::CanvasData>(strip.payload).still = true;
    // The handler sits on the column, which is taller than the strip and exactly w wide. Presses
    // just beside the strip therefore count, and x is measured against the same width that
    // seek_on_press divides by.
    col.append_child(El::column(arena)
                         .width(Length::fixed(w))
                         .height(Length::fixed(2))
                         .with([](El& e) { e.main_align = ui::element::align_center; })
                         .child(std::move(strip))
                         .on_value(seek_on_press(w)));
  } else {
    col.append_child(progress_bar(arena, music, pos, theme, w));
  }

  auto content = body(arena, music, theme, pos);
  // Set here for whichever body was built, so status texts and lists alike take the height left
  // under the strip.
  content.set_height(Length::fill(1));
  col.append_child(std::move(content));
  return col;
}

}  // namespace views::music

