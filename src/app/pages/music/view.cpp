// The music library page: the albums and artists tabs, one artist's albums,
// and one album with its tracks, above the mini player while a track is loaded.
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "api/session/images.hpp"
#include "app/library/lists.hpp"
#include "app/pages/music/views.hpp"
#include "app/playback/playback.hpp"
#include "base/utf8.hpp"
#include "ui/element/composite.hpp"
#include "views/cards.hpp"

namespace views {

namespace {

// Width of a grid card and the space between cards. Heights are derived from the width where they
// are needed.
struct MusicSize {
  float width, gap;
};
// TV mode decides before the width is looked at. Otherwise a width of 59 gives cards of 13.5 with
// a gap of 1, and 60 gives cards of 18 with a gap of 1.5. The album page takes its cover width
// from here too.
MusicSize music_size(bool tv_mode, float available) {
  if (tv_mode) return {30, 3};
  if (available < 60) return {13.5f, 1};
  return {18, 1.5f};
}

// A music grid as a card grid: only the rows in view are built, and the
// selected item's row is kept in view as the keys move it.
El music_grid(FrameArena& arena, float width, const MusicSize& size, float item_height, std::uint8_t which,
              std::string_view id, std::size_t count, app::Index selected,
              const std::optional<app::GridViewport>& viewport, const std::function<El(std::size_t)>& make_item) {
  // Indexed by `which`: 0 for the albums tab, 1 for the artists tab, 2 for an artist's albums.
  // MusicSlot::update compares the same numbers when it decides whether to keep a scroll report.
  // The index is not checked, so a further grid needs its own entry here.
  static constexpr app::Msg (*report[3])(app::GridViewport) = {
      [](app::GridViewport v) { return app::Msg(app::music_msg::Scrolled{0, v}); },
      [](app::GridViewport v) { return app::Msg(app::music_msg::Scrolled{1, v}); },
      [](app::GridViewport v) { return app::Msg(app::music_msg::Scrolled{2, v}); },
  };
  // The card grid's rows are a poster plus a card's 3.5 lines of text.
  const CardSize cards{size.width, item_height - 3.5f, size.gap};
  // Artist tiles have two lines of text rather than 3.5, but pass through the same sum. At width
  // 18 their height is 11, so the poster part is given as 7.5 and the row still comes to 11; album
  // cards give 12.5 and a poster of 9.
  return card_grid(arena, cards, width, CardGrid{id, count, selected, viewport, report[which]}, make_item);
}

// Left and right move by one item, up and down by a row: with 5 columns, down from item 3 asks for
// item 8. The ends of the list are not handled here; the Move handler clamps against the list's
// current size.
template <class M>
El with_grid_keys(El e, std::int32_t columns) {
  using namespace ui::element::key;
  return std::move(e)
      .on_named_key(left, 0, app::Msg(app::music_msg::Move{-1}))
      .on_named_key(right, 0, app::Msg(app::music_msg::Move{1}))
      .on_named_key(up, 0, app::Msg(app::music_msg::Move{-columns}))
      .on_named_key(down, 0, app::Msg(app::music_msg::Move{columns}))
      .on_named_key(enter, 0, app::Msg(app::music_msg::OpenSelected{}));
}

// Returns what to show in place of the list, or nothing when the list is loaded and has items.
// Callers rely on that: they dereference value() without a check of their own once this returns
// nothing.
template <class T>
std::optional<El> load_state(FrameArena& arena, const Theme& theme, const app::Loadable<std::vector<T>>& list,
                             std::string_view what, std::string_view empty_note) {
  // A list not asked for yet reads as loading, so there is no empty page before its request goes
  // out.
  if (list.loading() || list.not_requested()) return status_line_owned(arena, theme, fmt::format("loading {}", what));
  if (const auto* error = list.error())
    return ui::element::two_line_text_owned<app::Msg>(arena, theme, fmt::format("{} failed to load", what), *error);
  // The pointer can be used here because the loading, unrequested and failed states have all
  // returned above.
  if (list.value()->empty())
    return ui::element::two_line_text_owned<app::Msg>(arena, theme, fmt::format("no {}", what), std::string(empty_note));
  return std::nullopt;
}

// A track row's small button: an icon and its label.
El track_chip(FrameArena& arena, const Theme& theme, std::string_view label, api::RecordId track,
              std::string_view icon_path, app::Msg click) {
  auto chip = El::row(arena).height(Length::fixed(touch_min(1))).with([&](El& e) {
    e.padding = {0, 0.5f, 0, 0.5f};
    e.gap = 0.5f;
    e.cross_align = ui::element::align_center;
    e.border_color = theme.outline;
    e.radius = theme.control_radius;
  });
  auto icon = El::svg_icon(arena, icon_path, 1.0f).width(Length::fixed(1.5f)).height(Length::fixed(1));
  icon.text_color = theme.muted_text;
  chip.append_child(std::move(icon));
  auto text = El::text(arena, label).height(Length::fixed(1));
  text.text_color = theme.muted_text;
  chip.append_child(std::move(text));
  // The label is part of the id, which keeps the two chips of one row apart; the track id keeps
  // rows apart. Rewording a label therefore changes the chip's identity as well.
  chip.set_id(ui::element::key_id(label, track));
  return std::move(chip).on_click(std::move(click));
}

// Needs music.album_page to be set, which open_view checks first. The keys are attached only at
// the end, so the loading and error views have none of them.
El album_view(FrameArena& arena, const app::MusicPage& music, const Theme& theme, const app::ViewFacts& facts) {
  const float width = facts.width;
  const auto& page = *music.album_page;
  // These two returns must stay ahead of the dereference of detail.value() below, which has no
  // check of its own.
  if (page.detail.loading() || page.detail.not_requested())
    return skeleton_rows(arena, theme, facts.now, {0.7f, 0.6f, 0.75f, 0.5f});
  if (const auto* error = page.detail.error())
    return ui::element::two_line_text_owned<app::Msg>(arena, theme, "album failed to load", *error);
  const auto& d = *page.detail.value();
  const auto& a = d.album;
  std::vector<El> actions;
  actions.push_back(icon_button(arena, theme, "M5 3l14 9-14 9V3z", app::Msg(app::music_msg::PlayTrack{0}), 1.0f,
                                std::string_view("play-all")));
  actions.push_back(icon_button(arena, theme, "M12 5v14M5 12h14", app::Msg(app::music_msg::EnqueueAlbum{}), 1.0f,
                                std::string_view("queue-album")));
  if (facts.administers)
    actions.push_back(El::button(arena, "Fix match", app::Msg(app::IdentifyMsg(app::identify_msg::FixAlbum{})))
                          .id(std::string_view("fix-match")));
  auto col = El::column(arena).with([](El& e) { e.gap = 1; });
  col.append_child(section_heading_with(arena, theme, a.title, std::move(actions)));

  // The parts are collected first and joined afterwards, so a missing year or genre leaves no
  // stray separator.
  std::vector<std::string> parts{a.artist};
  if (a.year) parts.push_back(fmt::format("{}", *a.year));
  if (!a.genres.empty()) parts.push_back(fmt::format("{}", fmt::join(a.genres, ", ")));
  // A track of unknown length adds 0: lengths of 200000 ms and unknown give 200000. If no length
  // is known the total stays 0, and the track count is left out along with the time.
  std::uint64_t total = 0;
  for (const auto& t : d.tracks) total += t.duration_ms.value_or(0);
  if (total > 0) parts.push_back(fmt::format("{} tracks · {}", d.tracks.size(), format_minutes_ms(total)));
  std::string line = fmt::format("{}", fmt::join(parts, "  ·  "));
  // Keeps 8 columns free: a width of 80 cuts the line at 72. The test matters because the
  // subtraction is unsigned, and a width of 5 would wrap round to a huge limit; below 8 the line
  // is left uncut.
  if (width >= 8) line = ellipsize(line, static_cast<std::size_t>(width) - 8);
  auto link = El::text(arena, line).height(Length::fixed(1)).id(std::string_view("album-artist-link"));
  link.text_color = theme.muted_text;
  // The artist's name travels with the id, so the artist page can show its heading before the
  // albums arrive.
  col.append_child(std::move(link).on_click(app::Msg(app::music_msg::OpenArtist{a.artist_id, a.artist})));

  // The cover is as wide as a grid card and half as high, for example 18 by 9.
  const float cover_w = music_size(facts.tv_mode, width).width;
  auto row = El::row(arena).height(Length::fill(1)).with([](El& e) { e.gap = 2; });
  auto cover = El::column(arena).width(Length::fixed(cover_w));
  cover.append_child(poster_image(arena, facts.images, theme, a.cover, cover_w / 2));
  row.append_child(std::move(cover));
  auto tracks = El::column(arena);
  // Null when there is no current entry. Rows are compared by track id, so the mark shows even if
  // the track was queued from somewhere else.
  const app::QueueEntry* playing = facts.playback.current_entry();
  for (std::size_t i = 0; i < d.tracks.size(); ++i) {
    const auto& t = d.tracks[i];
    // The number is padded to two places, so " 7." and "12." line up; a track without a length
    // gets an empty right side.
    auto r = list_row(arena, theme, fmt::format("{:>2}. {}", t.track_number, t.title),
                      t.duration_ms ? format_clock_ms(static_cast<std::int64_t>(*t.duration_ms)) : std::string());
    if (playing && playing->id == t.id) {
      auto eq = El::svg_icon(arena, "M4 10v4M8 6v12M12 3v18M16 6v12M20 10v4", 1.6f)
                    .width(Length::fixed(2))
                    .height(Length::fixed(1));
      eq.text_color = theme.accent;
      r.append_child(std::move(eq));
    }
    // The chips and the row send the track's position in this album, while their element ids use
    // the track id.
    r.append_child(track_chip(arena, theme, "next", t.id, "M5 4l10 8-10 8V4zM19 5v14", app::Msg(app::music_msg::PlayNext{i})));
    r.append_child(track_chip(arena, theme, "enqueue", t.id, "M12 5v14M5 12h14", app::Msg(app::music_msg::Enqueue{i})));
    r.set_id(ui::element::key_id(std::string_view("track"), t.id));
    // Selected and playing are separate: the frame follows the keys, the icon above follows
    // Playback, and one row can have both.
    if (i == page.track) {
      r.background = theme.surface;
      r.border_color = theme.accent;
    }
    tracks.append_child(std::move(r).on_click(app::Msg(app::music_msg::PlayTrack{i})));
  }
  // The selected track stays in view as the keys move it; rows are list rows, one after the other.
  const float row_h = touch_min(1);
  // The position is worked out, not measured: track 7 with rows 2 high starts at 14. This holds
  // only while each row is touch_min(1) high and the column has no gap, so a change to either must
  // be made here too.
  const ui::element::ScrollRequest reveal{2, 0, static_cast<float>(page.track) * row_h, 1, row_h};
  auto section = titled_section(
      arena, theme, "tracks",
      El::scroll(arena, std::move(tracks)).id(std::string_view("track-list")).height(Length::fill(1)).scroll_to(reveal));
  // The section takes the height left in the row, which gives the track list inside it a bounded
  // area to scroll in.
  section.set_height(Length::fill(1));
  section.set_width(Length::fill(1));
  row.append_child(std::move(section));
  col.append_child(std::move(row));
  auto hint = El::text(arena, "enter play · n play next · a add to queue").height(Length::fixed(1));
  hint.text_color = theme.muted_text;
  col.append_child(std::move(hint));
  using namespace ui::element::key;
  // Up, down and enter carry no position: update() reads the selected track when the message
  // arrives. The n and a messages carry the one selected when this view was built.
  return std::move(col)
      .on_named_key(up, 0, app::Msg(app::music_msg::MoveTrack{-1}))
      .on_named_key(down, 0, app::Msg(app::music_msg::MoveTrack{1}))
      .on_named_key(enter, 0, app::Msg(app::music_msg::PlaySelectedTrack{}))
      .on_char(U'n', app::Msg(app::music_msg::PlayNext{page.track}))
      .on_char(U'a', app::Msg(app::music_msg::Enqueue{page.track}));
}

// Serves the albums tab and an artist's page. On an artist's page the subtitle is the year, since
// the artist's name would be the same on each card.
El album_grid(FrameArena& arena, const api::ImageCache& images, const Theme& theme, float width, const MusicSize& size,
              std::uint8_t which, std::string_view id, const std::vector<api::AlbumEntry>& list, app::Index selected,
              const std::optional<app::GridViewport>& viewport, bool artist_subtitle) {
  // The poster is half as high as the card is wide; the card's text takes 3.5.
  return music_grid(arena, width, size, size.width / 2 + 3.5f, which, id, list.size(), selected, viewport,
                    [&](std::size_t i) {
                      const auto& a = list[i];
                      // An album without a year gets an empty subtitle on an artist's page.
                      std::string sub =
                          artist_subtitle ? a.artist : (a.year ? fmt::format("{}", *a.year) : std::string());
                      // A view into the album's own string, not a copy, so it is valid only as
                      // long as the list is left unchanged.
                      std::optional<std::string_view> cover;
                      if (a.cover) cover = *a.cover;
                      return card(arena, images, theme, cover, a.title, sub, size.width / 2, size.width, i == selected,
                                  app::Msg(app::music_msg::OpenAlbum{i}));
                    });
}

// The first character of the name in upper case, which may be more than one
// ("ß" gives "SS"); "?" for an empty name. A byte that starts no character
// is kept whole with its continuation bytes, as it stands.
std::string artist_initial(std::string_view name) {
  if (name.empty()) return "?";
  const base::utf8::Step first = base::utf8::step_at(name, 0);
  if (!first.valid) return std::string(name.substr(0, base::utf8::next_boundary(name, 0)));
  // Two units hold any code point in UTF-16; those above U+FFFF take a surrogate pair.
  UChar src[2];
  std::int32_t src_len = 0;
  // U16_APPEND only ever sets this flag and does not clear it, so it has to start out false.
  UBool bad = false;
  U16_APPEND(src, src_len, 2, static_cast<UChar32>(first.code_point), bad);
  // Larger than the source because upper case can be longer than the input: the single ligature
  // "ﬃ" becomes the three letters "FFI".
  UChar upper[8];
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t n = u_strToUpper(upper, 8, src, src_len, "", &status);
  // If the conversion fails, the character is returned as written. A result too long for the
  // buffer counts as a failure too, so below this line n is at most 8 and the loop stays inside
  // `upper`.
  if (U_FAILURE(status) || bad) return std::string(name.substr(0, first.length));
  std::string out;
  // U16_NEXT moves i on by one or two units itself, hence no step in the loop header.
  for (std::int32_t i = 0; i < n;) {
    UChar32 c = 0;
    U16_NEXT(upper, i, n, c);
    base::utf8::append(out, static_cast<char32_t>(c));
  }
  return out;
}

El artist_tile(FrameArena& arena, const Theme& theme, const MusicSize& size, const api::ArtistEntry& artist,
               bool selected, std::size_t i) {
  // Two columns go to the padding left and right of the name. A width of 18 leaves 16, and 13.5
  // leaves 11.5, cut to 11; the floor of 4 keeps the limit positive for very narrow tiles.
  const auto limit = static_cast<std::size_t>(std::max(size.width - 2, 4.0f));
  auto tile = El::column(arena).with([&](El& e) {
    e.background = theme.card;
    e.border_color = selected ? theme.accent : theme.surface;
    e.radius = theme.control_radius;
  });
  tile.set_id(ui::element::key_id(std::string_view("artist"), artist.id));
  // Half the tile's width, plus one line each for the name and the count, is the tile_height that
  // open_view passes to the grid: 9 + 2 = 11 at width 18. The two have to change together.
  auto avatar = El::column(arena).width(Length::fill(1)).height(Length::fixed(size.width / 2)).with([&](El& e) {
    e.main_align = ui::element::align_center;
    e.cross_align = ui::element::align_center;
    e.background = theme.surface;
  });
  // Two lines high to fit the letter, which is drawn at twice the text size.
  auto letter = El::text(arena, artist_initial(artist.name)).height(Length::fixed(2));
  letter.text_scale = 2;
  letter.bold = true;
  letter.text_color = theme.accent;
  avatar.append_child(std::move(letter));
  tile.append_child(std::move(avatar));
  auto info = El::column(arena).with([](El& e) { e.padding = {0, 1, 0, 1}; });
  auto name = El::text(arena, ellipsize(artist.name, limit)).height(Length::fixed(1));
  name.bold = true;
  info.append_child(std::move(name));
  auto count = El::text(arena, fmt::format("{} albums", artist.album_count)).height(Length::fixed(1));
  count.text_color = theme.muted_text;
  info.append_child(std::move(count));
  tile.append_child(std::move(info));
  // OpenAlbum carries only a position. With the artists tab set and no artist page open,
  // open_music_item looks it up among the artists and opens that artist.
  return std::move(tile).on_click(app::Msg(app::music_msg::OpenAlbum{i}));
}

// What is open: the album, else the artist, else the tabs with their grid.
El open_view(FrameArena& arena, const app::MusicPage& music, const Theme& theme, const app::ViewFacts& facts) {
  const float width = facts.width;
  const MusicSize size = music_size(facts.tv_mode, width);
  // The number of items that up and down move by. A width of 100 with cards of 18 gives 5.55, so
  // 5. The inner max prevents a division by zero, and the outer one keeps the step at 1 or more on
  // a very narrow page.
  const auto columns = static_cast<std::int32_t>(std::max(1.0f, std::floor(width / std::max(size.width, 1.0f))));
  // The album comes first because it can lie over an artist page that is still open; back() closes
  // them in the same order.
  if (music.album_page) return album_view(arena, music, theme, facts);
  if (music.artist_page) {
    const auto& page = *music.artist_page;
    auto col = El::column(arena).with([](El& e) { e.gap = 1; });
    col.append_child(section_heading(arena, theme, page.name));
    // The heading stays above the loading, error or empty note. Past this block the list is known
    // to be loaded and not empty.
    if (auto state = load_state(arena, theme, page.albums, "albums", "this artist has no albums")) {
      col.append_child(std::move(*state));
      return col;
    }
    // This grid has its own selection and viewport, so the tab's grid underneath keeps its place
    // for when the artist page closes.
    col.append_child(with_grid_keys<app::Msg>(album_grid(arena, facts.images, theme, width, size, 2, "artist-albums",
                                                         *page.albums.value(), music.selected_artist_album,
                                                         music.artist_albums_viewport, false),
                                              columns));
    return col;
  }

  // The number in each message is the tab's position in this list, which is also how music_tab
  // selects the highlighted one.
  std::vector<TabItem> tabs{
      {app::Msg(app::music_msg::Tab{0}), "albums",
       std::string_view("M9 18V5l12-2v13M3 18A3 3 0 109 18A3 3 0 103 18M15 16A3 3 0 1021 16A3 3 0 1015 16"), false},
      {app::Msg(app::music_msg::Tab{1}), "artists",
       std::string_view("M20 21v-2a4 4 0 00-4-4H8a4 4 0 00-4 4v2M12 11a4 4 0 100-8 4 4 0 000 8z"), false},
  };
  auto col = El::column(arena).with([](El& e) { e.gap = 1; });
  col.append_child(pill_tabs(arena, theme, "music-tabs", tabs, music.music_tab, 1.0f));
  // A placeholder: each branch below replaces it with a note or a grid.
  El body = El::column(arena);
  if (music.music_tab == 1) {
    if (auto state = load_state(arena, theme, facts.library.artists, "artists", "the library is empty")) {
      body = std::move(*state);
    } else {
      const auto& list = *facts.library.artists.value();
      // The avatar, then the name and the album count.
      const float tile_height = size.width / 2 + 2;
      auto inner = El::column(arena).height(Length::fill(1)).with([](El& e) { e.gap = 1; });
      inner.append_child(section_heading(arena, theme, fmt::format("artists ({})", list.size())));
      // The artists use selected_album and music_viewport as well, since only one tab's grid shows
      // at a time; the Tab message clears both on a switch.
      inner.append_child(music_grid(arena, width, size, tile_height, 1, "artists-grid", list.size(), music.selected_album,
                                    music.music_viewport, [&](std::size_t i) {
                                      return artist_tile(arena, theme, size, list[i], i == music.selected_album, i);
                                    }));
      // The keys are added only around a grid with items, so a loading or empty tab does not react
      // to the arrows or enter.
      body = with_grid_keys<app::Msg>(std::move(inner), columns);
    }
  } else if (auto state = load_state(arena, theme, facts.library.albums, "albums", "the library is empty")) {
    body = std::move(*state);
  } else {
    const auto& list = *facts.library.albums.value();
    auto inner = El::column(arena).height(Length::fill(1)).with([](El& e) { e.gap = 1; });
    inner.append_child(section_heading(arena, theme, fmt::format("albums ({})", list.size())));
    // Grid number 0 must equal music_tab on this tab, or update() drops the scroll reports. The
    // final argument puts the artist under each title, as this list mixes artists.
    inner.append_child(album_grid(arena, facts.images, theme, width, size, 0, "albums-grid", list, music.selected_album,
                                  music.music_viewport, true));
    body = with_grid_keys<app::Msg>(std::move(inner), columns);
  }
  // Set after the branches so that a loading or error note fills the page just as a grid does.
  body.set_height(Length::fill(1));
  col.append_child(std::move(body));
  return col;
}

}  // namespace

El music_page(FrameArena& arena, const app::MusicPage& music, const Theme& theme, const app::ViewFacts& facts) {
  auto page = El::column(arena).with([](El& e) { e.gap = 1; });
  auto shown = open_view(arena, music, theme, facts);
  // Whatever is open takes all the height that is left, which pushes the mini player to the bottom
  // edge.
  shown.set_height(Length::fill(1));
  page.append_child(std::move(shown));
  // The mini player closes the page at the bottom while a track is loaded.
  if (auto bar = facts.playback.bar(arena, theme)) page.append_child(std::move(*bar));
  return page;
}

}  // namespace views
