#pragma once
// The administration page's part of the App: its member and what the App's
// routes call (app/pages/list.hpp). The shell draws it (with the import
// section and the upload jobs it shows) and opens it for an administrator only.
#include "app/events.hpp"
#include "app/pages/admin/page.hpp"
#include "app/pages/context.hpp"

namespace app {

struct AdminSlot {
  AdminPage admin_page;

  static constexpr Page tab = page::admin;
  void update(AdminMsg msg, const PageContext& ctx);
  void opened(const PageContext& ctx);
  void handle(AppEvent::AdminUsers& e, const PageContext& ctx);
  void handle(AppEvent::UserAdminDone& e, const PageContext& ctx);
  void handle(AppEvent::AdminMedia& e, const PageContext& ctx);
  void handle(AppEvent::MediaAdminDone& e, const PageContext& ctx);
  void handle(AppEvent::FilePicked& e, const PageContext& ctx);
  void handle(AppEvent::LibraryStats& e, const PageContext& ctx);
  void handle(AppEvent::BulkSyncEvent& e, const PageContext& ctx);
  void handle(AppEvent::BulkSyncDone& e, const PageContext& ctx);

private:
  void update_upload(admin_msg::Upload msg, const PageContext& ctx);
};

}  // namespace app
