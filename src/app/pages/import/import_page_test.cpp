// The import section: the link field, the preview area by state, the form's
// fields and ids for each kind, the title suggestions under their field with
// the keys that move through them, and the import job card by phase.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/runtime.hpp"
#include "gfx/input/input.hpp"
#include "ui/element/id.hpp"
#include "ui/layout/text.hpp"
#include "app/screens.hpp"
#include "views/tests/frame.hpp"
#include "views/tests/tree.hpp"

namespace import_page_test {

namespace {

using app::App;
using gfx::input::InputEvent;
using ui::element::key_id;
using views::El;
using view_tree::find_id;
using view_tree::texts;

// Checks the import section by putting an App in a given state, drawing it, and reading texts,
// ids, sizes and colours from the resulting element tree. Where only the section matters, a test
// calls views::import_page; where its surroundings matter too, it goes through admin_page. The
// SuggestionKeys tests run an AppRuntime frame by frame instead, with mouse and key events, to
// cover focus and key handling. The trees are built in a FrameArena that has to stay alive while
// they are read.
const ui::runtime::Theme theme = ui::runtime::Theme::dark();

// The administration page as the library screen draws it.
El admin_page(ui::FrameArena& arena, const app::App& a, float width, const ui::runtime::Theme& theme) {
  // Draws the whole page at a fixed height of 40, so texts from outside the import section would
  // show up as well.
  return a.AdminSlot::view(arena, theme, views::view_facts(a, width, 40, width, 0)).value();
}

// Sets the admin flag, the page and the section directly. The import form and job keep their
// defaults for the tests to change.
App import_section() {
  App a = App::default_();
  a.is_admin = app::IsAdmin::yes;
  a.page = app::page::admin;
  a.admin_page.admin_section = app::AdminSection::import;
  // Uploads belong to the upload section, not under the import form.
  a.uploads.queue = {api::PendingUpload{"/v/queued.mkv", "queued.mkv", false, 1, 2, std::nullopt, false}};
  return a;
}

// The title is fixed, so source is what tells the cases apart.
api::ImportPreview preview(std::string source) {
  api::ImportPreview p;
  p.source = std::move(source);
  p.title = "Harbor Lights - Official Trailer";
  return p;
}

bool contains(const std::vector<std::string>& shown, const std::string& text) {
  return std::find(shown.begin(), shown.end(), text) != shown.end();
}

TEST(ImportPage, PreviewAreaByStateAndTheJobsSection) {
  struct Case {
    const char* name;
    app::ImportPreviewState state;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"not requested", {app::ImportPreviewState::NotRequested{}},
       {"links resolve to a metadata preview before anything downloads"}},
      {"loading", {app::ImportPreviewState::Loading{}}, {"resolving link"}},
      {"failed", {app::ImportPreviewState::Failed{"HTTP 404: video zz not found"}}, {"HTTP 404: video zz not found"}},
      {"loaded", {preview("youtube")}, {"Harbor Lights - Official Trailer", "youtube", "import as"}},
  };
  for (const Case& c : cases) {
    App a = import_section();
    a.import_form.preview = c.state;
    ui::FrameArena arena;
    const El page = admin_page(arena, a, 100, theme);
    auto shown = texts(page);
    for (const auto& t : c.shown) EXPECT_TRUE(contains(shown, t)) << c.name << ": " << t << "\n" << view_tree::joined(page);
    // The last two texts are checked by place, so the jobs section must close the page in each
    // state, with nothing drawn after it.
    EXPECT_EQ(shown.back(), "no import running") << c.name;
    EXPECT_EQ(shown[shown.size() - 2], "import jobs") << c.name;
    EXPECT_FALSE(contains(shown, "queued.mkv")) << c.name;
    // A failure shows the bare reason with no heading in front of it, and the upload queue's title
    // must not appear either.
    for (const auto& t : shown) EXPECT_FALSE(t.starts_with("preview failed") || t.starts_with("upload queue")) << t;
  }
}

TEST(ImportPage, LinkFieldWidthFollowsThePage) {
  // Page width and expected field width. The pairs fit 70% of the page held between 30 and 70: 40
  // would give 28 and is raised to 30, 60 gives 42, 100 gives 70, and 200 would give 140 and is
  // cut to 70.
  const std::pair<float, float> widths[] = {{40, 30}, {60, 42}, {100, 70}, {200, 70}};
  for (auto [page_width, field] : widths) {
    App a = import_section();
    ui::FrameArena arena;
    const El page = views::import_page(arena, a.import_form, a.import_job, a.images, page_width, theme);
    const El* link = find_id(page, key_id(std::string_view("yt-link")));
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->width(), ui::Length::fixed(field)) << page_width;
    const auto* input = std::get_if<ui::element::TextInputData<app::Msg>>(&link->payload);
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->placeholder, "paste a YouTube link or magnet link…");
  }
}

