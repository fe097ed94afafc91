/*
 * Declares the typed results that background work sends back to the administration page, where
 * AdminSlot's handle overloads unpack them. Most carry an Outcome, so a single event brings either
 * the value or its error. A bulk sync differs: its lines come as BulkSyncEvents, and the separate
 * BulkSyncDone ends it and clears the form's running flag.
 */
#pragma once
// The administration page's worker events, the import section's among them
// (AppEvent gathers them, app/events.hpp).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/json/value.hpp"
#include "api/records/discover.hpp"
#include "api/records/people.hpp"
#include "app/event_list.hpp"
#include "app/pages/import/events.hpp"

namespace app {

// The two-valued outcome of a codec probe.
enum class CodecVerdict : std::uint8_t { NotAv1 = 0, Av1 = 1 };

struct AdminEvents : ImportEvents {
  struct AdminUsers {
    Outcome<std::vector<api::UserEntry>> outcome;
  };
  struct AdminMedia {
    Outcome<api::AdminMediaList> outcome;
  };
  struct UserAdminDone {
    Outcome<void> outcome;
  };
  struct MediaAdminDone {
    Outcome<void> outcome;
  };
  struct LibraryStats {
    Outcome<api::DiscoverStats> outcome;
  };
  struct BulkSyncEvent {
    std::string name;
    api::JsonValue data;
  };
  struct BulkSyncDone {
    Outcome<void> outcome;
  };
  // Without a path the handler leaves the upload form's file as it was.
  struct FilePicked {
    std::optional<std::string> path;
  };
  // The path travels with the verdict so that it can be matched against both the form's file and a
  // waiting import's.
  struct CodecProbed {
    std::string path;
    Outcome<CodecVerdict> outcome;
  };
  using List = EventList<AdminUsers, AdminMedia, UserAdminDone, MediaAdminDone, ImportResolved, ImportTitles,
                         LibraryStats, BulkSyncEvent, BulkSyncDone, FilePicked, TorrentImport, VideoSiteImport,
                         CodecProbed>;
};

}  // namespace app
