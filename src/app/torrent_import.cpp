// Magnet imports: the torrent engine downloads into the staging folder, the
// largest media file is moved to its top and handed to the application.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "api/files.hpp"
#include "api/uploads/queue.hpp"
#include "app/answer.hpp"
#include "app/import_jobs.hpp"
#include "base/thread.hpp"
#include "torrent/session.hpp"

namespace app::imports {
namespace {

namespace fs = std::filesystem;
using torrent::session::TorrentEvent;

// Every report names the import it is of, so that only that import's job takes it.
void post(app::Jobs& jobs, const app::Request& asked, app::TorrentImportEvent event) {
  app::Answer(jobs, asked, 0).post(app::AppEvent::TorrentImport{std::move(event)});
}

bool media_extension(const fs::path& p) {
  static constexpr std::string_view exts[] = {".mkv", ".mp4", ".webm", ".m4v", ".mov", ".avi", ".mp3",
                                              ".m4a", ".flac", ".aac", ".opus", ".ogg", ".wav"};
  std::string ext = p.extension().string();
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return std::find(std::begin(exts), std::end(exts), ext) != std::end(exts);
}

}  // namespace

// The largest media file; an unlistable folder is skipped.
std::optional<fs::path> choose_media_file(const fs::path& root) {
  std::optional<fs::path> best;
  std::uintmax_t best_size = 0;
  std::vector<fs::path> stack{root};
  while (!stack.empty()) {
    const fs::path dir = stack.back();
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) continue;
    std::vector<fs::directory_entry> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      entries.push_back(*it);
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.path() < b.path(); });
    for (const auto& e : entries) {
      std::error_code ec2;
      if (e.is_directory(ec2)) {
        stack.push_back(e.path());
        continue;
      }
      if (!media_extension(e.path())) continue;
      const auto size = e.file_size(ec2);
      if (!ec2 && size > best_size) {
        best = e.path();
        best_size = size;
      }
    }
  }
  return best;
}

