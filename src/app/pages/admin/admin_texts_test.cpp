// The administration page's texts and rules as the user meets them: form
// validation, toasts, log lines and rates, driven through App::update and
// App::handle_event without a server.
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "api/accounts/store.hpp"
#include "api/imports/names.hpp"
#include "api/uploads/queue.hpp"
#include "app/app.hpp"
#include "testkit/env.hpp"
#include "testkit/wait.hpp"

namespace admin_texts_test {

namespace {

// The instant `seconds` after the clock's origin.
base::Instant at(double seconds) { return base::Instant::from_seconds(seconds); }

namespace fs = std::filesystem;
using app::AdminMsg;
using app::App;
using app::AppEvent;
namespace am = app::admin_msg;
using namespace std::chrono_literals;

// Gives the newest toast's text, or an empty string when none was shown, so a test that expects a
// text fails on the comparison instead of calling back() on an empty list.
std::string last_toast(const App& a) { return a.toasts.toasts.empty() ? std::string() : a.toasts.toasts.back().text; }

// Wraps a page message as the program's own Msg and runs it through update. The tests use this for
// what the user does on the page, and handle_event for what background work reports back.
void send(App& a, AdminMsg m) { a.update(app::Msg(std::move(m))); }

// Writes `size` bytes of 'x' and returns the path. The stream is a temporary, so it is flushed and
// closed at the end of its statement, and the file already has its full size when a test reads its
// metadata or deletes it.
fs::path make_file(const fs::path& dir, const std::string& name, std::size_t size) {
  const fs::path p = dir / name;
  std::ofstream(p, std::ios::binary) << std::string(size, 'x');
  return p;
}

// Each case is refused with one toast before anything reaches the queue file. The form's two
// fields are checked for blanks first. After that the file itself is looked at, and an existing
// file of 0 bytes gets the same "cannot read" text as one that is missing.
TEST(AdminTexts, StartUploadRefusals) {
  auto home = testkit::TempHome::create("zuvfe-admin");
  ASSERT_TRUE(home) << home.error().text();
  const fs::path empty = make_file(home->path(), "empty.mkv", 0);
  struct Case {
    std::string path, name, toast;
  };
  // Fields holding nothing but spaces count as not filled in. The last two rows have a good name,
  // so they get past that check and fail on the file; their toast carries the path as it was
  // typed.
  const Case cases[] = {
      {"   ", "clip.mkv", "pick a file and an ingest filename"},
      {"/tmp/x.mkv", "  ", "pick a file and an ingest filename"},
      {empty.string(), "clip.mkv", "cannot read " + empty.string()},
      {home->path() + "/missing.mkv", "clip.mkv", "cannot read " + home->path() + "/missing.mkv"},
  };
  for (const auto& c : cases) {
    // A new App for each case, so the toast read below can come from no earlier one.
    App a = App::default_();
    a.admin_page.upload_path = c.path;
    a.admin_page.ingest_filename = c.name;
    send(a, am::StartUpload{});
    EXPECT_EQ(last_toast(a), c.toast) << c.path;
    // Reads the queue from disk, not from memory: a refused upload must not be there to be resumed
    // at a later start.
    EXPECT_TRUE(api::uploads::load_upload_queue().empty());
  }
}

// Sending the same form twice leaves one entry in the queue, not two uploads of one name. The
// encode box is ticked, but while the codec is not yet known the file is queued unencoded and no
// encode is started.
TEST(AdminTexts, StartUploadTwiceKeepsOneEntryAndAProbingVideoGoesAsItIs) {
  auto home = testkit::TempHome::create("zuvfe-admin");
  ASSERT_TRUE(home) << home.error().text();
  const fs::path clip = make_file(home->path(), "clip.mkv", 1000);
  App a = App::default_();
  // The spaces around the path and the name are trimmed before use. The entry below holds the bare
  // path and "clip.mkv", and the form's own name field is trimmed along with it.
  a.admin_page.upload_path = "  " + clip.string() + " ";
  a.admin_page.ingest_filename = " clip.mkv ";
  a.admin_page.upload_encode = true;
  a.admin_page.upload_probe = app::CodecProbeState::Probing;  // still probing: no encode
  send(a, am::StartUpload{});
  send(a, am::StartUpload{});
  ASSERT_EQ(a.uploads.queue.size(), 1u);
  EXPECT_EQ(a.uploads.queue[0].path, clip.string());
  EXPECT_EQ(a.uploads.queue[0].filename, "clip.mkv");
  // The total is the size of the file on disk, 1000 bytes as written above.
  EXPECT_EQ(a.uploads.queue[0].total, 1000u);
  EXPECT_FALSE(a.uploads.queue[0].encoded);
  EXPECT_EQ(a.admin_page.ingest_filename, "clip.mkv");
  EXPECT_FALSE(a.uploads.encode);
  // No session: nothing is marked as uploading, so a later sign-in starts it.
  EXPECT_FALSE(a.uploads.current);
}

TEST(AdminTexts, SyncYears) {
  struct Case {
    std::string year;
    bool ok;
  };
  // The year is trimmed, may have a leading plus, and both ends of the range count: 1900 and 2100
  // pass, 1899 and 2101 do not. A sign without digits, a letter among the digits and an empty
  // field are refused. So is 99999999999, which is beyond 32 bits and must not wrap round into the
  // range.
  const Case cases[] = {{" 2024 ", true}, {"+2024", true}, {"1900", true}, {"2100", true}, {"1899", false},
                        {"2101", false},  {"-2024", false}, {"+", false},  {"-", false},   {"20a4", false},
                        {"", false},      {"99999999999", false}};
  for (const auto& c : cases) {
    App a = App::default_();
    send(a, am::SyncYear{c.year});
    send(a, am::StartSync{});
    // The running flag is what tells an accepted year from a refused one. It is set as soon as the
    // sync is asked for, before any report has come, and that is also what blocks a second start
    // further down.
    EXPECT_EQ(a.admin_page.sync_form.running, c.ok) << c.year;
    if (c.ok) {
      ASSERT_EQ(a.admin_page.sync_form.log.size(), 1u);
      EXPECT_TRUE(a.admin_page.sync_form.log[0].starts_with("syncing movies ")) << a.admin_page.sync_form.log[0];
      EXPECT_TRUE(a.admin_page.sync_form.log[0].ends_with("…"));
    } else {
      EXPECT_EQ(last_toast(a), "year must be 1900–2100") << c.year;
    }
  }
  App a = App::default_();
  // Kind 1 syncs shows. The cases above never set a kind, and their log lines start with "syncing
  // movies", so movies are the default.
  send(a, am::SyncKind{1});
  send(a, am::SyncYear{"2024"});
  send(a, am::StartSync{});
  EXPECT_EQ(a.admin_page.sync_form.log.back(), "syncing shows 2024…");
  // The new year is put in the form while the sync runs, so had the second start been accepted,
  // the last log line would name 2020.
  send(a, am::SyncYear{"2020"});
  send(a, am::StartSync{});  // running: ignored
  EXPECT_EQ(a.admin_page.sync_form.log.back(), "syncing shows 2024…");
}

// Feeds the events of a sync stream in by hand and compares the whole log. Events carry loosely
// typed JSON, so fields that are absent or of the wrong type must still give a line and not fail.
TEST(AdminTexts, BulkSyncLogLines) {
  App a = App::default_();
  a.admin_page.sync_form.running = true;
  auto obj = [](std::initializer_list<std::pair<const std::string, api::JsonValue>> m) {
    return api::JsonValue{api::JsonObject(m)};
  };
  auto event = [&](std::string name, api::JsonValue v) { a.handle_event(AppEvent::BulkSyncEvent{name, std::move(v)}); };
  const auto u = [](std::uint64_t n) { return api::JsonValue{n}; };
  const auto s = [](std::string t) { return api::JsonValue{std::move(t)}; };
  // Two progress events in a row for one language share a line: the second replaces "de: 3/10"
  // with "de: 5/10", so a long sync does not flood the log.
  event("progress", obj({{"language", s("de")}, {"overall_synced", u(3)}, {"overall_total", u(10)}}));
  event("progress", obj({{"language", s("de")}, {"overall_synced", u(5)}, {"overall_total", u(10)}}));
  event("lang_done", obj({{"language", s("de")}, {"new_synced", u(4)}}));
  // A skipped language has no count of new entries and is logged as already cached.
  event("lang_done", obj({{"language", s("fr")}, {"skipped", api::JsonValue{true}}}));
  event("lang_error", obj({{"language", s("it")}, {"error", s("quota")}}));
  // With no error text in the event, the line falls back to "unknown error".
  event("lang_error", obj({{"language", s("es")}}));
  // Nothing in this event can be used: the language is absent, one count is negative and the other
  // is a string. The name then comes out empty and both counts as 0, which gives the line ": 0/0".
  event("progress", obj({{"overall_synced", api::JsonValue{std::int64_t{-2}}}, {"overall_total", s("x")}}));
  // An event name the page does not know adds no line.
  event("unknown", obj({}));
  event("done", obj({{"new_synced", u(7)}, {"already_had", u(2)}}));
  // Nine events give seven lines: the first progress line was replaced by the second, and the
  // unknown event left none.
  const std::vector<std::string> want = {"de: 5/10",          "de: done — 4 new", "fr: already cached",
                                         "it: failed — quota", "es: failed — unknown error", ": 0/0",
                                         "done: 7 new, 2 already cached"};
  EXPECT_EQ(a.admin_page.sync_form.log, want);
  EXPECT_EQ(last_toast(a), "cache sync complete");
  // The sync ends with its stream, not with the "done" line: a second sync cannot start before the first has ended.
  EXPECT_TRUE(a.admin_page.sync_form.running);
  // Running is still set after the "done" line, so this start is ignored and the log keeps its
  // seven lines.
  send(a, am::StartSync{});
  EXPECT_EQ(a.admin_page.sync_form.log, want);
  // An empty result is a success. It only clears the running flag, because the "done" event has
  // already written its line and its toast.
  a.handle_event(AppEvent::BulkSyncDone{{}});
  EXPECT_FALSE(a.admin_page.sync_form.running);
  EXPECT_EQ(a.admin_page.sync_form.log, want);
  a.admin_page.sync_form.running = true;
  // A stream that breaks off has no "done" line, so here the end itself reports. The log line and
  // the toast carry the same reason under different prefixes, and the flag is cleared so that the
  // user can try again.
  a.handle_event(AppEvent::BulkSyncDone{base::fail("sync stream: line too long")});
  EXPECT_EQ(a.admin_page.sync_form.log.back(), "sync failed: sync stream: line too long");
  EXPECT_EQ(last_toast(a), "sync: sync stream: line too long");
  EXPECT_FALSE(a.admin_page.sync_form.running);
}

TEST(AdminTexts, AddUserNeedsBothFields) {
  // A name of one space counts as missing, and so does an empty password. Both pairs are deduced
  // as pairs of const char*, which lets literals of different lengths share one initializer list.
  for (auto [name, password] : {std::pair{" ", "pw"}, std::pair{"ann", ""}}) {
    App a = App::default_();
    send(a, am::NewUserName{name});
    send(a, am::NewPassword{password});
    send(a, am::AddUser{});
    EXPECT_EQ(last_toast(a), "username and password are required");
  }
  App a = App::default_();
  // A default Result<void> is a success. Changes to users and changes to media have toasts of
  // their own, and a failed user list is shown with the prefix "users: ".
  a.handle_event(AppEvent::UserAdminDone{base::Result<void>{}});
  EXPECT_EQ(last_toast(a), "user updated");
  a.handle_event(AppEvent::AdminUsers{base::fail("HTTP 403: forbidden")});
  EXPECT_EQ(last_toast(a), "users: HTTP 403: forbidden");
  a.handle_event(AppEvent::MediaAdminDone{base::Result<void>{}});
  EXPECT_EQ(last_toast(a), "done");
}

// Moves of the selection stop at the ends of the list and do not wrap. With three users the last
// index is 2, so a move of 5 lands on 2, and a move of -9 from there lands on 0.
TEST(AdminTexts, SelectionMoves) {
  App a = App::default_();
  a.admin_page.users.set(std::vector<api::UserEntry>(3));
  send(a, am::SelectSection{app::AdminSection::users});
  send(a, am::Move{5});
  EXPECT_EQ(a.admin_page.admin_selection, 2u);
  send(a, am::Move{-9});
  EXPECT_EQ(a.admin_page.admin_selection, 0u);
  send(a, am::SelectSection{app::AdminSection::upload});
  // The upload section has no rows to select, so the same move of 5 leaves the selection at 0.
  // This matters because the index is shared by the sections.
  send(a, am::Move{5});
  EXPECT_EQ(a.admin_page.admin_selection, 0u);
}

// Takes one upload through progress, a failure, a second attempt and its success. It watches the
// smoothed rate, the queue in memory, the queue file and the form's status line at each stage.
TEST(AdminTexts, UploadRateAndResults) {
  auto home = testkit::TempHome::create("zuvfe-admin");
  ASSERT_TRUE(home) << home.error().text();
  const fs::path clip = make_file(home->path(), "clip.mkv", 4u << 20);
  ASSERT_TRUE(api::uploads::write_upload_queue(
      {api::PendingUpload{clip.string(), "clip.mkv", false, 0, 4u << 20, std::nullopt, false}}));
  App a = App::default_();
  a.uploads.queue = api::uploads::load_upload_queue();
  const std::string path = clip.string();
  // Stands in for the pump: it marks the upload as the running one under number 1. The reports
  // below name the same file, number and path, as a worker's would.
  a.uploads.current = "clip.mkv";
  a.uploads.current_number = 1;
  a.admin_page.ingest_filename = "clip.mkv";
  a.now = at(10);
  // The rate starts with no value yet and a first mark of 0 bytes at second 10. Each report is
  // measured against the mark before it.
  a.uploads.rate = app::UploadRate{std::nullopt, at(10), 0};
  a.now = at(11);
  // 1 MiB arrives in the second between 10 and 11. With no earlier rate to blend with, the first
  // measurement is taken as it is: 1048576 bytes per second.
  a.handle_event(AppEvent::UploadProgress{"clip.mkv", 1u << 20, 4u << 20, 1, path});
  EXPECT_DOUBLE_EQ(*a.uploads.rate.bytes_per_sec, 1048576.0);
  a.now = at(12);
  // 2 more MiB arrive in one second. The new rate is seven parts old and three parts new: 0.7 × 1
  // MiB + 0.3 × 2 MiB = 1.3 MiB per second. One fast or slow report therefore moves the shown rate
  // only a little.
  a.handle_event(AppEvent::UploadProgress{"clip.mkv", 3u << 20, 4u << 20, 1, path});
  EXPECT_NEAR(*a.uploads.rate.bytes_per_sec, 1.3 * 1048576.0, 1.0);
  // The report is in the file once it is handled.
  ASSERT_EQ(api::uploads::load_upload_queue().size(), 1u);
  EXPECT_EQ(api::uploads::load_upload_queue()[0].sent, 3u << 20);

  // A failed upload is paused, not dropped: its entry stays in the queue with the reason, while
  // `current` is cleared so that nothing counts as running.
  a.handle_event(AppEvent::UploadDone{"clip.mkv", base::fail("HTTP 500: boom"), 1, path});
  EXPECT_EQ(last_toast(a), "upload paused: HTTP 500: boom");
  ASSERT_EQ(a.uploads.queue.size(), 1u);
  EXPECT_EQ(a.uploads.queue[0].error, "HTTP 500: boom");
  EXPECT_FALSE(a.uploads.current);
  // `followed` works out what the form shows once the uploads' news are taken in. The form names
  // clip.mkv, so the failure appears as its message.
  const app::FollowedForm form = a.admin_page.followed(a.uploads);
  const auto* status = std::get_if<app::UploadStatus::Message>(&form.upload_status.v);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->text, "HTTP 500: boom");

