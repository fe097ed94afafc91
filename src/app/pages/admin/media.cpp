// The media section: the server's movies and shows, each deleted, and a
// movie re-ingested.
#include <utility>

#include "app/pages/admin/slot.hpp"
#include "app/session.hpp"
#include "base/overload.hpp"

namespace app {

void AdminPage::update_media(admin_msg::Media msg, const Session* session) {
  namespace m = admin_msg;
  const auto* media = admin_media.value();
  // A row index means something only against the loaded list, so without one, or without a
  // session, the message is dropped.
  if (media == nullptr || session == nullptr) return;
  base::route(msg.v, base::Overload{
                         // Rows count on from the movies into the shows.
                         [&](m::DeleteMedia& d) {
                           // With 3 movies and 2 shows, index 4 is the second show (4 - 3 = 1) and
                           // index 5 matches nothing. Testing the movies first keeps the
                           // subtraction from going below zero.
                           if (d.index < media->movies.size()) {
                             session->spawn_admin_media_action("movie", media->movies[d.index].id);
                           } else if (d.index - media->movies.size() < media->shows.size()) {
                             session->spawn_admin_media_action("show", media->shows[d.index - media->movies.size()].id);
                           }
                         },
                         [&](m::Reingest& r) {
                           // Show rows share the numbering but have no re-ingest, so an index past
                           // the movies is ignored.
                           if (r.index < media->movies.size()) session->spawn_reingest(media->movies[r.index].id);
                         },
                     });
}

void AdminSlot::handle(AppEvent::AdminMedia& e, const PageContext&) { admin_page.admin_media.set(std::move(e.outcome)); }

void AdminSlot::handle(AppEvent::MediaAdminDone& e, const PageContext& ctx) {
  if (e.outcome) ctx.toast(ToastKind::Info, "done");
  else ctx.toast(ToastKind::Error, e.outcome.error().text());
  // The list is fetched anew after a failed action too, so the rows again match what the server
  // holds.
  admin_page.admin_media.set_loading();
  if (const Session* s = ctx.session()) s->spawn_admin_media_fetch();
  ctx.emit(effect::LibraryChanged{});
}

}  // namespace app
