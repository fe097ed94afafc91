// The upload queue's road, the pre-transcode and the imports, seen from the UI
// thread: what starts each job, and how its events change the App.
#include <cstdio>

#include <fmt/format.h>

#include "api/files.hpp"
#include "api/imports/names.hpp"
#include "api/uploads/queue.hpp"
#include "app/app.hpp"
#include "app/import_jobs.hpp"
#include "app/text.hpp"
#include "app/timers.hpp"
#include "base/overload.hpp"
#include "innertube/download.hpp"

namespace app {
namespace {

using api::regular_file_size;
using api::remove_quietly;
using base::Overload;

const api::PendingUpload* find_entry(const std::vector<api::PendingUpload>& queue, std::string_view name) {
  for (const auto& e : queue)
    if (e.filename == name) return &e;
  return nullptr;
}

}  // namespace

// ---- uploads ----

void App::save_upload_queue() {
  if (!jobs) return;
  if (!queue_writer) queue_writer = std::make_shared<QueueWriter>(*jobs);
  queue_writer->save(upload_queue);
}

void App::upsert_upload(const api::PendingUpload& entry) {
  upload_queue = api::uploads::upserted(std::move(upload_queue), entry);
  save_upload_queue();
}

void App::remove_upload(std::string_view filename) {
  std::erase_if(upload_queue, [&](const api::PendingUpload& e) { return e.filename == filename; });
  save_upload_queue();
}

void App::pump_uploads() {
  // Without a session nothing can upload; sign-in resumes the queue.
  if (!session) return;
  while (!current_upload) {
    const api::PendingUpload* next = nullptr;
    for (const auto& e : upload_queue)
      if (!e.error) {
        next = &e;
        break;
      }
    if (next == nullptr) return;
    if (!regular_file_size(next->path)) {
      remove_upload(std::string(next->filename));
      continue;
    }
    const api::PendingUpload entry = *next;
    current_upload = entry.filename;
    admin_page.upload_progress = UploadRate{std::nullopt, now, entry.sent};
    admin_page.upload_status.v = UploadStatus::Progress{entry.sent, entry.total};
    upload_cancel = std::make_shared<std::atomic<bool>>(false);
    // Another file under the same name is not continued from this one's bytes.
    auto doubt = uploads_in_doubt.find(entry.filename);
    const bool resumed = doubt != uploads_in_doubt.end() && doubt->second == entry.path;
    uploads_in_doubt[entry.filename] = entry.path;
    session->spawn_upload(entry.path, entry.filename, entry.force, entry.sent, upload_cancel, resumed);
  }
}

void App::retry_upload(std::string_view filename) {
  for (auto& entry : upload_queue) {
    if (entry.filename != filename) continue;
    entry.error.reset();
    save_upload_queue();
    break;
  }
  pump_uploads();
}

void App::cancel_upload(std::string_view filename) {
  std::optional<std::string> temporary;
  if (const auto* entry = find_entry(upload_queue, filename); entry && entry->encoded) temporary = entry->path;
  if (current_upload == filename) {
    // The worker stops before its next request and posts nothing more.
    if (upload_cancel) upload_cancel->store(true);
    upload_cancel.reset();
    current_upload.reset();
    admin_page.upload_progress = UploadRate{};
  }
  remove_upload(filename);
  if (temporary) remove_quietly(*temporary);
  pump_uploads();
}

namespace {

void apply_upload_progress(App& app, AppEvent::UploadProgress& e) {
  const bool known = app.current_upload == e.filename || find_entry(app.upload_queue, e.filename) != nullptr;
  if (!known) return;  // a cancelled upload's late report
  UploadRate& r = app.admin_page.upload_progress;
  if (r.at && e.sent > r.bytes && app.now > *r.at) {
    const double instant = static_cast<double>(e.sent - r.bytes) / static_cast<double>(app.now - *r.at);
    r.bytes_per_sec = r.bytes_per_sec ? 0.7 * *r.bytes_per_sec + 0.3 * instant : instant;
  }
  r.at = app.now;
  r.bytes = e.sent;
  for (auto& entry : app.upload_queue) {
    if (entry.filename != e.filename) continue;
    entry.sent = e.sent;
    entry.total = e.total;
    entry.error.reset();
    app.save_upload_queue();
    break;
  }
  if (app.admin_page.ingest_filename == e.filename)
    app.admin_page.upload_status.v = UploadStatus::Progress{e.sent, e.total};
}

void apply_upload_done(App& app, AppEvent::UploadDone& e) {
  const bool known = app.current_upload == e.filename || find_entry(app.upload_queue, e.filename) != nullptr;
  if (!known) return;
  if (e.outcome) {
    std::optional<std::string> temporary;
    if (auto* entry = find_entry(app.upload_queue, e.filename); entry && entry->encoded) temporary = entry->path;
    app.remove_upload(e.filename);
    if (temporary) remove_quietly(*temporary);
    if (app.admin_page.ingest_filename == e.filename) app.admin_page.upload_status.v = UploadStatus::Finished{};
    app.uploads_in_doubt.erase(e.filename);
    app.library_reload_armed = true;
    app.library_reload_at = app.now + timers::library_reload_after_s;
    app.push_toast(ToastKind::Info, fmt::format("{}: uploaded, ingesting", e.filename));
  } else {
    const std::string text = e.outcome.error().text();
    if (const auto* queued = find_entry(app.upload_queue, e.filename)) {
      api::PendingUpload entry = *queued;
      entry.error = text;
      app.upsert_upload(entry);
    }
    if (app.admin_page.ingest_filename == e.filename) app.admin_page.upload_status.v = UploadStatus::Message{text};
    app.push_toast(ToastKind::Error, "upload paused: " + text);
  }
  if (app.current_upload == e.filename) {
    app.current_upload.reset();
    app.upload_cancel.reset();
    app.admin_page.upload_progress = UploadRate{};
    app.pump_uploads();
  }
}

}  // namespace

// ---- choosing, encoding and importing ----

void App::start_encode(std::string source, std::string ingest, bool force, bool remove_source,
                       std::optional<std::string> second) {
  if (encode_job) {
    push_toast(ToastKind::Error, "an encode is already running");
    return;
  }
  EncodeJob job;
  job.target = api::imports::encoded_ingest_name(ingest);
  app::imports::spawn_av1_transcode(*jobs, source, second);
  job.source = std::move(source);
  job.second = std::move(second);
  job.force = force;
  job.remove_source = remove_source;
  encode_job = std::move(job);
}

bool App::cancel_encode() {
  if (!encode_job) return false;
  const EncodeJob job = std::move(*encode_job);
  encode_job.reset();
  admin_page.encode_ended(job);
  return true;
}

void App::resolve_import_link(bool force) {
  ImportFormState& f = import_form;
  const std::string link(trim_unicode(f.link));
  f.link_armed = false;
  if (link.empty()) return;
  if (link == f.resolved_link && !force) return;
  if (!force && !api::imports::looks_like_import_link(link)) return;
  f.resolved_link = link;
  f.preview.v = ImportFormState::Preview::Loading{};
  if (session) session->spawn_import_resolve(link);
}

void App::submit_import() {
  ImportFormState& f = import_form;
  const api::ImportPreview* preview = f.loaded_preview();
  if (preview == nullptr) return;
  api::imports::ImportFields fields;
  fields.kind = f.kind;
  fields.title = std::string(trim_unicode(f.title));
  if (fields.title.empty()) fields.title = preview->title;
  fields.year = api::imports::parse_form_number(f.year);
  fields.track = api::imports::parse_form_number(f.track);
  fields.season = api::imports::parse_form_number(f.season);
  fields.episode = api::imports::parse_form_number(f.episode);
  auto text_or_none = [](const std::string& s) -> std::optional<std::string> {
    auto t = trim_unicode(s);
    if (t.empty()) return std::nullopt;
    return std::string(t);
  };
  fields.artist = text_or_none(f.artist);
  fields.album = text_or_none(f.album);
  fields.show = text_or_none(f.show);
  const std::string source = preview->source;
  const std::optional<std::string> video_id = preview->video_id;
  const std::string link = f.resolved_link;

  if (import_job) {
    push_toast(ToastKind::Error, "a local download is already running");
    return;
  }
  if (source == "youtube" && !f.rights_confirmed) {
    push_toast(ToastKind::Error, "confirm you hold the rights to this content first");
    return;
  }
  auto validated = api::imports::validate_import_form(fields);
  if (auto* message = std::get_if<api::imports::FormMessage>(&validated)) {
    push_toast(ToastKind::Error, message->text);
    return;
  }
  const std::string name = std::get<api::imports::ImportName>(validated).name;
  // The user's link stays when there is nothing to start.
  if (source != "magnet" && (!video_id || video_id->empty())) {
    push_toast(ToastKind::Error, "the preview has no video id");
    return;
  }
  std::vector<std::string> keep;
  if (encode_job) {
    keep.push_back(encode_job->source);
    if (encode_job->second) keep.push_back(*encode_job->second);
  }
  // The queue file may not have caught up with the App's list yet.
  for (const auto& e : upload_queue) keep.push_back(e.path);
  f.preview.v = ImportFormState::Preview::NotRequested{};
  f.link.clear();
  f.resolved_link.clear();
  ImportJob job;
  job.meta = ImportMeta{name, name};
  if (source != "magnet") {
    job.stage = ImportJob::SiteDownload{};
    job.cancel = app::imports::start_video_site_import(*jobs, *video_id, fields.kind == 1, std::move(keep));
    import_job = std::move(job);
  } else {
    job.stage = ImportJob::MagnetDownload{};
    job.cancel = app::imports::spawn_torrent_import(*jobs, link, std::move(keep));
    import_job = std::move(job);
  }
  push_toast(ToastKind::Info, "downloading on this device — the upload starts when it finishes");
}

void App::import_downloaded(std::string path, std::optional<std::string> second) {
  if (!import_job) return;
  import_job->stage = ImportJob::WaitingForProbe{};
  import_job->second = std::move(second);
  admin_page.ingest_filename = import_job->meta.base + "." + api::imports::lower_extension_or_mkv(path);
  admin_page.upload_force = false;
  admin_page.set_upload_path(std::move(path), jobs.get());
  if (admin_page.upload_probe != CodecProbeState::Probing) continue_import();
}

void App::continue_import() {
  if (!import_job) return;
  ImportJob job = std::move(*import_job);
  import_job.reset();
  const std::string path = admin_page.upload_path;
  const std::string ingest = admin_page.ingest_filename;
  if (job.second || (admin_page.upload_encode && admin_page.upload_probe == CodecProbeState::NotAv1)) {
    push_toast(ToastKind::Info, job.meta.display + ": downloaded — encoding, then uploading");
    start_encode(path, ingest, false, true, job.second);
    return;
  }
  auto size = regular_file_size(path);
  if (!size) {
    push_toast(ToastKind::Error, "cannot read " + path);
    return;
  }
  upsert_upload(api::PendingUpload{path, ingest, false, 0, *size, std::nullopt, true});
  push_toast(ToastKind::Info, job.meta.display + ": downloaded — uploading");
  pump_uploads();
}

void App::enqueue_encoded(EncodeJob job, const EncodeOutput& output) {
  const std::uint64_t size = regular_file_size(output.path).value_or(output.size_bytes);
  upsert_upload(api::PendingUpload{output.path, job.target, job.force, 0, size, std::nullopt, true});
  admin_page.ingest_filename = job.target;
  admin_page.encode_ended(job);
  push_toast(ToastKind::Info, fmt::format("encoded {} frames{} → {} — uploading", output.frames,
                                          output.has_audio ? " + Opus" : "", api::imports::size_text(size)));
  pump_uploads();
}

// ---- worker events of the administration page and the jobs ----

void App::handle_job_event(AppEvent::Me& e) {
  is_admin = !e.outcome ? IsAdmin::unknown : e.outcome->is_admin ? IsAdmin::yes : IsAdmin::no;
}

void App::handle_job_event(AppEvent::UploadProgress& e) {
  apply_upload_progress(*this, e);
}

void App::handle_job_event(AppEvent::UploadDone& e) {
  apply_upload_done(*this, e);
}

void App::handle_job_event(AppEvent::ImportResolved& e) {
  ImportFormState& f = import_form;
  if (e.link != f.resolved_link) return;
  if (!e.outcome) {
    f.preview.v = ImportFormState::Preview::Failed{e.outcome.error().text()};
    return;
  }
  api::ImportPreview p = std::move(*e.outcome);
  if (p.thumbnail && !p.thumbnail->empty()) want_image(*p.thumbnail);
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

void App::handle_job_event(AppEvent::ImportTitles& e) {
  ImportFormState& f = import_form;
  static constexpr std::string_view kinds[] = {"movie", "show", "artist", "album"};
  if (f.focused_field > 3 || e.kind != kinds[f.focused_field]) return;
  const std::string* text = f.field_text(f.focused_field);
  if (text == nullptr || trim_unicode(*text) != trim_unicode(e.query)) return;
  if (e.outcome) f.suggestions = std::move(*e.outcome);
  else f.suggestions.clear();
}

// A download that arrives after its import was cancelled is removed.
void App::handle_job_event(AppEvent::TorrentImport& e) {
  using T = TorrentImportEvent;
  base::route(e.event.value,
              Overload{
                  [&](T::FetchingMetadata& m) {
                    if (import_job) import_job->stage = ImportJob::MagnetDownload{m.peers_tried, std::nullopt};
                  },
                  [&](T::Progress& p) {
                    if (!import_job) return;
                    auto* d = std::get_if<ImportJob::MagnetDownload>(&import_job->stage);
                    if (d) d->progress = p.progress;
                    else import_job->stage = ImportJob::MagnetDownload{std::nullopt, p.progress};
                  },
                  [&](T::Done& d) {
                    if (import_job) import_downloaded(std::move(d.path), std::nullopt);
                    else remove_quietly(d.path);
                  },
                  [&](T::Failed& f) {
                    if (!import_job) return;
                    push_toast(ToastKind::Error, "local download failed: " + f.error);
                    import_job.reset();
                  },
              });
}

void App::handle_job_event(AppEvent::VideoSiteImport& e) {
  using S = SiteImportEvent;
  base::route(e.event.value,
              Overload{
                  [&](S::Progress& p) {
                    if (import_job) import_job->stage = ImportJob::SiteDownload{p.percent};
                  },
                  [&](S::Video& v) {
                    if (import_job) {
                      import_downloaded(std::move(v.video), std::move(v.audio));
                      return;
                    }
                    remove_quietly(v.video);
                    if (v.audio) remove_quietly(*v.audio);
                  },
                  [&](S::Music& m) {
                    if (import_job) import_downloaded(std::move(m.path), std::nullopt);
                    else remove_quietly(m.path);
                  },
                  [&](S::Failed& f) {
                    // A cancelled import's last word, late: the job now running is another.
                    if (!import_job || f.error == api::cancelled_text) return;
                    push_toast(ToastKind::Error, "local download failed: " + f.error);
                    import_job.reset();
                  },
              });
}

// A verdict for a path the form no longer names is dropped. An import that
// waits for the verdict goes on with it.
void App::handle_job_event(AppEvent::CodecProbed& e) {
  AdminPage& p = admin_page;
  if (e.path != p.upload_path) return;
  if (e.outcome) {
    p.upload_probe = *e.outcome == CodecVerdict::NotAv1 ? CodecProbeState::NotAv1 : CodecProbeState::Av1;
    p.upload_encode = p.upload_probe == CodecProbeState::NotAv1;
  } else {
    p.upload_probe = CodecProbeState::Failed;
    p.upload_encode = false;
    push_toast(ToastKind::Error, "video probe failed — uploads as-is: " + e.outcome.error().text());
  }
  if (import_job && std::holds_alternative<ImportJob::WaitingForProbe>(import_job->stage)) continue_import();
}

void App::handle_job_event(AppEvent::TranscodeProgress& e) {
  if (encode_job && encode_job->source == e.label) {
    encode_job->frames = e.frames;
    encode_job->total_frames = e.total_frames;
    encode_job->rate = e.rate;
  }
}

void App::handle_job_event(AppEvent::TranscodeDone& e) {
  if (!encode_job || encode_job->source != e.source) {
    if (e.outcome) remove_quietly(e.outcome->path);
    return;
  }
  EncodeJob job = std::move(*encode_job);
  encode_job.reset();
  if (!e.outcome) {
    push_toast(ToastKind::Error, "encode failed: " + e.outcome.error().text());
    return;
  }
  enqueue_encoded(std::move(job), *e.outcome);
}

void App::handle_job_event(AppEvent::QueueSaved& e) {
  // The list stays as it is in memory; only a restart would lose it.
  if (!e.outcome) push_toast(ToastKind::Error, "upload queue not saved: " + e.outcome.error().text());
}

}  // namespace app
