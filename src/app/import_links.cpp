// The hand-over of video-site links from the import form to the video-site
// import job.
#include <thread>

#include "app/import_jobs.hpp"

namespace api::imports {

// Until the video-site import job is wired here, such a link ends at once.
std::shared_ptr<std::atomic<bool>> start_video_site_import(EventSender events, std::string /*video_id*/,
                                                           bool /*is_music*/, std::vector<std::string> /*keep*/) {
  std::thread([events = std::move(events)] {
    events->send(app::AppEvent::VideoSiteImport{
        app::SiteImportEvent{app::SiteImportEvent::Failed{"video-site imports are not available yet"}}});
  }).detach();
  return std::make_shared<std::atomic<bool>>(false);
}

}  // namespace api::imports
