#pragma once
// The import page, the administration page's import section: a video-site or
// magnet link resolved into a preview, the form that names what it will be
// filed as, with title suggestions, and the download on this device that ends
// in the upload form and its queue. Its state, the handling of its messages
// and of its jobs' events, and its view.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/records/imports.hpp"
#include "api/records/upload_account.hpp"
#include "app/pages/import/msg.hpp"
#include "app/requests.hpp"
#include "app/torrent_progress.hpp"
#include "base/instant.hpp"
#include "base/job_handle.hpp"
#include "ui/element/fwd.hpp"
#include "ui/runtime/theme.hpp"

namespace api {
class ImageCache;
}  // namespace api

namespace app {

struct Msg;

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
// Downloaded and to be encoded while another encode runs: the upload module
// keeps it waiting and starts its encode when that one ends.
struct ImportWaitingForEncode {};

struct ImportJob {
  using SiteDownload = ImportSiteDownload;
  using MagnetDownload = ImportMagnetDownload;
  using WaitingForProbe = ImportWaitingForProbe;
  using WaitingForEncode = ImportWaitingForEncode;
  std::variant<SiteDownload, MagnetDownload, WaitingForProbe, WaitingForEncode> stage;
  ImportMeta meta;
  std::optional<std::string> second;
  base::JobHandle download;  // dropping it cancels a magnet download, abandons a video-site one
  Request request;           // the import, which each of its download's reports names
  // Once downloaded: its file and the name it is filed under, which it keeps
  // whatever the upload form names meanwhile.
  std::string file;
  std::string ingest;
  // The account signed in when it started: its file is queued for that account.
  std::optional<api::UploadAccount> account = std::nullopt;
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
  base::JobHandle suggestion_request;  // the lookup under way; the next one cancels it
  ImportPreviewState preview;
  bool focused = false, dismissed = false, rights_confirmed = false;
  std::uint8_t kind = 0;  // 0 movie, 1 music, 2 episode
  ImportField focused_field = ImportField::none;
  bool link_armed = false;
  base::Instant link_edited_at{};
  bool suggest_armed = false;
  base::Instant suggest_edited_at{};

  [[nodiscard]] const api::ImportPreview* loaded_preview() const { return std::get_if<api::ImportPreview>(&preview.v); }
  [[nodiscard]] std::string* field_text(ImportField field);
  [[nodiscard]] const std::string* field_text(ImportField field) const;
  // The kind of titles a field suggests, as the server names it; empty for none.
  [[nodiscard]] static std::string_view title_kind(ImportField field);
};

// The files a download left for the upload form: the video (or the track)
// and a separate audio file to mux in.
struct DownloadedFiles {
  std::string path;
  std::optional<std::string> second;
};

}  // namespace app

namespace views {

// The import section: the link, its preview (its picture from the image
// cache), the metadata form and the running import.
ui::Element<app::Msg> import_page(ui::FrameArena& arena, const app::ImportFormState& form,
                                  const std::optional<app::ImportJob>& job, const api::ImageCache& images, float width,
                                  const ui::runtime::Theme& theme);
// A captioned field of the import form that offers title suggestions while
// typed into; the list shows under the one field that owns it.
ui::Element<app::Msg> import_autocomplete_field(ui::FrameArena& arena, const app::ImportFormState& form,
                                                const ui::runtime::Theme& theme, app::ImportField field,
                                                std::string_view caption, std::string_view placeholder);

}  // namespace views
