// What the administration sections show while their lists load, fail or arrive.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/accounts/store.hpp"
#include "app/app.hpp"
#include "app/runtime.hpp"
#include "ui/layout/text.hpp"
#include "app/screens.hpp"
#include "testkit/env.hpp"
#include "views/tests/frame.hpp"
#include "views/tests/tree.hpp"

namespace admin_views_test {

namespace {

using views::El;

// The administration page as the library screen draws it.
El admin_page(ui::FrameArena& arena, const app::App& a, float width, const ui::runtime::Theme& theme) {
  // The qualified call picks AdminSlot's own view, and value() needs it to return an element.
  // Callers set is_admin and the section before coming here.
  return a.AdminSlot::view(arena, theme, views::view_facts(a, width, 40, width, 0)).value();
}

// Walks the tree depth first and ends each text with a newline, so a search can span neighbouring
// texts ("stats failed to load\nHTTP 502") or demand a whole one.
void texts(const El& e, std::string& out) {
  if (const auto* t = std::get_if<ui::element::TextData>(&e.payload)) out.append(t->text).append("\n");
  // A scroll area keeps its content in its payload, so without this branch the texts inside it
  // would be lost. Content may be null.
  if (const auto* s = std::get_if<ui::element::ScrollData<app::Msg>>(&e.payload)) {
    if (s->content) texts(*s->content, out);
    return;
  }
  if (const auto* kids = e.children_list())
    for (const auto& c : *kids) texts(c, out);
}

bool has_id(const El& e, std::uint64_t id) { return view_tree::find_id(e, id) != nullptr; }

TEST(AdminViews, SyncSectionShowsWhetherTheCacheStatsLoadedFailedOrAreOnTheirWay) {
  struct Case {
    const char* name;
    // The lambdas capture nothing, so they convert to plain function pointers.
    void (*set)(app::App&);
    const char* shown;
    bool retry;
  };
  const Case cases[] = {
      {"loading", [](app::App& a) { a.admin_page.library_stats.set_loading(); }, "loading cache stats", false},
      {"failed",
       [](app::App& a) { a.admin_page.library_stats = app::Loadable<api::DiscoverStats>::failed("HTTP 502"); },
       "stats failed to load\nHTTP 502", true},
      {"loaded",
       [](app::App& a) {
         api::DiscoverStats s;
         // This number has to come back in the expected "46 titles cached".
         s.total = 46;
         a.admin_page.library_stats.set(s);
       },
       "tmdb cache\n46 titles cached", false},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh app, so no load state carries over from the one before.
    app::App a = app::App::default_();
    a.is_admin = app::IsAdmin::yes;
    a.admin_page.admin_section = app::AdminSection::sync;
    c.set(a);
    ui::FrameArena arena;
    const El page = admin_page(arena, a, 100, ui::runtime::Theme::dark());
    std::string shown;
    texts(page, shown);
    EXPECT_NE(shown.find(c.shown), std::string::npos) << c.name << ":\n" << shown;
    // Compared with the expected flag rather than just asserted, so a retry button that shows
    // while loading or after success fails too.
    EXPECT_EQ(has_id(page, ui::element::key_id(std::string_view("retry"), std::string_view("stats"))), c.retry)
        << c.name;
  }
}

TEST(AdminViews, FilledUploadFormKeepsItsCaptionsAndAButtonOfItsOwnWidth) {
  // Set before the draw, because the button's width checked below depends on how text is measured.
  ui::layout::text::use_cell_metrics();
  app::App a = app::App::default_();
  a.is_admin = app::IsAdmin::yes;
  // This test draws through the whole runtime instead of calling the slot's view, so the page has
  // to be chosen as well as the section.
  a.page = app::page::admin;
  a.admin_page.admin_section = app::AdminSection::upload;
  a.admin_page.upload_path = "/home/ann/Videos/Harbor Lights (2019).mkv";
  a.admin_page.ingest_filename = "Harbor Lights (2019).mkv";
  app::AppRuntime rt(std::move(a));
  // The draw also leaves the laid-out nodes in rt.nodes, which the loop below searches.
  const std::string screen = test_frame::draw(rt, 110, 36, 1).cells;
  // The placeholders are gone: the captions tell the two fields apart.
  for (const char* text : {"local file", "ingest filename", "Harbor Lights (2019).mkv", "canonical: Title (Year).ext"})
    EXPECT_NE(screen.find(text), std::string::npos) << text << " missing from\n" << screen;
  // Without this flag a missing button would pass, since the width check would never run.
  bool found = false;
  for (const auto& n : rt.nodes)
    if (n.id == ui::element::key_id(std::string_view("upload-start"))) {
      found = true;
      // The frame is 110 wide, so a button stretched over the card would go well past 20.
      EXPECT_LT(n.rect.w, 20) << "the upload button spans the card\n" << screen;
    }
  EXPECT_TRUE(found) << screen;
}

TEST(AdminViews, ImportFormCaptionsEveryFieldOfEachKind) {
  struct Case {
    // Selects the set of fields: 0 asks for title and year, 1 for the track's fields, 2 for the
    // episode's.
    std::uint8_t kind;
    std::vector<const char*> captions;
  };
  const Case cases[] = {
      {0, {"title", "year"}},
      {1, {"title", "artist", "album", "track #"}},
      {2, {"title", "show", "season", "episode"}},
  };
  for (const Case& c : cases) {
    app::App a = app::App::default_();
    a.is_admin = app::IsAdmin::yes;
    a.admin_page.admin_section = app::AdminSection::import;
    api::ImportPreview preview;
    preview.source = "magnet";
    preview.title = "Test";
    // Puts the preview straight into the form, so the fields are drawn without a request being
    // made.
    a.import_form.preview.v = preview;
    a.import_form.kind = c.kind;
    a.import_form.title = "Test";
    ui::FrameArena arena;
    std::string shown;
    texts(admin_page(arena, a, 100, ui::runtime::Theme::dark()), shown);
    // The newlines on both sides require the caption to be a text of its own: "year" inside a
    // longer text doesn't count.
    for (const char* caption : c.captions)
      EXPECT_NE(shown.find(std::string("\n") + caption + "\n"), std::string::npos)
          << "kind " << int(c.kind) << " lacks the caption " << caption << ":\n" << shown;
    EXPECT_NE(shown.find("downloads + encodes on this device"), std::string::npos) << shown;
  }
}

TEST(AdminViews, KindTabsChooseOneKindAndTheSyncFieldsAreCaptioned) {
  ui::layout::text::use_cell_metrics();
  struct Case {
    app::AdminSection section;
    const char* key;
    const char* tab;
    // Reads the chosen kind back, as the two sections keep it in different forms.
    int (*kind)(const app::App&);
    int expected;
  };
  const Case cases[] = {
      {app::AdminSection::import, "yt-kind", "episode", [](const app::App& a) { return int(a.import_form.kind); }, 2},
      {app::AdminSection::sync, "sync-kind", "shows", [](const app::App& a) { return int(a.admin_page.sync_form.kind); }, 1},
  };
  for (const Case& c : cases) {
    app::App a = app::App::default_();
    a.is_admin = app::IsAdmin::yes;
    a.page = app::page::admin;
    a.admin_page.admin_section = c.section;
    api::ImportPreview preview;
    preview.source = "magnet";
    preview.title = "Test";
    a.import_form.preview.v = preview;
    // The app is moved into the runtime, so from here on its state is read through rt.app.
    app::AppRuntime rt(std::move(a));
    const std::string screen = test_frame::draw(rt, 110, 40, 1).cells;
    if (c.section == app::AdminSection::sync) {
      for (const char* caption : {"year", "languages"})
        EXPECT_NE(screen.find(caption), std::string::npos) << caption << " missing from\n" << screen;
    }
    // The tab's label is part of its id, so renaming a tab means changing the case too.
    const auto id = ui::element::key_id(std::string_view(c.key), std::string_view("tab"), std::string_view(c.tab));
    bool clicked = false;
    for (const auto& n : rt.nodes)
      if (n.id == id) {
        // The middle of the tab: x 10 and width 8 give 14. It is copied out before the next draw.
        const gfx::Vec2 at{n.rect.x + n.rect.w / 2, n.rect.y + n.rect.h / 2};
        // Press and release land on the same point within one draw. That draw may rebuild rt.nodes
        // while the loop is walking it, so the break below must stay.
        test_frame::draw(rt, 110, 40, 2, {gfx::input::InputEvent::MouseDown{at}, gfx::input::InputEvent::MouseUp{at}});
        clicked = true;
        break;
      }
    // Stops here if the tab wasn't found, as the kind would then say nothing about a click.
    ASSERT_TRUE(clicked) << c.key << "\n" << screen;
    EXPECT_EQ(c.kind(rt.app), c.expected) << c.key;
  }
}

// The form's status line tells of the upload it names, as the account signed
// in: after a sign-in as another account, what it told of the earlier
// account's upload (taken in by the form or not yet) is gone, and the file
// and name it names stay; a new sign-in as the same account keeps it.
TEST(AdminViews, TheUploadStatusLineOfAnEarlierAccountsUploadGoesWithIt) {
  // Kept for the whole test, since each case saves an account and starts an app that has to find
  // it.
  auto home = testkit::TempHome::create("zuvfe-status-line");
  ASSERT_TRUE(home) << home.error().text();
  const std::string name = "Xray (2001).mkv", complete = "\u2713 upload complete \u2014 ingestion queued";
  // The cases vary the name, the server or only the token; a new token alone still counts as the
  // same account.
  const api::Account ann{"ann", "http://127.0.0.1:9", "ann-token"};
  struct Case {
    const char* name;
    api::Account next;
    bool taken_in;  // the form took the news in before the sign-in
    bool kept;
  };
  const Case cases[] = {
      {"the same account again", {"ann", "http://127.0.0.1:9", "ann-again"}, true, true},
      {"another user", {"bob", "http://127.0.0.1:9", "bob-token"}, true, false},
      {"another server, news not taken in", {"ann", "http://127.0.0.2:9", "ann-there"}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Saved again for each case, because the sign-in of the case before may have left another
    // account behind.
    ASSERT_TRUE(api::accounts::save_account(ann));
    app::App a = app::App::new_(false, false);
    ASSERT_TRUE(a.session);
    a.admin_page.upload_path = "/media/x.mkv";
    a.admin_page.ingest_filename = name;
    // The upload carries the account of the session that started it, which is what ties its news
    // to that account.
    const api::PendingUpload x{"/media/x.mkv", name, false, 0, 100, std::nullopt, false, std::nullopt,
                               a.session->upload_account()};
    a.uploads.upsert(a.uploads_env(), x);
    a.uploads.current = name;
    a.uploads.current_account = x.account;
    // Has to equal the number in the event below, as do the name and path, so the event speaks of
    // the current upload.
    a.uploads.current_number = 7;
    app::Uploads::Events::UploadDone sent{name, {}, 7, x.path};
    ASSERT_TRUE(a.uploads.handle(a.uploads_env(), sent));
    // When skipped, the news is still held only by the uploads at sign-in, so both places have to
    // be covered.
    if (c.taken_in) a.admin_page.follow(a.uploads);
    // Builds the page anew on each call and sets the admin flag and section again, so a sign-in
    // that resets them can't hide the form. The result is a copy that outlives the arena.
    const auto shown = [&] {
      a.is_admin = app::IsAdmin::yes;
      a.admin_page.admin_section = app::AdminSection::upload;
      ui::FrameArena arena;
      std::string out;
      texts(admin_page(arena, a, 100, ui::runtime::Theme::dark()), out);
      return out;
    };
    // The line has to be there first, or its absence after the sign-in would prove nothing.
    ASSERT_NE(shown().find(complete), std::string::npos) << shown();

    a.handle_event(app::AppEvent::LoginDone{c.next});
    ASSERT_TRUE(a.session);
    const std::string after = shown();
    EXPECT_EQ(after.find(complete) != std::string::npos, c.kept) << after;
    // Gives news still held by the uploads a last chance to reach the form before the path and
    // name are checked.
    a.admin_page.follow(a.uploads);
    EXPECT_EQ(a.admin_page.upload_path, "/media/x.mkv");
    EXPECT_EQ(a.admin_page.ingest_filename, name);
  }
}

}  // namespace
}  // namespace admin_views_test
