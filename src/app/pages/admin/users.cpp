// The users section: the accounts on the server, each made or unmade an
// administrator or deleted, and the new-user form.
#include <utility>

#include "app/pages/admin/slot.hpp"
#include "app/session.hpp"
#include "app/text.hpp"
#include "base/overload.hpp"

namespace app {

// Each message alternative has its own handler, and all share the list pointer read here, which is
// null while the users slot holds no value. A string comes back just for an incomplete new-user
// form; every other path returns nullopt, and a refusal by the server is reported later through
// UserAdminDone.
std::optional<std::string> AdminPage::update_users(admin_msg::Users msg, const Session* session) {
  namespace m = admin_msg;
  const auto* list = users.value();
  return base::route(
      msg.v, base::Overload{
                 [&](m::ToggleAdmin& t) -> std::optional<std::string> {
                   // The index was fixed when the row was drawn, so it is checked against the list
                   // held now: with three users, index 3 is dropped.
                   if (list == nullptr || t.index >= list->size() || session == nullptr) return std::nullopt;
                   const api::UserEntry& user = (*list)[t.index];
                   api::UpdateUserRequest changes;
                   changes.is_admin = !user.is_admin;
                   session->spawn_user_update(user.id, std::move(changes));
                   return std::nullopt;
                 },
                 [&](m::DeleteUser& d) -> std::optional<std::string> {
                   if (list == nullptr || d.index >= list->size() || session == nullptr) return std::nullopt;
                   session->spawn_user_delete((*list)[d.index].id);
                   return std::nullopt;
                 },
                 [&](m::AddUser&) -> std::optional<std::string> {
                   // The trimmed name is what gets checked and sent, so a name of blanks counts as
                   // empty. The password is taken as typed, blanks included.
                   const std::string name(trim_unicode(new_user_name));
                   if (name.empty() || new_user_password.empty()) return "username and password are required";
                   // The request is kept so that the UserAdminDone handler can tell this form's
                   // answer from that of a toggle or delete.
                   if (session != nullptr) new_user_sent = session->spawn_register_user(name, new_user_password);
                   return std::nullopt;
                 },
                 [&](m::NewUserName& t) -> std::optional<std::string> {
                   new_user_name = std::move(t.text);
                   return std::nullopt;
                 },
                 [&](m::NewPassword& t) -> std::optional<std::string> {
                   new_user_password = std::move(t.text);
                   return std::nullopt;
                 },
             });
}

void AdminSlot::handle(AppEvent::AdminUsers& e, const PageContext& ctx) {
  // The error text has to be read before the next line moves the outcome away.
  if (!e.outcome) ctx.toast(ToastKind::Error, "users: " + e.outcome.error().text());
  admin_page.users.set(std::move(e.outcome));
}

// Every change asks for the list again; a new user's form empties once the
// server has taken the user it sent, and not for another change.
void AdminSlot::handle(AppEvent::UserAdminDone& e, const PageContext& ctx) {
  const Request* answered = ctx.answering();
  const bool form_sent = answered != nullptr && admin_page.new_user_sent == *answered;
  // The mark goes on failure too, but the typed fields stay, so the user can correct them and send
  // again.
  if (form_sent) admin_page.new_user_sent.reset();
  if (e.outcome) {
    if (form_sent) {
      admin_page.new_user_name.clear();
      admin_page.new_user_password.clear();
    }
    ctx.toast(ToastKind::Info, "user updated");
  } else {
    ctx.toast(ToastKind::Error, e.outcome.error().text());
  }
  // A failed change reloads the list as well.
  admin_page.users.set_loading();
  if (const Session* s = ctx.session()) s->spawn_admin_users_fetch();
}

}  // namespace app
