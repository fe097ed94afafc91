// The sign-in form's messages and the sign-in outcome.
#include <utility>

#include "app/pages/signin/slot.hpp"
#include "app/session.hpp"
#include "app/text.hpp"
#include "base/overload.hpp"
#include "views/element.hpp"

namespace app {

// Only the server is filled in. The status starts as `Idle`, the variant's first alternative.
LoginForm LoginForm::default_() {
  LoginForm f;
  f.server = default_server_address;
  return f;
}

void update_login(std::optional<LoginForm>& login_form, LoginMsg msg, Jobs& jobs) {
  if (!login_form) return;
  LoginForm& form = *login_form;
  base::route(msg.v, base::Overload{
                         [&](LoginMsg::Username& m) { form.username = std::move(m.text); },
                         [&](LoginMsg::Password& m) { form.password = std::move(m.text); },
                         [&](LoginMsg::Server& m) { form.server = std::move(m.text); },
                         [&](LoginMsg::Submit&) {
                           // Tested first, so a repeated submit leaves the running sign-in and its
                           // status alone.
                           if (form.status.busy()) return;
                           // Trimming serves the check only; the name is sent as typed. A password
                           // of one space passes. An empty server is not caught here: the job
                           // reports it through `LoginDone`.
                           if (trim_unicode(form.username).empty() || form.password.empty()) {
                             form.status.v = LoginStatus::Error{"username and password are required"};
                             return;
                           }
                           // Busy is set before the job starts and stays until `handle` receives
                           // the outcome.
                           form.status.v = LoginStatus::Busy{};
                           Session::spawn_login(jobs, form.username, form.password, form.server);
                         },
                     });
}

void SigninSlot::update(LoginMsg msg, const PageContext& ctx) { update_login(login_form, std::move(msg), *ctx.jobs()); }

// Success closes the form and starts the session from the account in the event. A failure is shown
// only if the form is still open, and writing it ends the busy state, so the user can submit
// again.
void SigninSlot::handle(AppEvent::LoginDone& e, const PageContext& ctx) {
  if (e.outcome) {
    login_form.reset();
    ctx.emit(effect::StartSession{*e.outcome});
  } else if (login_form) {
    login_form->status.v = LoginStatus::Error{e.outcome.error().text()};
  }
}

std::optional<ui::Element<Msg>> SigninSlot::layer(ui::FrameArena& arena, const ui::runtime::Theme& theme,
                                                   const ViewFacts& facts) const {
  if (!login_form) return std::nullopt;
  return views::login_page(arena, *login_form, theme, facts.window_height, facts.windowed);
}

}  // namespace app
