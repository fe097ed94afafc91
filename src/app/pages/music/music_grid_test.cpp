// The music page's grids over long lists: the keyboard selection stays in
// view as the arrows move it, in the window's metrics and in terminal cells,
// and only about a screen of cards is built however long the list; an
// album's long track list follows its selection too, and its rows' chips
// queue a track.
#include <cctype>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/pages/music/views.hpp"
#include "app/runtime.hpp"
#include "gfx/cells.hpp"
#include "gfx/scene/scene.hpp"
#include "gfx/tui/grid.hpp"
#include "ui/element/id.hpp"
#include "ui/layout/text.hpp"
#include "app/screens.hpp"
#include "views/tests/screen_cells.hpp"
#include "views/tests/tree.hpp"

namespace music_grid_test {

namespace {

using app::App;
using gfx::input::InputEvent;
using ui::element::key_id;

// The music page as the App's view builds it.
views::El music_page(views::FrameArena& arena, const App& a, float width) {
  // The qualified call goes straight to App's MusicSlot base, so the music page is built from the
  // App's state alone, with no runtime and no frame.
  return a.MusicSlot::view(arena, views::Theme::dark(), views::view_facts(a, width, 0, width, 0));
}

// Each field follows from the index, so a test can work out an item's identity without keeping the
// list: album 137 has id 1137, title "Album 137", artist "Band 137" and year 1937. Changing a
// formula here means changing item_id and the click test with it.
std::vector<api::AlbumEntry> albums(int n) {
  std::vector<api::AlbumEntry> out;
  for (int i = 0; i < n; ++i) {
    api::AlbumEntry a;
    a.id = 1000 + i;
    a.artist_id = 7;
    a.artist = "Band " + std::to_string(i);
    a.title = "Album " + std::to_string(i);
    // The year repeats after a hundred albums, so album 250 gets 1950 again. Titles stay unique,
    // which keeps the card ids built from title and year apart.
    a.year = static_cast<std::uint16_t>(1900 + i % 100);
    out.push_back(a);
  }
  return out;
}

// Ids run from 500 by position; item_id recomputes the same number to find a tile, so both must
// keep the same base.
std::vector<api::ArtistEntry> artists(int n) {
  std::vector<api::ArtistEntry> out;
  for (int i = 0; i < n; ++i) {
    api::ArtistEntry a;
    a.id = 500 + i;
    a.name = "Artist " + std::to_string(i);
    a.album_count = 1;
    out.push_back(a);
  }
  return out;
}

// Picks the grid a case drives. The value decides the page state in music_app, the ids in grid_id
// and item_id and the field read by selected, so a new grid needs a look at each of them.
enum class Grid { albums, artists, artist_albums };

// Both tabs' lists are filled whatever the grid, and the choice then only changes the tab or puts
// an artist's page on top. With Grid::albums the tab keeps its default.
App music_app(Grid grid, int n) {
  App a = App::default_();
  a.page = app::page::music;
  a.library.continue_watching.set({});
  a.library.albums.set(albums(n));
  a.library.artists.set(artists(n));
  if (grid == Grid::artists) a.music_page.music_tab = 1;
  // The artist's id matches the artist_id that albums() gives its entries, and the page gets its
  // own copy of the list beside the library's.
  if (grid == Grid::artist_albums) {
    app::ArtistPage p;
    p.artist_id = 7;
    p.name = "The Band";
    p.albums.set(albums(n));
    a.music_page.artist_page = std::move(p);
  }
  return a;
}

// The names must be the keys the views give their scroll boxes: a mismatch shows up as "no grid"
// in inside_grid. The 0 at the end is reached only by a value outside the enum.
std::uint64_t grid_id(Grid g) {
  switch (g) {
    case Grid::albums: return key_id(std::string_view("albums-grid"));
    case Grid::artists: return key_id(std::string_view("artists-grid"));
    case Grid::artist_albums: return key_id(std::string_view("artist-albums"));
  }
  return 0;
}

// The albums and artists tabs share one selection index, so selected_album is also the place to
// read the selected artist.
std::size_t selected(const App& a, Grid g) { return g == Grid::artist_albums ? a.music_page.selected_artist_album : a.music_page.selected_album; }

// The selected item's title as the screen shows it, and its element's id.
std::string item_title(Grid g, std::size_t i) {
  // The title ends in its number, so a search of the screen adds a space after it; otherwise
  // "Album 1" would also be found in "Album 10".
  return (g == Grid::artists ? "Artist " : "Album ") + std::to_string(i);
}
// Rebuilds the key the view gives an item. A card is keyed by its title and its second text, which
// is the artist in the albums tab and the year on an artist's page: item 137 is "Album 137" with
// "Band 137" in one and with "1937" in the other. An artist's tile is keyed by record id.
std::uint64_t item_id(Grid g, std::size_t i) {
  const auto n = static_cast<int>(i);
  switch (g) {
    case Grid::albums: return key_id(std::string_view("card"), item_title(g, i), "Band " + std::to_string(n));
    case Grid::artists: return key_id(std::string_view("artist"), static_cast<std::int64_t>(500 + n));
    case Grid::artist_albums:
      return key_id(std::string_view("card"), item_title(g, i), std::to_string(1900 + n % 100));
  }
  return 0;
}

InputEvent key(gfx::input::Key k) {
  InputEvent::Key e;
  e.key = k;
  return e;
}

// Restores the process's text metrics when a test switches them.
struct Metrics {
  // The old setting is read in the initialiser, before the body switches it. As the destructor
  // puts it back, a test that leaves early through an ASSERT restores it too. Declared ahead of
  // the runtime, it also outlasts it.
  explicit Metrics(bool cells) : was(ui::layout::text::cell_metrics_on()) {
    ui::layout::text::set_cell_metrics_for_test(cells);
  }
  ~Metrics() { ui::layout::text::set_cell_metrics_for_test(was); }
  bool was;
};

// Drives a runtime frame by frame and keeps the last frame as text. It holds the runtime by
// reference, so the runtime must be declared first and outlive it.
struct Screen {
  Screen(app::AppRuntime& runtime, float width, float height) : rt(runtime), w(width), h(height) {}
  app::AppRuntime& rt;
  float w, h;
  base::Instant t{};
  std::string text;
  // Runs one frame with the given events and refreshes the text. Time moves on a full step before
  // each frame, so no two frames share a time.
  void frame(std::vector<InputEvent> events = {}) {
    gfx::input::FrameInput in;
    in.size = {w, h};
    in.time = (t += 1.0f);
    in.events = std::move(events);
    auto scene = rt.frame(in);
    // A failed ASSERT returns from this method only: the test is marked as failed but carries on
    // with the text of the frame before.
    ASSERT_TRUE(scene);
    text = gfx::cells::to_text(gfx::tui::render_cells(*scene, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)),
                               static_cast<std::uint32_t>(w));
  }
  // Looks in the nodes the runtime holds after its latest frame, so a rectangle is only as fresh
  // as the last call to frame. An item that was not built gives nullopt, which callers report as
  // not laid out.
  std::optional<gfx::Rect> rect_of(std::uint64_t id) const {
    for (const auto& n : rt.nodes)
      if (n.id == id) return n.rect;
    return std::nullopt;
  }
};

// The item's whole card lies inside the grid's scroll box.
::testing::AssertionResult inside_grid(const Screen& s, Grid g, std::size_t i) {
  // The box is looked up first so that a missing grid and a missing card give different messages.
  const auto box = s.rect_of(grid_id(g));
  if (!box) return ::testing::AssertionFailure() << "no grid";
  const auto card = s.rect_of(item_id(g, i));
  if (!card) return ::testing::AssertionFailure() << item_title(g, i) << " not laid out";
  const float eps = 0.01f;
  // The height check stops a card with next to no height from passing just by lying inside. The
  // rest allows 0.01 for rounding: in a box from 10 to 40, a card 12.5 high passes at y 27.5 and
  // fails at y 28, where it ends at 40.5.
  if (card->h < 5 || card->y < box->y - eps || card->y + card->h > box->y + box->h + eps)
    return ::testing::AssertionFailure() << item_title(g, i) << " at y " << card->y << " h " << card->h
                                         << ", grid from " << box->y << " to " << box->y + box->h;
  return ::testing::AssertionSuccess();
}

struct FollowCase {
  const char* name;
  Grid grid;
  bool cells;  // terminal cells, else the window's proportional metrics
  float w, h;
};

TEST(MusicGrid, TheSelectedItemStaysInViewAsTheArrowsMoveIt) {
  const FollowCase cases[] = {
      {"albums, window", Grid::albums, false, 120, 60},
      {"albums, terminal", Grid::albums, true, 160, 45},
      {"artist's albums, window", Grid::artist_albums, false, 120, 60},
      {"artist's albums, terminal", Grid::artist_albums, true, 100, 40},
      {"artists, window", Grid::artists, false, 120, 60},
      {"artists, terminal", Grid::artists, true, 160, 45},
      {"albums, narrow terminal", Grid::albums, true, 50, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Metrics metrics(c.cells);
    app::AppRuntime rt(music_app(c.grid, 300));
    Screen s(rt, c.w, c.h);
    s.frame();
    s.frame();
    // Down row by row well past the first screen, then Right along a row, then back up.
    std::vector<gfx::input::Key> keys(20, gfx::input::Key::Down);
    // With 20 Downs first, the selection is at 20 times the column count before the three Rights;
    // in eight columns that is 160 and then 163, well short of the 300 items, so no key is lost at
    // the end of the list.
    keys.insert(keys.end(), 3, gfx::input::Key::Right);
    keys.insert(keys.end(), 20, gfx::input::Key::Up);
    std::size_t deepest = 0;
    for (auto k : keys) {
      // One key per frame, checked at once: the view has to follow in the very frame that handles
      // the key, not a frame later.
      s.frame({key(k)});
      const std::size_t i = selected(rt.app, c.grid);
      deepest = std::max(deepest, i);
      EXPECT_TRUE(inside_grid(s, c.grid, i));
      // The text is searched only in cell metrics, where layout and screen share the same units;
      // the window cases rest on the rectangles alone.
      if (c.cells) {
        const std::string title = item_title(c.grid, i) + " ";
        EXPECT_NE(s.text.find(title), std::string::npos) << title << " missing from\n" << s.text;
      }
    }
    // Guards against a test that never scrolls. Two columns would reach only 20 * 2 + 3 = 43, so
    // 60 takes at least three.
    EXPECT_GE(deepest, 60u);
    // The Ups cancel the Downs and leave the three Rights, so the end is item 3 whatever the
    // number of columns.
    EXPECT_EQ(selected(rt.app, c.grid), 3u);
  }
}

TEST(MusicGrid, RowsAreAsTallAsTheirItemsWithTheGapBetween) {
  // Default set: 18 wide with 1.5 between; posters and avatars 9 high, a card's
  // text 3.5 and a tile's 2; eight columns in 160.
  struct Case {
    const char* name;
    Grid grid;
    float item_height;
  };
  // The heights are the sums given above: 9 + 3.5 = 12.5 for a card and 9 + 2 = 11 for a tile.
  const Case cases[] = {{"album cards", Grid::albums, 12.5f}, {"artist tiles", Grid::artists, 11}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Metrics metrics(true);
    app::AppRuntime rt(music_app(c.grid, 40));
    Screen s(rt, 160, 90);
    s.frame();
    s.frame();
    // Eight items take 8 * 18 + 7 * 1.5 = 154.5 of the 160, and a ninth would need 174, so item 8
    // starts the second row right below item 0.
    const auto first = s.rect_of(item_id(c.grid, 0)), below = s.rect_of(item_id(c.grid, 8));
    ASSERT_TRUE(first && below);
    EXPECT_FLOAT_EQ(first->h, c.item_height);
    EXPECT_FLOAT_EQ(below->h, c.item_height);
    // The distance from top to top is the height plus one gap, 14 for cards and 12.5 for tiles. A
    // row height that differed from the item's would show here even with both items the right
    // size.
    EXPECT_FLOAT_EQ(below->y - first->y, c.item_height + 1.5f);
  }
}

// Titles of the album cards the page builds.
void card_titles(const views::El& e, std::vector<std::string>& out) {
  // Counts what is built, not what is visible, by walking the tree depth first. Artist names and
  // years do not start with "Album ", so each card adds one entry.
  if (const auto* t = std::get_if<ui::element::TextData>(&e.payload))
    if (std::string_view(t->text).starts_with("Album ")) out.emplace_back(t->text);
  // A scroll box keeps its content in its payload, so the walk has to step into it there; the
  // grid's cards would be missed otherwise.
  if (const auto* s = std::get_if<ui::element::ScrollData<app::Msg>>(&e.payload)) {
    if (s->content) card_titles(*s->content, out);
  } else if (const auto* kids = e.children_list()) {
    for (const auto& c : *kids) card_titles(c, out);
  }
}

TEST(MusicGrid, ALongListBuildsAboutAScreenOfCards) {
  Metrics metrics(true);
  for (Grid g : {Grid::albums, Grid::artist_albums}) {
    SCOPED_TRACE(g == Grid::albums ? "albums" : "artist's albums");
    app::AppRuntime rt(music_app(g, 2000));
    Screen s(rt, 160, 45);
    s.frame();
    s.frame();
    // Thirty rows of eight columns bring the selection to 240, so the floor of 200 below leaves
    // some slack while still being far from the top.
    for (int i = 0; i < 30; ++i) s.frame({key(gfx::input::Key::Down)});
    s.frame();
    const std::size_t at = selected(rt.app, g);
    ASSERT_GE(at, 200u);
    // The arena is declared before the page built from it, so it is destroyed after it.
    views::FrameArena arena;
    const auto page = music_page(arena, rt.app, 160);
    std::vector<std::string> built;
    card_titles(page, built);
    // Eight columns: the three rows in view and one either side, give or take a row.
    EXPECT_LE(built.size(), 6u * 8u);
    EXPECT_GE(built.size(), 3u * 8u);
    // A count alone would also be met by the first rows of the list; finding the selected title
    // shows that the built rows are those around the selection.
    EXPECT_NE(std::find(built.begin(), built.end(), item_title(g, at)), built.end());
  }
}

using screen_cells::cell_of;

TEST(MusicGrid, TheWheelShowsTheRowsItReachesAndAClickThereOpensTheAlbum) {
  Metrics metrics(true);
  app::AppRuntime rt(music_app(Grid::albums, 2000));
  Screen s(rt, 160, 45);
  s.frame();
  // The wheel turns over a point inside the grid, and the empty frames after it give the page time
  // to build the rows it has come to.
  s.frame({InputEvent::Scroll{0, {80, 30}, {0, 1500}}});
  for (int i = 0; i < 3; ++i) s.frame();
  // Scrolling by wheel leaves the selection alone, so the selected album is now out of view and
  // must not pull the grid back.
  EXPECT_EQ(rt.app.music_page.selected_album, 0u);
  EXPECT_EQ(s.text.find("Album 0 "), std::string::npos) << s.text;
  std::vector<std::size_t> shown;
  for (std::size_t i = 0; i < 2000; ++i)
    if (s.text.find(item_title(Grid::albums, i) + " ") != std::string::npos) shown.push_back(i);
  // Sixteen titles are two full rows of eight. The scan runs upwards, so the front entry is the
  // lowest index shown, and one above 100 lies past the first twelve rows.
  ASSERT_GE(shown.size(), 16u) << s.text;
  EXPECT_GT(shown.front(), 100u);

  // The middle one of the shown titles keeps the click away from the rows at the grid's edges.
  const std::size_t target = shown[shown.size() / 2];
  const auto at = cell_of(s.text, item_title(Grid::albums, target) + " ");
  ASSERT_TRUE(at);
  // One cell to the right of the title's start is still on the title.
  const gfx::Vec2 pos{at->x + 1, at->y};
  s.frame({InputEvent::MouseDown{pos}, InputEvent::MouseUp{pos}});
  ASSERT_TRUE(rt.app.music_page.album_page);
  // Albums are numbered from 1000, so the opened id proves that the click hit the card drawn there
  // and not one at the same place in the unscrolled list.
  EXPECT_EQ(rt.app.music_page.album_page->album_id, static_cast<api::RecordId>(1000 + target));
  EXPECT_EQ(rt.app.music_page.selected_album, target);

  // Back in the grid the arrows move on from the opened album and keep it in view.
  s.frame({key(gfx::input::Key::Escape)});
  EXPECT_TRUE(inside_grid(s, Grid::albums, target));
  for (int i = 0; i < 4; ++i) {
    s.frame({key(gfx::input::Key::Down)});
    EXPECT_TRUE(inside_grid(s, Grid::albums, rt.app.music_page.selected_album));
  }
  // Four rows of eight, counted from the clicked album: from 860 the selection would end at 892.
  // Counting on from the old selection would give 32.
  EXPECT_EQ(rt.app.music_page.selected_album, target + 4 * 8);
}

// "Song n" stands on the screen, not as the start of a longer number.
bool shows_song(const std::string& screen, std::size_t n) {
  const std::string title = "Song " + std::to_string(n);
  // A hit inside a longer number is not the end of the search: looking for "Song 1", the loop
  // passes over "Song 12" and goes on one character later.
  for (auto at = screen.find(title); at != std::string::npos; at = screen.find(title, at + 1)) {
    const std::size_t end = at + title.size();
    // The end of the text is tested before the character is read. The cast matters because the
    // screen holds multi-byte characters, and isdigit is undefined for negative values.
    if (end == screen.size() || !std::isdigit(static_cast<unsigned char>(screen[end]))) return true;
  }
  return false;
}

// Opens the first album with `n` tracks, "Song 1" … "Song n" (ids 9001 …,
// files music/song<i>.ogg).
void open_album_of_songs(App& a, int n) {
  // Needs a loaded, non-empty album list, since it takes the front entry. It writes the page state
  // directly, so call it before the App is moved into a runtime.
  api::AlbumDetail d;
  d.album = a.library.albums.value()->front();
  for (int i = 1; i <= n; ++i) {
    api::TrackEntry t;
    t.id = 9000 + i;
    t.title = "Song " + std::to_string(i);
    t.track_number = i;
    t.media_path = "music/song" + std::to_string(i) + ".ogg";
    d.tracks.push_back(t);
  }
  app::AlbumPage page;
  page.album_id = d.album.id;
  page.detail.set(d);
  a.music_page.album_page = std::move(page);
}

TEST(MusicGrid, TheSelectedTrackStaysInViewAsTheArrowsMoveIt) {
  Metrics metrics(true);
  App a = music_app(Grid::albums, 1);
  open_album_of_songs(a, 80);
  app::AppRuntime rt(std::move(a));
  Screen s(rt, 100, 30);
  s.frame();
  // Shows that the 80 tracks do not fit on 30 lines; if they did, the checks below would hold
  // without any scrolling.
  EXPECT_FALSE(shows_song(s.text, 40)) << s.text;
  for (int i = 0; i < 79; ++i) {
    s.frame({key(gfx::input::Key::Down)});
    // The track index counts from 0 and the titles from 1, so index 39 must show "Song 40".
    EXPECT_TRUE(shows_song(s.text, rt.app.music_page.album_page->track + 1)) << s.text;
  }
  EXPECT_EQ(rt.app.music_page.album_page->track, 79u);
  // The first song has left the screen, so the list has scrolled and not merely grown; "Song 10"
  // or "Song 12" would not count as a hit.
  EXPECT_FALSE(shows_song(s.text, 1)) << s.text;
  for (int i = 0; i < 79; ++i) s.frame({key(gfx::input::Key::Up)});
  EXPECT_TRUE(shows_song(s.text, 1)) << s.text;
}

TEST(MusicGrid, ATrackRowsChipsQueueItAndThePlayingTrackIsMarked) {
  Metrics metrics(true);
  App a = music_app(Grid::albums, 1);
  open_album_of_songs(a, 3);
  // The second track is the one the player is on.
  a.playback.music_queue.push_back(app::QueueEntry{9002, "Song 2", "Band 0", "Album 0", std::nullopt, "music/song2.ogg"});
  a.playback.queue_index = 0;
  app::AppRuntime rt(std::move(a));
  Screen s(rt, 120, 30);
  s.frame();

  // Only the playing track's row carries the mark beside its chips.
  views::FrameArena arena;
  const auto view = music_page(arena, rt.app, 120);
  // Holds the child count of each track row. The walk meets the rows in list order, so entry 0
  // belongs to track 9001.
  std::vector<std::size_t> children;
  // A std::function, because the lambda has to call itself through its own name.
  std::function<void(const views::El&)> rows = [&](const views::El& e) {
    for (int i = 1; i <= 3; ++i)
      if (e.id() == key_id(std::string_view("track"), static_cast<std::int64_t>(9000 + i))) children.push_back(e.child_count());
    if (const auto* sc = std::get_if<ui::element::ScrollData<app::Msg>>(&e.payload)) {
      if (sc->content) rows(*sc->content);
    } else if (const auto* kids = e.children_list()) {
      for (const auto& c : *kids) rows(c);
    }
  };
  rows(view);
  ASSERT_EQ(children.size(), 3u);
  EXPECT_EQ(children[0], children[2]);
  // The rows are compared with each other, so the test does not depend on how many chips a row
  // has, only on the playing one having a single child more.
  EXPECT_EQ(children[1], children[0] + 1);

  // The chip is looked up again for every click, since the frame of the click before may have
  // moved it. The ASSERT leaves only the lambda, not the test.
  auto click = [&](std::string_view chip, int track) {
    const auto r = s.rect_of(key_id(chip, static_cast<std::int64_t>(9000 + track)));
    ASSERT_TRUE(r) << chip << " of track " << track << " not laid out\n" << s.text;
    const gfx::Vec2 at{r->x + r->w / 2, r->y + r->h / 2};
    s.frame({InputEvent::MouseDown{at}, InputEvent::MouseUp{at}});
  };
  click("enqueue", 3);
  click("next", 1);
  std::vector<std::string> queue;
  for (const auto& e : rt.app.playback.music_queue) queue.push_back(e.title);
  // Song 3 is appended, giving 2, 3; then Song 1 goes in right behind the playing entry, giving 2,
  // 1, 3. Appending both would give 2, 3, 1.
  EXPECT_EQ(queue, (std::vector<std::string>{"Song 2", "Song 1", "Song 3"}));
  EXPECT_FALSE(rt.app.toasts.toasts.empty());
}

// The initial is the first character in upper case, whatever its script; a
// character whose upper case is two stays whole, one without a case as it is.
TEST(MusicGrid, AnArtistsInitialIsItsFirstCharacterInUpperCase) {
  struct Case {
    const char* name;
    const char* initial;
  };
  const Case cases[] = {
      {"zoë", "Z"}, {"émile", "É"}, {"øystein", "Ø"}, {"ωmega", "Ω"}, {"дина", "Д"},
      {"ßen", "SS"}, {"日本の歌", "日"}, {"", "?"}, {"9 Lives", "9"},
  };
  App a = music_app(Grid::artists, 0);
  std::vector<api::ArtistEntry> list;
  for (const auto& c : cases) {
    api::ArtistEntry e;
    // The id comes from the list's length before the push, so entry i gets 500 + i and the tiles
    // can be found by id even where the name is empty.
    e.id = 500 + static_cast<std::int64_t>(list.size());
    e.name = c.name;
    list.push_back(e);
  }
  a.library.artists.set(list);
  views::FrameArena arena;
  const auto page = music_page(arena, a, 160);
  for (std::size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const auto* tile = view_tree::find_id(page, key_id(std::string_view("artist"), list[i].id));
    ASSERT_TRUE(tile);
    // The avatar is the tile's first child and holds the initial.
    const auto& avatar = (*tile->children_list())[0];
    const auto* letter = std::get_if<ui::element::TextData>(&(*avatar.children_list())[0].payload);
    ASSERT_TRUE(letter);
    // Compared as whole strings, since an initial can be several bytes, as "É" is, or two letters,
    // as "SS" is; an empty name falls back to "?".
    EXPECT_EQ(std::string(letter->text), cases[i].initial);
  }
}

}  // namespace
}  // namespace music_grid_test
