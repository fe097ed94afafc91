// The hand-over of video-site links from the import form to the video-site
// import job.
#include "app/import_jobs.hpp"
#include "app/video_site_import.hpp"

namespace app::imports {

base::JobHandle start_video_site_import(app::Jobs& jobs, std::string video_id, bool is_music,
                                        std::vector<std::string> keep, app::Request asked) {
  return spawn_video_site_import(jobs, std::move(video_id), is_music, std::move(keep), std::move(asked));
}

}  // namespace app::imports
