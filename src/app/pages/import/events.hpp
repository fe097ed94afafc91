#pragma once
// The import section's worker events, which the administration page takes
// among its own (pages/admin/events.hpp): the link resolved, the title
// suggestions, and the downloads of a magnet link or a video-site link.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "api/records/imports.hpp"
#include "app/event_list.hpp"
#include "app/torrent_progress.hpp"

namespace app {

struct TorrentImportEvent {
  struct FetchingMetadata {
    std::uint64_t peers_tried = 0;
  };
  struct Progress {
    TorrentProgressInfo progress;
  };
  struct Done {
    std::string path;
  };
  struct Failed {
    std::string error;
  };
  std::variant<FetchingMetadata, Progress, Done, Failed> value;
};

struct SiteImportEvent {
  struct Progress {
    std::uint8_t percent = 0;
  };
  struct Video {
    std::string video;
    std::optional<std::string> audio;
  };
  struct Music {
    std::string path;
  };
  struct Failed {
    std::string error;
  };
  std::variant<Progress, Video, Music, Failed> value;
};

struct ImportEvents {
  struct ImportResolved {
    std::string link;
    Outcome<api::ImportPreview> outcome;
  };
  struct ImportTitles {
    Outcome<std::vector<api::TitleSuggestion>> outcome;
    std::string query;
    std::string kind;
  };
  struct TorrentImport {
    TorrentImportEvent event;
  };
  struct VideoSiteImport {
    SiteImportEvent event;
  };
  using List = EventList<ImportResolved, ImportTitles, TorrentImport, VideoSiteImport>;
};

}  // namespace app