TEST(ImportPage, FormFieldsAndIdsForEachKind) {
  struct Case {
    std::uint8_t kind;
    std::string source;
    std::vector<const char*> ids;
    std::vector<const char*> absent;
    std::vector<std::string> shown;
  };
  // Kind and source vary together, so each row checks the effect of both. The rights field, for
  // example, is expected for kind 0 from youtube and must be missing from the other two rows.
  const Case cases[] = {
      {0, "youtube", {"yt-title", "yt-year", "yt-rights"}, {"yt-show", "yt-artist"}, {"title", "year"}},
      {1, "magnet", {"yt-title", "yt-artist", "yt-album", "yt-track"}, {"yt-year", "yt-rights"},
       {"title", "artist", "album", "track #", "downloads + encodes on this device, then the resumable upload runs"}},
      {2, "other", {"yt-title", "yt-show", "yt-season", "yt-episode"}, {"yt-rights"}, {"title", "show", "season", "episode"}},
  };
  for (const Case& c : cases) {
    App a = import_section();
    // Setting the variant directly puts the form in its loaded state without resolving a link.
    a.import_form.preview.v = preview(c.source);
    a.import_form.kind = c.kind;
    ui::FrameArena arena;
    const El page = views::import_page(arena, a.import_form, a.import_job, a.images, 100, theme);
    for (const char* id : c.ids) EXPECT_NE(find_id(page, key_id(std::string_view(id))), nullptr) << int(c.kind) << id;
    for (const char* id : c.absent) EXPECT_EQ(find_id(page, key_id(std::string_view(id))), nullptr) << int(c.kind) << id;
    for (const char* id : {"yt-submit", "yt-cancel"})
      EXPECT_NE(find_id(page, key_id(std::string_view(id))), nullptr) << int(c.kind) << id;
    // The kind tabs must be there whichever kind is chosen; the music tab stands for them in all
    // three cases.
    EXPECT_NE(find_id(page, key_id(std::string_view("yt-kind"), std::string_view("tab"), std::string_view("music"))),
              nullptr);
    const auto shown = texts(page);
    for (const auto& t : c.shown) EXPECT_TRUE(contains(shown, t)) << int(c.kind) << t;
    // Comparing with the condition checks both ways: the note is there for a magnet and missing
    // for the other sources.
    EXPECT_EQ(contains(shown, "downloads + encodes on this device, then the resumable upload runs"), c.source == "magnet");
    EXPECT_EQ(find_id(page, key_id(std::string_view("yt-title")))->width(), ui::Length::fixed(39));
  }
}

// The label differs from the title, so the tests can tell the text drawn in a row from the text
// that a taken suggestion puts in the field.
App with_suggestions(app::ImportField field) {
  App a = import_section();
  a.import_form.preview.v = preview("magnet");
  a.import_form.kind = 1;
  a.import_form.focused = true;
  a.import_form.focused_field = field;
  for (const char* t : {"Harbor Lights", "Harbor Nights", "Harbour"})
    a.import_form.suggestions.push_back(api::TitleSuggestion{std::string(t) + " (label)", t, 2019});
  return a;
}