namespace {

std::optional<torrent::session::SessionOptions>& options_override() {
  static std::optional<torrent::session::SessionOptions> options;
  return options;
}

// Until the download has ended, looks every 250 ms whether the import was
// cancelled, and then passes the cancel on to the download.
void cancel_watcher(const std::atomic<bool>& done, const base::CancelToken& import, std::atomic<bool>& download) {
  while (!done.load()) {
    if (import.cancelled()) {
      download.store(true);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

// The watcher thread of one download, told that the download has ended and
// joined when it goes, whichever way the import leaves.
class Watcher {
public:
  static base::Result<Watcher> start(const base::CancelToken& import, std::shared_ptr<std::atomic<bool>> download) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto thread = base::spawn_named("magnet-watcher", [done, import, download = std::move(download)] {
      cancel_watcher(*done, import, *download);
    });
    if (!thread) return std::unexpected(thread.error());
    return Watcher(std::move(done), std::move(*thread));
  }
  Watcher(Watcher&&) noexcept = default;
  Watcher& operator=(Watcher&&) = delete;
  ~Watcher() {
    if (!thread_.joinable()) return;
    done_->store(true);
    thread_.join();
  }

private:
  Watcher(std::shared_ptr<std::atomic<bool>> done, std::thread thread)
      : done_(std::move(done)), thread_(std::move(thread)) {}
  std::shared_ptr<std::atomic<bool>> done_;
  std::thread thread_;
};

// Posts the download's metadata and progress events until its end: its final
// event, or nothing when the events ended without one.
std::optional<TorrentEvent> forward_events(app::Jobs& jobs, const app::Request& asked,
                                           torrent::session::EventReceiver& events) {
  using Event = app::TorrentImportEvent;
  std::optional<torrent::session::TorrentProgress> last;
  while (auto ev = events.recv()) {
    if (auto* m = std::get_if<TorrentEvent::FetchingMetadata>(&ev->v)) {
      post(jobs, asked, Event{Event::FetchingMetadata{m->peers_tried}});
    } else if (auto* p = std::get_if<TorrentEvent::Progress>(&ev->v)) {
      const auto& q = p->progress;
      const bool same = last && last->eta_secs == q.eta_secs && last->swarm_seeders == q.swarm_seeders &&
                        last->swarm_leechers == q.swarm_leechers && last->downloaded_bytes == q.downloaded_bytes &&
                        last->total_bytes == q.total_bytes && last->peers == q.peers && last->seeds == q.seeds &&
                        last->bytes_per_sec == q.bytes_per_sec && last->percent == q.percent;
      if (same) continue;
      last = q;
      const app::TorrentProgressInfo info{q.eta_secs, q.swarm_seeders, q.swarm_leechers, q.downloaded_bytes, q.total_bytes,
                                          q.peers,      q.seeds,         q.bytes_per_sec,  q.percent};
      post(jobs, asked, Event{Event::Progress{info}});
    } else {
      return std::move(*ev);
    }
  }
  return std::nullopt;
}

// The download to its end; its events go with it, before the final one is posted.
app::TorrentImportEvent run_download(app::Jobs& jobs, const app::Request& asked,
                                     torrent::session::TorrentDownload download, const fs::path& staging,
                                     const fs::path& folder, const std::string& stamp, const base::CancelToken& token) {
  using Event = app::TorrentImportEvent;
  std::optional<TorrentEvent> end;
  {
    auto watcher = Watcher::start(token, download.cancel);
    if (!watcher) {
      // Without a watcher a cancel would never reach the download.
      download.cancel->store(true);
      std::error_code ec;
      fs::remove_all(folder, ec);
      return Event{Event::Failed{"spawn failed: " + watcher.error().text()}};
    }
    end = forward_events(jobs, asked, download.events);
  }  // the watcher has ended before the outcome is read
  if (end && std::holds_alternative<TorrentEvent::Finished>(end->v)) {
    auto chosen = choose_media_file(folder);
    if (!chosen) return Event{Event::Failed{"no media file in the torrent"}};
    const fs::path target = staging / fmt::format("dl-{}-{}", stamp, chosen->filename().string());
    std::error_code ec;
    fs::rename(*chosen, target, ec);
    if (ec) return Event{Event::Failed{ec.message()}};
    fs::remove_all(folder, ec);
    return Event{Event::Done{target.string()}};
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (!end) return Event{Event::Failed{"download ended without a result"}};
  return Event{Event::Failed{std::move(std::get<TorrentEvent::Failed>(end->v).message)}};
}

void import_torrent(app::Jobs& jobs, const app::Request& asked, std::string magnet, std::vector<std::string> keep,
                    const base::CancelToken& token) {
  using Event = app::TorrentImportEvent;
  auto staging = staging_dir();
  if (!staging) return post(jobs, asked, Event{Event::Failed{"HOME is not set"}});
  clean_staging_dir(*staging, keep);
  // The download makes its own folder in it, and would make this one open to
  // all. One that cannot be made is the download's to refuse, in its words.
  (void)api::make_private_folders(*staging);
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto stamp = now.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  const std::string stamp_text = fmt::format("{}", stamp);
  const fs::path folder = fs::path(*staging) / ("dl-" + stamp_text);
  // The download's threads are the program's jobs: they end on the download's
  // cancel flag and are joined at exit, never waited for here.
  torrent::session::SessionOptions options = options_override().value_or(torrent::session::SessionOptions{});
  options.owner = &jobs;
  auto download = torrent::session::start_download(magnet, folder, std::move(options));
  if (!download) return post(jobs, asked, Event{Event::Failed{download.error().text()}});
  const auto cancel = download->cancel;
  auto outcome = run_download(jobs, asked, std::move(*download), *staging, folder, stamp_text, token);
  post(jobs, asked, std::move(outcome));
  // The discovery threads stop only on this flag, whatever the end was.
  cancel->store(true);
}

}  // namespace

void set_torrent_options(std::optional<torrent::session::SessionOptions> options) {
  options_override() = std::move(options);
}

base::Result<std::string> staging_dir() { return api::data_path("torrent-staging"); }

namespace {

// Paths compared component by component: "a/./b/" is "a/b".
fs::path comparable(const fs::path& p) {
  fs::path n = p.lexically_normal();
  if (!n.has_filename() && n.has_parent_path() && n != n.root_path()) n = n.parent_path();
  return n;
}

}  // namespace

void clean_staging_dir(const std::string& dir, const std::vector<std::string>& keep) {
  // Without a readable queue its files are unknown: delete nothing.
  if (api::uploads::queue_file_unreadable()) return;
  std::vector<fs::path> kept;
  for (const auto& e : api::uploads::load_upload_queue()) kept.push_back(comparable(e.path));
  for (const auto& k : keep) kept.push_back(comparable(k));
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path p = it->path();
    if (std::find(kept.begin(), kept.end(), comparable(p)) != kept.end()) continue;
    std::error_code rm;
    fs::remove_all(p, rm);
  }
}

base::JobHandle spawn_torrent_import(app::Jobs& jobs, std::string magnet, std::vector<std::string> keep,
                                     app::Request asked) {
  app::Request refused = asked;
  return jobs.start_or_fail(
      "magnet-import",
      [&jobs, magnet = std::move(magnet), keep = std::move(keep), asked = std::move(asked)](
          const base::CancelToken& token) mutable { import_torrent(jobs, asked, std::move(magnet), std::move(keep), token); },
      app::Answer(jobs, std::move(refused), 0).refused([](std::string error) {
        return app::AppEvent::TorrentImport{app::TorrentImportEvent{app::TorrentImportEvent::Failed{std::move(error)}}};
      }));
}

}  // namespace app::imports
