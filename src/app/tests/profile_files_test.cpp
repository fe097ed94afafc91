// The profile folder ~/.zuv holds the person's file paths and names, tokens
// and word times: under the usual umask it is theirs alone (0700), and so are
// the folders made in it and the files written there (0600), whichever of the
// client's paths makes the folder first.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "api/accounts/store.hpp"
#include "api/align/align.hpp"
#include "api/files.hpp"
#include "api/uploads/queue.hpp"
#include "app/app.hpp"
#include "app/import_jobs.hpp"
#include "app/video_site_import.hpp"
#include "innertube/client.hpp"
#include "server_fixture.hpp"
#include "testkit/env.hpp"
#include "testkit/raw_http.hpp"

namespace profile_files_test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The process's umask while the guard lives.
class Umask {
public:
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

private:
  mode_t old_;
};

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class FreshHome : public server_test::ServerTest {
protected:
  FreshHome() : ServerTest("zuvfe-fresh-home", 60s) { options_.demo = false; }
};

// The program holds its profile before anything else, then the person signs
// in and queues an upload.
TEST_F(FreshHome, AStartKeepsTheProfileAndTheUploadQueuePrivate) {
  const Umask usual(022);
  ASSERT_FALSE(fs::exists(home_ / ".zuv"));
  auto held = api::hold_profile();
  ASSERT_TRUE(held) << held.error().text();
  app::App a = sign_in(options_.admin_user, options_.admin_password);
  ASSERT_TRUE(tick_until(a, [&] { return a.session.has_value(); }));
  const fs::path file = home_ / "Kept Close (2020).mkv";
  std::ofstream(file, std::ios::binary) << std::string(100'000, 'k');
  a.admin_page.upload_path = file.string();
  a.admin_page.ingest_filename = file.filename().string();
  a.update(app::Msg(app::AdminMsg(app::admin_msg::StartUpload{})));
  ASSERT_TRUE(tick_until(a, [&] { return fs::exists(home_ / ".zuv" / "uploads.json"); }));
  EXPECT_EQ(mode_of(home_ / ".zuv"), 0700u);
  EXPECT_EQ(mode_of(home_ / ".zuv" / "uploads.json"), 0600u);
  EXPECT_EQ(mode_of(home_ / ".zuv" / "accounts.json"), 0600u);
  ASSERT_TRUE(tick_until(a, [&] { return a.uploads.queue.empty(); }));
  EXPECT_EQ(mode_of(home_ / ".zuv" / "uploads.json"), 0600u) << "the queue written again after the upload";
}

TEST(ProfileFolder, EveryWayIntoItKeepsItPrivate) {
  struct Case {
    const char* what;
    std::function<void()> make;
    fs::path made;  // under ~/.zuv; the folders on the way to it are checked too
    mode_t mode;
  };
  const Case cases[] = {
      {"the start's hold on it", [] { EXPECT_TRUE(api::hold_profile()); }, "", 0700},
      {"the upload queue",
       [] {
         EXPECT_TRUE(api::uploads::write_upload_queue(
             {api::PendingUpload{"/m/a.mkv", "a.mkv", false, 0, 1, std::nullopt, false}}));
       },
       "uploads.json", 0600},
      {"a sign-in", [] { EXPECT_TRUE(api::accounts::save_account({"ann", "http://127.0.0.1:9", "token"})); },
       "accounts.json", 0600},
      {"word times",
       [] {
         auto dir = api::align::word_times_dir();
         ASSERT_TRUE(dir) << dir.error().text();
         EXPECT_TRUE(api::align::write_cache(*dir, 7, {{1}}, "http://127.0.0.1:8080"));
       },
       "word-times/7.json", 0600},
      {"the speech model, whose download fails",
       [] {
         const testkit::ScopedEnv hub("ZUV_MODEL_HUB", "http://127.0.0.1:9");
         EXPECT_FALSE(api::align::whisper_model_path());
       },
       "models", 0700},
      {"a magnet import, whose link is refused",
       [] {
         app::Jobs jobs(16);
         auto job = app::imports::spawn_torrent_import(jobs, "magnet:?xt=nothing", {}, app::not_a_request());
         EXPECT_TRUE(jobs.take_for(30s).has_value()) << "the import told nothing";
       },
       "torrent-staging", 0700},
      {"a video-site import, whose site does not answer",
       [] {
         const std::string site = innertube::api_base();
         innertube::set_api_base("http://127.0.0.1:9");
         app::Jobs jobs(16);
         EXPECT_FALSE(app::imports::run_video_site_import(&jobs, "clip0000001", false, {}, {}));
         innertube::set_api_base(site);
       },
       "torrent-staging", 0700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto home = testkit::TempHome::create("zuvfe-profile-folder");
    ASSERT_TRUE(home) << home.error().text();
    const fs::path profile = fs::path(home->path()) / ".zuv";
    {
      const Umask usual(022);
      c.make();
    }
    EXPECT_EQ(mode_of(profile), 0700u);
    const fs::path made = profile / c.made;
    EXPECT_EQ(mode_of(made), c.mode) << made;
    for (fs::path p = made.parent_path(); p.string().size() > profile.string().size(); p = p.parent_path())
      EXPECT_EQ(mode_of(p), 0700u) << p;
  }
}

// The text a magnet import ends with.
std::string torrent_failure(const std::string& link) {
  app::Jobs jobs(16);
  auto job = app::imports::spawn_torrent_import(jobs, link, {}, app::not_a_request());
  while (auto e = jobs.take_for(30s)) {
    if (auto* t = std::get_if<app::AppEvent::TorrentImport>(&e->value))
      if (auto* failed = std::get_if<app::TorrentImportEvent::Failed>(&t->event.value)) return failed->error;
  }
  return "(the import told no failure)";
}

// A file where a job must make a folder under ~/.zuv, as a person may have
// put there: each job tells it in its own words, and the profile folder made
// at the start stays private.
TEST(ProfileFolder, AFolderThatCannotBeMadeIsToldInEachJobsWords) {
  // Any request gets the same few bytes: a track's media as the server sends it.
  testkit::RawServer server([](testkit::RawServer& s, int fd) {
    s.send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\nOggS");
  });
  struct Case {
    const char* what;
    fs::path blocked;  // under HOME
    std::function<std::string()> run;  // the job's failure
    std::string text;  // <home> stands for HOME, <t> for a download's stamp
  };
  const Case cases[] = {
      {"the upload queue", ".zuv",
       [] {
         auto r = api::uploads::write_upload_queue({});
         return r ? "" : r.error().text();
       },
       "Not a directory"},
      {"the word-time cache", ".zuv/word-times",
       [] {
         auto r = api::align::write_cache(*api::align::word_times_dir(), 7, {{1}}, "http://127.0.0.1:8080");
         return r ? "" : r.error().text();
       },
       "cache dir: Not a directory"},
      {"a track's decoding, with the speech model in place", ".zuv/word-times",
       [&] {
         const fs::path model = fs::path(std::getenv("HOME")) / ".zuv/models/ggml-base.bin";
         fs::create_directories(model.parent_path());
         { std::ofstream(model, std::ios::binary); }
         fs::resize_file(model, 104857600);  // sparse: no disk space used
         app::Jobs jobs(64);
         const auto session = app::Session::for_account(jobs, api::Account{"ann", server.url(""), "token"});
         auto r = api::align::run_job(session, {1000, "music/a.ogg", {{{"la", "la"}, 0}}, std::nullopt, 7});
         return r ? "" : r.error().text();
       },
       "cache dir: Not a directory"},
      {"the speech model's download", ".zuv/models",
       [] {
         const testkit::ScopedEnv hub("ZUV_MODEL_HUB", "http://127.0.0.1:9");
         auto r = api::align::whisper_model_path();
         return r ? "" : r.error().text();
       },
       "model download failed: io error: Not a directory"},
      {"a video-site import", ".zuv/torrent-staging",
       [] {
         const std::string site = innertube::api_base();
         innertube::set_api_base("http://127.0.0.1:9");
         app::Jobs jobs(16);
         auto r = app::imports::run_video_site_import(&jobs, "clip0000001", false, {}, {});
         innertube::set_api_base(site);
         return r ? "" : r.error().text();
       },
       "Not a directory"},
      {"a magnet import", ".zuv/torrent-staging",
       [] { return torrent_failure("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567"); },
       "create <home>/.zuv/torrent-staging/dl-<t>: Not a directory"},
      {"a magnet import of a link the torrent client refuses", ".zuv/torrent-staging",
       [] { return torrent_failure("magnet:?xt=nothing"); }, "missing btih infohash"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto home = testkit::TempHome::create("zuvfe-profile-blocked");
    ASSERT_TRUE(home) << home.error().text();
    const fs::path profile = fs::path(home->path()) / ".zuv", blocker = fs::path(home->path()) / c.blocked;
    {
      const Umask usual(022);
      if (blocker != profile) {
        EXPECT_TRUE(api::hold_profile());  // as a start makes it
      }
      std::ofstream(blocker) << "a file of the person's";
      std::string text = c.run();
      text = std::regex_replace(text, std::regex("dl-[0-9]+"), "dl-<t>");
      for (std::size_t at; (at = text.find(home->path())) != std::string::npos;)
        text.replace(at, home->path().size(), "<home>");
      EXPECT_EQ(text, c.text);
    }
    EXPECT_TRUE(fs::is_regular_file(blocker));
    if (blocker != profile) {
      EXPECT_EQ(mode_of(profile), 0700u);
    }
  }
}

// A file written for the user alone (a track's temporary for decoding): made
// 0600, and holding only the new text when it replaces a longer one.
TEST(ProfileFolder, APrivateFileHoldsOnlyItsNewTextForTheUserAlone) {
  auto home = testkit::TempHome::create("zuvfe-private-file");
  ASSERT_TRUE(home) << home.error().text();
  const fs::path fresh = fs::path(home->path()) / "fresh.bin", old = fs::path(home->path()) / "old.bin";
  std::ofstream(old) << "a longer text than the new one";
  {
    const Umask usual(022);
    ASSERT_TRUE(api::write_private_file(fresh.string(), "new"));
    ASSERT_TRUE(api::write_private_file(old.string(), "new"));
  }
  EXPECT_EQ(mode_of(fresh), 0600u);
  std::ifstream in(old);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
  auto failed = api::write_private_file((fs::path(home->path()) / "missing" / "x").string(), "new");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "No such file or directory");
}

}  // namespace
}  // namespace profile_files_test
