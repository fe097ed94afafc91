#include "api/session/session.hpp"

#include <mutex>
#include <utility>

#include "api/accounts/store.hpp"
#include "api/align/align.hpp"
#include "api/session/images.hpp"
#include "media/audio/peaks.hpp"

namespace api {

namespace {
constexpr std::size_t waveform_cache_size = 32;
}  // namespace

ApiSession ApiSession::for_account(base::JobOwner& owner, std::shared_ptr<SessionEvents> events,
                                   const Account& account) {
  ApiSession s;
  s.owner = &owner;
  s.scope = owner.root().child();
  s.events = std::move(events);
  s.images = base::Channel<ImageJob>::make(image_queue_capacity);
  std::string_view url = account.url;
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  s.base_url = std::string(url);
  s.user = account.username;
  s.auth = "Bearer " + account.jwt_token;
  s.waveforms = std::make_shared<WaveformCache>();
  auto receiver_lock = std::make_shared<std::mutex>();
  // The workers leave once the session closes their queue. They are not in the
  // session's scope: its end must not cut the fetch they are making, only the
  // program's end does.
  std::optional<base::Error> refused;
  int started = 0;
  for (int i = 0; i < 3; ++i) {
    auto worker = owner.try_start("image-worker", owner.root(),
                                  [copy = s.clone_for_worker(), receiver_lock](const base::CancelToken& token) {
                                    image_worker(copy, token, *receiver_lock);
                                  });
    if (worker) {
      worker->release();
      ++started;
    } else {
      refused = std::move(worker.error());
    }
  }
  // One worker is enough to fetch them all, more slowly.
  if (started == 0 && refused) s.images_refused = "spawn failed: " + refused->text();
  return s;
}

std::vector<std::string> ApiSession::end() const {
  scope.cancel();
  std::vector<std::string> left;
  if (images)
    for (auto& job : images->close_and_drain()) left.push_back(std::move(job.key));
  return left;
}

bool ApiSession::request_image(std::string key, std::uint64_t request) const {
  // No worker would ever take it: the image fails at once, as a fetch fails.
  if (!images_refused.empty()) {
    if (events) events->image(std::move(key), request, base::fail("{}", images_refused));
    return true;
  }
  return images && images->try_send(ImageJob{std::move(key), request}) == base::SendStatus::ok;
}

void image_worker(const ApiSession& session, const base::CancelToken& token, std::mutex& receiver_lock) {
  while (true) {
    std::optional<ImageJob> job;
    {
      // One worker waits on the queue at a time; the fetches run in parallel.
      std::lock_guard lock(receiver_lock);
      job = session.images->recv(token);
    }
    if (!job) return;  // the queue closed with its session, or the program is ending
    auto outcome = fetch_image(session.server(), job->key);
    if (token.cancelled()) return;  // the program is ending
    if (session.events) session.events->image(std::move(job->key), job->request, std::move(outcome));
  }
}

std::optional<ApiSession> ApiSession::restore(base::JobOwner& owner, std::shared_ptr<SessionEvents> events) {
  auto account = accounts::active_account();
  if (!account) return std::nullopt;
  return start(owner, std::move(events), *account);
}

ApiSession ApiSession::start(base::JobOwner& owner, std::shared_ptr<SessionEvents> events, const Account& account) {
  ApiSession s = for_account(owner, std::move(events), account);
  s.align_slot = align::spawn_worker(s);
  return s;
}

namespace {
// A job for a worker that never started fails at once, as a job fails.
bool hand_to_worker(const ApiSession& s, align::AlignJob job) {
  if (s.align_slot && !s.align_slot->refused.empty()) {
    std::optional<std::uint64_t> line;
    if (job.redo) line = job.redo->line;
    if (s.events) s.events->align_done(line, base::fail("{}", s.align_slot->refused), job.track_id, false);
    return true;
  }
  return align::submit_job(s.align_slot, std::move(job));
}
}  // namespace

bool ApiSession::submit_word_sync(RecordId track_id, std::string media_path, std::vector<align::AlignLine> lines,
                                  std::optional<std::uint64_t> duration_ms) const {
  return hand_to_worker(*this,
                        align::AlignJob{duration_ms, std::move(media_path), std::move(lines), std::nullopt, track_id});
}

bool ApiSession::submit_word_refine(RecordId track_id, std::string media_path, std::vector<align::AlignLine> lines,
                                    std::optional<std::uint64_t> duration_ms, std::uint64_t line,
                                    WordTimesTable times) const {
  return hand_to_worker(*this, align::AlignJob{duration_ms, std::move(media_path), std::move(lines),
                                               align::Redo{std::move(times), line}, track_id});
}

WaveformCache::Waveform WaveformCache::look_up(RecordId track_id, bool& start) {
  const std::lock_guard held(lock);
  start = false;
  if (auto it = entries.find(track_id); it != entries.end()) return it->second;
  start = pending.insert(track_id).second;
  return nullptr;
}

void WaveformCache::finish(RecordId track_id, const base::Result<Waveform>& outcome) {
  const std::lock_guard held(lock);
  pending.erase(track_id);
  if (!outcome) return;
  while (order.size() >= waveform_cache_size) {
    entries.erase(order.front());
    order.pop_front();
  }
  order.push_back(track_id);
  entries[track_id] = *outcome;
}

}  // namespace api
