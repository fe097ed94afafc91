#pragma once
// The import page's part of the App. It has no family of its own: its
// messages are the administration page's import section's, and the
// administration page's slot, which builds on this one, hands them on and
// takes the finished downloads into its upload form.
#include <optional>

#include "app/events.hpp"
#include "app/context.hpp"
#include "app/pages/import/page.hpp"

namespace app {

struct ImportSlot {
  ImportFormState import_form;
  std::optional<ImportJob> import_job;

  void update_import(admin_msg::Import msg, const PageContext& ctx);
  // The link's and the suggestions' debounce, which run while the
  // administration page is shown: what is due fires, true when the link was
  // resolved; the time the next one is due.
  bool import_timers(const PageContext& ctx);
  [[nodiscard]] std::optional<base::Instant> import_wake_at() const;
  void handle(AppEvent::ImportResolved& e, const PageContext& ctx);
  void handle(AppEvent::ImportTitles& e, const PageContext& ctx);
  // A download's report; the files, once the running import's download has
  // ended. The files of a cancelled import are removed.
  std::optional<DownloadedFiles> downloaded(AppEvent::TorrentImport& e, const PageContext& ctx);
  std::optional<DownloadedFiles> downloaded(AppEvent::VideoSiteImport& e, const PageContext& ctx);

private:
  void resolve_import_link(bool force, const PageContext& ctx);
  void submit_import(const PageContext& ctx);
};

}  // namespace app
