// The media, upload and sync sections of the administration page: their
// texts, ids and enabled buttons for the states the application holds.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "ui/element/id.hpp"
#include "app/screens.hpp"
#include "views/tests/tree.hpp"

namespace admin_sections_test {

namespace {

using app::App;
using ui::element::key_id;
using views::El;
using view_tree::find_id;
using view_tree::texts;

// Builds an application state, draws the administration page into an element tree and compares its
// texts, ids and some styles with what that state should show. The helpers prepare an
// administrator on a given section, render the page and cut runs out of the list of texts; the
// tests then change fields of the application directly, with no session or messages involved. Runs
// of texts check order and adjacency, while ids show whether a button can be used. The last test
// draws the whole application instead, to check who gets to see the page.
const ui::runtime::Theme theme = ui::runtime::Theme::dark();

// The administration page as the library screen draws it.
El admin_page(ui::FrameArena& arena, const app::App& a, float width, const ui::runtime::Theme& theme) {
  // The slot's result is unwrapped with value(), so this helper suits only states in which the
  // slot draws something. The access test goes through App::view for that reason.
  return a.AdminSlot::view(arena, theme, views::view_facts(a, width, 40, width, 0)).value();
}

// Sets the rights, the page and the section; the rest keeps its defaults, so a test states only
// what matters to it.
App admin(app::AdminSection section) {
  App a = App::default_();
  a.is_admin = app::IsAdmin::yes;
  a.page = app::page::admin;
  a.admin_page.admin_section = section;
  return a;
}

api::AdminMediaEntry entry(api::RecordId id, std::string title, std::optional<std::uint16_t> year) {
  api::AdminMediaEntry e;
  e.id = id;
  e.title = std::move(title);
  e.year = year;
  // The folder repeats the title, which is why a row without a year shows the same text twice. It
  // is read from e.title because title has been moved from.
  e.folder_name = e.title;
  return e;
}

// The texts of `shown` from the first occurrence of `first` on, `want.size()` of them.
std::vector<std::string> run_from(const std::vector<std::string>& shown, const std::string& first, std::size_t n) {
  // If the first text is missing the result is empty, and near the end it is shorter than n, so a
  // comparison fails instead of reading past the list.
  auto it = std::find(shown.begin(), shown.end(), first);
  std::vector<std::string> out;
  for (; it != shown.end() && out.size() < n; ++it) out.push_back(*it);
  return out;
}

// Compares whole texts: "movies (2)" does not count as "movie".
bool contains(const std::vector<std::string>& shown, const std::string& text) {
  return std::find(shown.begin(), shown.end(), text) != shown.end();
}

TEST(MediaSection, MoviesThenShowsNumberedAcrossBothLists) {
  App a = admin(app::AdminSection::media);
  api::AdminMediaList media;
  media.movies = {entry(11, "Alpha", 2008), entry(12, "Beta", std::nullopt)};
  media.shows = {entry(21, "Gamma", std::nullopt), entry(22, "Delta", std::nullopt), entry(23, "Eps", std::nullopt)};
  a.admin_page.admin_media.set(media);
  // Rows are counted through both lists: the movies are 0 and 1, the shows 2 to 4, so 3 is
  // "Delta".
  a.admin_page.admin_selection = 3;
  ui::FrameArena arena;
  const El page = admin_page(arena, a, 100, theme);
  const auto shown = texts(page);
  // The run of ten reaches the shows heading, which proves that nothing else stands between the
  // last movie and it.
  EXPECT_EQ(run_from(shown, "movies (2)", 10),
            (std::vector<std::string>{"movies (2)", "Alpha (2008)", "Alpha", "reingest", "delete", "Beta", "Beta",
                                      "reingest", "delete", "shows (3)"}))
      << view_tree::joined(page);
  EXPECT_FALSE(contains(shown, "movie") || contains(shown, "show")) << "no kind column";
  // Reingest buttons are keyed by record id, delete buttons by row number across both lists. Row 2
  // is therefore a show and has no "media-del", and record id 21 finds no "show-del".
  struct Id {
    std::uint64_t id;
    bool present;
  } ids[] = {
      {key_id(std::string_view("media-reingest"), api::RecordId{11}), true},
      {key_id(std::string_view("media-reingest"), api::RecordId{12}), true},
      {key_id(std::string_view("media-del"), std::size_t{0}), true},
      {key_id(std::string_view("media-del"), std::size_t{1}), true},
      {key_id(std::string_view("show-del"), std::size_t{2}), true},
      {key_id(std::string_view("show-del"), std::size_t{4}), true},
      {key_id(std::string_view("media-del"), std::size_t{2}), false},
      {key_id(std::string_view("show-del"), api::RecordId{21}), false},
  };
  for (const Id& i : ids) EXPECT_EQ(find_id(page, i.id) != nullptr, i.present) << i.id;
  // Row 3 is the second show: its row is outlined.
  const El* holder = nullptr;
  // The lookup also hands back the element that holds the button, here the row. The assertions
  // stop the test before a null row or a missing border colour is dereferenced.
  ASSERT_NE(find_id(page, key_id(std::string_view("show-del"), std::size_t{3}), &holder), nullptr);
  ASSERT_TRUE(holder && holder->border_color);
  EXPECT_EQ(*holder->border_color, theme.accent);
  EXPECT_EQ(holder->height(), ui::Length::fixed(1.5f));
  // The title takes the free width, the folder 30.
  const auto cells = view_tree::children(*holder);
  EXPECT_EQ(cells[0]->width(), ui::Length::fill(1));
  EXPECT_EQ(cells[1]->width(), ui::Length::fixed(30));

  // The application gets the changed list through a second set. An empty movie list keeps its
  // heading, with the shows heading directly after it.
  media.movies.clear();
  a.admin_page.admin_media.set(media);
  ui::FrameArena arena2;
  const auto empty = texts(admin_page(arena2, a, 100, theme));
  EXPECT_EQ(run_from(empty, "movies (0)", 2), (std::vector<std::string>{"movies (0)", "shows (3)"}));
}

// One row of the table below: set prepares the state, shown and absent list texts, and enabled
// tells whether the start button has an id. As set is a plain function pointer, its lambdas cannot
// capture anything.
struct UploadState {
  const char* name;
  void (*set)(App&);
  std::vector<std::string> shown;
  std::vector<std::string> absent;
  std::string button;
  bool enabled;
};

TEST(UploadSection, ProbeStatusAndStartButton) {
  const UploadState cases[] = {
      {"nothing picked", [](App&) {}, {}, {"probing video codec…"}, "upload", false},
      {"path without a name", [](App& a) { a.admin_page.upload_path = "/v/a.mkv"; }, {}, {}, "upload", false},
      {"probing", [](App& a) { a.admin_page.upload_probe = app::CodecProbeState::Probing; }, {"probing video codec…"}, {}, "upload", false},
      {"an unknown verdict", [](App& a) { a.admin_page.upload_probe = static_cast<app::CodecProbeState>(9); }, {"probing video codec…"}, {}, "upload", false},
      {"not AV1, encode off",
       [](App& a) {
         // Path and file name are both given here, which the enabled button needs; the case with a
         // path alone expects it disabled.
         a.admin_page.upload_path = "/v/a.mkv";
         a.admin_page.ingest_filename = "A (2001).mkv";
         a.admin_page.upload_probe = app::CodecProbeState::NotAv1;
       },
       {"encode to AV1 + Opus before upload (recommended)",
        "the server stores canonical AV1/Opus — uncheck to upload as-is"},
       {},
       "upload",
       true},
      {"not AV1, encode on",
       [](App& a) {
         a.admin_page.upload_path = "/v/a.mkv";
         a.admin_page.ingest_filename = "A (2001).mkv";
         a.admin_page.upload_probe = app::CodecProbeState::NotAv1;
         // The only difference from the case before: the button stays enabled but its label now
         // names both steps.
         a.admin_page.upload_encode = true;
       },
       {},
       {},
       "encode + upload",
       true},
      {"already AV1", [](App& a) { a.admin_page.upload_probe = app::CodecProbeState::Av1; }, {"already AV1 — uploads as-is"}, {}, "upload", false},
      {"no probe", [](App& a) { a.admin_page.upload_probe = app::CodecProbeState::Failed; }, {"codec probe unavailable — uploads as-is"}, {}, "upload",
       false},
      {"uploading",
       [](App& a) {
         // With path and name filled in, it is the running upload that disables the button, not a
         // missing field.
         a.admin_page.upload_path = "/v/a.mkv";
         a.admin_page.ingest_filename = "A (2001).mkv";
         // 1 MiB of 4 MiB is 25%, and the remaining 3 MiB at 1 MiB per second give the 3 seconds
         // in the expected text.
         a.admin_page.upload_status.v = app::UploadStatus::Progress{1u << 20, 4u << 20};
         a.uploads.rate.bytes_per_sec = 1048576.0;
       },
       {"1 MiB / 4 MiB (25%) · 1.0 MiB/s · ~3s left"},
       {},
       "uploading…",
       false},
      {"encoding",
       [](App& a) {
         a.admin_page.upload_path = "/v/a.mkv";
         a.admin_page.ingest_filename = "A (2001).mkv";
         // 50 of 200 frames is 25%, and 11.6 frames per second is shown rounded as 12. The source
         // appears by its file name, without the directory.
         a.uploads.encode = app::EncodeJob{50, 200, 11.6, "/v/Long Source.mkv", "A (2001).mkv", std::nullopt, false, false, {}};
       },
       {"encoding to AV1 + Opus", "encoding", "cancel", "Long Source.mkv → A (2001).mkv",
        "25% · 50 / 200 frames · 12 fps", "the upload starts when the encode finishes"},
       {},
       "encoding…",
       false},
      {"encoder starting",
       [](App& a) { a.uploads.encode = app::EncodeJob{0, std::nullopt, 0, "/v/b.mkv", "B.mkv", std::nullopt, false, false, {}}; },
       {"starting encoder…"},
       {},
       "encoding…",
       false},
      {"finished", [](App& a) { a.admin_page.upload_status.v = app::UploadStatus::Finished{}; },
       {"✓ upload complete — ingestion queued"}, {}, "upload", false},
      {"failed", [](App& a) { a.admin_page.upload_status.v = app::UploadStatus::Message{"HTTP 507: disk full"}; },
       {"HTTP 507: disk full"}, {}, "upload", false},
  };
  // Each case starts from a fresh application, so no state carries over to the next. The case name
  // in the messages tells which row failed.
  for (const UploadState& c : cases) {
    App a = admin(app::AdminSection::upload);
    c.set(a);
    ui::FrameArena arena;
    const El page = admin_page(arena, a, 100, theme);
    const auto shown = texts(page);
    for (const auto& t : c.shown) EXPECT_TRUE(contains(shown, t)) << c.name << ": " << t << "\n" << view_tree::joined(page);
    for (const auto& t : c.absent) EXPECT_FALSE(contains(shown, t)) << c.name << ": " << t;
    EXPECT_TRUE(contains(shown, c.button)) << c.name << "\n" << view_tree::joined(page);
    // A disabled text button carries no id.
    EXPECT_EQ(find_id(page, key_id(std::string_view("upload-start"))) != nullptr, c.enabled) << c.name;
  }
}

TEST(UploadSection, QueueCardsShowStatusDetailAndTheirButtons) {
  App a = admin(app::AdminSection::upload);
  // Fills in a queue entry whose path is derived from its name, so a test row gives only progress,
  // error and the encoded flag.
  auto pending = [](std::string name, std::uint64_t sent, std::uint64_t total, std::optional<std::string> error,
                    bool encoded) { return api::PendingUpload{"/v/" + name, name, false, sent, total, error, encoded}; };
  // The three entries cover a normal transfer, a failure with a total of zero, and a sent count
  // above the total. The expected percentages are 75, 0 and 100, so a zero total must not divide
  // and the excess is capped.
  a.uploads.queue = {pending("busy.mkv", 3u << 20, 4u << 20, std::nullopt, false),
                    pending("broken.mkv", 0, 0, std::string(70, 'e'), true),
                    pending("next.mkv", 9u << 20, 4u << 20, std::nullopt, false)};
  // The running upload is found by name, and only its card carries the rate. With 1 MiB left at
  // 2048 bytes per second, 512 seconds remain, shown as 8m 32s.
  a.uploads.current = "busy.mkv";
  a.uploads.rate.bytes_per_sec = 2048;
  ui::FrameArena arena;
  const El page = admin_page(arena, a, 100, theme);
  const auto shown = texts(page);
  EXPECT_EQ(run_from(shown, "queue (3)", 4),
            (std::vector<std::string>{"queue (3)", "busy.mkv", "uploading", "75% · 3 MiB / 4 MiB · 2 KiB/s · ~8m 32s left"}))
      << view_tree::joined(page);
  EXPECT_EQ(run_from(shown, "broken.mkv", 6),
            (std::vector<std::string>{"broken.mkv", "av1", "failed", "retry", "cancel", "0% · 0 MiB / 0 MiB"}));
  // The error of 70 characters is cut to 59 plus an ellipsis, 60 in total.
  EXPECT_TRUE(contains(shown, std::string(59, 'e') + "…"));
  EXPECT_EQ(run_from(shown, "next.mkv", 4),
            (std::vector<std::string>{"next.mkv", "queued", "cancel", "100% · 9 MiB / 4 MiB"}));
  const auto id = [](const char* key, const char* name) {
    return key_id(std::string_view(key), std::string_view(name));
  };
  EXPECT_EQ(find_id(page, id("upload-cancel", "busy.mkv")), nullptr) << "the running upload has no cancel";
  EXPECT_NE(find_id(page, id("upload-retry", "broken.mkv")), nullptr);
  EXPECT_NE(find_id(page, id("upload-cancel", "broken.mkv")), nullptr);
  // Retry belongs to the failed entry; one that is merely waiting offers cancel alone.
  EXPECT_EQ(find_id(page, id("upload-retry", "next.mkv")), nullptr);

  // An empty queue drops its heading too, instead of showing a count of zero.
  a.uploads.queue.clear();
  ui::FrameArena arena2;
  for (const auto& t : texts(admin_page(arena2, a, 100, theme))) EXPECT_FALSE(t.starts_with("queue")) << t;
}

TEST(SyncSection, CacheCardThenTheSyncCardWithItsLog) {
  App a = admin(app::AdminSection::sync);
  api::DiscoverStats stats;
  stats.total = 46;
  // Twelve years from 2026 down to 2015, with counts rising from 10. The eighth is 2019 and the
  // ninth 2018, which is what the limit checks below rely on.
  for (int y = 0; y < 12; ++y) stats.by_year.push_back({std::to_string(2026 - y), 10 + y});
  // The page is expected to show the last number of each language, 10 and 3, which is also the sum
  // of the two before it.
  stats.by_language = {{"en", 8, 2, 10}, {"hi", 1, 2, 3}};
  a.admin_page.library_stats.set(stats);
  ui::FrameArena arena;
  const El page = admin_page(arena, a, 100, theme);
  const auto shown = texts(page);
  EXPECT_EQ(run_from(shown, "tmdb cache", 4),
            (std::vector<std::string>{"tmdb cache", "46 titles cached", "2026", "10 titles"}))
      << view_tree::joined(page);
  EXPECT_TRUE(contains(shown, "2019")) << "the eighth year";
  EXPECT_FALSE(contains(shown, "2018")) << "at most eight years";
  EXPECT_TRUE(contains(shown, "en: 10   hi: 3"));
  EXPECT_TRUE(contains(shown, "sync a year into the cache"));
  // If the cache heading were missing, find would return the end and the comparison would fail, so
  // this also covers its presence.
  EXPECT_LT(std::find(shown.begin(), shown.end(), "tmdb cache"),
            std::find(shown.begin(), shown.end(), "sync a year into the cache"))
      << "the cache card comes first";
  // Before a first run the card shows neither a log heading nor a placeholder for one.
  for (const char* gone : {"sync log", "no sync run yet"}) EXPECT_FALSE(contains(shown, gone)) << gone;
  EXPECT_NE(find_id(page, key_id(std::string_view("sync-start"))), nullptr);

  // Changes both cards at once: a running sync with two log lines, and statistics that failed to
  // load. The sync card has to keep working although the cache card has given way to a retry row.
  a.admin_page.sync_form.running = true;
  a.admin_page.sync_form.log = {"syncing movies 2026…", "en: 3/40"};
  a.admin_page.library_stats = app::Loadable<api::DiscoverStats>::failed("HTTP 502");
  ui::FrameArena arena2;
  const El running = admin_page(arena2, a, 100, theme);
  const auto now = texts(running);
  // The run starts at the label of the running sync and expects the log lines directly after it,
  // oldest first.
  EXPECT_EQ(run_from(now, "syncing…", 3), (std::vector<std::string>{"syncing…", "syncing movies 2026…", "en: 3/40"}));
  EXPECT_EQ(find_id(running, key_id(std::string_view("sync-start"))), nullptr) << "no click while a sync runs";
  EXPECT_FALSE(contains(now, "tmdb cache")) << "a failed load shows only the retry row";
  EXPECT_NE(find_id(running, key_id(std::string_view("retry"), std::string_view("stats"))), nullptr);
  const El* log_line = view_tree::find_text(running, "en: 3/40");
  // Ends the test if the line is missing, since the next check reads its colour through the
  // pointer.
  ASSERT_NE(log_line, nullptr);
  EXPECT_EQ(log_line->text_color, theme.muted_text);
}

// Under its tab the page is drawn for an administrator only; anyone else, and
// a user whose rights are not known yet, sees an empty page.
TEST(AdminTab, OnlyAnAdministratorSeesThePage) {
  using app::IsAdmin;
  const struct {
    IsAdmin is_admin;
    bool page;
  } cases[] = {{IsAdmin::yes, true}, {IsAdmin::no, false}, {IsAdmin::unknown, false}};
  for (const auto& c : cases) {
    App a = admin(app::AdminSection::users);
    // Replaces the administrator right that the helper has just set; page and section stay on
    // administration, so the right is the only thing that differs between the cases.
    a.is_admin = c.is_admin;
    ui::FrameArena arena;
    const El screen = a.view(arena, 120, 40, theme);
    const auto shown = texts(screen);
    // Checks the section switch and the content of the users section separately, so a page that
    // hid just one of them would still fail.
    EXPECT_EQ(find_id(screen, key_id(std::string_view("admin-sections"), std::string_view("pill"))) != nullptr, c.page)
        << static_cast<int>(c.is_admin) << ":\n" << view_tree::joined(screen);
    EXPECT_EQ(contains(shown, "add user"), c.page) << static_cast<int>(c.is_admin);
  }
}

}  // namespace
}  // namespace admin_sections_test
