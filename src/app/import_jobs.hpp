#pragma once
// The background jobs of the administration page: the file dialog, the codec
// probe, the magnet import and the hand-over of video-site links. Each is a
// job of the program's job owner and posts AppEvents.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/answer.hpp"
#include "app/events.hpp"
#include "app/jobs.hpp"

namespace torrent::session {
struct SessionOptions;
}

namespace app::imports {

// Shows the file dialog (zenity) and posts `FilePicked` through `answer`;
// the dialog closes when the program ends. Fails with "spawn failed: " and
// the system's text when its thread is refused.
base::Result<void> spawn_file_pick(app::Jobs& jobs, app::Answer answer);

// Probes the first video stream's codec and posts `CodecProbed`, answering
// `asked`, also when its thread is refused.
void spawn_codec_probe(app::Jobs& jobs, std::string path, app::Request asked);
// The probe itself, on the calling thread; the probing tool is ended when `token` is cancelled.
base::Result<app::CodecVerdict> probe_video_codec(const std::string& path, const base::CancelToken& token = {});

// "$HOME/.zuv/torrent-staging", or "HOME is not set".
base::Result<std::string> staging_dir();
// Deletes what neither the upload queue nor `keep` still uses.
void clean_staging_dir(const std::string& dir, const std::vector<std::string>& keep);
// The largest file with a media extension under `root` (the first found on
// equal size); empty files never count, unlistable folders are skipped.
std::optional<std::filesystem::path> choose_media_file(const std::filesystem::path& root);
// Starts a magnet import into the staging folder; dropping the returned handle
// cancels it. Each of its reports answers `asked`, the import; a refused
// start posts the import's failure.
base::JobHandle spawn_torrent_import(app::Jobs& jobs, std::string magnet, std::vector<std::string> keep,
                                     app::Request asked);

// Session options for magnet imports in place of the defaults (tests keep
// the DHT off the internet); nothing restores the defaults.
void set_torrent_options(std::optional<torrent::session::SessionOptions> options);

// Hands a video-site link to the video-site import job (src/app/import_links.cpp),
// which posts `VideoSiteImport` events answering `asked`, the import; dropping
// the returned handle abandons it: it runs to its end, its reports are
// discarded and its files deleted. A refused start posts the import's failure.
base::JobHandle start_video_site_import(app::Jobs& jobs, std::string video_id, bool is_music,
                                        std::vector<std::string> keep, app::Request asked);

}  // namespace app::imports
