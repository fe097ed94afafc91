// The AV1 + Opus pre-transcode job.
#include "app/import_jobs.hpp"

#include <thread>

namespace api::imports {

// The suffix goes after the whole name, so film.mp4 becomes film.mp4.av1.mkv beside the source.
std::string transcode_output_path(const std::string& source) { return source + ".av1.mkv"; }

std::string spawn_av1_transcode(EventSender events, std::string source, std::optional<std::string> /*audio*/) {
  std::string output = transcode_output_path(source);
  // The thread is detached and can outlive this call, so it owns what it captures.
  std::thread([events = std::move(events), source] {
    events->send(app::AppEvent::TranscodeDone{source, base::fail("not available yet")});
  }).detach();
  return output;
}

}  // namespace api::imports