TEST(ImportPage, SuggestionRowsUnderTheFieldThatOwnsThem) {
  struct Case {
    const char* name;
    void (*set)(App&);
    std::size_t rows;
    std::optional<std::size_t> lit;
  };
  // The first row is lit by default. A highlight of 7 with three rows still draws all three but
  // lights none, while dismissing the list, losing the focus or having no suggestions removes the
  // rows.
  const Case cases[] = {
      {"open", [](App&) {}, 3, 0},
      {"second highlighted", [](App& a) { a.import_form.suggestion_selection = 1; }, 3, 1},
      {"highlight past the end", [](App& a) { a.import_form.suggestion_selection = 7; }, 3, std::nullopt},
      {"dismissed", [](App& a) { a.import_form.dismissed = true; }, 0, std::nullopt},
      {"not focused", [](App& a) { a.import_form.focused = false; }, 0, std::nullopt},
      {"empty list", [](App& a) { a.import_form.suggestions.clear(); }, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    App a = with_suggestions(app::ImportField::artist);
    c.set(a);
    ui::FrameArena arena;
    const El page = views::import_page(arena, a.import_form, a.import_job, a.images, 100, theme);
    std::size_t rows = 0;
    // Goes one past the three suggestions, so that a surplus row would be counted too.
    for (std::size_t n = 0; n < 4; ++n) {
      const El* row = find_id(page, key_id(std::string_view("yt-ac"), n));
      if (row == nullptr) continue;
      ++rows;
      EXPECT_EQ(row->height(), ui::Length::fixed(1.5f)) << c.name;
      const El* label = view_tree::children(*row).at(0);
      EXPECT_EQ(std::get<ui::element::TextData>(label->payload).text, a.import_form.suggestions[n].label);
      // An empty optional equals no index, so a nullopt case expects each row to be unlit.
      const bool lit = c.lit == n;
      EXPECT_EQ(row->background.has_value(), lit) << c.name << n;
      if (lit) {
        EXPECT_EQ(*row->background, theme.card) << c.name;
        EXPECT_EQ(label->text_color, theme.accent) << c.name;
        EXPECT_TRUE(label->bold) << c.name;
      }
    }
    EXPECT_EQ(rows, c.rows) << c.name;
  }
  // The rows sit under the artist field, the one that owns the list, and nowhere else.
  App a = with_suggestions(app::ImportField::artist);
  ui::FrameArena arena;
  const El page = views::import_page(arena, a.import_form, a.import_job, a.images, 100, theme);
  const auto shown = texts(page);
  const auto artist_at = std::find(shown.begin(), shown.end(), "artist");
  const auto album_at = std::find(shown.begin(), shown.end(), "album");
  const auto first_row = std::find(shown.begin(), shown.end(), "Harbor Lights (label)");
  // The texts are in drawing order, so the first suggestion must come after the artist label and
  // before that of the next field, album.
  EXPECT_TRUE(artist_at < first_row && first_row < album_at) << view_tree::joined(page);
}

class SuggestionKeys : public ::testing::Test {
protected:
  // Set before any frame is laid out, because focus_title clicks at a position taken from the
  // layout.
  static void SetUpTestSuite() { ui::layout::text::use_cell_metrics(); }

  // The clock moves on by one second per frame and starts at 0 in each test, as gtest makes a new
  // fixture object for each.
  void frame(app::AppRuntime& rt, std::vector<InputEvent> events = {}) {
    test_frame::draw(rt, 120, 60, t_ += 1.0f, std::move(events));
  }
  static InputEvent key(gfx::input::Key k) { return test_frame::key(k); }
  // Clicks the title field, which takes the focus, and gives the App the list.
  void focus_title(app::AppRuntime& rt) {
    // The field's rectangle is looked up in rt.nodes, so a frame has to be drawn before the
    // search.
    frame(rt);
    for (const auto& n : rt.nodes)
      if (n.id == key_id(std::string_view("yt-title"))) {
        const gfx::Vec2 at{n.rect.x + 1, n.rect.y + n.rect.h / 2};
        // A frame can rebuild rt.nodes, the list being walked, so the position is worked out
        // beforehand and the loop is left right after.
        frame(rt, {InputEvent::MouseDown{at}, InputEvent::MouseUp{at}});
        break;
      }
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_TRUE(rt.app.import_form.focused);
    ASSERT_EQ(rt.app.import_form.focused_field, app::ImportField::title);
    for (const char* t : {"Harbor Lights", "Harbor Nights", "Harbour"})
      rt.app.import_form.suggestions.push_back(api::TitleSuggestion{std::string(t) + " (label)", t, std::nullopt});
    // The list was put into the App directly and not by a message, so the counter is raised by
    // hand for the next frame to show it.
    ++rt.app.change_counter;
    frame(rt);
  }

  float t_ = 0;
};

TEST_F(SuggestionKeys, UpAndDownMoveTheHighlightEnterAndTabTakeIt) {
  struct Case {
    std::vector<gfx::input::Key> moves;
    gfx::input::Key take;
    std::string title;
  };
  using K = gfx::input::Key;
  // The highlight starts at 0 and stops at both ends. Four Downs go 1, 2, 2, 2 and take "Harbour",
  // where wrapping round would end on 1. Down, Up, Up goes 1, 0, 0 and takes the first, where
  // wrapping would take the last.
  const Case cases[] = {
      {{K::Down}, K::Enter, "Harbor Nights"},
      {{K::Down, K::Down, K::Down, K::Down}, K::Tab, "Harbour"},
      {{K::Down, K::Up, K::Up}, K::Enter, "Harbor Lights"},
  };
  for (const Case& c : cases) {
    App a = import_section();
    a.import_form.preview.v = preview("magnet");
    a.import_form.kind = 1;
    app::AppRuntime rt(std::move(a));
    focus_title(rt);
    // One key per frame, so each move starts from the highlight that the one before it left.
    for (auto k : c.moves) frame(rt, {key(k)});
    EXPECT_EQ(rt.app.admin_page.admin_selection, 0u) << "the page's cursor keys stay with the field";
    frame(rt, {key(c.take)});
    EXPECT_EQ(rt.app.import_form.title, c.title);
    EXPECT_TRUE(rt.app.import_form.suggestions.empty());
    EXPECT_TRUE(rt.app.toasts.toasts.empty()) << "taking a suggestion submits nothing";
  }
}

// The counterpart to the test above: with the same form but no list, Enter does submit, and the
// missing artist and track number raise a toast. So an empty toast list up there really means that
// nothing was submitted.
TEST_F(SuggestionKeys, EnterWithoutAListSubmitsTheForm) {
  App a = import_section();
  a.import_form.preview.v = preview("magnet");
  a.import_form.kind = 1;
  app::AppRuntime rt(std::move(a));
  focus_title(rt);
  // Emptied only after the click, so the field has the focus just as in the other test and the
  // list is the one difference.
  rt.app.import_form.suggestions.clear();
  ++rt.app.change_counter;
  frame(rt);
  frame(rt, {key(gfx::input::Key::Enter)});
  ASSERT_FALSE(rt.app.toasts.toasts.empty());
  EXPECT_EQ(rt.app.toasts.toasts.back().text, "a music import needs an artist and a track number");
}

struct JobCase {
  const char* name;
  // Takes the type of the job's own stage, so a case can hold any phase and hand it over
  // unchanged.
  decltype(app::ImportJob::stage) stage;
  std::string status;
  float fraction;
  std::optional<std::string> detail;
};

TEST(ImportPage, JobCardByPhase) {
  app::TorrentProgressInfo full;
  // One byte short of 1 GiB: the unit is chosen from the exact size before rounding, so this reads
  // "1024 MiB" and not "1.0 GiB". The speed of 1048575 further down does the same for "1024
  // KiB/s".
  full.downloaded_bytes = 1073741823;
  full.total_bytes = 1073741824;
  full.bytes_per_sec = 1048576;
  full.eta_secs = 100;
  full.peers = 12;
  full.seeds = 3;
  // Above 100 to check the limit: the card must say 100% and the bar must stop at 0.88.
  full.percent = 255;
  full.swarm_seeders = 40;
  full.swarm_leechers = 9;
  app::TorrentProgressInfo leech_only;
  leech_only.downloaded_bytes = 0;
  leech_only.total_bytes = 1 << 20;
  leech_only.bytes_per_sec = 1048575;
  leech_only.swarm_leechers = 4;
  // A download moves the bar from 0.1 to 0.88, so 40% gives 0.1 + 0.78 * 0.4 = 0.412. Metadata
  // sits below that range at 0.08, and the steps after it above at 0.92. An unset time left or
  // seeder count is dropped from the detail line, while unset peers show as 0.
  const JobCase cases[] = {
      {"metadata", app::ImportMagnetDownload{7, std::nullopt}, "fetching metadata", 0.08f,
       "contacting swarm · 7 peers tried"},
      {"site download", app::ImportSiteDownload{40}, "downloading 40%", 0.1f + 0.78f * 0.4f, std::nullopt},
      {"magnet, all figures", app::ImportMagnetDownload{0, full}, "downloading 100%", 0.88f,
       "1024 MiB / 1.0 GiB · 1.0 MiB/s · ~1m 40s left · 12 peers (3 seeds) · swarm 40 seed / 9 leech"},
      {"magnet, leechers only", app::ImportMagnetDownload{0, leech_only}, "downloading 0%", 0.1f,
       "0 MiB / 1 MiB · 1024 KiB/s · 0 peers (0 seeds) · swarm 4 leech"},
      {"probing", app::ImportWaitingForProbe{}, "probing codec", 0.92f, std::nullopt},
      {"waiting for the encode", app::ImportWaitingForEncode{}, "waiting for encode", 0.92f,
       "starts when the running encode ends"},
  };
  for (const JobCase& c : cases) {
    App a = import_section();
    a.import_job.emplace();
    a.import_job->stage = c.stage;
    // The 45 letters are cut to 39 and an ellipsis, 40 characters in all.
    a.import_job->meta = app::ImportMeta{std::string(45, 'n'), "base"};
    ui::FrameArena arena;
    const El page = views::import_page(arena, a.import_form, a.import_job, a.images, 100, theme);
    const auto shown = texts(page);
    std::vector<std::string> want{"import jobs", std::string(39, 'n') + "…", "local", c.status, "cancel"};
    if (c.detail) want.push_back(*c.detail);
    // Compares everything from the heading to the end, so a detail line where none is expected
    // fails too. Without the heading the range is empty and the comparison fails as well.
    EXPECT_EQ(std::vector<std::string>(std::find(shown.begin(), shown.end(), "import jobs"), shown.end()), want)
        << c.name;
    // The bar's filled part has the fraction as its weight.
    const El* bar_fill = nullptr;
    std::function<void(const El&)> walk = [&](const El& e) {
      for (const El* k : view_tree::children(e)) {
        // The fill is recognised by its accent colour and its height of 0.5. The walk does not
        // stop at a match, so the last one visited is kept.
        if (k->background && *k->background == theme.accent && k->height() == ui::Length::fixed(0.5f)) bar_fill = k;
        walk(*k);
      }
    };
    walk(page);
    ASSERT_NE(bar_fill, nullptr) << c.name;
    EXPECT_NEAR(bar_fill->width().value, c.fraction, 1e-5) << c.name;
  }
}

// A download that waits for the running encode is kept by the upload module;
// its card is still the import's, and its cancel takes it from there.
TEST(ImportPage, ADownloadWaitingForTheRunningEncodeKeepsItsCard) {
  App a = import_section();
  // This running encode is what the download waits for. No import_job is set here, so the card has
  // to come from uploads.waiting.
  a.uploads.encode = app::EncodeJob{};
  a.uploads.encode->source = "/src/first.mp4";
  app::EncodeJob waiting;
  waiting.source = "/s/yt-1-video.mp4";
  waiting.second = "/s/yt-1-audio.mp4";
  waiting.target = "Film (2001).mkv";
  waiting.remove_source = true;
  waiting.label = "Film (2001)";
  a.uploads.waiting = {waiting};
  // Draws afresh on each call from the App as it then stands. The result holds strings of its own,
  // so it outlives the arena.
  auto jobs = [&] {
    ui::FrameArena arena;
    const auto shown = texts(admin_page(arena, a, 100, theme));
    return std::vector<std::string>(std::find(shown.begin(), shown.end(), "import jobs"), shown.end());
  };
  EXPECT_EQ(jobs(), (std::vector<std::string>{"import jobs", "Film (2001)", "local", "waiting for encode", "cancel",
                                              "starts when the running encode ends"}));
  // Cancelling must drop the waiting entry and leave the running encode alone, which the last
  // check confirms by its source.
  a.update(app::Msg(app::AdminMsg(app::admin_msg::CancelImport{})));
  EXPECT_TRUE(a.uploads.waiting.empty());
  EXPECT_EQ(a.toasts.toasts.back().text, "import cancelled");
  EXPECT_EQ(jobs(), (std::vector<std::string>{"import jobs", "no import running"}));
  EXPECT_EQ(a.uploads.encode->source, "/src/first.mp4");
}

}  // namespace
}  // namespace import_page_test
