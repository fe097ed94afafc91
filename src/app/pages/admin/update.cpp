// The administration page's messages, handed to the part of the page each
// belongs to, and what the page does itself: its sections' tabs, their
// lists' loading and the cursor.
#include <utility>

#include "app/pages/admin/slot.hpp"
#include "app/session.hpp"
#include "app/uploads/uploads.hpp"
#include "base/overload.hpp"
#include "state/selection.hpp"

namespace app {

void AdminSlot::update(AdminMsg msg, const PageContext& ctx) {
  const Session* s = ctx.session();
  AdminPage& p = admin_page;
  // The form takes in what the uploads did since it last ran, before it changes.
  p.follow(ctx.uploads());
  AdminMsgPart part = admin_msg_part(std::move(msg));
  base::route(part,
              base::Overload{
                  [&](admin_msg::SelectSection& m) { p.select_section(m.section, s); },
                  [&](admin_msg::Refresh&) { p.refresh(s); },
                  [&](admin_msg::Move& m) { p.move(m.delta); },
                  [&](admin_msg::Users& m) {
                    if (auto error = p.update_users(std::move(m), s)) ctx.toast(ToastKind::Error, *error);
                  },
                  [&](admin_msg::Media& m) { p.update_media(std::move(m), s); },
                  [&](admin_msg::Upload& m) { update_upload(std::move(m), ctx); },
                  [&](admin_msg::Import& m) { update_import(std::move(m), ctx); },
                  [&](admin_msg::Sync& m) {
                    if (auto error = p.update_sync(std::move(m), s)) ctx.toast(ToastKind::Error, *error);
                  },
              });
}

void AdminSlot::opened(const PageContext& ctx) { admin_page.load_admin_section(admin_page.admin_section, ctx.session()); }

void AdminSlot::start_afresh() {
  AdminPage fresh;
  AdminPage& was = admin_page;
  fresh.upload_path = std::move(was.upload_path);
  fresh.ingest_filename = std::move(was.ingest_filename);
  fresh.upload_force = was.upload_force;
  fresh.upload_encode = was.upload_encode;
  fresh.upload_probe = was.upload_probe;
  // Its status line told of an upload of the earlier account, at its server.
  fresh.news_seen = was.news_seen;
  admin_page = std::move(fresh);
  import_form = {};
}

namespace {

// Whether a section's list is to be asked for again as the page shows: it
// failed long enough ago, or a new session replaced the one it was asked in.
// It is then set back to not requested for the section's load to ask.
template <class T>
bool forget_to_ask_again(Loadable<T>& list, bool signed_in_now, base::Instant now) {
  if (!list.retry_due(now) && !(signed_in_now && (list.loading() || list.error()))) return false;
  list = {};
  return true;
}

}  // namespace

void AdminSlot::shown(bool signed_in_now, const PageContext& ctx) {
  AdminPage& a = admin_page;
  const base::Instant now = ctx.now();
  auto ask = [&](auto& list) {
    if (!forget_to_ask_again(list, signed_in_now, now)) return;
    a.load_admin_section(a.admin_section, ctx.session());
    list.asked_at = now;
  };
  if (a.admin_section == AdminSection::users) ask(a.users);
  else if (a.admin_section == AdminSection::media) ask(a.admin_media);
  else if (a.admin_section == AdminSection::sync) ask(a.library_stats);
}

std::optional<ui::Element<Msg>> AdminSlot::view(ui::FrameArena& arena, const ui::runtime::Theme& theme,
                                                const ViewFacts& facts) const {
  if (!facts.administers) return std::nullopt;
  std::optional<ui::Element<Msg>> import_section;
  if (admin_page.admin_section == AdminSection::import) {
    // A download that waits for the running encode is the upload module's
    // now; its card stays the import's.
    std::optional<ImportJob> waiting;
    if (!import_job && !facts.uploads.waiting.empty()) {
      const EncodeJob& encode = facts.uploads.waiting.front();
      waiting.emplace();
      waiting->stage = ImportJob::WaitingForEncode{};
      waiting->meta = ImportMeta{encode.label, encode.label};
      waiting->second = encode.second;
    }
    import_section = views::import_page(arena, import_form, import_job ? import_job : waiting, facts.images,
                                        facts.width, theme);
  }
  return views::admin_page(arena, admin_page, facts.uploads, std::move(import_section), theme);
}

void AdminPage::load_admin_section(AdminSection section, const Session* session) {
  if (session == nullptr) return;
  if (section == AdminSection::users && users.not_requested()) {
    users.set_loading();
    session->spawn_admin_users_fetch();
  } else if (section == AdminSection::media && admin_media.not_requested()) {
    admin_media.set_loading();
    session->spawn_admin_media_fetch();
  } else if (section == AdminSection::sync && library_stats.not_requested()) {
    library_stats.set_loading();
    session->spawn_library_stats_fetch();
  }
}

void AdminPage::select_section(AdminSection section, const Session* session) {
  admin_section = section;
  admin_selection = 0;
  load_admin_section(section, session);
}

void AdminPage::refresh(const Session* session) {
  if (admin_section == AdminSection::users) users = {};
  else if (admin_section == AdminSection::media) admin_media = {};
  else if (admin_section == AdminSection::sync) library_stats = {};
  load_admin_section(admin_section, session);
}

void AdminPage::move(Delta delta) {
  std::size_t count = 0;
  if (admin_section == AdminSection::users && users.value()) count = users.value()->size();
  if (admin_section == AdminSection::media && admin_media.value())
    count = admin_media.value()->movies.size() + admin_media.value()->shows.size();
  admin_selection = state::clamp_offset(admin_selection, delta, count);
}

}  // namespace app
