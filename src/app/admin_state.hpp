#pragma once
// State of the administration page's import section and of the import jobs
// it starts.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "api/read_json.hpp"
#include "app/events.hpp"
#include "app/pages/admin/page.hpp"
#include "base/cancel.hpp"

namespace app {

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

}  // namespace app
