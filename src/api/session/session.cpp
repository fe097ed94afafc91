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
  s.auth = "Bearer " + account.jwt_token;
  s.waveforms = std::make_shared<WaveformCache>();
  auto receiver_lock = std::make_shared<std::mutex>();
  // The workers end with the session's scope.
  for (int i = 0; i < 3; ++i)
    owner
        .start("image-worker", s.scope,
               [copy = s.clone_for_worker(), receiver_lock](const base::CancelToken& token) {
                 image_worker(copy, token, *receiver_lock);
               })
        .release();
  return s;
}

void ApiSession::end() const {
  scope.cancel();
  if (images) images->close();
}

bool ApiSession::request_image(std::string key) const {
  return images && images->try_send(ImageJob{std::move(key)}) == base::SendStatus::ok;
}

void image_worker(const ApiSession& session, const base::CancelToken& token, std::mutex& receiver_lock) {
  while (true) {
    std::optional<ImageJob> job;
    {
      // One worker waits on the queue at a time; the fetches run in parallel.
      std::lock_guard lock(receiver_lock);
      job = session.images->recv(token);
    }
    if (!job) return;
    auto outcome = fetch_image(session.server(), job->key);
    if (token.cancelled()) return;
    if (session.events) session.events->image(std::move(job->key), std::move(outcome));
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

bool ApiSession::submit_word_sync(RecordId track_id, std::string media_path, std::vector<align::AlignLine> lines,
                                  std::optional<std::uint64_t> duration_ms) const {
  return align::submit_job(align_slot,
                           align::AlignJob{duration_ms, std::move(media_path), std::move(lines), std::nullopt, track_id});
}

bool ApiSession::submit_word_refine(RecordId track_id, std::string media_path, std::vector<align::AlignLine> lines,
                                    std::optional<std::uint64_t> duration_ms, std::uint64_t line,
                                    WordTimesTable times) const {
  return align::submit_job(align_slot, align::AlignJob{duration_ms, std::move(media_path), std::move(lines),
                                                       align::Redo{std::move(times), line}, track_id});
}

std::shared_ptr<const media::audio::PeakEnvelope> ApiSession::cached_waveform(RecordId track_id, bool& start) const {
  start = true;
  if (!waveforms) return nullptr;
  const std::lock_guard lock(waveforms->lock);
  if (waveforms->scanning != track_id) {
    // Its job finds the cancel under this lock and keeps nothing.
    waveforms->scan = {};
    waveforms->scanning.reset();
  }
  if (auto it = waveforms->entries.find(track_id); it != waveforms->entries.end()) {
    start = false;
    return it->second;
  }
  start = !waveforms->scanning;
  waveforms->scanning = track_id;
  return nullptr;
}

void ApiSession::scanning_waveform(RecordId track_id, base::JobHandle scan) const {
  if (!waveforms) return;
  const std::lock_guard lock(waveforms->lock);
  if (waveforms->scanning != track_id || waveforms->scan) {
    scan.release();  // it has ended already
    return;
  }
  if (!scan) waveforms->scanning.reset();  // none started: the next request tries again
  waveforms->scan = std::move(scan);
}

bool ApiSession::store_waveform(RecordId track_id,
                                const base::Result<std::shared_ptr<const media::audio::PeakEnvelope>>& outcome,
                                const base::CancelToken& token) const {
  if (!waveforms) return !token.cancelled();
  const std::lock_guard lock(waveforms->lock);
  if (token.cancelled()) return false;
  // Not cancelled, so still the scan of the cache (unless it ended before its handle was kept).
  if (waveforms->scanning == track_id) {
    waveforms->scanning.reset();
    waveforms->scan.release();
  }
  if (!outcome) return true;
  while (waveforms->order.size() >= waveform_cache_size) {
    waveforms->entries.erase(waveforms->order.front());
    waveforms->order.pop_front();
  }
  waveforms->order.push_back(track_id);
  waveforms->entries[track_id] = *outcome;
  return true;
}

}  // namespace api
