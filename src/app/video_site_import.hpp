#pragma once
// The video-site import: resolves a video's streams, downloads them into the
// staging folder with retries and progress, converts music to Ogg Opus, and
// posts the files to the application, which hands them to the upload road.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/jobs.hpp"
#include "app/requests.hpp"
#include "base/error.hpp"
#include "innertube/streams.hpp"

namespace app::imports {

inline constexpr std::uint64_t video_byte_limit = 8'589'934'592;  // 8 GiB, also the resolution budget
inline constexpr std::uint64_t music_byte_limit = 536'870'912;    // 512 MiB

struct VideoSiteImportOutput {
  struct Video {
    std::string video;
    std::optional<std::string> audio;  // absent when the progressive stream came alone
  };
  struct Music {
    std::string path;  // the .opus file
  };
  std::variant<Video, Music> value;
};

// What one import may fetch, and the two ways it can stop being wanted. The
// program's end cancels `cancel`: the downloads stop between and inside
// ranges, and the import removes every file it made. An import the person
// abandons (`abandoned`) runs to its end all the same; what it reports is no
// longer anyone's, so it posts nothing more and its files are deleted.
struct VideoSiteImportOptions {
  std::uint64_t video_limit = video_byte_limit;
  std::uint64_t music_limit = music_byte_limit;
  base::CancelToken cancel;
  base::CancelToken abandoned;
  app::Request asked;  // the import: every report names it
};

// Progress of one import, running over all its files: `base` bytes counted
// before the current file, `total` the expected bytes of the whole import (0
// when unknown), `last_percent` 255 so that a file's first report goes out.
struct ImportProgress {
  app::Jobs* jobs = nullptr;
  std::uint64_t base = 0;
  std::uint64_t total = 0;
  std::uint8_t last_percent = 255;
  const std::atomic<bool>* cancel = nullptr;     // the program ends
  const std::atomic<bool>* abandoned = nullptr;  // nobody waits for the import's reports
  app::Request asked = {};                       // the import the reports are of
  void report(std::uint64_t bytes_in_file);
};

// The percentage of `done` in `total`, capped at 100; 0 without a total or on overflow.
std::uint8_t import_percent(std::uint64_t done, std::uint64_t total) noexcept;

// The staging file names of one import stamp.
std::filesystem::path staged_video_path(const std::filesystem::path& staging, std::uint64_t stamp);
std::filesystem::path staged_audio_path(const std::filesystem::path& staging, std::uint64_t stamp);
std::filesystem::path staged_opus_path(const std::filesystem::path& staging, std::uint64_t stamp);

// One stream with up to two retries. Network and status failures re-resolve
// the streams (updating `streams`); the partial file is resumed only when the
// old and the new stream have the same known length.
base::Result<void> download_stream(app::Jobs* jobs, const std::string& video_id,
                                   innertube::streams::ResolvedStreams& streams, bool use_audio,
                                   const std::filesystem::path& destination, std::uint64_t total, std::uint64_t base,
                                   std::uint64_t limit, bool enforce_budget, const std::atomic<bool>* cancel = nullptr,
                                   const std::atomic<bool>* abandoned = nullptr, const app::Request& asked = {});

// The video stream, then (only after it succeeded) the audio stream, with one
// percentage running over both files.
base::Result<void> download_video_and_audio(app::Jobs* jobs, const std::string& video_id,
                                            innertube::streams::ResolvedStreams& streams,
                                            const std::filesystem::path& video_path,
                                            const std::filesystem::path& audio_path, std::uint64_t total,
                                            std::uint64_t video_length, std::uint64_t limit,
                                            const std::atomic<bool>* cancel = nullptr,
                                            const std::atomic<bool>* abandoned = nullptr,
                                            const app::Request& asked = {});

// The whole job, blocking, on the import thread.
base::Result<VideoSiteImportOutput> run_video_site_import(app::Jobs* jobs, const std::string& video_id,
                                                          bool is_music, const std::vector<std::string>& keep,
                                                          const VideoSiteImportOptions& options = {});

// The body of the import job: runs it to its end and posts its outcome once.
// When the import was abandoned or the program ends meanwhile, it posts
// nothing and deletes the files it made instead.
void video_site_import_thread(app::Jobs* jobs, std::string video_id, bool is_music, std::vector<std::string> keep,
                              VideoSiteImportOptions options);

// Starts the import job "video-site-import", which runs to its end; its
// reports answer `asked`. Dropping the returned handle abandons the import: it
// runs on, but its reports are discarded and its files deleted.
base::JobHandle spawn_video_site_import(app::Jobs& jobs, std::string video_id, bool is_music,
                                        std::vector<std::string> keep, app::Request asked);

}  // namespace app::imports
