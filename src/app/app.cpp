#include "app/app.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "api/accounts/store.hpp"
#include "api/files.hpp"
#include "api/uploads/queue.hpp"
#include "app/media_controls.hpp"
#include "media/audio/player.hpp"
#include "media/audio/peaks.hpp"
#include "media/video/session.hpp"

namespace app {

LoginForm LoginForm::default_() {
  LoginForm f;
  f.server = default_server_address;
  return f;
}

App::App() = default;
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;
App::~App() {
  // Workers that still hold a sender see their sends fail and drop their events.
  // What was queued goes now too: the image workers keep the channel for the
  // whole run, and a player opened in time would otherwise play on until exit.
  if (events) {
    events->close();
    events->drain();
  }
}

App App::default_() {
  App app;
  app.events = api::EventChannel::make(api::event_capacity);
  app.media_controls = media::controls::attach(app.events);
  app.usage_stats = ui::stats::start_history("zuvfe");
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
  if (auto session = api::ApiSession::restore(app.events)) {
    app.session = std::move(*session);
    app.initial_fetches();
    app.resume_uploads();
  } else {
    app.login_form = LoginForm::default_();
  }
  return app;
}

void App::initial_fetches() {
  if (!session) return;
  continue_watching.set_loading();
  session->spawn_continue_watching_fetch();
  movies.set_loading();
  session->spawn_movies_fetch();
  shows.set_loading();
  session->spawn_shows_fetch();
  session->spawn_me_fetch();
}

void App::resume_uploads() {
  upload_queue = api::uploads::load_upload_queue();
  for (const auto& e : upload_queue) uploads_in_doubt[e.filename] = e.path;
  if (upload_queue.empty()) return;
  push_toast(ToastKind::Info, fmt::format("resuming {} interrupted upload(s)", upload_queue.size()));
  pump_uploads();
}

void App::push_toast(ToastKind kind, std::string text) { ui::element::toast::push(toasts, kind, std::move(text)); }



}  // namespace app
