// The upload queue seen from the UI thread: what starts each upload, and how
// the upload job's reports change the queue. Every change is written to the
// queue file before the step goes on, and the queue is then read back from
// it, so what the page shows is what the file holds.
#include "app/uploads/uploads.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "api/client/upload.hpp"
#include "api/files.hpp"
#include "api/uploads/queue.hpp"
#include "app/session.hpp"
#include "app/uploads/encode_job.hpp"

namespace app {
namespace {

const api::PendingUpload* find_entry(const std::vector<api::PendingUpload>& queue, std::string_view name,
                                     const std::optional<api::UploadAccount>& account) {
  for (const auto& e : queue)
    if (api::uploads::queued_as(e, name, account)) return &e;
  return nullptr;
}

Uploads::EntryKey key_of(const api::PendingUpload& e) { return {e.account, e.filename}; }

}  // namespace

void UploadsEnv::toast(ToastKind kind, std::string text) const {
  if (toasts != nullptr) ui::element::toast::push(*toasts, kind, std::move(text));
}

std::optional<api::UploadAccount> UploadsEnv::account() const {
  return session != nullptr ? session->upload_account() : std::nullopt;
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

void Uploads::read_back(const UploadsEnv& env, const base::Result<void>& written) {
  // The standard error has the line already; in a window nobody sees it.
  if (!written) env.toast(ToastKind::Error, "failed to persist upload queue: " + written.error().text());
  queue = api::uploads::load_upload_queue();
}

bool Uploads::is_current(const api::PendingUpload& entry) const {
  return current && api::uploads::queued_as(entry, *current, current_account);
}

bool Uploads::waits_for_another(const api::PendingUpload& entry) const {
  return entry.account && entry.account != signed_in;
}

void Uploads::resume(const UploadsEnv& env) {
  signed_in = env.account();
  queue = api::uploads::load_upload_queue();
  for (const auto& e : queue) in_doubt[key_of(e)] = e.path;
  // The entries of other accounts wait for theirs, and resume nothing here.
  const auto resumed = std::count_if(queue.begin(), queue.end(),
                                     [&](const api::PendingUpload& e) { return !waits_for_another(e); });
  if (resumed == 0) return;
  env.toast(ToastKind::Info, fmt::format("resuming {} interrupted upload(s)", resumed));
  pump(env);
}

void Uploads::stop_current() {
  if (!current) return;
  // The request under way stops, and the job posts nothing more; what it
  // posted before is of a number no upload has any more.
  tell(UploadNews::Cancelled{*current});
  upload_job = {};
  current.reset();
  current_account.reset();
  rate = UploadRate{};
}

void Uploads::session_ended() {
  // The upload stops with its session and stays queued for the next one; a
  // form that follows it goes back to ready instead of showing it uploading.
  stop_current();
  signed_in.reset();
}

void Uploads::start_afresh() { tell(UploadNews::AnotherAccount{}); }

void Uploads::upsert(const UploadsEnv& env, const api::PendingUpload& entry) {
  read_back(env, api::uploads::upsert_in_queue(entry));
}

void Uploads::remove(const UploadsEnv& env, std::string_view filename,
                     const std::optional<api::UploadAccount>& account) {
  read_back(env, api::uploads::remove_from_queue(filename, account));
}

void Uploads::discard(std::string path) { api::remove_quietly(path); }

void Uploads::enqueue(const UploadsEnv& env, const api::PendingUpload& entry) {
  // The new file takes the name's entry: the upload of the old one may not
  // go on writing its count into it, nor end it with its own success. An
  // entry of another account is another upload.
  if (current == entry.filename && (!entry.account || entry.account == current_account)) stop_current();
  upsert(env, entry);
}

void Uploads::pump(const UploadsEnv& env) {
  // Without a session nothing can upload; sign-in resumes the queue.
  if (env.session == nullptr) return;
  // Only the account signed in uploads: its entries, and those that name no
  // account, which become its own. The server of any other is not this one,
  // and a count it confirmed means nothing here.
  const std::optional<api::UploadAccount> account = env.account();
  // Entries this pump took off the queue: one whose removal could not be written stays in the file, and is passed over.
  std::vector<EntryKey> dropped;
  while (!current) {
    const api::PendingUpload* next = nullptr;
    for (const auto& e : queue)
      if (!e.error && (!e.account || e.account == account) &&
          std::find(dropped.begin(), dropped.end(), key_of(e)) == dropped.end()) {
        next = &e;
        break;
      }
    if (next == nullptr) return;
    const api::PendingUpload entry = *next;
    // A path whose metadata cannot be read (gone, or behind a folder that
    // cannot be read) leaves the queue without a word. Any other (a folder, a
    // pipe) starts, and its upload fails with its own error.
    if (!api::metadata_reads(entry.path)) {
      dropped.push_back(key_of(entry));
      remove(env, entry.filename, entry.account);
      continue;
    }
    // Another file under the same name is not continued from this one's bytes.
    auto doubt = in_doubt.find(key_of(entry));
    const bool resumed = doubt != in_doubt.end() && doubt->second == entry.path;
    if (doubt != in_doubt.end()) in_doubt.erase(doubt);
    // The first chunk is noted before it goes: should the line drop inside
    // it, or the program end, the part of it the server kept is known for
    // this file's own, in this run and the next. Each report names the chunk
    // that follows it, and the job sends on without waiting for the write.
    // An entry that named no account is this one's from now on.
    api::PendingUpload noted = entry;
    noted.sending_to = api::next_chunk_end(entry.sent, entry.total);
    if (!noted.account) noted.account = account;
    if (noted != entry) upsert(env, noted);
    in_doubt[key_of(noted)] = entry.path;
    current = entry.filename;
    current_account = noted.account;
    current_number = ++numbers_given_;
    rate = UploadRate{std::nullopt, env.now, entry.sent};
    tell(UploadNews::Moved{entry.filename, entry.sent, entry.total});
    upload_job = env.session->spawn_upload(
        api::UploadRequest{entry.path, entry.filename, entry.force, entry.sent, resumed, entry.sending_to, entry.total},
        current_number);
  }
}

void Uploads::retry(const UploadsEnv& env, std::string_view filename, std::optional<api::UploadAccount> account) {
  if (!account) account = env.account();
  if (const auto* queued = find_entry(queue, filename, account)) {
    api::PendingUpload entry = *queued;
    entry.error.reset();
    upsert(env, entry);
  } else {
    queue = api::uploads::load_upload_queue();
  }
  pump(env);
}

void Uploads::cancel(const UploadsEnv& env, std::string_view filename, std::optional<api::UploadAccount> account) {
  if (!account) account = env.account();
  std::optional<std::string> temporary;
  for (const auto& e : queue)
    if (api::uploads::queued_as(e, filename, account) && e.encoded) {
      temporary = e.path;
      break;
    }
  const api::PendingUpload* queued = find_entry(queue, filename, account);
  if (queued != nullptr && is_current(*queued)) stop_current();
  // A form names an upload of the account signed in; another account's
  // entry of the same name is not its upload.
  else if (queued != nullptr && !waits_for_another(*queued)) tell(UploadNews::Cancelled{std::string(filename)});
  remove(env, filename, account);
  if (temporary) discard(std::move(*temporary));
  pump(env);
}

void Uploads::handle(const UploadsEnv& env, Events::UploadProgress& e) {
  // Only the upload under way reports: one stopped (cancelled, its session
  // ended, another file queued under its name) changes nothing.
  if (current != e.filename || current_number != e.upload) return;
  // The entry of this name is another file's (the file was edited by hand): the report is not its.
  const auto* queued = find_entry(queue, e.filename, current_account);
  if (queued && queued->path != e.path) return;
  UploadRate& r = rate;
  if (r.at && e.sent > r.bytes && env.now > *r.at) {
    const double instant = static_cast<double>(e.sent - r.bytes) / (env.now - *r.at);
    r.bytes_per_sec = r.bytes_per_sec ? 0.7 * *r.bytes_per_sec + 0.3 * instant : instant;
  }
  r.at = env.now;
  r.bytes = e.sent;
  if (queued) {
    api::PendingUpload entry = *queued;
    entry.sent = e.sent;
    entry.total = e.total;
    entry.sending_to = e.sending_to;
    entry.error.reset();
    upsert(env, entry);
  }
  tell(UploadNews::Moved{e.filename, e.sent, e.total});
}

bool Uploads::handle(const UploadsEnv& env, Events::UploadDone& e) {
  if (current != e.filename || current_number != e.upload) return false;
  const std::optional<std::string> error =
      e.outcome ? std::nullopt : std::optional<std::string>(e.outcome.error().text());
  const auto* queued = find_entry(queue, e.filename, current_account);
  // The entry of this name is another file's (the file was edited by hand):
  // the upload ends without touching it or telling of it.
  if (queued && queued->path != e.path) {
    current.reset();
    current_account.reset();
    upload_job.release();
    rate = UploadRate{};
    pump(env);
    return false;
  }
  if (e.outcome) {
    std::optional<std::string> temporary;
    if (queued && queued->encoded) temporary = queued->path;
    remove(env, e.filename, current_account);
    if (temporary) discard(std::move(*temporary));
    tell(UploadNews::Ended{e.filename, std::nullopt});
    in_doubt.erase(EntryKey{current_account, e.filename});
    env.toast(ToastKind::Info, fmt::format("{}: uploaded, ingesting", e.filename));
  } else {
    if (queued) {
      api::PendingUpload entry = *queued;
      entry.error = error;
      upsert(env, entry);
    }
    tell(UploadNews::Ended{e.filename, error});
    env.toast(ToastKind::Error, "upload paused: " + *error);
  }
  current.reset();
  current_account.reset();
  upload_job.release();  // it has ended
  rate = UploadRate{};
  pump(env);
  return e.outcome.has_value();
}

}  // namespace app
