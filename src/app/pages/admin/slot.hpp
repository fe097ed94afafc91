#pragma once
// The administration page's part of the App: its member and what the App's
// routes call (app/parts.hpp). It builds on the import page's slot,
// whose finished downloads its upload form takes. It is drawn for an
// administrator only; the upload jobs it shows are the shell's upload module's.
#include "app/events.hpp"
#include "app/pages/admin/page.hpp"
#include "app/context.hpp"
#include "app/hooks.hpp"
#include "app/pages/import/slot.hpp"

namespace app {

struct AdminSlot : ImportSlot {
  AdminPage admin_page;

  static constexpr Page tab = page::admin;
  static constexpr Hooks hooks = hook::tab | hook::opened | hook::shown | hook::tick |
      hook::wake_at | hook::view | hook::start_afresh;
  // The import section's debounces wait while another page is shown.
  static constexpr bool timers_while_shown = true;
  void update(AdminMsg msg, const PageContext& ctx);
  void opened(const PageContext& ctx);
  // A sign-in as another account: the sections, the new-user form and the
  // sync are as at the program's start, and so is the import form; the
  // upload form's file and names and a running import stay, this device's
  // work for the profile's upload queue, which stays too. The form's status
  // line, of the earlier account's upload, goes.
  void start_afresh();
  // The page shown again: the open section's list, when it failed (or, after
  // a new sign-in, when the session that asked for it ended), is asked for again.
  void shown(bool signed_in_now, const PageContext& ctx);
  static constexpr TickAt tick_at = TickAt::after_player;
  // Each frame the upload form takes in the uploads' news, before the import
  // section's debounces fire; true when it took some or a debounce fired.
  bool tick(base::Instant, const PageContext& ctx);
  [[nodiscard]] std::optional<base::Instant> wake_at() const { return import_wake_at(); }
  // The page with the import section under its tab; none for a user who
  // does not administer the server.
  [[nodiscard]] std::optional<ui::Element<Msg>> view(ui::FrameArena& arena, const ui::runtime::Theme& theme,
                                                     const ViewFacts& facts) const;
  void handle(AppEvent::AdminUsers& e, const PageContext& ctx);
  void handle(AppEvent::UserAdminDone& e, const PageContext& ctx);
  void handle(AppEvent::AdminMedia& e, const PageContext& ctx);
  void handle(AppEvent::MediaAdminDone& e, const PageContext& ctx);
  void handle(AppEvent::FilePicked& e, const PageContext& ctx);
  void handle(AppEvent::CodecProbed& e, const PageContext& ctx);
  void handle(AppEvent::TorrentImport& e, const PageContext& ctx);
  void handle(AppEvent::VideoSiteImport& e, const PageContext& ctx);
  using ImportSlot::handle;
  void handle(AppEvent::LibraryStats& e, const PageContext& ctx);
  void handle(AppEvent::BulkSyncEvent& e, const PageContext& ctx);
  void handle(AppEvent::BulkSyncDone& e, const PageContext& ctx);

private:
  void update_upload(admin_msg::Upload msg, const PageContext& ctx);
  // An import's download named in the upload form; it goes on once the
  // file's codec is known: encoded when it came as two files, or is a video
  // to transcode.
  void import_downloaded(DownloadedFiles files, const PageContext& ctx);
  void continue_import(bool video_to_encode, const PageContext& ctx);
};

}  // namespace app
