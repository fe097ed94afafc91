// The upload queue seen from the UI thread: what starts each upload, and how
// the upload job's reports change the queue.
#include "app/uploads/uploads.hpp"

#include <fmt/format.h>

#include "api/client/upload.hpp"
#include "api/uploads/queue.hpp"
#include "app/session.hpp"
#include "app/uploads/encode_job.hpp"
#include "app/uploads/queue_writer.hpp"

namespace app {
namespace {

const api::PendingUpload* find_entry(const std::vector<api::PendingUpload>& queue, std::string_view name) {
  for (const auto& e : queue)
    if (e.filename == name) return &e;
  return nullptr;
}

// The end of the chunk an upload sends next from its confirmed count; none once all is confirmed.
std::optional<std::uint64_t> next_chunk_end(std::uint64_t sent, std::uint64_t total) {
  if (sent >= total) return std::nullopt;
  return api::upload_chunk_end(sent, total);
}

}  // namespace

void UploadsEnv::toast(ToastKind kind, std::string text) const {
  if (toasts != nullptr) ui::element::toast::push(*toasts, kind, std::move(text));
}

Uploads::Uploads() = default;
Uploads::Uploads(Uploads&&) noexcept = default;
Uploads& Uploads::operator=(Uploads&&) noexcept = default;
Uploads::~Uploads() = default;

std::vector<std::string> Uploads::files() const {
  std::vector<std::string> files;
  auto sources = [&](const EncodeJob& job) {
    files.push_back(job.source);
    if (job.second) files.push_back(*job.second);
  };
  if (encode) sources(*encode);
  for (const auto& job : waiting) sources(job);
  // The queue file may not have caught up with the list yet.
  for (const auto& e : queue) files.push_back(e.path);
  return files;
}

void Uploads::tell(UploadNews::What what) {
  const std::uint64_t number = latest_news() + 1;
  // An upload's bytes replace its bytes told just before: what they told is
  // of no more use to anyone who has not read it yet.
  const auto* moved = std::get_if<UploadNews::Moved>(&what);
  if (moved && !news.empty())
    if (const auto* last = std::get_if<UploadNews::Moved>(&news.back().what); last && last->filename == moved->filename) {
      news.back() = UploadNews{number, std::move(what)};
      return;
    }
  news.push_back(UploadNews{number, std::move(what)});
  // A form reads them each frame while it is shown; one away from its page
  // for longer is told it missed some rather than the list growing for ever.
  if (news.size() > news_kept) {
    news_dropped = news.front().number;
    news.erase(news.begin());
  }
}

void Uploads::resume(const UploadsEnv& env) {
  // From the first sign-in on, this list is the queue: the file may not have
  // caught up with it yet.
  if (!queue_read) queue = api::uploads::load_upload_queue();
  queue_read = true;
  for (const auto& e : queue) in_doubt[e.filename] = e.path;
  if (queue.empty()) return;
  env.toast(ToastKind::Info, fmt::format("resuming {} interrupted upload(s)", queue.size()));
  pump(env);
}

void Uploads::session_ended() {
  if (!current) return;
  // The upload stops with its session and stays queued for the next one; a
  // form that follows it goes back to ready instead of showing it uploading.
  tell(UploadNews::Cancelled{*current});
  current.reset();
  upload_job = {};
  rate = UploadRate{};
}

void Uploads::save(const UploadsEnv& env) {
  if (env.jobs == nullptr) return;
  if (!writer_) writer_ = std::make_shared<QueueWriter>(*env.jobs);
  writer_->save(queue);
}

void Uploads::upsert(const UploadsEnv& env, const api::PendingUpload& entry) {
  queue = api::uploads::upserted(std::move(queue), entry);
  save(env);
}

void Uploads::discard(const UploadsEnv& env, std::string path) {
  if (env.jobs == nullptr) return;
  if (!writer_) writer_ = std::make_shared<QueueWriter>(*env.jobs);
  writer_->discard(std::move(path));
}

void Uploads::remove(const UploadsEnv& env, std::string_view filename) {
  std::erase_if(queue, [&](const api::PendingUpload& e) { return e.filename == filename; });
  save(env);
}

void Uploads::pump(const UploadsEnv& env) {
  // Without a session nothing can upload; sign-in resumes the queue.
  if (env.session == nullptr) return;
  while (!current) {
    const api::PendingUpload* next = nullptr;
    for (const auto& e : queue)
      if (!e.error) {
        next = &e;
        break;
      }
    if (next == nullptr) return;
    // The upload job looks at the file first: one gone takes its entry with it.
    const api::PendingUpload entry = *next;
    current = entry.filename;
    rate = UploadRate{std::nullopt, env.now, entry.sent};
    tell(UploadNews::Moved{entry.filename, entry.sent, entry.total});
    // Another file under the same name is not continued from this one's bytes.
    auto doubt = in_doubt.find(entry.filename);
    const bool resumed = doubt != in_doubt.end() && doubt->second == entry.path;
    in_doubt[entry.filename] = entry.path;
    // The chunk about to go out is noted before it goes: should the line drop
    // inside it, or the program end, the part of it the server kept is known
    // for this file's own, in this run and the next.
    if (const auto end = next_chunk_end(entry.sent, entry.total); end != entry.sending_to) {
      api::PendingUpload noted = entry;
      noted.sending_to = end;
      upsert(env, noted);
    }
    upload_job = env.session->spawn_upload(
        api::UploadRequest{entry.path, entry.filename, entry.force, entry.sent, resumed, entry.sending_to, entry.total});
  }
}

void Uploads::retry(const UploadsEnv& env, std::string_view filename) {
  for (auto& entry : queue) {
    if (entry.filename != filename) continue;
    entry.error.reset();
    save(env);
    break;
  }
  pump(env);
}

void Uploads::cancel(const UploadsEnv& env, std::string_view filename) {
  std::optional<std::string> temporary;
  const auto* entry = find_entry(queue, filename);
  const bool known = current == filename || entry != nullptr;
  if (entry && entry->encoded) temporary = entry->path;
  if (current == filename) {
    // The request under way stops, and the job posts nothing more.
    upload_job = {};
    current.reset();
    rate = UploadRate{};
  }
  remove(env, filename);
  if (temporary) discard(env, std::move(*temporary));
  if (known) tell(UploadNews::Cancelled{std::string(filename)});
  pump(env);
}

void Uploads::handle(const UploadsEnv& env, Events::UploadProgress& e) {
  const bool known = current == e.filename || find_entry(queue, e.filename) != nullptr;
  if (!known) return;  // a cancelled upload's late report
  UploadRate& r = rate;
  if (r.at && e.sent > r.bytes && env.now > *r.at) {
    const double instant = static_cast<double>(e.sent - r.bytes) / (env.now - *r.at);
    r.bytes_per_sec = r.bytes_per_sec ? 0.7 * *r.bytes_per_sec + 0.3 * instant : instant;
  }
  r.at = env.now;
  r.bytes = e.sent;
  for (auto& entry : queue) {
    if (entry.filename != e.filename) continue;
    entry.sent = e.sent;
    entry.total = e.total;
    entry.sending_to = next_chunk_end(e.sent, e.total);
    entry.error.reset();
    save(env);
    break;
  }
  tell(UploadNews::Moved{e.filename, e.sent, e.total});
}

bool Uploads::handle(const UploadsEnv& env, Events::UploadDone& e) {
  const bool known = current == e.filename || find_entry(queue, e.filename) != nullptr;
  if (!known) return false;
  const std::optional<std::string> error =
      e.outcome ? std::nullopt : std::optional<std::string>(e.outcome.error().text());
  const bool sent = !e.gone && e.outcome;
  if (e.gone) {
    remove(env, e.filename);
    tell(UploadNews::Ended{e.filename, error});
  } else if (sent) {
    std::optional<std::string> temporary;
    if (auto* entry = find_entry(queue, e.filename); entry && entry->encoded) temporary = entry->path;
    remove(env, e.filename);
    if (temporary) discard(env, std::move(*temporary));
    tell(UploadNews::Ended{e.filename, std::nullopt});
    in_doubt.erase(e.filename);
    env.toast(ToastKind::Info, fmt::format("{}: uploaded, ingesting", e.filename));
  } else {
    if (const auto* queued = find_entry(queue, e.filename)) {
      api::PendingUpload entry = *queued;
      entry.error = error;
      upsert(env, entry);
    }
    tell(UploadNews::Ended{e.filename, error});
    env.toast(ToastKind::Error, "upload paused: " + *error);
  }
  if (current == e.filename) {
    current.reset();
    upload_job.release();  // it has ended
    rate = UploadRate{};
    pump(env);
  }
  return sent;
}

void Uploads::handle(const UploadsEnv& env, Events::QueueSaved& e) {
  // The list stays as it is in memory; only a restart would lose it.
  if (!e.outcome) env.toast(ToastKind::Error, "upload queue not saved: " + e.outcome.error().text());
}

}  // namespace app
