// The staging folder of imports: what its clean-up keeps (queued uploads, the
// running encode's files) and what it deletes, what it does when the queue
// cannot be read, and how the media file of a finished download is chosen.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "api/uploads/queue.hpp"
#include "app/events.hpp"
#include "app/import_jobs.hpp"
#include "testkit/env.hpp"
#include "testkit/process.hpp"
#include "testkit/wait.hpp"
#include "torrent/session.hpp"

namespace staging_test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write_file(const fs::path& p, std::size_t size) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(size, 'm');
}

class Staging : public ::testing::Test {
protected:
  void SetUp() override {
    auto d = testkit::TempHome::create("zuvfe-staging");
    ASSERT_TRUE(d);
    dir_.emplace(std::move(*d));
    staging_ = fs::path(dir_->path()) / ".zuv" / "torrent-staging";
  }

  // A download folder, a moved file still queued, the running encode's
  // source, and two leftovers of earlier imports.
  void stage() {
    write_file(staging_ / "dl-1" / "sub" / "part.mkv", 10);
    write_file(staging_ / "dl-1-Film.mkv", 10);
    write_file(staging_ / "yt-2-video.mp4", 10);
    write_file(staging_ / "yt-3.opus", 10);
    write_file(staging_ / "dl-4-Old.mkv", 10);
  }
  std::vector<std::string> left() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(staging_, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  void queue(const std::string& path) {
    ASSERT_TRUE(api::uploads::write_upload_queue({api::PendingUpload{path, "Film (2020).mkv", false, 0, 10, std::nullopt, false}}));
  }
  fs::path queue_file() const { return fs::path(dir_->path()) / ".zuv" / "uploads.json"; }

  std::optional<testkit::TempHome> dir_;
  fs::path staging_;
};

TEST_F(Staging, CleanUpKeepsWhatTheQueueAndTheEncodeUse) {
  const std::vector<std::string> everything = {"dl-1", "dl-1-Film.mkv", "dl-4-Old.mkv", "yt-2-video.mp4", "yt-3.opus"};
  struct Case {
    const char* name;
    std::function<void()> queue_state;
    std::vector<std::string> keep;
    std::vector<std::string> left;
  } cases[] = {
      {"queued and kept paths stay, compared as paths",
       [this] { queue((staging_ / "." / "dl-1-Film.mkv").string()); },
       {(staging_ / "yt-2-video.mp4").string() + "/"},
       {"dl-1-Film.mkv", "yt-2-video.mp4"}},
      {"no queue file: only the kept path stays", [] {}, {(staging_ / "yt-3.opus").string()}, {"yt-3.opus"}},
      {"a queue file that is not a list: nothing goes",
       [this] { std::ofstream(queue_file()) << "{\"garbage\": "; }, {}, everything},
      {"a queue file that cannot be read: nothing goes",
       [this] { fs::create_directories(queue_file()); }, {}, everything},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(fs::path(dir_->path()) / ".zuv");
    stage();
    c.queue_state();
    app::imports::clean_staging_dir(staging_.string(), c.keep);
    EXPECT_EQ(left(), c.left);
  }
  // A staging folder that does not exist yet is no failure.
  fs::remove_all(fs::path(dir_->path()) / ".zuv");
  app::imports::clean_staging_dir(staging_.string(), {});
  EXPECT_FALSE(fs::exists(staging_));
}

// A new magnet import cleans the staging folder first; with a queue file that
// cannot be read, the downloaded file waiting for its upload stays.
TEST_F(Staging, AnImportKeepsStagedFilesWhenTheQueueCannotBeRead) {
  torrent::session::SessionOptions o;
  o.dht = torrent::dht::Settings{};  // no bootstrap nodes: nothing leaves the machine
  app::imports::set_torrent_options(o);
  stage();
  std::ofstream(queue_file()) << "not a list";
  app::Jobs jobs(1000);
  auto cancel = app::imports::spawn_torrent_import(
      jobs, "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&tr=http://127.0.0.1:9/announce", {},
      app::not_a_request());
  // The first event comes after the clean-up, from the running download.
  ASSERT_TRUE(testkit::wait_until([&] { return jobs.take().has_value(); }, 30s));
  std::vector<std::string> expected = {"dl-1", "dl-1-Film.mkv", "dl-4-Old.mkv", "yt-2-video.mp4", "yt-3.opus"};
  std::vector<std::string> got = left();
  // Leaves out this import's own download folder, "dl-" and its stamp.
  std::erase_if(got, [](const std::string& n) {
    return n.size() > 12 && n.starts_with("dl-") && n.find_first_not_of("0123456789", 3) == std::string::npos;
  });
  EXPECT_EQ(got, expected);
  cancel.cancel();
  // The import ends with its own failure once the cancel has reached the download.
  bool failed = testkit::wait_until(
      [&] {
        while (auto e = jobs.take()) {
          if (auto* t = std::get_if<app::AppEvent::TorrentImport>(&e->value))
            if (std::holds_alternative<app::TorrentImportEvent::Failed>(t->event.value)) return true;
        }
        return false;
      },
      30s);
  EXPECT_TRUE(failed);
}

// A download folder with a media file and a folder that cannot be listed:
// the walk goes on past that folder and keeps the file it found.
TEST(ChooseMediaFile, AnUnlistableFolderKeepsTheFileFound) {
  auto d = testkit::TempDir::create("zuvfe-choose");
  ASSERT_TRUE(d);
  const fs::path root = fs::path(d->path()) / "dl-1";
  write_file(root / "a" / "Film.MKV", 5000);
  write_file(root / "a" / "sample.mkv", 50);
  write_file(root / "notes.nfo", 90000);
  write_file(root / "z" / "Bigger.mkv", 9000);
  fs::permissions(root / "z", fs::perms::none);
  fs::permissions(d->path(), fs::perms::all);  // reachable for the unprivileged child below
  EXPECT_EXIT(
      {
        // Root lists every folder: drop to an ordinary user first.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
          ::_exit(2);
        std::error_code ec;
        fs::directory_iterator probe(root / "z", ec);
        if (!ec) ::_exit(3);  // the folder is listable after all: nothing would be shown
        auto chosen = app::imports::choose_media_file(root);
        ::_exit(chosen && *chosen == root / "a" / "Film.MKV" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  fs::permissions(root / "z", fs::perms::owner_all);

  struct Case {
    std::vector<std::pair<std::string, std::size_t>> files;
    std::optional<std::string> chosen;
  } cases[] = {
      {{{"Film.mkv", 700'000}, {"Sample/film-sample.mkv", 50'000}}, "Film.mkv"},
      {{{"info.nfo", 10}, {"cover.jpg", 10}}, std::nullopt},
      {{{"empty.mkv", 0}, {"empty.mp3", 0}}, std::nullopt},
      {{{"a/Song.FLAC", 300}, {"b/Song.wma", 900}, {"c/clip.ts", 900}}, "a/Song.FLAC"},
  };
  for (const Case& c : cases) {
    const fs::path folder = fs::path(d->path()) / ("case-" + std::to_string(&c - cases));
    for (const auto& [name, size] : c.files) write_file(folder / name, size);
    auto chosen = app::imports::choose_media_file(folder);
    EXPECT_EQ(chosen.has_value(), c.chosen.has_value()) << folder;
    if (chosen && c.chosen) {
      EXPECT_EQ(*chosen, folder / *c.chosen);
    }
  }
}

}  // namespace
}  // namespace staging_test
