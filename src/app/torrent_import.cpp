// Magnet imports into the staging folder.
#include "app/import_jobs.hpp"

#include <cstdlib>
#include <thread>

namespace api::imports {

base::Result<std::string> staging_dir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return base::fail("HOME is not set");
  return std::string(home) + "/.zuv/torrent-staging";
}

void clean_staging_dir(const std::string& /*dir*/, const std::vector<std::string>& /*keep*/) {}

std::shared_ptr<std::atomic<bool>> spawn_torrent_import(EventSender events, std::string /*magnet*/,
                                                        std::vector<std::string> /*keep*/) {
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  std::thread([events = std::move(events)] {
    events->send(app::AppEvent::TorrentImport{app::TorrentImportEvent{app::TorrentImportEvent::Failed{"not available yet"}}});
  }).detach();
  return cancel;
}

}  // namespace api::imports
