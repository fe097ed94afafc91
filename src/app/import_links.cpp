// The hand-over of video-site links to their import job.
#include "app/import_jobs.hpp"

#include <thread>

namespace api::imports {

// Until the video-site import job lands, a video-site link ends at once.
void spawn_video_site_import(EventSender events, std::string /*video_id*/, std::string /*import_name*/,
                             bool /*music*/, std::vector<std::string> /*keep*/) {
  std::thread([events = std::move(events)] {
    events->send(app::AppEvent::VideoSiteImport{
        app::SiteImportEvent{app::SiteImportEvent::Failed{"video-site imports are not available yet"}}});
  }).detach();
}

}  // namespace api::imports
