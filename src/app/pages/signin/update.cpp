// The sign-in form's messages and the sign-in outcome.
#include <utility>

#include "app/app.hpp"
#include "app/pages/signin/page.hpp"
#include "app/session.hpp"
#include "app/text.hpp"
#include "base/overload.hpp"

namespace app {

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
                           if (form.status.busy()) return;
                           if (trim_unicode(form.username).empty() || form.password.empty()) {
                             form.status.v = LoginStatus::Error{"username and password are required"};
                             return;
                           }
                           form.status.v = LoginStatus::Busy{};
                           Session::spawn_login(jobs, form.username, form.password, form.server);
                         },
                     });
}

void App::handle_login_event(AppEvent::LoginDone& e) {
  if (e.outcome) {
    login_form.reset();
    drop_session();
    if (jobs) session = Session::restore(*jobs);
    initial_fetches();
    resume_uploads();
  } else if (login_form) {
    login_form->status.v = LoginStatus::Error{e.outcome.error().text()};
  }
}

}  // namespace app
