// The upload queue's road and the pre-transcode, seen from the UI thread: what
// starts each job, and how its events change the App. The upload form and the
// imports hand their files to them (app/pages/admin, app/pages/import).
#include <cstdio>

#include <fmt/format.h>

#include "api/imports/names.hpp"
#include "api/uploads/queue.hpp"
#include "app/app.hpp"
#include "app/import_jobs.hpp"
#include "app/compose.hpp"
#include "app/timers.hpp"

namespace app {
namespace {

// The pointer leads into the queue itself and holds only until the queue changes, so callers copy
// what they need before they remove or replace an entry. Null when no entry has the name.
const api::PendingUpload* find_entry(const std::vector<api::PendingUpload>& queue, std::string_view name) {
  for (const auto& e : queue)
    if (e.filename == name) return &e;
  return nullptr;
}

}  // namespace

// ---- uploads ----

void App::save_upload_queue() {
  // Without the job runner nothing is written. The writer is made on first need, here or in
  // discard_upload_file, and both share it.
  if (!jobs) return;
  if (!queue_writer) queue_writer = std::make_shared<QueueWriter>(*jobs);
  queue_writer->save(upload_queue);
}

// The queue is moved away while entry is still to be read, so pass a copy and not an element of
// upload_queue, as apply_upload_done does.
void App::upsert_upload(const api::PendingUpload& entry) {
  upload_queue = api::uploads::upserted(std::move(upload_queue), entry);
  save_upload_queue();
}

void App::discard_upload_file(std::string path) {
  if (!jobs) return;
  if (!queue_writer) queue_writer = std::make_shared<QueueWriter>(*jobs);
  queue_writer->discard(std::move(path));
}

// The name must not be a view into an entry of the queue: erase_if moves entries while it still
// compares against it.
void App::remove_upload(std::string_view filename) {
  std::erase_if(upload_queue, [&](const api::PendingUpload& e) { return e.filename == filename; });
  save_upload_queue();
}

void App::pump_uploads() {
  // Without a session nothing can upload; sign-in resumes the queue.
  if (!session) return;
  // One upload runs at a time: taking an entry sets current_upload, which ends the loop. Entries
  // with an error are passed over until retry_upload clears it, so one failed file does not hold
  // up those behind it.
  while (!current_upload) {
    const api::PendingUpload* next = nullptr;
    for (const auto& e : upload_queue)
      if (!e.error) {
        next = &e;
        break;
      }
    if (next == nullptr) return;
    // The upload job looks at the file first: one gone takes its entry with it.
    const api::PendingUpload entry = *next;
    current_upload = entry.filename;
    // Counting starts at the bytes already sent, so a continued upload does not show them as
    // speed.
    upload_progress = UploadRate{std::nullopt, now, entry.sent};
    compose::upload_moved(*this, entry.filename, entry.sent, entry.total);
    // Another file under the same name is not continued from this one's bytes.
    auto doubt = uploads_in_doubt.find(entry.filename);
    // True only when this name was last started from the same path and has not succeeded since.
    // Started from /a/x.mkv and now queued from /b/x.mkv, it is false.
    const bool resumed = doubt != uploads_in_doubt.end() && doubt->second == entry.path;
    uploads_in_doubt[entry.filename] = entry.path;
    upload_job = session->spawn_upload(entry.path, entry.filename, entry.force, entry.sent, resumed);
  }
}

void App::retry_upload(std::string_view filename) {
  for (auto& entry : upload_queue) {
    if (entry.filename != filename) continue;
    entry.error.reset();
    save_upload_queue();
    break;
  }
  // Does nothing while another upload runs; the entry then waits for its turn in queue order.
  pump_uploads();
}

void App::cancel_upload(std::string_view filename) {
  std::optional<std::string> temporary;
  // Only an encoded entry's file is a temporary of ours; a file the user chose stays. The path is
  // copied because remove_upload destroys the entry.
  if (const auto* entry = find_entry(upload_queue, filename); entry && entry->encoded) temporary = entry->path;
  if (current_upload == filename) {
    // The request under way stops, and the job posts nothing more.
    upload_job = {};
    // Must be empty before pump_uploads, which starts nothing while it is set. The filename passed
    // in must therefore not be a view of current_upload.
    current_upload.reset();
    upload_progress = UploadRate{};
  }
  remove_upload(filename);
  if (temporary) discard_upload_file(std::move(*temporary));
  pump_uploads();
}

namespace {

void apply_upload_progress(App& app, AppEvent::UploadProgress& e) {
  const bool known = app.current_upload == e.filename || find_entry(app.upload_queue, e.filename) != nullptr;
  if (!known) return;  // a cancelled upload's late report
  UploadRate& r = app.upload_progress;
  // A rate needs more bytes and a later time: equal times would divide by zero, and a smaller
  // count would wrap round in the unsigned subtraction.
  if (r.at && e.sent > r.bytes && app.now > *r.at) {
    const double instant = static_cast<double>(e.sent - r.bytes) / (app.now - *r.at);
    // Smoothed so the figure does not jump: at 1000 bytes/s, a report of 4000 more bytes in 2 s is
    // 2000 at that instant and gives 0.7 * 1000 + 0.3 * 2000 = 1300.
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
  compose::upload_moved(app, e.filename, e.sent, e.total);
}

// Three endings: a file that is gone loses its entry without a toast, a success also discards an
// encoded temporary and arms the library reload, and a failure keeps the entry with its error for
// retry_upload.
void apply_upload_done(App& app, AppEvent::UploadDone& e) {
  const bool known = app.current_upload == e.filename || find_entry(app.upload_queue, e.filename) != nullptr;
  if (!known) return;
  if (e.gone) {
    app.remove_upload(e.filename);
    compose::upload_ended(app, e.filename, e.outcome);
  } else if (e.outcome) {
    std::optional<std::string> temporary;
    if (auto* entry = find_entry(app.upload_queue, e.filename); entry && entry->encoded) temporary = entry->path;
    app.remove_upload(e.filename);
    if (temporary) app.discard_upload_file(std::move(*temporary));
    compose::upload_ended(app, e.filename, e.outcome);
    // A later upload under this name starts as a new one, even from the same path.
    app.uploads_in_doubt.erase(e.filename);
    app.library_reload_armed = true;
    app.library_reload_at = app.now + timers::library_reload_after_s;
    app.push_toast(ToastKind::Info, fmt::format("{}: uploaded, ingesting", e.filename));
  } else {
    const std::string text = e.outcome.error().text();
    if (const auto* queued = find_entry(app.upload_queue, e.filename)) {
      // Copied, since upsert_upload moves the queue that queued points into.
      api::PendingUpload entry = *queued;
      entry.error = text;
      app.upsert_upload(entry);
    }
    compose::upload_ended(app, e.filename, e.outcome);
    app.push_toast(ToastKind::Error, "upload paused: " + text);
  }
  // The end of an upload that is no longer the current one must not clear the state of the one
  // running now. The pump comes last because it fills these same fields for the next upload.
  if (app.current_upload == e.filename) {
    app.current_upload.reset();
    app.upload_job.release();  // it has ended
    app.upload_progress = UploadRate{};
    app.pump_uploads();
  }
}

}  // namespace

// ---- encoding ----

void App::start_encode(std::string source, std::string ingest, bool force, bool remove_source,
                       std::optional<std::string> second) {
  if (encode_job) {
    push_toast(ToastKind::Error, "an encode is already running");
    return;
  }
  EncodeJob job;
  job.target = api::imports::encoded_ingest_name(ingest);
  if (!encode_gate) encode_gate = std::make_shared<imports::EncodeGate>();
  // The job gets its copies of source and second here, before both are moved into the record
  // below.
  encode_handle = imports::spawn_av1_transcode(*jobs, encode_gate, source, second);
  job.source = std::move(source);
  job.second = std::move(second);
  job.force = force;
  job.remove_source = remove_source;
  encode_job = std::move(job);
}

bool App::cancel_encode() {
  if (!encode_job) return false;
  const EncodeJob job = std::move(*encode_job);
  // With the record gone, a TranscodeDone already on its way finds no match, and its handler
  // discards the output instead of queueing it.
  encode_job.reset();
  // It stops at its next frame and deletes its output; the next encode waits for that.
  encode_handle = {};
  discard_encode_sources(job);
  compose::encode_ended(*this, job);
  compose::encode_free(*this);
  return true;
}

void App::discard_encode_sources(const EncodeJob& job) {
  if (!job.remove_source) return;
  discard_upload_file(job.source);
  if (job.second) discard_upload_file(*job.second);
}

void App::enqueue_encoded(EncodeJob job, const EncodeOutput& output) {
  const std::uint64_t size = output.size_bytes;
  // Nothing is sent yet, and the last value marks the file as encoded, which lets cancel_upload
  // and apply_upload_done delete it afterwards.
  upsert_upload(api::PendingUpload{output.path, job.target, job.force, 0, size, std::nullopt, true});
  // The sources go only after the output has its place in the queue.
  discard_encode_sources(job);
  compose::encode_uploading(*this, job);
  push_toast(ToastKind::Info, fmt::format("encoded {} frames{} → {} — uploading", output.frames,
                                          output.has_audio ? " + Opus" : "", api::imports::size_text(size)));
  pump_uploads();
}

// ---- worker events of the jobs ----

void App::handle_job_event(AppEvent::Me& e) {
  // A failed answer gives unknown rather than no, though set_page opens administrator pages for
  // yes alone.
  is_admin = !e.outcome ? IsAdmin::unknown : e.outcome->is_admin ? IsAdmin::yes : IsAdmin::no;
}

void App::handle_job_event(AppEvent::UploadProgress& e) {
  apply_upload_progress(*this, e);
}

void App::handle_job_event(AppEvent::UploadDone& e) {
  apply_upload_done(*this, e);
}

void App::handle_job_event(AppEvent::TranscodeProgress& e) {
  if (encode_job && encode_job->source == e.label) {
    encode_job->frames = e.frames;
    encode_job->total_frames = e.total_frames;
    encode_job->rate = e.rate;
  }
}

void App::handle_job_event(AppEvent::TranscodeDone& e) {
  // The encode was cancelled or replaced by one of another source: nobody will upload this output,
  // so it is deleted.
  if (!encode_job || encode_job->source != e.source) {
    if (e.outcome) discard_upload_file(std::move(e.outcome->path));
    return;
  }
  EncodeJob job = std::move(*encode_job);
  encode_job.reset();
  encode_handle.release();  // it has ended
  // After a failure the sources stay, even with remove_source set, as only enqueue_encoded and
  // cancel_encode discard them.
  if (!e.outcome) push_toast(ToastKind::Error, "encode failed: " + e.outcome.error().text());
  else enqueue_encoded(std::move(job), *e.outcome);
  compose::encode_free(*this);
}

void App::handle_job_event(AppEvent::QueueSaved& e) {
  // The list stays as it is in memory; only a restart would lose it.
  if (!e.outcome) push_toast(ToastKind::Error, "upload queue not saved: " + e.outcome.error().text());
}

}  // namespace app
