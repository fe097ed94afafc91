// The import page's messages: the link and its preview, the form with its
// title suggestions, the import itself and the form's debounce timers; the
// start of a download on this device, and the events of the resolve, the
// suggestions and the downloads.
#include <algorithm>
#include <utility>

#include "api/files.hpp"
#include "api/imports/names.hpp"
#include "app/import_jobs.hpp"
#include "app/pages/import/slot.hpp"
#include "app/uploads/uploads.hpp"
#include "app/session.hpp"
#include "app/text.hpp"
#include "app/timers.hpp"
#include "base/overload.hpp"

namespace app {

namespace {

using api::remove_quietly;
using base::Overload;

}  // namespace

// Maps a suggesting field to the string it edits inside this form; the messages, the timer and the
// view share this one mapping. The pointer lives as long as the form, and none gives null, which
// callers have to check.
std::string* ImportFormState::field_text(ImportField field) {
  switch (field) {
    case ImportField::title: return &title;
    case ImportField::show: return &show;
    case ImportField::artist: return &artist;
    case ImportField::album: return &album;
    case ImportField::none: return nullptr;
  }
  return nullptr;
}

// Reuses the mapping above: that overload only takes an address, and the result is const again on
// the way out.
const std::string* ImportFormState::field_text(ImportField field) const {
  return const_cast<ImportFormState*>(this)->field_text(field);
}

// The name goes out with a title lookup and is compared again when the titles come back, so both
// ends must take it from here.
std::string_view ImportFormState::title_kind(ImportField field) {
  switch (field) {
    case ImportField::title: return "movie";
    case ImportField::show: return "show";
    case ImportField::artist: return "artist";
    case ImportField::album: return "album";
    case ImportField::none: return {};
  }
  return {};
}

// Runs both debounces against one reading of the clock. The result says that the link's debounce
// ran out; resolve_import_link may still have left the link alone.
bool ImportSlot::import_timers(const PageContext& ctx) {
  ImportFormState& f = import_form;
  const base::Instant now = ctx.now();
  bool resolved = false;
  if (f.link_armed && now >= f.link_edited_at + timers::link_debounce_s) {
    resolve_import_link(false, ctx);
    resolved = true;
  }
  if (f.suggest_armed && now >= f.suggest_edited_at + timers::suggest_debounce_s) {
    f.suggest_armed = false;
    if (const std::string* text = f.field_text(f.focused_field)) {
      const std::string query(trim_unicode(*text));
      // The trimmed query must be longer than one byte: "h" asks for nothing, "ha" does.
      if (const Session* session = ctx.session(); query.size() > 1 && session)
        f.suggestion_request =
            session->spawn_import_titles(std::string(ImportFormState::title_kind(f.focused_field)), query);
    }
  }
  return resolved;
}

// Gives the earlier of the armed deadlines, or nothing when neither is armed. It must add the same
// delays as import_timers, or the wake-up would come before anything is due or later than needed.
std::optional<base::Instant> ImportSlot::import_wake_at() const {
  const ImportFormState& f = import_form;
  std::optional<base::Instant> at;
  if (f.link_armed) at = f.link_edited_at + timers::link_debounce_s;
  if (f.suggest_armed) {
    const base::Instant suggest = f.suggest_edited_at + timers::suggest_debounce_s;
    at = at ? std::min(*at, suggest) : suggest;
  }
  return at;
}

void ImportSlot::update_import(admin_msg::Import msg, const PageContext& ctx) {
  namespace m = admin_msg;
  ImportFormState& f = import_form;
  base::route(
      msg.v,
      Overload{
          [&](m::CancelImport&) {
            if (import_job) {
              // Its handle cancels a magnet download; a video-site import runs
              // to its end. What either still reports is no one's: it is
              // dropped when it comes, and a file it brings deleted.
              import_job.reset();
              ctx.supersede(Ask::import);
            } else {
              // Downloaded files that wait for their encode go with it.
              const std::vector<EncodeJob>& waiting = ctx.uploads().waiting;
              // Nothing runs and nothing waits, so return before the toast, which would announce a
              // cancellation that did not happen.
              if (waiting.empty()) return;
              ctx.emit(effect::CancelWaitingEncode{waiting.front().source});
            }
            ctx.toast(ToastKind::Info, "import cancelled");
          },
          [&](m::ImportLink& l) {
            f.link = std::move(l.text);
            // Blank text drops the preview and disarms the timer at once. Other text restarts the
            // debounce, so edits closer together than the delay lead to one resolve.
            if (trim_unicode(f.link).empty()) {
              f.preview.v = ImportFormState::Preview::NotRequested{};
              f.link_armed = false;
            } else {
              f.link_armed = true;
              f.link_edited_at = ctx.now();
            }
          },
          [&](m::ResolveLink&) { resolve_import_link(true, ctx); },
          [&](m::ClearImport&) {
            f.link.clear();
            // Emptying this also turns away a resolve still under way, since handle compares the
            // reply's link with it. The title, year and other fields keep their text until the
            // next preview replaces them.
            f.resolved_link.clear();
            f.preview.v = ImportFormState::Preview::NotRequested{};
            f.link_armed = false;
            f.rights_confirmed = false;
            f.suggestions.clear();
          },
          [&](m::ImportKind& k) { f.kind = k.kind; },
          [&](m::Suggest& s) {
            // A message for ImportField::none has no string to act on and ends here, so the
            // handlers below can dereference the pointer.
            std::string* text = f.field_text(s.field);
            if (text == nullptr) return;
            base::route(s.msg.v,
                        Overload{
                            [&](suggest_msg::Text& t) {
                              // New text makes the old list stale: the selection returns to the
                              // first row, an earlier dismissal is lifted and the list is emptied.
                              // The lookup itself waits for the debounce, which starts over with
                              // each edit.
                              f.suggestion_selection = 0;
                              f.dismissed = false;
                              *text = std::move(t.text);
                              f.focused_field = s.field;
                              f.suggestions.clear();
                              f.suggest_armed = true;
                              f.suggest_edited_at = ctx.now();
                            },
                            [&](suggest_msg::Focus& fo) {
                              f.focused = fo.on;
                              // Losing focus leaves focused_field as it is, so an armed lookup for
                              // that field still runs and its titles are still accepted.
                              if (fo.on) {
                                f.dismissed = false;
                                f.suggestion_selection = 0;
                                f.focused_field = s.field;
                              }
                            },
                            [&](suggest_msg::Hover& h) { f.suggestion_selection = h.index; },
                            [&](suggest_msg::Accept& a) {
                              f.dismissed = true;
                              // The index was chosen from a list that may have been emptied or
                              // replaced since; one past the end fills nothing in.
                              if (a.index < f.suggestions.size()) {
                                const api::TitleSuggestion& pick = f.suggestions[a.index];
                                *text = pick.value;
                                // Only a title or a show carries its year into the form; picking
                                // an artist or an album leaves the year as it was.
                                if ((s.field == ImportField::title || s.field == ImportField::show) && pick.year)
                                  f.year = std::to_string(*pick.year);
                              }
                              f.suggestions.clear();
                            },
                            [&](suggest_msg::Dismiss&) { f.dismissed = true; },
                            [&](suggest_msg::Submit&) { submit_import(ctx); },
                        });
          },
          [&](m::ImportYear& t) { f.year = std::move(t.text); },
          [&](m::ImportTrack& t) { f.track = std::move(t.text); },
          [&](m::ImportSeason& t) { f.season = std::move(t.text); },
          [&](m::ImportEpisode& t) { f.episode = std::move(t.text); },
          [&](m::ToggleRights&) { f.rights_confirmed = !f.rights_confirmed; },
          [&](m::SubmitImport&) { submit_import(ctx); },
      });
}

// Starts a resolve of the trimmed link. The timer calls it without force, and then a link equal to
// the last one sent, or text that does not look like an import link, is left alone. ResolveLink
// forces it past both checks, so a link that failed can be tried again.
void ImportSlot::resolve_import_link(bool force, const PageContext& ctx) {
  ImportFormState& f = import_form;
  const std::string link(trim_unicode(f.link));
  // Cleared before any return, because import_timers leaves it to this method; a flag still set
  // would fire again on the next pass.
  f.link_armed = false;
  if (link.empty()) return;
  if (link == f.resolved_link && !force) return;
  if (!force && !api::imports::looks_like_import_link(link)) return;
  // Recorded before the request goes out, as handle accepts only a reply whose link equals it.
  f.resolved_link = link;
  f.preview.v = ImportFormState::Preview::Loading{};
  if (const Session* session = ctx.session()) session->spawn_import_resolve(link);
}

// Checks the form and starts the download on this device. Each refusal returns before the form or
// the job is changed, so after an error the preview, the link and the typed fields are still there
// to correct. The order of the checks decides which message comes first.
void ImportSlot::submit_import(const PageContext& ctx) {
  ImportFormState& f = import_form;
  const api::ImportPreview* preview = f.loaded_preview();
  if (preview == nullptr) return;
  api::imports::ImportFields fields;
  fields.kind = f.kind;
  fields.title = std::string(trim_unicode(f.title));
  // A blank title field falls back to the preview's title before the form is validated.
  if (fields.title.empty()) fields.title = preview->title;
  fields.year = api::imports::parse_form_number(f.year);
  fields.track = api::imports::parse_form_number(f.track);
  fields.season = api::imports::parse_form_number(f.season);
  fields.episode = api::imports::parse_form_number(f.episode);
  // Turns blank text into no value, so validation sees a missing artist, album or show and not one
  // made of spaces.
  auto text_or_none = [](const std::string& s) -> std::optional<std::string> {
    auto t = trim_unicode(s);
    if (t.empty()) return std::nullopt;
    return std::string(t);
  };
  fields.artist = text_or_none(f.artist);
  fields.album = text_or_none(f.album);
  fields.show = text_or_none(f.show);
  // These are copies because preview points into f.preview, which is reset below, as is the link,
  // before the download starts.
  const std::string source = preview->source;
  const std::optional<std::string> video_id = preview->video_id;
  const std::string link = f.resolved_link;

  // A download that waits for its encode is still running.
  if (import_job || !ctx.uploads().waiting.empty()) {
    ctx.toast(ToastKind::Error, "a local download is already running");
    return;
  }
  if (source == "youtube" && !f.rights_confirmed) {
    ctx.toast(ToastKind::Error, "confirm you hold the rights to this content first");
    return;
  }
  auto validated = api::imports::validate_import_form(fields);
  if (auto* message = std::get_if<api::imports::FormMessage>(&validated)) {
    ctx.toast(ToastKind::Error, message->text);
    return;
  }
  const std::string name = std::get<api::imports::ImportName>(validated).name;
  // The user's link stays when there is nothing to start.
  if (source != "magnet" && (!video_id || video_id->empty())) {
    ctx.toast(ToastKind::Error, "the preview has no video id");
    return;
  }
  Jobs* jobs = ctx.jobs();
  if (jobs == nullptr) return;
  std::vector<std::string> keep = ctx.uploads().files();
  // Past the last refusal the form lets go of the link. With resolved_link empty, pasting the same
  // link later resolves it again without force.
  f.preview.v = ImportFormState::Preview::NotRequested{};
  f.link.clear();
  f.resolved_link.clear();
  ImportJob job;
  job.meta = ImportMeta{name, name};
  if (const Session* session = ctx.session()) job.account = session->upload_account();
  // Its reports name it: those of an import cancelled before it never reach its job.
  job.request = ctx.ask(Ask::import, name);
  if (source != "magnet") {
    // Any source but a magnet goes by its video id, found non-empty above. The flag passed on is
    // true only for kind 1, music.
    job.stage = ImportJob::SiteDownload{};
    job.download =
        app::imports::start_video_site_import(*jobs, *video_id, fields.kind == 1, std::move(keep), job.request);
    import_job = std::move(job);
  } else {
    job.stage = ImportJob::MagnetDownload{};
    job.download = app::imports::spawn_torrent_import(*jobs, link, std::move(keep), job.request);
    import_job = std::move(job);
  }
  ctx.toast(ToastKind::Info, "downloading on this device — the upload starts when it finishes");
}

// Fills the form from a resolve's reply. The text fields are first reset, the title to the
// preview's own and the others to empty, and then take what the suggestion holds, so nothing typed
// for an earlier link is filed under this one.
void ImportSlot::handle(AppEvent::ImportResolved& e, const PageContext& ctx) {
  ImportFormState& f = import_form;
  // With link A sent first and B after it, resolved_link is B, and A's late reply ends here.
  if (e.link != f.resolved_link) return;
  if (!e.outcome) {
    f.preview.v = ImportFormState::Preview::Failed{e.outcome.error().text()};
    return;
  }
  api::ImportPreview p = std::move(*e.outcome);
  // Has to come before p is moved into the form at the end.
  if (p.thumbnail && !p.thumbnail->empty()) ctx.want_image(*p.thumbnail);
  f.title = p.title;
  f.year.clear();
  f.artist.clear();
  f.album.clear();
  f.track.clear();
  f.show.clear();
  f.season.clear();
  f.episode.clear();
  f.rights_confirmed = false;
  if (p.suggest) {
    const api::YouTubeSuggest& g = *p.suggest;
    if (!g.title.empty()) f.title = g.title;
    // "music" gives 1, "episode" 2 and any other name 0, movie. A suggestion without a kind leaves
    // the one selected before.
    if (g.kind) f.kind = *g.kind == "music" ? 1 : *g.kind == "episode" ? 2 : 0;
    if (g.year) f.year = std::to_string(*g.year);
    if (g.season) f.season = std::to_string(*g.season);
    if (g.episode) f.episode = std::to_string(*g.episode);
    if (g.artist) f.artist = *g.artist;
    if (g.album) f.album = *g.album;
    if (g.show) f.show = *g.show;
  }
  f.preview.v = std::move(p);
}

// Takes a lookup's titles only while they fit the form: the same kind of field and the same
// trimmed text. Once "har" has become "harb", the titles for "har" are dropped.
void ImportSlot::handle(AppEvent::ImportTitles& e, const PageContext&) {
  ImportFormState& f = import_form;
  if (f.focused_field == ImportField::none || e.kind != ImportFormState::title_kind(f.focused_field)) return;
  const std::string* text = f.field_text(f.focused_field);
  if (text == nullptr || trim_unicode(*text) != trim_unicode(e.query)) return;
  if (e.outcome) f.suggestions = std::move(*e.outcome);
  else f.suggestions.clear();
}

// A download that arrives after its import was cancelled is removed.
std::optional<DownloadedFiles> ImportSlot::downloaded(AppEvent::TorrentImport& e, const PageContext& ctx) {
  using T = TorrentImportEvent;
  // Only Done with a job present hands a file out. It leaves the job in place, while Failed clears
  // it.
  return base::route(
      e.event.value,
      Overload{
          [&](T::FetchingMetadata& m) -> std::optional<DownloadedFiles> {
            if (import_job) import_job->stage = ImportJob::MagnetDownload{m.peers_tried, std::nullopt};
            return std::nullopt;
          },
          [&](T::Progress& p) -> std::optional<DownloadedFiles> {
            if (!import_job) return std::nullopt;
            // A stage that already is a magnet download keeps its count of peers tried; any other
            // stage is replaced by one that holds just the progress.
            auto* d = std::get_if<ImportJob::MagnetDownload>(&import_job->stage);
            if (d) d->progress = p.progress;
            else import_job->stage = ImportJob::MagnetDownload{std::nullopt, p.progress};
            return std::nullopt;
          },
          [&](T::Done& d) -> std::optional<DownloadedFiles> {
            if (import_job) return DownloadedFiles{std::move(d.path), std::nullopt};
            remove_quietly(d.path);
            return std::nullopt;
          },
          [&](T::Failed& f) -> std::optional<DownloadedFiles> {
            if (!import_job) return std::nullopt;
            ctx.toast(ToastKind::Error, "local download failed: " + f.error);
            // With the job gone, submit_import no longer counts this download as running.
            import_job.reset();
            return std::nullopt;
          },
      });
}

std::optional<DownloadedFiles> ImportSlot::downloaded(AppEvent::VideoSiteImport& e, const PageContext& ctx) {
  using S = SiteImportEvent;
  return base::route(
      e.event.value,
      Overload{
          [&](S::Progress& p) -> std::optional<DownloadedFiles> {
            if (import_job) import_job->stage = ImportJob::SiteDownload{p.percent};
            return std::nullopt;
          },
          [&](S::Video& v) -> std::optional<DownloadedFiles> {
            // A video may come with a separate audio file. Both travel together: handed on while
            // the job exists, removed if it was cancelled.
            if (import_job) return DownloadedFiles{std::move(v.video), std::move(v.audio)};
            remove_quietly(v.video);
            if (v.audio) remove_quietly(*v.audio);
            return std::nullopt;
          },
          [&](S::Music& m) -> std::optional<DownloadedFiles> {
            if (import_job) return DownloadedFiles{std::move(m.path), std::nullopt};
            remove_quietly(m.path);
            return std::nullopt;
          },
          [&](S::Failed& f) -> std::optional<DownloadedFiles> {
            if (!import_job) return std::nullopt;
            ctx.toast(ToastKind::Error, "local download failed: " + f.error);
            import_job.reset();
            return std::nullopt;
          },
      });
}

}  // namespace app
