// A magnet link through the import form: our torrent engine downloads a
// 20 MB file from a seeder on loopback found through a local tracker, the file
// is verified, uploaded and filed in the library. A cancelled download leaves
// nothing behind in the staging folder.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/accounts/store.hpp"
#include "app/app.hpp"
#include "app/import_jobs.hpp"
#include "app/jobs.hpp"
#include "base/thread.hpp"
#include "devserver.hpp"
#include "http.hpp"
#include "testkit/env.hpp"
#include "testkit/ports.hpp"
#include "testkit/process.hpp"
#include "testkit/wait.hpp"
#include "torrent/session.hpp"
#include "torrent/tracker.hpp"

namespace magnet_import_test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace am = app::admin_msg;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class MagnetImport : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* tool : {"opentracker", "aria2c", "mktorrent"}) ASSERT_TRUE(testkit::tool(tool)) << tool << " is needed";
    api::testkit::DevServerOptions options;
    options.demo = false;
    auto s = api::testkit::DevServer::start(options);
    ASSERT_TRUE(s) << s.error().text();
    server_.emplace(std::move(*s));
    auto d = testkit::TempDir::create("zuvfe-magnet");
    ASSERT_TRUE(d);
    dir_.emplace(std::move(*d));
    home_.emplace("HOME", dir_->path());
    auto t = api::testkit::sign_in(server_->base_url(), options.admin_user, options.admin_password);
    ASSERT_TRUE(t);
    token_ = *t;
    torrent::session::SessionOptions o;
    o.dht = torrent::dht::Settings{};  // no bootstrap nodes: loopback only
    o.timings.tracker_max_interval = 2s;
    o.timings.tracker_min_interval = 1s;
    o.timings.tracker_retry = 1s;
    o.timings.peer_retry = 1s;
    o.running_discovery = running_discovery_;
    app::imports::set_torrent_options(o);
    app_ = app::App::default_();
    app_.begin_session(app::Session::for_account(*app_.jobs, api::Account{options.admin_user, server_->base_url(), token_}));
  }

  // Seeds `name` of `size` random bytes through opentracker and aria2c; returns the magnet link.
  std::string seed(const std::string& name, std::size_t size, const std::string& upload_limit) {
    const fs::path root = fs::path(dir_->path()) / "swarm";
    fs::create_directories(root / "seed");
    std::string bytes(size, '\0');
    std::mt19937_64 rng(size);
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
      const std::uint64_t v = rng();
      std::memcpy(bytes.data() + i, &v, 8);
    }
    source_ = root / "seed" / name;
    std::ofstream(source_, std::ios::binary) << bytes;
    const auto ports = testkit::free_ports(2);
    if (ports.size() != 2) {
      ADD_FAILURE() << "no free ports";
      return {};
    }
    const std::uint16_t tracker_port = ports[0], seeder_port = ports[1];
    const std::string announce = "http://127.0.0.1:" + std::to_string(tracker_port) + "/announce";
    const fs::path torrent_file = root / (name + ".torrent");
    auto mk = testkit::run({"mktorrent", "-l", "18", "-a", announce, "-o", torrent_file.string(), source_.string()});
    auto info = testkit::run({"aria2c", "-S", torrent_file.string()});
    const auto at = info ? info->out.find("Info Hash: ") : std::string::npos;
    if (!mk || mk->status != 0 || !info || info->status != 0 || at == std::string::npos) {
      ADD_FAILURE() << "could not make or read the torrent file";
      return {};
    }
    const std::string hash = info->out.substr(at + 11, 40);
    std::ofstream(root / "whitelist") << hash << "\n";
    auto tracker = testkit::Child::spawn({"opentracker", "-i", "127.0.0.1", "-p", std::to_string(tracker_port), "-P",
                                          std::to_string(tracker_port), "-u", "nobody", "-d", root.string(),
                                          "-w", "whitelist"});
    if (!tracker) {
      ADD_FAILURE() << tracker.error().text();
      return {};
    }
    children_.push_back(std::move(*tracker));
    torrent::InfoHash info_hash{};
    for (std::size_t i = 0; i < 20; ++i) info_hash[i] = static_cast<std::uint8_t>(std::stoi(hash.substr(2 * i, 2), nullptr, 16));
    // opentracker reads its whitelist in the background after it starts and refuses the hash until then; aria2c
    // does not announce again for half an hour after a refusal, so the seeder starts only once the hash is served.
    const bool served = testkit::wait_until(
        [&] {
          torrent::PeerId probe{'-', 'P', 'R', 'O', 'B', 'E'};
          return torrent::tracker::announce(announce, info_hash, probe, 1, {1s})
              .has_value();
        },
        60s, 200ms);
    if (!served) {
      ADD_FAILURE() << "opentracker never served the torrent; tracker " << (children_[0].running() ? "runs" : "ended")
                    << ": " << children_[0].err();
      return {};
    }
    auto seeder = testkit::Child::spawn(
        {"aria2c", "--enable-dht=false", "--enable-dht6=false", "--bt-enable-lpd=false", "--enable-peer-exchange=false",
         "--seed-ratio=0.0", "--bt-seed-unverified=true", "--check-integrity=false", "--disable-ipv6=true",
         "--summary-interval=0", "--console-log-level=warn", "--max-upload-limit=" + upload_limit,
         "--listen-port=" + std::to_string(seeder_port), "--dir=" + (root / "seed").string(), torrent_file.string()});
    if (!seeder) {
      ADD_FAILURE() << seeder.error().text();
      return {};
    }
    children_.push_back(std::move(*seeder));
    // The seeder is listed by the tracker before the import starts.
    // A loaded machine can take a while to start both.
    const bool listed = testkit::wait_until(
        [&] {
          torrent::PeerId probe{'-', 'P', 'R', 'O', 'B', 'E'};
          auto r = torrent::tracker::announce(announce, info_hash, probe, 1, {1s});
          if (!r) return false;
          for (const auto& p : r->peers)
            if (p.port == seeder_port) return true;
          return false;
        },
        60s, 200ms);
    if (!listed) {
      ADD_FAILURE() << "aria2c never announced; tracker " << (children_[0].running() ? "runs" : "ended") << ": "
                    << children_[0].err() << "; seeder " << (children_[1].running() ? "runs" : "ended") << ": "
                    << children_[1].out() << children_[1].err();
      return {};
    }
    return "magnet:?xt=urn:btih:" + hash + "&dn=" + name + "&tr=" + announce;
  }

  bool tick_until(const std::function<bool()>& done, std::chrono::seconds timeout) {
    return testkit::wait_until(
        [&] {
          t_ += 0.05f;
          app_.tick(t_);
          return done();
        },
        timeout, 20ms);
  }

  void submit(const std::string& magnet, const std::string& title) {
    app_.update(app::Msg(app::AdminMsg(am::SelectSection{app::AdminSection::import})));
    app_.update(app::Msg(app::AdminMsg(am::ImportLink{magnet})));
    app_.update(app::Msg(app::AdminMsg(am::ResolveLink{})));
    ASSERT_TRUE(tick_until([&] { return app_.import_form.loaded_preview() != nullptr; }, 20s));
    EXPECT_EQ(app_.import_form.loaded_preview()->source, "magnet");
    app_.update(
        app::Msg(app::AdminMsg(am::Suggest{app::ImportField::title, app::SuggestMsg(app::suggest_msg::Text{title})})));
    app_.update(app::Msg(app::AdminMsg(am::ImportYear{"2021"})));
    app_.update(app::Msg(app::AdminMsg(am::SubmitImport{})));
    ASSERT_TRUE(app_.import_job);
    EXPECT_EQ(app_.toasts.toasts.back().text, "downloading on this device — the upload starts when it finishes");
  }

  // Adds `n` trackers that refuse every connection: the download runs a
  // discovery thread for each (up to its four) beside the one that answers.
  std::string with_dead_trackers(std::string magnet, std::size_t n) {
    for (const std::uint16_t port : testkit::free_ports(n))
      magnet += "&tr=http://127.0.0.1:" + std::to_string(port) + "/announce";
    return magnet;
  }

  // Starts an import of `magnet` filed as `title` (2021) from a preview already
  // resolved, without a frame step: the App takes no event meanwhile.
  void start(const std::string& magnet, const std::string& title) {
    api::ImportPreview preview;
    preview.source = "magnet";
    preview.title = title;
    app_.import_form.preview.v = preview;
    app_.import_form.link = app_.import_form.resolved_link = magnet;
    app_.import_form.title = title;
    app_.import_form.year = "2021";
    app_.update(app::Msg(app::AdminMsg(am::SubmitImport{})));
    ASSERT_TRUE(app_.import_job);
  }

  // Takes the App's events off its queue, so that it sees none of them until
  // they are let through, until `enough` holds for one of them.
  void hold_until(std::vector<app::AppEvent>& held, const std::function<bool(const app::AppEvent&)>& enough) {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto e = app_.jobs->take_for(50ms);
      if (!e) continue;
      const bool done = enough(*e);
      held.push_back(std::move(*e));
      if (done) return;
    }
    ADD_FAILURE() << "what was waited for never came";
  }
  // The same, until the import's job has ended: its last report is then held too.
  void hold_to_the_end(std::vector<app::AppEvent>& held) {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (app_.jobs->running("magnet-import") > 0 && std::chrono::steady_clock::now() < deadline)
      if (auto e = app_.jobs->take_for(50ms)) held.push_back(std::move(*e));
    EXPECT_EQ(app_.jobs->running("magnet-import"), 0u) << "the import never ended";
    for (auto& e : app_.jobs->take_waiting()) held.push_back(std::move(e));
  }
  // The held reports, handled now: nothing shows and the running import's job
  // (its card) stays as it was.
  void let_through(std::vector<app::AppEvent> held) {
    std::vector<std::string> toasts;
    for (const auto& t : app_.toasts.toasts) toasts.push_back(t.text);
    const std::string job = job_text();
    for (auto& e : held) app_.handle_event(std::move(e));
    std::vector<std::string> after;
    for (const auto& t : app_.toasts.toasts) after.push_back(t.text);
    EXPECT_EQ(after, toasts) << "a late report showed a toast";
    EXPECT_EQ(job_text(), job) << "a late report changed the running import";
  }
  // What the import's card shows of its job.
  std::string job_text() const {
    if (!app_.import_job) return "no import";
    std::string out = app_.import_job->meta.display + fmt::format(" stage {}", app_.import_job->stage.index());
    if (const auto* m = std::get_if<app::ImportMagnetDownload>(&app_.import_job->stage)) {
      if (m->peers_tried) out += fmt::format(" peers tried {}", *m->peers_tried);
      if (m->progress) out += fmt::format(" {} of {} bytes", m->progress->downloaded_bytes, m->progress->total_bytes);
    }
    return out;
  }
  static bool is_magnet_progress(const app::AppEvent& e) {
    const auto* t = std::get_if<app::AppEvent::TorrentImport>(&e.value);
    const auto* p = t ? std::get_if<app::TorrentImportEvent::Progress>(&t->event.value) : nullptr;
    return p != nullptr && p->progress.downloaded_bytes > 0;
  }
  // The paths of the finished downloads among `held`.
  static std::vector<std::string> finished(const std::vector<app::AppEvent>& held) {
    std::vector<std::string> out;
    for (const auto& e : held)
      if (const auto* t = std::get_if<app::AppEvent::TorrentImport>(&e.value))
        if (const auto* d = std::get_if<app::TorrentImportEvent::Done>(&t->event.value)) out.push_back(d->path);
    return out;
  }
  // Frames until the running import's file is uploaded; the toast that says so.
  std::string until_uploaded() {
    EXPECT_TRUE(tick_until(
        [&] {
          return !app_.import_job && app_.uploads.queue.empty() && !app_.uploads.current &&
                 !app_.toasts.toasts.empty() && app_.toasts.toasts.back().text.ends_with(": uploaded, ingesting");
        },
        120s))
        << (app_.toasts.toasts.empty() ? "" : app_.toasts.toasts.back().text);
    return app_.toasts.toasts.empty() ? "" : app_.toasts.toasts.back().text;
  }
  std::vector<std::string> filed_movies() const {
    std::vector<std::string> out;
    std::error_code ec;
    const fs::path movies = fs::path(server_->data_dir()) / "media" / "movies";
    for (auto it = fs::directory_iterator(movies, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      out.push_back(it->path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path staging() const { return fs::path(dir_->path()) / ".zuv" / "torrent-staging"; }
  std::vector<fs::path> staged() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::directory_iterator(staging(), ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      out.push_back(it->path());
    return out;
  }

  // The import's final event, with what was true when the UI thread took it.
  struct Ended {
    std::optional<app::TorrentImportEvent> event;
    std::size_t posted = 0;        // the events posted up to and with it
    std::vector<fs::path> staged;  // the staging folder's entries
    std::chrono::steady_clock::time_point at;
  };
  // The events taken from the import's queue, and for each tracker thread of
  // the download that has ended, the events posted before its end.
  struct Posted {
    std::mutex m;
    std::size_t taken = 0;
    std::vector<std::size_t> before_tracker_end;
  };
  // Takes the import's events until its final one; `progressed` is called
  // with each progress until it returns true.
  Ended until_final(app::Jobs& jobs, const std::function<bool(const app::TorrentProgressInfo&)>& progressed = {}) {
    bool waiting_for_progress = static_cast<bool>(progressed);
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
      std::optional<app::AppEvent> e;
      std::size_t taken = 0;
      {
        // Taken without waiting: a tracker thread's end waits for this lock.
        const std::lock_guard held(posted_->m);
        e = jobs.take_for(0ms);
        if (e) ++posted_->taken;
        taken = posted_->taken;
      }
      if (!e) {
        std::this_thread::sleep_for(10ms);
        continue;
      }
      auto* t = std::get_if<app::AppEvent::TorrentImport>(&e->value);
      if (t == nullptr) continue;
      if (auto* p = std::get_if<app::TorrentImportEvent::Progress>(&t->event.value)) {
        if (waiting_for_progress && progressed(p->progress)) waiting_for_progress = false;
        continue;
      }
      if (std::holds_alternative<app::TorrentImportEvent::FetchingMetadata>(t->event.value)) continue;
      Ended ended;
      ended.posted = taken;
      ended.at = std::chrono::steady_clock::now();
      ended.staged = staged();
      ended.event = std::move(t->event);
      return ended;
    }
    ADD_FAILURE() << "the import never ended";
    return {};
  }

  // Notes, as each tracker thread of the download ends, how many events of
  // `jobs` had been posted: those taken and those waiting.
  base::ThreadCreateOverride note_tracker_ends(const app::Jobs& jobs) {
    return base::ThreadCreateOverride([&jobs, posted = posted_](std::string_view name, base::ThreadBody run) {
      if (name != "torrent-tracker") return base::create_system_thread(name, std::move(run));
      return base::create_system_thread(name, [&jobs, posted, run = std::move(run)]() mutable {
        run();
        const std::lock_guard held(posted->m);
        posted->before_tracker_end.push_back(posted->taken + jobs.waiting());
      });
    });
  }
  // Every tracker thread of the download ended after the final event was posted.
  void expect_trackers_ended_after(const Ended& ended, const char* what) {
    EXPECT_TRUE(testkit::wait_until(
        [&] {
          const std::lock_guard held(posted_->m);
          return posted_->before_tracker_end.size() == torrent::session::tracker_threads;
        },
        5s));
    const std::lock_guard held(posted_->m);
    for (const std::size_t posted : posted_->before_tracker_end)
      EXPECT_GE(posted, ended.posted) << what << " waited for the download's threads";
  }

  // The download's tracker and DHT threads, jobs of `jobs`, end within a few seconds.
  void expect_discovery_ends(const app::Jobs& jobs) {
    EXPECT_TRUE(testkit::wait_until([&] { return running_discovery_->load() == 0; }, 5s))
        << running_discovery_->load() << " discovery threads still run: " << jobs.running("torrent-tracker")
        << " tracker, " << jobs.running("torrent-dht") << " DHT; " << jobs.running() << " jobs in all";
  }

  std::optional<api::testkit::DevServer> server_;
  std::optional<testkit::TempDir> dir_;
  std::optional<testkit::ScopedEnv> home_;
  std::vector<testkit::Child> children_;
  std::string token_;
  std::shared_ptr<std::atomic<int>> running_discovery_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<Posted> posted_ = std::make_shared<Posted>();
  app::App app_;
  fs::path source_;
  base::Instant t_{};
};

TEST_F(MagnetImport, DownloadsVerifiesUploadsAndFiles) {
  const std::string magnet = seed("Film.mkv", 20'000'000, "0");
  ASSERT_FALSE(magnet.empty());
  submit(magnet, "Magnet Film");
  bool saw_progress = false, saw_discovery = false;
  ASSERT_TRUE(tick_until(
      [&] {
        if (running_discovery_->load() > 0) saw_discovery = true;
        if (app_.import_job)
          if (auto* m = std::get_if<app::ImportMagnetDownload>(&app_.import_job->stage); m && m->progress)
            saw_progress = true;
        return !app_.import_job && app_.uploads.queue.empty() && !app_.uploads.current &&
               !app_.toasts.toasts.empty() && app_.toasts.toasts.back().text.ends_with(": uploaded, ingesting");
      },
      120s))
      << (app_.toasts.toasts.empty() ? "" : app_.toasts.toasts.back().text);
  EXPECT_TRUE(saw_progress);
  EXPECT_EQ(app_.toasts.toasts.back().text, "Magnet Film (2021).mkv: uploaded, ingesting");
  // The tracker and DHT threads of the finished download do not run on.
  EXPECT_TRUE(saw_discovery);
  EXPECT_TRUE(testkit::wait_until([&] { return running_discovery_->load() == 0; }, 5s))
      << running_discovery_->load() << " discovery threads still run";
  const fs::path filed =
      fs::path(server_->data_dir()) / "media" / "movies" / "Magnet Film (2021)" / "Magnet Film (2021).mkv";
  ASSERT_TRUE(fs::exists(filed));
  EXPECT_TRUE(slurp(filed) == slurp(source_)) << "the filed copy differs from the seeded file";
  auto movies = api::testkit::http_request("GET", server_->base_url() + "/api/movies", token_);
  ASSERT_TRUE(movies);
  EXPECT_NE(movies->body.find("\"title\":\"Magnet Film\""), std::string::npos) << movies->body;
}

TEST_F(MagnetImport, CancelRemovesThePartialDownload) {
  const std::string magnet = seed("Slow.mkv", 20'000'000, "400K");
  ASSERT_FALSE(magnet.empty());
  submit(magnet, "Slow Film");
  const fs::path staging = fs::path(dir_->path()) / ".zuv" / "torrent-staging";
  auto partial_bytes = [&] {
    std::uintmax_t n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(staging, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->is_regular_file()) n += it->file_size();
    return n;
  };
  // The progress reaching the app names the seeder among the connected peers
  // and the swarm's counts from the tracker.
  ASSERT_TRUE(tick_until(
      [&] {
        if (!app_.import_job) return false;
        auto* m = std::get_if<app::ImportMagnetDownload>(&app_.import_job->stage);
        return m && m->progress && m->progress->downloaded_bytes > 0 && m->progress->seeds > 0 &&
               m->progress->swarm_seeders && m->progress->swarm_leechers;
      },
      60s));
  const auto& seen = *std::get<app::ImportMagnetDownload>(app_.import_job->stage).progress;
  EXPECT_EQ(seen.seeds, 1u);
  EXPECT_EQ(seen.swarm_seeders, 1u);
  EXPECT_GT(partial_bytes(), 0u);
  app_.update(app::Msg(app::AdminMsg(am::CancelImport{})));
  EXPECT_EQ(app_.toasts.toasts.back().text, "import cancelled");
  EXPECT_TRUE(tick_until([&] { return fs::exists(staging) && fs::is_empty(staging); }, 30s)) << partial_bytes();
  // The download's late failure changes nothing on screen.
  EXPECT_EQ(app_.toasts.toasts.back().text, "import cancelled");
  EXPECT_FALSE(app_.import_job);
  EXPECT_TRUE(app_.uploads.queue.empty());
}

// A cancelled import's last report, taken only after the next import has
// started, is not that import's: the failure "cancelled" shows nothing and
// ends nothing, its progress stays off the next import's card, and a download
// it finished just as it was cancelled is deleted, never queued under the next
// import's title. Only the running import's file is uploaded, under its title.
TEST_F(MagnetImport, ACancelledImportsLastReportLeavesTheNextImportAlone) {
  const std::string magnet = seed("Film.mkv", 2'000'000, "500K");
  ASSERT_FALSE(magnet.empty());
  app_.update(app::Msg(app::AdminMsg(am::SelectSection{app::AdminSection::import})));

  // Cancelled part way: its failure comes after the next import started.
  std::vector<app::AppEvent> held;
  start(magnet, "First Film");
  hold_until(held, is_magnet_progress);
  app_.update(app::Msg(app::AdminMsg(am::CancelImport{})));
  EXPECT_EQ(app_.toasts.toasts.back().text, "import cancelled");
  hold_to_the_end(held);
  ASSERT_FALSE(held.empty());
  const auto* last = std::get_if<app::AppEvent::TorrentImport>(&held.back().value);
  ASSERT_NE(last, nullptr);
  ASSERT_TRUE(std::holds_alternative<app::TorrentImportEvent::Failed>(last->event.value));
  EXPECT_EQ(std::get<app::TorrentImportEvent::Failed>(last->event.value).error, "cancelled");
  EXPECT_TRUE(staged().empty()) << "the cancelled download's folder stays: " << staged().front();
  start(magnet, "Second Film");
  let_through(std::move(held));
  EXPECT_EQ(until_uploaded(), "Second Film (2021).mkv: uploaded, ingesting");

  // Finished as it was cancelled: its file goes.
  held.clear();
  start(magnet, "Third Film");
  hold_to_the_end(held);
  const std::vector<std::string> files = finished(held);
  ASSERT_EQ(files.size(), 1u) << "the download did not finish";
  EXPECT_TRUE(fs::exists(files[0]));
  app_.update(app::Msg(app::AdminMsg(am::CancelImport{})));
  start(magnet, "Fourth Film");
  let_through(std::move(held));
  EXPECT_FALSE(fs::exists(files[0])) << "the cancelled import's download stays";
  EXPECT_EQ(until_uploaded(), "Fourth Film (2021).mkv: uploaded, ingesting");

  EXPECT_EQ(filed_movies(), (std::vector<std::string>{"Fourth Film (2021)", "Second Film (2021)"}));
  std::vector<std::string> toasts;
  for (const auto& t : app_.toasts.toasts) toasts.push_back(t.text);
  for (const auto& t : toasts) EXPECT_FALSE(t.starts_with("local download failed")) << t;
}

// The final event goes out as soon as the media file is moved and the
// download folder removed: the download's threads are told to stop after it
// and are not waited for. They end a moment later.
TEST_F(MagnetImport, DoneComesAfterTheMoveAndBeforeTheDownloadsThreadsEnd) {
  const std::string magnet = seed("Film.MKV", 4'000'000, "0");
  ASSERT_FALSE(magnet.empty());
  app::Jobs jobs;
  const auto noted = note_tracker_ends(jobs);
  const base::JobHandle import = app::imports::spawn_torrent_import(jobs, with_dead_trackers(magnet, 3), {}, app::not_a_request());
  const Ended ended = until_final(jobs);
  ASSERT_TRUE(ended.event);
  const auto* done = std::get_if<app::TorrentImportEvent::Done>(&ended.event->value);
  ASSERT_NE(done, nullptr) << std::get<app::TorrentImportEvent::Failed>(ended.event->value).error;
  const fs::path moved(done->path);
  EXPECT_EQ(moved.parent_path(), staging());
  EXPECT_TRUE(moved.filename().string().starts_with("dl-") && moved.filename().string().ends_with("-Film.MKV"))
      << moved;
  EXPECT_EQ(ended.staged, std::vector<fs::path>{moved}) << "the download folder is gone before Done";
  EXPECT_TRUE(slurp(moved) == slurp(source_));
  expect_discovery_ends(jobs);
  expect_trackers_ended_after(ended, "Done");
  EXPECT_FALSE(jobs.take_for(500ms)) << "nothing follows the final event";
}

// A torrent without a media file ends with its failure, the download folder
// left for the next import's clean-up; here too the download's threads stop
// only after the event.
TEST_F(MagnetImport, NoMediaFileFailsAndTheDownloadsThreadsEndAfterIt) {
  const std::string magnet = seed("notes.nfo", 300'000, "0");
  ASSERT_FALSE(magnet.empty());
  app::Jobs jobs;
  const auto noted = note_tracker_ends(jobs);
  const base::JobHandle import = app::imports::spawn_torrent_import(jobs, with_dead_trackers(magnet, 3), {}, app::not_a_request());
  const Ended ended = until_final(jobs);
  ASSERT_TRUE(ended.event);
  const auto* failed = std::get_if<app::TorrentImportEvent::Failed>(&ended.event->value);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->error, "no media file in the torrent");
  ASSERT_EQ(ended.staged.size(), 1u);
  EXPECT_TRUE(fs::is_regular_file(ended.staged[0] / "notes.nfo")) << ended.staged[0];
  expect_discovery_ends(jobs);
  expect_trackers_ended_after(ended, "the failure");
}

// A cancel watcher the system refuses to start ends the import with the
// system's text: the download is stopped and its folder removed.
TEST_F(MagnetImport, ARefusedWatcherEndsTheImportWithTheSystemsText) {
  app::Jobs jobs;
  const base::ThreadCreateOverride refuse([](std::string_view name, base::ThreadBody run) {
    if (name != "magnet-watcher") return base::create_system_thread(name, std::move(run));
    return std::expected<std::thread, std::error_code>(std::unexpect,
                                                       std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  const std::string magnet = "magnet:?xt=urn:btih:" + std::string(40, 'a') + "&dn=Film.mkv";
  const base::JobHandle import = app::imports::spawn_torrent_import(jobs, with_dead_trackers(magnet, 1), {}, app::not_a_request());
  const Ended ended = until_final(jobs);
  ASSERT_TRUE(ended.event);
  const auto* failed = std::get_if<app::TorrentImportEvent::Failed>(&ended.event->value);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->error, "spawn failed: Resource temporarily unavailable");
  EXPECT_TRUE(ended.staged.empty()) << ended.staged.front();
  expect_discovery_ends(jobs);
  EXPECT_FALSE(jobs.take_for(500ms)) << "nothing follows the final event";
}

// The import looks for a cancel every quarter second and passes it on to the
// download, which ends with "cancelled": its folder is removed, the failure
// is the last event, and its discovery threads end.
TEST_F(MagnetImport, ACancelReachesTheDownloadWithinAQuarterSecond) {
  const std::string magnet = seed("Slow.mkv", 20'000'000, "400K");
  ASSERT_FALSE(magnet.empty());
  app::Jobs jobs;
  const base::JobHandle import = app::imports::spawn_torrent_import(jobs, magnet, {}, app::not_a_request());
  std::chrono::steady_clock::time_point cancelled;
  const Ended ended = until_final(jobs, [&](const app::TorrentProgressInfo& p) {
    if (p.downloaded_bytes == 0) return false;
    cancelled = std::chrono::steady_clock::now();
    import.cancel();
    return true;
  });
  ASSERT_TRUE(ended.event);
  ASSERT_NE(cancelled, std::chrono::steady_clock::time_point{}) << "the download ended before any progress";
  const auto* failed = std::get_if<app::TorrentImportEvent::Failed>(&ended.event->value);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->error, "cancelled");
  // The watcher's quarter second, the download's own tenth of a second
  // between its looks at the flag, and slack for a loaded machine.
  EXPECT_LT(ended.at - cancelled, 1s);
  EXPECT_TRUE(ended.staged.empty()) << ended.staged.front();
  expect_discovery_ends(jobs);
  EXPECT_FALSE(jobs.take_for(500ms)) << "nothing follows the final event";
}

}  // namespace
}  // namespace magnet_import_test
