#pragma once
// State of the administration page's forms and of the upload, encode and
// import jobs it starts.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "api/read_json.hpp"
#include "app/events.hpp"
#include "base/cancel.hpp"

namespace app {

// What the upload form knows of the picked file's video codec: nothing (not a
// video), asking, a video to transcode, already AV1, or the probe failed.
enum class CodecProbeState : std::uint8_t { None = 0, Probing = 1, NotAv1 = 2, Av1 = 3, Failed = 4 };

// The running upload's transfer-rate estimate.
struct UploadRate {
  std::optional<double> bytes_per_sec;
  std::optional<float> at;
  std::uint64_t bytes = 0;
};

// The status line of the upload named in the form.
struct UploadStatus {
  struct None {};
  struct Progress {
    std::uint64_t sent = 0, total = 0;
  };
  struct Finished {};
  struct Message {
    std::string text;
  };
  std::variant<None, Progress, Finished, Message> v;
};

struct EncodeJob {
  std::uint64_t frames = 0;
  std::optional<std::uint64_t> total_frames;
  double rate = 0;
  std::string source;
  std::string target;  // ingest name of the output
  std::optional<std::string> second;
  bool force = false;
  bool remove_source = false;
};

// What an import will be filed as.
struct ImportMeta {
  std::string display;  // the name built from the form
  std::string base;     // the file name without extension
};

struct ImportSiteDownload {
  std::uint8_t percent = 0;
};
struct ImportMagnetDownload {
  std::optional<std::uint64_t> peers_tried;
  std::optional<TorrentProgressInfo> progress;
};
struct ImportWaitingForProbe {};

struct ImportJob {
  using SiteDownload = ImportSiteDownload;
  using MagnetDownload = ImportMagnetDownload;
  using WaitingForProbe = ImportWaitingForProbe;
  std::variant<SiteDownload, MagnetDownload, WaitingForProbe> stage;
  ImportMeta meta;
  std::optional<std::string> second;
  base::CancelToken cancel;  // the download's scope: cancelling it cancels the download
};

struct ImportPreviewState {
  struct NotRequested {};
  struct Loading {};
  struct Failed {
    std::string error;
  };
  std::variant<NotRequested, Loading, api::ImportPreview, Failed> v;
};

struct ImportFormState {
  using Preview = ImportPreviewState;
  std::string link, resolved_link;
  std::string title, year, artist, album, track, show, season, episode;
  std::vector<api::TitleSuggestion> suggestions;
  std::uint64_t suggestion_selection = 0;
  ImportPreviewState preview;
  bool focused = false, dismissed = false, rights_confirmed = false;
  std::uint8_t kind = 0;             // 0 movie, 1 music, 2 episode
  std::uint8_t focused_field = 255;  // 0 title, 1 show, 2 artist, 3 album; 255 none
  bool link_armed = false;
  float link_edited_at = 0;
  bool suggest_armed = false;
  float suggest_edited_at = 0;

  [[nodiscard]] const api::ImportPreview* loaded_preview() const { return std::get_if<api::ImportPreview>(&preview.v); }
  [[nodiscard]] std::string* field_text(std::uint8_t field);
  [[nodiscard]] const std::string* field_text(std::uint8_t field) const;
};

// The year text is `App::sync_year`.
struct SyncForm {
  std::string languages;
  std::uint8_t kind = 0;  // 0 movies, 1 shows
  bool running = false;
  std::vector<std::string> log;
};

}  // namespace app
