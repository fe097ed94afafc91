// The shell services a page may use, on the App.
#include "app/pages/context.hpp"

#include "app/app.hpp"
#include "app/library.hpp"
#include "app/pages/compose.hpp"

namespace app {

// A page's calls on PageContext go through app_ to the App, to its slots, or to the compose
// functions for work that crosses pages. The methods are const because the context holds just a
// pointer: they still change the App behind it. Getters that return a pointer or a reference point
// into the App's own state, so a page should ask again rather than keep one, above all the
// session's across start_session, which drops it. ViewFacts at the end packs the upload state for
// drawing.
const Session* PageContext::session() const { return app_->session ? &*app_->session : nullptr; }

bool PageContext::administers() const { return app_->is_admin == IsAdmin::yes; }

// Can be null, which is why start_session tests the same member before it starts a session.
Jobs* PageContext::jobs() const { return app_->jobs.get(); }

// The time stored on the App, not a new clock reading, so calls agree until the App's value
// changes.
base::Instant PageContext::now() const { return app_->now; }

// The counter is raised before it is read: with next_epoch at 4 the caller gets 5 and the App
// keeps 5, so the next call gives 6.
std::uint64_t PageContext::new_epoch() const { return ++app_->next_epoch; }

void PageContext::toast(ToastKind kind, std::string text) const { app_->push_toast(kind, std::move(text)); }

// The order matters: the old session goes first, and the loads and uploads come after the new one
// is in place so that they can use it. Without jobs no new session is set here, yet the later
// steps still run.
void PageContext::start_session(const api::Account& account) const {
  app_->drop_session();
  if (app_->jobs) app_->session = Session::start(*app_->jobs, account);
  app_->initial_fetches();
  app_->resume_uploads();
  // The page on screen asks again for what it waits on: what it asked for
  // went with the session that ended.
  app_->ask_shown_lists_again(app_->page, true);
  compose::opened(*app_, app_->page);
}

void PageContext::navigate(Page page) const { app_->set_page(page); }

void PageContext::show(Page page) const { app_->page = page; }

void PageContext::open_library_item(Page list, RecordId id) const { compose::open_item(*app_, list, id); }

bool PageContext::list_loading(Page list) const { return compose::list_loading(*app_, list); }

const Loadable<std::vector<api::ContinueWatchingItem>>& PageContext::continue_watching() const {
  return app_->continue_watching;
}

const Loadable<std::vector<api::MovieEntry>>& PageContext::movies() const { return app_->movies_page.movies; }

const Loadable<std::vector<api::ShowEntry>>& PageContext::shows() const { return app_->shows_page.shows; }

bool PageContext::open_title(Page list, RecordId id) const { return compose::open_title(*app_, list, id); }

std::optional<ShownTitle> PageContext::shown_title(Page list) const { return compose::shown_title(*app_, list); }

void PageContext::list_arrived(Page list) const { compose::list_arrived(*app_, list); }

void PageContext::navigated() const { compose::navigated(*app_); }

void PageContext::rematched(const api::MovieEntry& movie) const { compose::rematched(*app_, movie); }
void PageContext::rematched(const api::ShowEntry& show) const { compose::rematched(*app_, show); }
void PageContext::rematched(const api::AlbumDetail& album) const { compose::rematched(*app_, album); }

void PageContext::became_episode(RecordId movie_id) const { compose::became_episode(*app_, movie_id); }

void PageContext::library_changed() const { compose::library_changed(*app_); }

// The entry is stored before the queue is pumped, so the pump already finds it there.
void PageContext::queue_upload(const api::PendingUpload& entry) const {
  app_->upsert_upload(entry);
  app_->pump_uploads();
}

void PageContext::retry_upload(std::string_view filename) const { app_->retry_upload(filename); }

void PageContext::cancel_upload(std::string_view filename) const { app_->cancel_upload(filename); }

void PageContext::start_encode(std::string source, std::string ingest, bool force, bool remove_source,
                               std::optional<std::string> second) const {
  app_->start_encode(std::move(source), std::move(ingest), force, remove_source, std::move(second));
}

bool PageContext::cancel_encode() const { return app_->cancel_encode(); }

// The running encode's one or two sources come first, then the queued paths. Repeats are kept: an
// encode with a second source and two queued uploads give four entries, even when two are the same
// file. The list is empty when neither exists.
std::vector<std::string> PageContext::upload_files() const {
  std::vector<std::string> files;
  if (const auto& job = app_->encode_job) {
    files.push_back(job->source);
    if (job->second) files.push_back(*job->second);
  }
  // The queue file may not have caught up with the App's list yet.
  for (const auto& e : app_->upload_queue) files.push_back(e.path);
  return files;
}

void PageContext::play(PlayRequest request) const { app_->open_player(std::move(request)); }

// The qualified name picks the movies slot among the App's bases, and the slot gets this context
// to act through.
bool PageContext::play_movie(RecordId id, std::int64_t start_ms) const {
  return app_->MoviesSlot::play_listed(id, start_ms, *this);
}

void PageContext::play_episode_when_listed(RecordId show_id, RecordId episode_id, std::int64_t start_ms) const {
  app_->ShowsSlot::play_when_listed(show_id, episode_id, start_ms, *this);
}

void PageContext::play_episode(const api::EpisodeEntry& episode, std::int64_t start_ms,
                               std::vector<api::EpisodeEntry> list) const {
  app_->play_episode(episode, start_ms, std::move(list));
}

// The namespace is spelled out because the member of the same name would otherwise hide the free
// function.
std::int64_t PageContext::saved_position(std::string_view type, RecordId id) const {
  return app::saved_position(*app_, type, id);
}

bool PageContext::want_image(std::string key) const { return app_->want_image(std::move(key)); }

void PageContext::want_shown_images() const { app_->discover_images(); }

void PageContext::forget_image(const std::string& key) const { app_->images.remove(key); }

std::string PageContext::image_base() const { return app_->image_base(); }

bool PageContext::session_expired(const base::Error& error) const { return app_->handle_session_expiry(error); }

// Dereferences four pointers that start as null, so the shell's view must have set them all before
// a page calls this.
UploadJobsView ViewFacts::upload_jobs() const { return {*upload_queue, *current_upload, *upload_progress, *encode_job}; }

}  // namespace app