  // A second attempt at the same file gets a number of its own, and its result has to carry that
  // number.
  a.uploads.current = "clip.mkv";
  a.uploads.current_number = 2;
  a.handle_event(AppEvent::UploadDone{"clip.mkv", base::Result<void>{}, 2, path});
  EXPECT_EQ(last_toast(a), "clip.mkv: uploaded, ingesting");
  EXPECT_TRUE(a.uploads.queue.empty());
  EXPECT_TRUE(a.library_reload_armed);
  // The library is not reloaded at once but eight seconds after the upload ended, at 12 + 8 = 20,
  // since the server is still ingesting the file.
  EXPECT_EQ(a.library_reload_at, at(20));
  EXPECT_TRUE(fs::exists(clip));  // not a working copy: kept

  // Reports for an upload that is neither running nor queued change nothing.
  const std::size_t toasts = a.toasts.toasts.size();
  // Both reports carry the path of the real clip but a filename the queue does not hold. They must
  // add no toast and put no entry back in the queue file.
  a.handle_event(AppEvent::UploadDone{"gone.mkv", base::Result<void>{}, 2, path});
  a.handle_event(AppEvent::UploadProgress{"gone.mkv", 5, 10, 2, path});
  EXPECT_EQ(a.toasts.toasts.size(), toasts);
  EXPECT_TRUE(api::uploads::load_upload_queue().empty());
}

// The form's line is of the upload the form names: another upload of the queue
// (one resumed at sign-in) neither sets it nor leaves it at "uploading…", and
// the one it names, once cancelled, leaves it ready to start another.
TEST(AdminTexts, TheFormsLineFollowsOnlyTheUploadItNames) {
  auto home = testkit::TempHome::create("zuvfe-admin");
  ASSERT_TRUE(home) << home.error().text();
  // The order has to match the order of the alternatives in UploadStatus, because the test
  // compares these values with the variant's index().
  enum Line : std::size_t { none, progress, finished, failed };  // the status's alternatives
  struct Step {
    const char* what;
    // A plain function pointer, so the steps below must be lambdas without captures. They can
    // still call `started` because it is static.
    void (*run)(App&, const std::string& file);
    Line line;  // when the form names the file
  };
  // The reports of the upload the pump started.
  static const auto started = [](App& a) {
    // The pump picks the queued file and sets `current_number`, so the number is read only after
    // it has run. `at(0)` throws if the entry has left the queue, where an index would read past
    // the end.
    a.uploads.pump(a.uploads_env());
    return std::pair{a.uploads.current_number, a.uploads.queue.at(0).path};
  };
  const Step steps[] = {
      {"started", [](App& a, const std::string&) { started(a); }, progress},
      {"moved",
       [](App& a, const std::string& f) {
         const auto [number, path] = started(a);
         a.handle_event(AppEvent::UploadProgress{f, 2, 4, number, path});
       },
       progress},
      {"sent",
       [](App& a, const std::string& f) {
         const auto [number, path] = started(a);
         a.handle_event(AppEvent::UploadDone{f, base::Result<void>{}, number, path});
       },
       finished},
      {"paused",
       [](App& a, const std::string& f) {
         const auto [number, path] = started(a);
         a.handle_event(AppEvent::UploadDone{f, base::fail("HTTP 500"), number, path});
       },
       failed},
      {"cancelled",
       [](App& a, const std::string& f) {
         a.uploads.pump(a.uploads_env());
         send(a, am::CancelUpload{f});
       },
       none},
  };
  for (const Step& s : steps)
    for (const std::string file : {"mine.mkv", "other.mkv"}) {
      App a = App::default_();
      // The pump starts nothing without a session, so a detached one is put in place first.
      a.begin_session(app::Session::detached(*a.jobs));
      a.admin_page.ingest_filename = "mine.mkv";
      const fs::path path = make_file(home->path(), file, 4);
      // Writing the whole queue anew replaces what the round before left in the file, for example
      // the entry a paused upload keeps.
      ASSERT_TRUE(api::uploads::write_upload_queue({api::PendingUpload{path.string(), file, false, 0, 4, std::nullopt, false}}));
      a.uploads.queue = api::uploads::load_upload_queue();
      s.run(a, file);
      // For other.mkv the expected line is none at every step, even while it uploads, because the
      // form names mine.mkv.
      EXPECT_EQ(a.admin_page.followed(a.uploads).upload_status.v.index(), file == "mine.mkv" ? s.line : none) << s.what << " " << file;
    }
}

// The form takes in the uploads' news at each frame of its page, so one shown
// keeps up however many uploads move. One away from its page while more news
// came than the upload module keeps cannot tell how its upload went: it shows
// itself ready, with the file and the name it had, not "uploading…" for ever.
TEST(AdminTexts, AShownFormKeepsUpWithTheUploadsAndOneThatMissedNewsShowsItselfReady) {
  auto home = testkit::TempHome::create("zuvfe-admin");
  ASSERT_TRUE(home) << home.error().text();
  App a = App::default_();
  // The form takes in news only while its page is the one shown, so this has to be set before the
  // ticks below.
  a.page = app::page::admin;
  a.admin_page.upload_path = "/v/mine.mkv";
  a.admin_page.ingest_filename = "mine.mkv";
  const app::UploadsEnv quiet;  // nothing started
  // Each file its upload's number: the one under way is the one whose report comes.
  std::map<std::string, std::uint64_t> numbers;
  // Makes a file the running upload. `emplace` leaves an existing entry alone, so a file keeps its
  // number however often it comes up: mine.mkv gets 1 on its first call and 1 again later, and
  // other.mkv gets 2.
  auto run = [&](const std::string& file) {
    a.uploads.current = file;
    a.uploads.current_number = numbers.emplace(file, numbers.size() + 1).first->second;
  };
  auto moved = [&](const std::string& file, std::uint64_t sent) {
    // The entry is added only the first time. Later calls for the same file just report more bytes
    // for the one already queued.
    if (std::none_of(a.uploads.queue.begin(), a.uploads.queue.end(), [&](const auto& e) { return e.filename == file; }))
      a.uploads.queue.push_back(api::PendingUpload{"/v/" + file, file, false, 0, 1000, std::nullopt, false});
    run(file);
    app::Uploads::Events::UploadProgress report{file, sent, 1000, a.uploads.current_number, "/v/" + file};
    a.uploads.handle(quiet, report);
  };
  double t = 1;
  // Each round brings two news, so the loop makes four times as many as the list keeps. That
  // forces old news out while the form is being shown, and the check of `news_dropped` after the
  // loop confirms it.
  constexpr std::uint64_t rounds = 2 * app::Uploads::news_kept;
  for (std::uint64_t sent = 1; sent <= rounds; ++sent) {
    moved("mine.mkv", sent);
    moved("other.mkv", sent);  // two news a frame
    // One frame, 20 milliseconds after the last. The form must have caught up to the latest news
    // after each frame, not only at the end.
    a.tick(at(t += 0.02));
    ASSERT_EQ(a.admin_page.news_seen, a.uploads.latest_news()) << sent;
  }
  ASSERT_GT(a.uploads.news_dropped, 0u);
  const auto* line = std::get_if<app::UploadStatus::Progress>(&a.admin_page.upload_status.v);
  ASSERT_TRUE(line);
  // The line shows the newest report of its own file, although the other file's news came after it
  // in every round.
  EXPECT_EQ(line->sent, rounds);

  // Away from the page its upload is sent, and more uploads move than the list keeps.
  a.page = app::page::home;
  // Makes mine.mkv current again under its old number 1, so that the report of its end belongs to
  // the upload the form was showing.
  run("mine.mkv");
  app::Uploads::Events::UploadDone sent{"mine.mkv", {}, a.uploads.current_number, "/v/mine.mkv"};
  a.uploads.handle(quiet, sent);
  // Exactly as many further news as the list keeps, each from a new file. They push out the news
  // that mine.mkv was sent, and the form has not seen it yet.
  for (std::size_t i = 0; i < app::Uploads::news_kept; ++i) moved("later" + std::to_string(i) + ".mkv", 1);
  a.tick(at(t += 0.02));
  // News the form has not seen are gone for good: the number it has read up to lies below the
  // number dropped. It can no longer tell whether its upload succeeded, so None is the one line it
  // can honestly show.
  ASSERT_LT(a.admin_page.news_seen, a.uploads.news_dropped);
  const app::FollowedForm shown = a.admin_page.followed(a.uploads);
  EXPECT_TRUE(std::holds_alternative<app::UploadStatus::None>(shown.upload_status.v));
  EXPECT_EQ(shown.upload_path, "/v/mine.mkv");
  EXPECT_EQ(shown.ingest_filename, "mine.mkv");
  a.page = app::page::admin;
  // Back on its page, the next frame stores what `followed` had already worked out. The old
  // progress line is replaced by None, while the path and the name stay.
  a.tick(at(t += 0.02));
  EXPECT_EQ(a.admin_page.news_seen, a.uploads.latest_news());
  EXPECT_TRUE(std::holds_alternative<app::UploadStatus::None>(a.admin_page.upload_status.v));
  EXPECT_EQ(a.admin_page.upload_path, "/v/mine.mkv");
  EXPECT_EQ(a.admin_page.ingest_filename, "mine.mkv");
}

// The form follows the encode it handed its file to: its output's upload is
// the one the form names, and an import's downloads leave the form with their
// encode. What the form shows is what it keeps once it next changes: the user
// toggles a box, picks another file, over which the encode's news are not
// told again, the codec of the file it named is told (dropped once the form
// no longer names that file), or an import's download is named in it.
TEST(AdminTexts, TheFormFollowsTheEncodeOfItsFile) {
  auto home = testkit::TempHome::create("zuvfe-admin");
  ASSERT_TRUE(home) << home.error().text();
  // Must keep the order of the variant's first two alternatives, since it is compared with
  // index().
  enum Line : std::size_t { none, progress };  // the status's first alternatives
  using P = app::CodecProbeState;
  struct Form {
    std::string path, ingest;
    P probe;
    Line line;
  };
  struct Case {
    const char* how;
    bool import;  // its sources go with the encode
    void (*end)(App&, const fs::path& out);
    Form shown;
    // In the "failed" case the name is still the file name of the path shown, and a new pick
    // replaces it with next.mkv. In the others it is not: the path is empty or the name ends in
    // .mkv by now, and the name stays.
    std::string picked_ingest;  // once another file is picked
    // Av1 where the form still shows the path of its first file. None where the import's source
    // left the form, because a verdict about a file it no longer names is dropped.
    P told_probe;               // once the codec of the file it named at first is told
  } cases[] = {
      {"its output queued", false,
       [](App& a, const fs::path& out) {
         // The output holds a path, 1 frame, 4 bytes and no Opus track. It is queued under the
         // encode's target, and the session lets its upload start at once, so the form shows
         // film.mkv in progress.
         a.handle_event(AppEvent::TranscodeDone{"/src/film.mp4", app::EncodeOutput{out.string(), 1, 4, false}});
       },
       {"/src/film.mp4", "film.mkv", P::NotAv1, progress}, "film.mkv", P::Av1},
      {"an import's output queued", true,
       [](App& a, const fs::path& out) {
         a.handle_event(AppEvent::TranscodeDone{"/src/film.mp4", app::EncodeOutput{out.string(), 1, 4, false}});
       },
       {"", "film.mkv", P::None, progress}, "film.mkv", P::None},
      {"an import's encode cancelled", true, [](App& a, const fs::path&) { send(a, am::CancelEncode{}); },
       {"", "film.mp4", P::None, none}, "film.mp4", P::None},
      {"failed", false,
       [](App& a, const fs::path&) {
         // A failed encode queues nothing, so the form keeps its file, name and verdict and shows
         // no line. The user can change something and start again.
         a.handle_event(AppEvent::TranscodeDone{"/src/film.mp4", base::fail("transcode failed: truncated frame")});
       },
       {"/src/film.mp4", "film.mp4", P::NotAv1, none}, "next.mkv", P::Av1},
  };
  struct Next {
    const char* what;
    void (*run)(App&);
    Form (*kept)(const Case&);
  } nexts[] = {
      {"force toggled", [](App& a) { send(a, am::ToggleForce{}); }, [](const Case& c) { return c.shown; }},
      {"another file picked", [](App& a) { a.handle_event(AppEvent::FilePicked{"/src/next.mkv"}); },
       [](const Case& c) { return Form{"/src/next.mkv", c.picked_ingest, P::None, c.shown.line}; }},
      {"its first file's codec told",
       [](App& a) { a.handle_event(AppEvent::CodecProbed{"/src/film.mp4", app::CodecVerdict::Av1}); },
       [](const Case& c) { return Form{c.shown.path, c.shown.ingest, c.told_probe, c.shown.line}; }},
      {"an import's download named",
       [](App& a) {
         // The import needs a name before its download can be put in the form: the meta's "Song"
         // and the download's extension make "Song.opus".
         a.import_job = app::ImportJob{};
         a.import_job->meta = app::ImportMeta{"Song", "Song"};
         using Site = app::SiteImportEvent;
         a.handle_event(AppEvent::VideoSiteImport{Site{Site::Music{"/dl/song.opus"}}});
       },
       [](const Case& c) { return Form{"/dl/song.opus", "Song.opus", P::None, c.shown.line}; }},
  };
  for (const Case& c : cases)
    for (const Next& next : nexts) {
      SCOPED_TRACE(std::string(c.how) + ", then " + next.what);
      App a = App::default_();
      a.begin_session(app::Session::detached(*a.jobs));
      a.admin_page.upload_path = "/src/film.mp4";
      a.admin_page.ingest_filename = "film.mp4";
      a.admin_page.upload_probe = P::NotAv1;
      // Sets up the state of a form that has handed its file to an encode. `source` ties the
      // encode to the form's path, and `target` is the name its output will be uploaded under.
      a.uploads.encode = app::EncodeJob{};
      a.uploads.encode->source = "/src/film.mp4";
      a.uploads.encode->target = "film.mkv";
      // An import's download is a working copy that goes with its encode. That is why the path in
      // the form is expected to be empty afterwards, while a file the user picked stays named.
      a.uploads.encode->remove_source = c.import;
      c.end(a, make_file(home->path(), "out.mkv", 4));
      const app::FollowedForm shown = a.admin_page.followed(a.uploads);
      EXPECT_EQ(shown.upload_path, c.shown.path);
      EXPECT_EQ(shown.ingest_filename, c.shown.ingest);
      EXPECT_EQ(shown.upload_probe, c.shown.probe);
      EXPECT_EQ(shown.upload_status.v.index(), c.shown.line);
      // The next change of the form starts from what it showed, once.
      next.run(a);
      // The expected form is worked out from what was shown before the change, with only the
      // fields this change touches replaced.
      const Form kept = next.kept(c);
      EXPECT_EQ(a.admin_page.upload_path, kept.path);
      EXPECT_EQ(a.admin_page.ingest_filename, kept.ingest);
      EXPECT_EQ(a.admin_page.upload_probe, kept.probe);
      EXPECT_EQ(a.admin_page.upload_status.v.index(), kept.line);
      // Following once more must change nothing. If the encode's news were applied a second time,
      // they would overwrite the file or the name just set.
      const app::FollowedForm after = a.admin_page.followed(a.uploads);
      EXPECT_EQ(after.upload_path, kept.path);
      EXPECT_EQ(after.ingest_filename, kept.ingest);
    }
}

// The pump reads a queued file's metadata before it starts it: with the first
// file deleted, its entry leaves the queue file without a word, and the
// second starts.
TEST(AdminTexts, AQueuedFileThatIsGoneLeavesTheQueueAndTheNextOneStarts) {
  auto home = testkit::TempHome::create("zuvfe-admin");
  ASSERT_TRUE(home) << home.error().text();
  // This path is never created. Both entries are written straight to the queue file, because the
  // form would have refused a file it cannot read.
  const std::string gone = home->path() + "/gone.mkv";
  const fs::path next = make_file(home->path(), "next.mkv", 4);
  ASSERT_TRUE(api::uploads::write_upload_queue(
      {api::PendingUpload{gone, "gone.mkv", false, 0, 4, std::nullopt, false},
       api::PendingUpload{next.string(), "next.mkv", false, 0, 4, std::nullopt, false}}));
  App a = App::default_();
  a.begin_session(app::Session::detached(*a.jobs));
  a.admin_page.ingest_filename = "gone.mkv";
  a.uploads.queue = api::uploads::load_upload_queue();
  a.uploads.pump(a.uploads_env());
  EXPECT_EQ(a.uploads.current, "next.mkv");
  ASSERT_EQ(a.uploads.queue.size(), 1u);
  EXPECT_EQ(a.uploads.queue[0].filename, "next.mkv");
  // The file on disk is checked as well as the list in memory: an entry dropped only from memory
  // would come back at the next start.
  const auto file = api::uploads::load_upload_queue();
  ASSERT_EQ(file.size(), 1u);
  EXPECT_EQ(file[0].filename, "next.mkv");
  // Silently: no toast, and the form that names it is left as it was.
  EXPECT_TRUE(a.toasts.toasts.empty());
  EXPECT_TRUE(std::holds_alternative<app::UploadStatus::None>(a.admin_page.followed(a.uploads).upload_status.v));
}

// The files the queue lets go of (an encoded copy sent or cancelled, an
// import's download once its encode is queued) are deleted only once the
// queue file no longer names them: a crash between the two never leaves a
// queue entry whose file is gone.
TEST(AdminTexts, AFileTheQueueLetsGoOfIsDeletedAfterTheQueueIsWritten) {
  auto home = testkit::TempHome::create("zuvfe-admin");
  ASSERT_TRUE(home) << home.error().text();
  const fs::path dir = fs::path(home->path()) / ".zuv";
  // The directory must be there before the watch is added, since inotify can only watch a path
  // that exists.
  fs::create_directories(dir);
  struct Case {
    const char* what;
    void (*act)(App&, const fs::path& file);
    const char* queued;  // what the queue holds at the end
    bool in_queue = true;  // the file is queued for upload at first
  } cases[] = {
      {"an encoded upload cancelled", [](App& a, const fs::path&) { a.uploads.cancel(a.uploads_env(), "film.mkv"); }, ""},
      {"an encoded upload sent",
       [](App& a, const fs::path&) {
         // A number set by hand, as the pump would give it, so that the report below is taken as
         // the end of the running upload.
         a.uploads.current = "film.mkv";
         a.uploads.current_number = 3;
         a.handle_event(AppEvent::UploadDone{"film.mkv", base::Result<void>{}, 3, a.uploads.queue.at(0).path});
       },
       ""},
      {"an import's download encoded",
       [](App& a, const fs::path& file) {
         a.uploads.encode = app::EncodeJob{};
         a.uploads.encode->source = file.string();
         a.uploads.encode->target = "dl.mkv";
         // Marks the source as the import's own download, to be deleted once the encode's output
         // has taken its place in the queue.
         a.uploads.encode->remove_source = true;
         a.handle_event(AppEvent::TranscodeDone{file.string(), app::EncodeOutput{"/tmp/out.mkv", 1, 4, false}});
       },
       "dl.mkv", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Made anew for each case, because the case before has deleted it.
    const fs::path file = make_file(home->path(), "film.mkv", 4);
    App a = App::default_();
    // Queued with `encoded` set, which marks the file as a working copy the queue may delete. This
    // happens before the watch exists, so its own write of the queue file is not among the events
    // counted below.
    if (c.in_queue)
      a.uploads.upsert(a.uploads_env(), api::PendingUpload{file.string(), "film.mkv", false, 0, 4, std::nullopt, true});
    else ASSERT_TRUE(api::uploads::write_upload_queue({}));
    ASSERT_EQ(a.uploads.queue.size(), c.in_queue ? 1u : 0u);
    // Non-blocking, so the read loop ends with an error when no events are left instead of
    // hanging. One descriptor serves both watches: the kernel then delivers renames and deletions
    // as a single ordered list, which is what the test is about.
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    // The queue file is put in place by renaming a temporary over it, and that shows up as a move
    // into the directory.
    ASSERT_GE(::inotify_add_watch(watch, dir.c_str(), IN_MOVED_TO), 0);
    ASSERT_GE(::inotify_add_watch(watch, home->path().c_str(), IN_DELETE), 0);
    c.act(a, file);
    EXPECT_FALSE(fs::exists(file));
    std::vector<std::string> seen;  // in order: the queue file written, the file deleted
    alignas(inotify_event) char buffer[4096];
    // One read may return several events. No waiting is needed, because the action has finished
    // and its events are already queued in the kernel.
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;)
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        if (e->len) seen.emplace_back(e->name);
        // Events differ in length: a fixed header is followed by `len` bytes of name, padding
        // included. Stepping by the header alone would land inside a name.
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    ::close(watch);
    // One write and then one deletion, in that order and nothing else. A second write of the queue
    // file would also fail here.
    EXPECT_EQ(seen, (std::vector<std::string>{"uploads.json", "film.mkv"}));
    const auto queue = api::uploads::load_upload_queue();
    EXPECT_EQ(queue.empty() ? "" : queue[0].filename, c.queued);
  }
}

// Covers the ways an encode ends, each matched by its source path: its output queued, a result
// that belongs to no running encode, a failure, and a cancel by the user.
TEST(AdminTexts, EncodeResults) {
  auto home = testkit::TempHome::create("zuvfe-admin");
  ASSERT_TRUE(home) << home.error().text();
  App a = App::default_();
  // 1572864 bytes is 1.5 × 1048576, which the toast shows as "1.5 MiB".
  const fs::path out = make_file(home->path(), "out.mkv", 1572864);
  a.uploads.encode = app::EncodeJob{};
  a.uploads.encode->source = "/src/film.mp4";
  a.uploads.encode->target = "film.mkv";
  a.handle_event(AppEvent::TranscodeDone{"/src/film.mp4", app::EncodeOutput{out.string(), 120, 1572864, true}});
  EXPECT_EQ(last_toast(a), "encoded 120 frames + Opus → 1.5 MiB — uploading");
  ASSERT_EQ(a.uploads.queue.size(), 1u);
  EXPECT_TRUE(a.uploads.queue[0].encoded);
  EXPECT_EQ(a.uploads.queue[0].filename, "film.mkv");

  // A late result of another encode deletes its output and keeps the running job.
  const fs::path stray = make_file(home->path(), "stray.mkv", 10);
  a.uploads.encode = app::EncodeJob{};
  a.uploads.encode->source = "/src/other.mp4";
  // The source does not match the running job's /src/other.mp4, so the result is stale. Nobody
  // else will pick up its output, so it is deleted here, or it would stay on the disk.
  a.handle_event(AppEvent::TranscodeDone{"/src/film.mp4", app::EncodeOutput{stray.string(), 1, 10, false}});
  EXPECT_FALSE(fs::exists(stray));
  EXPECT_TRUE(a.uploads.encode);
  a.handle_event(AppEvent::TranscodeDone{"/src/other.mp4", base::fail("transcode failed: truncated frame")});
  EXPECT_EQ(last_toast(a), "encode failed: transcode failed: truncated frame");

  a.uploads.encode = app::EncodeJob{};
  // Only one encode runs at a time. An upload form's request made meanwhile is refused with a
  // toast, and the job under way is left in place for the cancel below.
  a.uploads.start_encode(a.uploads_env(), "/src/b.mp4", "b.mp4", false, false, std::nullopt);
  EXPECT_EQ(last_toast(a), "an encode is already running");
  send(a, am::CancelEncode{});
  EXPECT_EQ(last_toast(a), "encode cancelled");
  EXPECT_FALSE(a.uploads.encode);
}

// A verdict on the codec applies only to the file the form names now, and it sets the encode box
// to match: on for a video that is not AV1, off for one that is.
TEST(AdminTexts, ProbeResults) {
  App a = App::default_();
  a.admin_page.upload_path = "/v/clip.mov";
  a.handle_event(AppEvent::CodecProbed{"/v/clip.mov", app::CodecVerdict::NotAv1});
  EXPECT_EQ(a.admin_page.upload_probe, app::CodecProbeState::NotAv1);
  EXPECT_TRUE(a.admin_page.upload_encode);
  a.handle_event(AppEvent::CodecProbed{"/v/clip.mov", app::CodecVerdict::Av1});
  EXPECT_EQ(a.admin_page.upload_probe, app::CodecProbeState::Av1);
  EXPECT_FALSE(a.admin_page.upload_encode);
  // A late failure about another file neither changes the verdict nor shows a toast.
  a.handle_event(AppEvent::CodecProbed{"/v/other.mov", base::fail("x")});
  EXPECT_EQ(a.admin_page.upload_probe, app::CodecProbeState::Av1);
  // A failed probe does not block the upload. The toast says the file goes as it is, and the state
  // Failed sets this apart from a file still being probed.
  a.handle_event(AppEvent::CodecProbed{"/v/clip.mov", base::fail("no video stream in /v/clip.mov")});
  EXPECT_EQ(a.admin_page.upload_probe, app::CodecProbeState::Failed);
  EXPECT_EQ(last_toast(a), "video probe failed — uploads as-is: no video stream in /v/clip.mov");
}

// Builds a preview with the three fields these tests depend on. The rest keep their defaults.
api::ImportPreview preview(std::string source, std::optional<std::string> id, std::string title) {
  api::ImportPreview p;
  p.source = std::move(source);
  p.video_id = std::move(id);
  p.title = std::move(title);
  return p;
}

// An import and an encode started under one account go on across a sign-in
// as another: each queues its file for the account that started it, where
// it waits, instead of uploading under the account signed in as it ends.
TEST(AdminTexts, AnImportOrAnEncodeQueuesItsFileForTheAccountThatStartedIt) {
  auto home = testkit::TempHome::create("zuvfe-admin");
  ASSERT_TRUE(home) << home.error().text();
  // Saved before the App is made, because App::new_ reads the stored account and starts signed in,
  // whereas App::default_ has no session.
  ASSERT_TRUE(api::accounts::save_account(api::Account{"ann", "http://127.0.0.1:9", "ann-token"}));
  App a = App::new_(false, false);
  ASSERT_TRUE(a.session);
  a.import_form.preview.v = preview("magnet", std::nullopt, "Far Away");
  a.import_form.resolved_link = "magnet:?xt=urn:btih:zz";
  a.import_form.kind = 0;
  send(a, am::SubmitImport{});
  ASSERT_TRUE(a.import_job);
  a.import_job->download = {};  // the download itself is not this test's: its file comes below
  // Copied before the account changes. The download's report is stamped with this request further
  // down, and that is how it is recognised as belonging to the import begun earlier.
  const app::Request import = a.import_job->request;
  a.admin_page.upload_path = home->path() + "/clip.mp4";
  a.admin_page.ingest_filename = "Clip (2002).mp4";
  a.admin_page.upload_probe = app::CodecProbeState::NotAv1;
  // A file known not to be AV1, with the encode box ticked: this makes StartUpload begin an encode
  // instead of queueing the file.
  a.admin_page.upload_encode = true;
  send(a, am::StartUpload{});
  ASSERT_TRUE(a.uploads.encode);

  // Signing in as another user replaces the session while both jobs are still under way.
  a.handle_event(AppEvent::LoginDone{api::Account{"bob", "http://127.0.0.2:9", "bob-token"}});
  ASSERT_TRUE(a.session);
  ASSERT_EQ(a.session->user, "bob");
  // An audio file, so it is queued as soon as it is downloaded, with no codec probe in between.
  const fs::path download = make_file(home->path(), "dl-1-far.ogg", 10);
  a.handle_event(app::Answer(*a.jobs, import, 0)
                     .stamp(AppEvent::TorrentImport{app::TorrentImportEvent{app::TorrentImportEvent::Done{
                         download.string()}}}));
  const fs::path encoded = make_file(home->path(), "encoded.mkv", 10);
  a.handle_event(AppEvent::TranscodeDone{home->path() + "/clip.mp4", app::EncodeOutput{encoded.string(), 1, 10, true}});

  ASSERT_EQ(a.uploads.queue.size(), 2u);
  // An account is told by its server and its user together; here both differ from those of the
  // present session.
  const api::UploadAccount ann{"http://127.0.0.1:9", "ann"};
  for (const auto& e : a.uploads.queue) {
    SCOPED_TRACE(e.filename);
    EXPECT_EQ(e.account, ann);
    EXPECT_TRUE(a.uploads.waits_for_another(e));
  }
  // Both entries wait for the other account, so nothing may be uploading now.
  EXPECT_FALSE(a.uploads.current) << "bob uploads ann's file";
}

// One row for each reason a submit is refused. Kind 0 is a movie, 1 is music and 2 is an episode,
// and each asks for its own fields.
TEST(AdminTexts, SubmitImportGuards) {
  struct Case {
    api::ImportPreview preview;
    std::uint8_t kind;
    std::string title, year, artist, track, show, season, episode;
    bool rights;
    std::string toast;
  };
  // The rights question is put only to imports from a video site: the magnet rows leave it
  // unconfirmed and still get as far as their own field checks. The title is blank in both the
  // form and the preview wherever a missing title is expected.
  const Case cases[] = {
      {preview("youtube", "abcdefghijk", "Clip"), 0, "", "", "", "", "", "", "", false,
       "confirm you hold the rights to this content first"},
      {preview("youtube", std::nullopt, "Clip"), 0, "", "", "", "", "", "", "", true, "the preview has no video id"},
      {preview("magnet", std::nullopt, ""), 0, "  ", "", "", "", "", "", "", false, "a movie import needs a title"},
      {preview("magnet", std::nullopt, "x"), 1, "", "", "AC/DC", "", "", "", "", false,
       "a music import needs an artist and a track number"},
      {preview("magnet", std::nullopt, ""), 1, "", "", "AC/DC", "1", "", "", "", false,
       "a music import needs a title"},
      {preview("magnet", std::nullopt, "x"), 2, "", "", "", "", "The Show", "1", "", false,
       "an episode import needs a show, season, and episode"},
  };
  for (const auto& c : cases) {
    App a = App::default_();
    auto& f = a.import_form;
    // Both links are set so that the checks below can show that a refusal did not clear them.
    f.link = f.resolved_link = "the link";
    f.preview.v = c.preview;
    f.kind = c.kind;
    f.title = c.title;
    f.year = c.year;
    f.artist = c.artist;
    f.track = c.track;
    f.show = c.show;
    f.season = c.season;
    f.episode = c.episode;
    f.rights_confirmed = c.rights;
    send(a, am::SubmitImport{});
    EXPECT_EQ(last_toast(a), c.toast);
    // A refused submit leaves the form as it was.
    EXPECT_EQ(f.link, "the link");
    EXPECT_EQ(f.resolved_link, "the link");
    EXPECT_TRUE(f.loaded_preview());
    EXPECT_FALSE(a.import_job);
  }
  App a = App::default_();
  // A job already present blocks a new one, although this preview has a title and would otherwise
  // do for a movie.
  a.import_job = app::ImportJob{};
  a.import_form.preview.v = preview("magnet", std::nullopt, "Film");
  send(a, am::SubmitImport{});
  EXPECT_EQ(last_toast(a), "a local download is already running");
}

TEST(AdminTexts, CancelImportAndLateDownloads) {
  auto home = testkit::TempHome::create("zuvfe-admin");
  ASSERT_TRUE(home) << home.error().text();
  App a = App::default_();
  a.import_job = app::ImportJob{};
  // The token shares its state with the handle made from it, so the test can see through its own
  // copy that cancelling the import reached the download.
  const base::CancelToken download;
  a.import_job->download = base::JobHandle(download);
  send(a, am::CancelImport{});
  EXPECT_TRUE(download.cancelled());
  EXPECT_EQ(last_toast(a), "import cancelled");
  const fs::path late = make_file(home->path(), "dl-1-film.mkv", 10);
  // The worker answers a cancel with a failure of its own. With no job left it is dropped, or the
  // user would see a second message for one action.
  a.handle_event(AppEvent::TorrentImport{app::TorrentImportEvent{app::TorrentImportEvent::Failed{"cancelled"}}});
  EXPECT_EQ(last_toast(a), "import cancelled");
  // The download may have finished just as it was cancelled. With no import to take the file, it
  // is deleted.
  a.handle_event(AppEvent::TorrentImport{app::TorrentImportEvent{app::TorrentImportEvent::Done{late.string()}}});
  EXPECT_FALSE(fs::exists(late));

  a.import_job = app::ImportJob{};
  // With a job present, the same kind of report counts: it is shown with its reason, and the job
  // is cleared so that another import can start.
  a.handle_event(AppEvent::TorrentImport{app::TorrentImportEvent{app::TorrentImportEvent::Failed{"no peers"}}});
  EXPECT_EQ(last_toast(a), "local download failed: no peers");
  EXPECT_FALSE(a.import_job);
}

// Each import's reports name it. Once it is cancelled and another started,
// what it still reports is dropped: nothing shows, the running import's job
// stays as it was, and the files it brings are deleted. The running import's
// own reports are applied.
TEST(AdminTexts, ACancelledImportsReportsAreDroppedWithTheirFiles) {
  auto home = testkit::TempHome::create("zuvfe-admin");
  ASSERT_TRUE(home) << home.error().text();
  App a = App::default_();
  // Starts an import the short way: a job, its name, and a request from the App's own counter. The
  // request is returned so that the test can speak for this import after another has taken its
  // place.
  auto import = [&](const std::string& name) {
    a.import_job = app::ImportJob{};
    a.import_job->meta = app::ImportMeta{name, name};
    a.import_job->request = a.requests->ask(app::Ask::import, name);
    return a.import_job->request;
  };
  // Stamps an event as the answer to a given request, as the background job would. The stamp is
  // the only thing that tells the first import's reports from the second's.
  auto of = [&](AppEvent e, const app::Request& r) { return app::Answer(*a.jobs, r, 0).stamp(std::move(e)); };
  using Torrent = app::TorrentImportEvent;
  using Site = app::SiteImportEvent;
  const app::Request first = import("First");
  send(a, am::CancelImport{});
  import("Second");
  // One file for each kind of report that hands files over, the video report bringing two. All
  // four must be gone afterwards.
  const fs::path done = make_file(home->path(), "dl-1-first.mkv", 10);
  const fs::path video = make_file(home->path(), "yt-1-video.mp4", 10);
  const fs::path audio = make_file(home->path(), "yt-1-audio.mp4", 10);
  const fs::path music = make_file(home->path(), "yt-2.opus", 10);
  a.handle_event(of(AppEvent::TorrentImport{Torrent{Torrent::FetchingMetadata{3}}}, first));
  a.handle_event(of(AppEvent::TorrentImport{Torrent{Torrent::Progress{{}}}}, first));
  a.handle_event(of(AppEvent::TorrentImport{Torrent{Torrent::Failed{"cancelled"}}}, first));
  a.handle_event(of(AppEvent::TorrentImport{Torrent{Torrent::Done{done.string()}}}, first));
  a.handle_event(of(AppEvent::VideoSiteImport{Site{Site::Progress{40}}}, first));
  a.handle_event(of(AppEvent::VideoSiteImport{Site{Site::Video{video.string(), audio.string()}}}, first));
  a.handle_event(of(AppEvent::VideoSiteImport{Site{Site::Music{music.string()}}}, first));
  EXPECT_EQ(last_toast(a), "import cancelled");
  ASSERT_TRUE(a.import_job);
  EXPECT_EQ(a.import_job->meta.display, "Second");
  // Stage 0 is a site download at 0 percent. The first import's 40 percent, its metadata search
  // and its torrent progress have therefore not touched the second import's job.
  EXPECT_EQ(a.import_job->stage.index(), 0u);
  EXPECT_EQ(std::get<app::ImportSiteDownload>(a.import_job->stage).percent, 0);
  for (const fs::path& p : {done, video, audio, music}) EXPECT_FALSE(fs::exists(p)) << p;
  EXPECT_TRUE(a.uploads.queue.empty());

  // The same kind of event, stamped with the running import's request, is applied: the toast
  // appears and the job ends.
  a.handle_event(of(AppEvent::TorrentImport{Torrent{Torrent::Failed{"no peers"}}}, a.import_job->request));
  EXPECT_EQ(last_toast(a), "local download failed: no peers");
  EXPECT_FALSE(a.import_job);
}

// A finished audio download goes straight to the queue. Its name comes from the import's form, and
// only the extension comes from the downloaded file.
TEST(AdminTexts, FinishedDownloadIsQueuedUnderTheImportName) {
  auto home = testkit::TempHome::create("zuvfe-admin");
  ASSERT_TRUE(home) << home.error().text();
  App a = App::default_();
  const fs::path file = make_file(home->path(), "dl-5-Song.FLAC", 100);
  a.import_job = app::ImportJob{};
  a.import_job->meta = app::ImportMeta{"Artist - 01 - Song", "Artist - 01 - Song"};
  a.handle_event(AppEvent::TorrentImport{app::TorrentImportEvent{app::TorrentImportEvent::Done{file.string()}}});
  EXPECT_EQ(last_toast(a), "Artist - 01 - Song: downloaded — uploading");
  ASSERT_EQ(a.uploads.queue.size(), 1u);
  // The extension is lowered, so "dl-5-Song.FLAC" becomes "Artist - 01 - Song.flac".
  EXPECT_EQ(a.uploads.queue[0].filename, "Artist - 01 - Song.flac");
  // Set although nothing was encoded: the flag marks a working copy, which the queue deletes once
  // it is done with it.
  EXPECT_TRUE(a.uploads.queue[0].encoded);
  EXPECT_FALSE(a.import_job);
}

// An import whose download finishes while another encode runs is not lost:
// it waits on its card with its files, and its encode starts once the running
// one ends, however that one ends. Cancelled while it waits, its files go; a
// download that needs no encode is queued at once.
TEST(AdminTexts, AnImportDownloadedDuringAnEncodeWaitsForItsTurn) {
  auto home = testkit::TempHome::create("zuvfe-admin");
  ASSERT_TRUE(home) << home.error().text();
  const fs::path staging = fs::path(home->path()) / "staging";
  fs::create_directories(staging);
  // An encode of the upload form's runs; the import's download finishes.
  auto downloaded = [&](App& a, const std::string& stamp) {
    // The encode that holds the only slot. Its source is not one of the import's files, so its
    // result cannot be mistaken for the import's.
    a.uploads.encode = app::EncodeJob{};
    a.uploads.encode->source = "/src/first.mp4";
    a.uploads.encode->target = "first.mkv";
    a.import_job = app::ImportJob{};
    a.import_job->meta = app::ImportMeta{"Film (2001)", "Film (2001)"};
    // The stamp gives each round its own pair of files, so a file left from one round cannot
    // satisfy the existence checks of the next.
    const fs::path video = make_file(staging, "yt-" + stamp + "-video.mp4", 8);
    const fs::path audio = make_file(staging, "yt-" + stamp + "-audio.mp4", 4);
    using Site = app::SiteImportEvent;
    // Picture and sound come as two files. Whether the pair must be encoded is decided only by the
    // codec report that follows, so both events are needed before the import waits.
    a.handle_event(AppEvent::VideoSiteImport{Site{Site::Video{video.string(), audio.string()}}});
    a.handle_event(AppEvent::CodecProbed{video.string(), app::CodecVerdict::NotAv1});
    return std::pair{video, audio};
  };
  struct Case {
    const char* how;
    void (*end)(App&, const fs::path& home);
  } cases[] = {
      {"finished",
       [](App& a, const fs::path& home) {
         const fs::path out = make_file(home, "first-out.mkv", 4);
         a.handle_event(AppEvent::TranscodeDone{"/src/first.mp4", app::EncodeOutput{out.string(), 1, 4, false}});
       }},
      {"failed",
       [](App& a, const fs::path&) {
         a.handle_event(AppEvent::TranscodeDone{"/src/first.mp4", base::fail("transcode failed: truncated frame")});
       }},
      {"cancelled", [](App& a, const fs::path&) { send(a, am::CancelEncode{}); }},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    App a = App::default_();
    const auto [video, audio] = downloaded(a, std::to_string(++round));
    EXPECT_EQ(last_toast(a), "Film (2001): downloaded — waiting for the running encode");
    // It waits with the upload module, whose waiting encodes the import's card shows.
    ASSERT_EQ(a.uploads.waiting.size(), 1u);
    EXPECT_EQ(a.uploads.waiting[0].source, video.string());
    EXPECT_EQ(a.uploads.waiting[0].label, "Film (2001)");
    ASSERT_TRUE(a.uploads.encode);
    EXPECT_EQ(a.uploads.encode->source, "/src/first.mp4");

    // Each way of ending the first encode must hand the slot on. If one of them did not, the
    // import would wait until some later encode ended.
    c.end(a, home->path());
    EXPECT_FALSE(a.import_job);
    EXPECT_TRUE(a.uploads.waiting.empty());
    ASSERT_TRUE(a.uploads.encode) << "the import's encode never started";
    // The waiting encode starts with everything it was queued with: the video as source, the sound
    // as second input, and a target ending in .mkv in place of .mp4.
    EXPECT_EQ(a.uploads.encode->source, video.string());
    EXPECT_EQ(a.uploads.encode->second, audio.string());
    EXPECT_EQ(a.uploads.encode->target, api::imports::encoded_ingest_name("Film (2001).mp4"));
    EXPECT_TRUE(a.uploads.encode->remove_source);
    // Both inputs must outlive the wait, because the encode that has just started reads them. They
    // go later, as `remove_source` says.
    EXPECT_TRUE(fs::exists(video));
    EXPECT_TRUE(fs::exists(audio));
  }

  App a = App::default_();
  const auto [video, audio] = downloaded(a, "cancel");
  send(a, am::CancelImport{});
  EXPECT_EQ(last_toast(a), "import cancelled");
  EXPECT_FALSE(a.import_job);
  EXPECT_TRUE(a.uploads.waiting.empty());
  EXPECT_FALSE(fs::exists(video));
  EXPECT_FALSE(fs::exists(audio));
  // The running encode ends after the import was cancelled. Nothing may take the slot, or an
  // encode would start on files already deleted.
  a.handle_event(AppEvent::TranscodeDone{"/src/first.mp4", base::fail("transcode failed: truncated frame")});
  EXPECT_FALSE(a.uploads.encode);

  // An AV1 download needs no encode: it is queued while the encode runs (the
  // first case's encoded file left the queue file first).
  ASSERT_TRUE(api::uploads::write_upload_queue({}));
  a.uploads.encode = app::EncodeJob{};
  a.uploads.encode->source = "/src/first.mp4";
  a.import_job = app::ImportJob{};
  a.import_job->meta = app::ImportMeta{"Film (2001)", "Film (2001)"};
  const fs::path av1 = make_file(staging, "dl-9-film.mkv", 8);
  a.handle_event(AppEvent::TorrentImport{app::TorrentImportEvent{app::TorrentImportEvent::Done{av1.string()}}});
  a.handle_event(AppEvent::CodecProbed{av1.string(), app::CodecVerdict::Av1});
  EXPECT_EQ(last_toast(a), "Film (2001): downloaded — uploading");
  EXPECT_FALSE(a.import_job);
  ASSERT_EQ(a.uploads.queue.size(), 1u);
  EXPECT_EQ(a.uploads.queue[0].path, av1.string());
  // The AV1 file was queued beside the running encode, which still has its own source.
  EXPECT_EQ(a.uploads.encode->source, "/src/first.mp4");
}

// Decides whether a pasted text is worth asking the server about. The magnet prefix is matched
// with its exact case, and a bare video id must have 11 characters, so the one with 10 is refused.
TEST(ImportNames, LinkTest) {
  struct Case {
    std::string link;
    bool ok;
  };
  // In a link the id must also end where it should: "&" or "?" may follow it, but "#" may not, and
  // a twelfth character makes the link invalid instead of being cut off. The v parameter is found
  // in any position of the query.
  const Case cases[] = {
      {"magnet:?xt=", true},
      {"Magnet:?xt=urn:btih:abc", false},
      {"dQw4w9WgXcQ", true},
      {"dQw4w9WgXc", false},
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=42", true},
      {"https://www.youtube.com/watch?feature=share&v=dQw4w9WgXcQ", true},
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ#t=42", false},
      {"https://youtu.be/dQw4w9WgXcQ?si=abc", true},
      {"https://www.youtube.com/shorts/dQw4w9WgXcQx", false},
      {"https://www.youtube.com/embed/dQw4w9WgXcQ", true},
      {"https://example.com/page", false},
  };
  for (const auto& c : cases) EXPECT_EQ(api::imports::looks_like_import_link(c.link), c.ok) << c.link;
}

TEST(ImportNames, FormNames) {
  using api::imports::ImportFields;
  struct Case {
    ImportFields fields;
    std::string name;
  };
  // The fields are, in order: kind, title, year, artist, album, track, show, season and episode.
  // Track, season and episode are padded to two digits, so 7 becomes "07" while 112 stays whole. A
  // blank album is left out together with its dash, and a slash in a name becomes a space so that
  // it cannot act as a path separator.
  const Case cases[] = {
      {ImportFields{0, "Alien", 1979, {}, {}, {}, {}, {}, {}}, "Alien (1979)"},
      {ImportFields{0, " Alien ", {}, {}, {}, {}, {}, {}, {}}, "Alien"},
      {ImportFields{1, "Thunderstruck", std::nullopt, "AC/DC", std::nullopt, 1, {}, {}, {}}, "AC DC - 01 - Thunderstruck"},
      {ImportFields{1, "T", std::nullopt, "A", "   ", 112, {}, {}, {}}, "A - 112 - T"},
      {ImportFields{1, "T", std::nullopt, "A", "Alb", 7, {}, {}, {}}, "A - Alb - 07 - T"},
      {ImportFields{2, "", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "The Show", 1, 2}, "The Show S01E02"},
  };
  for (const auto& c : cases) {
    // The result is either a name or a refusal. The assertion stops the test on a refusal, before
    // the pointer is used.
    auto r = api::imports::validate_import_form(c.fields);
    auto* n = std::get_if<api::imports::ImportName>(&r);
    ASSERT_TRUE(n) << c.name;
    EXPECT_EQ(n->name, c.name);
  }
  // All digits, so it is refused for its size alone; it is above 65535, the largest 16-bit number.
  // Surrounding spaces and a plus sign are accepted, a minus sign is not.
  EXPECT_EQ(api::imports::parse_form_number("70000"), std::nullopt);
  EXPECT_EQ(api::imports::parse_form_number(" 2024 "), 2024);
  EXPECT_EQ(api::imports::parse_form_number("+7"), 7);
  for (const char* bad : {"+", "-", "-3", "20x4", ""}) EXPECT_EQ(api::imports::parse_form_number(bad), std::nullopt);
}

TEST(ImportNames, IngestNamesVideoPathsAndLog) {
  // The extension is replaced, or added where there is none. A leading dot does not begin an
  // extension, so ".hidden" becomes ".hidden.mkv", and a path ending in ".." names no file and is
  // returned unchanged.
  EXPECT_EQ(api::imports::encoded_ingest_name("show.mp4"), "show.mkv");
  EXPECT_EQ(api::imports::encoded_ingest_name("show"), "show.mkv");
  EXPECT_EQ(api::imports::encoded_ingest_name(".hidden"), ".hidden.mkv");
  EXPECT_EQ(api::imports::encoded_ingest_name("a.b/.."), "a.b/..");
  EXPECT_TRUE(api::imports::is_video_path("/x/CLIP.MKV"));
  // "/x/.mkv" is a hidden file with no extension, and .mka holds sound only, so neither counts as
  // a video. The check ignores case, as the capitals in the line above show.
  for (const char* p : {"clip.mka", "song.flac", "README", "/x/.mkv"}) EXPECT_FALSE(api::imports::is_video_path(p)) << p;
  std::vector<std::string> log;
  // The log keeps 15 lines. The sixteenth push drops the oldest, "0", so the log then starts with
  // "1".
  for (int i = 0; i < 16; ++i) api::imports::push_log_line(log, std::to_string(i));
  ASSERT_EQ(log.size(), 15u);
  EXPECT_EQ(log.front(), "1");
  api::imports::push_log_line(log, "15 again", std::string_view("15"));
  EXPECT_EQ(log.size(), 15u);
  EXPECT_EQ(log.back(), "15 again");
  // One byte short of 1 GiB. The unit is chosen from the exact size before rounding, so this reads
  // "1024.0 MiB" and not "1.0 GiB".
  EXPECT_EQ(api::imports::size_text(1073741823), "1024.0 MiB");
  EXPECT_EQ(api::imports::size_text(1610612736), "1.5 GiB");
}

// Fixes the queue file's format byte for byte, then feeds it damaged content. Queues already on
// users' disks are read by the same code, so a change to the text expected here is a change to
// their files.
TEST(UploadQueueFile, FormatAndRecovery) {
  auto home = testkit::TempHome::create("zuvfe-admin");
  ASSERT_TRUE(home) << home.error().text();
  const fs::path file = fs::path(home->path()) / ".zuv" / "uploads.json";
  // The first has a chunk on its way, noted after the fields older files have;
  // the second has none and is written as older files were.
  const std::vector<api::PendingUpload> queue{
      api::PendingUpload{"C:\\media\\clip.mp4", "clip.mp4", false, 16777216, 52428800, std::nullopt, false, 25165824},
      api::PendingUpload{"C:\\media\\film.mkv", "film.mkv", true, 8388608, 52428800,
                         "server has more of the file than was sent; restart the upload", false}};
  ASSERT_TRUE(api::uploads::write_upload_queue(queue));
  std::ifstream in(file);
  // The extra parentheses keep this from being parsed as a function declaration; the empty braces
  // are the end-of-stream iterator.
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  // Optional fields are written only when they have a value: the first entry has no "error" and
  // the second no "sending_to". Backslashes in the paths are escaped.
  EXPECT_EQ(text, R"([
  {
    "path": "C:\\media\\clip.mp4",
    "filename": "clip.mp4",
    "force": false,
    "sent": 16777216,
    "total": 52428800,
    "encoded": false,
    "sending_to": 25165824
  },
  {
    "path": "C:\\media\\film.mkv",
    "filename": "film.mkv",
    "force": true,
    "sent": 8388608,
    "total": 52428800,
    "error": "server has more of the file than was sent; restart the upload",
    "encoded": false
  }
])");
  EXPECT_EQ(api::uploads::load_upload_queue(), queue);
  // One bad entry costs only itself.
  std::ofstream(file) << R"([{"path":"a","filename":"a","force":false,"sent":0,"total":1},
    {"path":"b","filename":"b","force":false,"sent":-1,"total":1},
    {"path":"c","filename":"c","force":false,"sent":0,"total":1,"error":null,"x":1}])";
  auto q = api::uploads::load_upload_queue();
  // The second entry is dropped for its negative "sent". The third stays: a null error reads as
  // none, and the unknown key "x" is ignored.
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[1].filename, "c");
  EXPECT_FALSE(q[1].error);
  // Garbage is kept aside on the next write.
  std::ofstream(file) << "garbage";
  // The write succeeds over a file that could not be parsed, but first moves that file to a name
  // ending in .bad, so its content is not lost.
  ASSERT_TRUE(api::uploads::write_upload_queue({api::PendingUpload{"d", "d", false, 0, 1, std::nullopt, false}}));
  EXPECT_TRUE(fs::exists(file.string() + ".bad"));
  EXPECT_EQ(api::uploads::load_upload_queue().size(), 1u);
  // The trim drops only failed entries, oldest first.
  std::vector<api::PendingUpload> many;
  // 32 entries, of which only numbers 3 and 9 have failed. One more brings the queue to 33, one
  // over what it keeps.
  for (int i = 0; i < 32; ++i)
    many.push_back(api::PendingUpload{"p", std::to_string(i), false, 0, 1,
                                      i == 3 || i == 9 ? std::optional<std::string>("e") : std::nullopt, false});
  auto trimmed = api::uploads::upserted(many, api::PendingUpload{"p", "new", false, 0, 1, std::nullopt, false});
  ASSERT_EQ(trimmed.size(), 32u);  // 33 after the upsert: only the earlier failed entry goes
  // With entry 3 gone, each later one moves up a place: "4" is now at index 3, and the other
  // failed entry, "9", survives at index 8.
  EXPECT_EQ(trimmed[3].filename, "4");
  EXPECT_EQ(trimmed[8].filename, "9");
}

