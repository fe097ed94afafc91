#include "app/app.hpp"

#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "api/accounts/store.hpp"
#include "api/files.hpp"
#include "api/uploads/queue.hpp"
#include "app/playback/media_controls.hpp"
#include "media/audio/player.hpp"
#include "media/audio/peaks.hpp"
#include "media/video/session.hpp"

namespace app {

App::App() = default;
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;
App::~App() {
  // The music stops at once: its output closes while the jobs end.
  if (auto* music = playback.music_player()) music->stop();
  // Every job ends before the App's state goes; one that does not end within
  // the bound is named, and the program entry then ends without teardown.
  // What was queued goes too: a player opened in time would otherwise play on.
  if (jobs) jobs->shut_down(exit_bound);
}

App App::default_() {
  App app;
  app.jobs = std::make_shared<Jobs>();
  app.playback.media_controls = media::controls::attach(*app.jobs);
  app.usage_stats = ui::stats::start_history("zuvfe", *app.jobs);
  return app;
}

App App::new_(bool tv_mode, bool windowed) {
  App app = default_();
  app.tv_mode = tv_mode;
  app.windowed = windowed;
  if (const char* base = std::getenv("ZUVFE_IMAGE_SERVICE_BASE"); base != nullptr && *base != '\0')
    app.image_service_base = base;
  // What a crash in the middle of writing the state files left beside them.
  for (auto path : {api::uploads::queue_path(), api::accounts::accounts_path()})
    if (path) api::remove_stale_temporaries(*path);
  if (auto session = Session::restore(*app.jobs)) {
    app.begin_session(std::move(*session));
    app.initial_fetches();
    app.uploads.resume(app.uploads_env());
  } else {
    app.login_form = LoginForm::default_();
  }
  return app;
}

void App::initial_fetches() {
  if (!session) return;
  call_library(library.session_started(now));
  ask_me();
}

void App::ask_me() {
  if (!session) return;
  me_asked_at = now;
  session->spawn_me_fetch();
}

void App::ask_me_again() {
  if (session && is_admin == IsAdmin::unknown && !requests->on_its_way(Ask::me) && retry_due(me_asked_at, now))
    ask_me();
}

void App::begin_session(Session signed_in) {
  signed_in.requests = requests;
  const bool another = requests->signed_in(signed_in.serial, signed_in.base_url, signed_in.user);
  session.session_ = std::move(signed_in);
  if (another) start_afresh();
}

void App::drop_session() {
  if (session)
    for (const std::string& key : session->end())
      if (const api::ImageState* state = images.get(key); state != nullptr && state->pending()) images.remove(key);
  // Pictures refused for the sign-in that ends are asked for again under the
  // next one; so is every picture of a session without image workers, which
  // failed them all (a failure still on its way is dropped).
  const std::string no_workers = session ? session->images_refused : std::string();
  std::vector<std::string> again;
  images.each([&](const std::string& key, const api::ImageState& state) {
    const auto* failed = std::get_if<api::ImageState::Failed>(&state.v);
    if ((failed != nullptr && expired_sign_in(failed->error)) ||
        (!no_workers.empty() && (state.pending() || (failed != nullptr && failed->error == no_workers))))
      again.push_back(key);
  });
  for (const std::string& key : again) forget_image(key);
  session.session_.reset();
  uploads.session_ended();
}

UploadsEnv App::uploads_env() { return {jobs.get(), session ? &*session : nullptr, now, &toasts, requests.get()}; }

void App::push_toast(ToastKind kind, std::string text) { ui::element::toast::push(toasts, kind, std::move(text)); }

}  // namespace app