// The queue holds the paths of the user's files. Its temporary is made 0600
// and becomes the queue file as it is: no mode changes on the way, so there
// is no moment at which others may read it. What a crash left behind is
// removed when the program starts.
TEST(UploadQueueFile, TemporariesStayPrivateAndAStartRemovesLeftOnes) {
  auto home = testkit::TempHome::create("zuvfe-admin");
  ASSERT_TRUE(home) << home.error().text();
  const fs::path dir = fs::path(home->path()) / ".zuv";
  fs::create_directories(dir);
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  // IN_ATTRIB reports each change of mode in the directory, so even a brief one during the write
  // would be recorded.
  ASSERT_GE(::inotify_add_watch(watch, dir.c_str(), IN_ATTRIB), 0);
  ASSERT_TRUE(api::uploads::write_upload_queue(
      {api::PendingUpload{"/home/ann/private.mkv", "a.mkv", false, 0, 1, std::nullopt, false}}));
  std::vector<std::string> changed;
  alignas(inotify_event) char buffer[4096];
  for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;)
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      // An event without a name concerns the watched directory itself. It is kept as an empty
      // string so that a change there fails the test too.
      changed.emplace_back(e->len ? e->name : "");
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  ::close(watch);
  EXPECT_EQ(changed, std::vector<std::string>{});
  EXPECT_EQ(fs::status(dir / "uploads.json").permissions(), fs::perms(0600));

  // Leftovers and lookalikes. The first two have the form of this program's temporaries and are to
  // be removed. The third has something after the random part, so it is not one of them, and the
  // .bad file is a copy kept on purpose.
  for (const char* name : {"uploads.json.tmp-Ab12Cd", "accounts.json.tmp-Xy34Zw", "uploads.json.tmp-notmine.txt",
                           "uploads.json.bad"})
    std::ofstream(dir / name) << "[{\"path\": \"/home/ann/private.mkv\"}]";
  // Making the App this way is the start that does the cleaning.
  App a = App::new_(false, false);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  // A directory is listed in no particular order, so the names are sorted before they are
  // compared.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"uploads.json", "uploads.json.bad", "uploads.json.tmp-notmine.txt"}));
}

}  // namespace
}  // namespace admin_texts_test
