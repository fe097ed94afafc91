#pragma once
// The signed-in session: the server's address and the token, the image queue
// and its three workers, the waveform cache and the word-alignment worker.
// Its workers are jobs of the program's job owner and report through the
// session's `events`. The image workers end with the session once they have
// reported the image they were fetching; the alignment worker ends with it
// too. The calls made through it (calls.hpp, media_open.hpp) run on to their end.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "api/client/requests.hpp"
#include "base/channel.hpp"
#include "base/jobs.hpp"
#include "gfx/bitmap.hpp"
#include "state/align.hpp"

namespace media::audio {
struct PeakEnvelope;
}  // namespace media::audio

namespace api {

inline constexpr std::size_t image_queue_capacity = 256;

// One image to fetch: a media path or an absolute web address, and the
// caller's number for this request, reported back with it.
struct ImageJob {
  std::string key;
  std::uint64_t request = 0;
};
using ImageSender = std::shared_ptr<base::Channel<ImageJob>>;

// Computed track waveforms shared by every copy of one session, and the
// tracks whose waveform job runs: a second request for such a track starts
// no job of its own, the running one posts.
struct WaveformCache {
  using Waveform = std::shared_ptr<const media::audio::PeakEnvelope>;

  std::mutex lock;
  std::deque<RecordId> order;  // oldest first, at most 32
  std::unordered_map<RecordId, Waveform> entries;
  std::unordered_set<RecordId> pending;

  // The track's waveform when it is cached. Otherwise the track becomes
  // pending and nothing is returned with `start` set, or with `start` clear
  // when it was pending already.
  Waveform look_up(RecordId track_id, bool& start);
  // The track's job ended: it leaves `pending`, and a computed waveform is
  // kept (the 32 most recent); a failure is not.
  void finish(RecordId track_id, const base::Result<Waveform>& outcome);
};

// The word-alignment worker's single-job mailbox; defined with that worker.
struct AlignJobSlot;

// What the session's own workers report. The program turns each report into
// its own event; a report never throws. Work handed to a worker that never
// started is reported failed at once, on the thread that handed it over (the
// UI thread), which must not wait.
class SessionEvents {
public:
  virtual ~SessionEvents() = default;
  // An image fetched and decoded, or why not, with the caller's number for the request.
  virtual void image(std::string key, std::uint64_t request, base::Result<gfx::bitmap::Bitmap> outcome) = 0;
  // The alignment job of the track reached a stage (an `align::AlignStage` byte and its two arguments).
  virtual void align_progress(RecordId track_id, std::uint8_t stage, std::uint8_t arg1, std::uint8_t arg2) = 0;
  // An alignment job ended: the whole track (`line` empty) or one line. A job
  // stopped by its session's end reports with `stopped` set and must not wait.
  virtual void align_done(std::optional<std::uint64_t> line, base::Result<WordTimesTable> outcome,
                          RecordId track_id, bool stopped) = 0;
};

struct ApiSession {
  base::JobOwner* owner = nullptr;  // runs the session's workers
  base::CancelToken scope;          // cancelled when the session ends: its alignment worker ends with it
  std::shared_ptr<SessionEvents> events;
  ImageSender images;
  std::string base_url;  // without a trailing "/"
  std::string user;      // the account's user name
  std::string auth;      // "Bearer <token>"
  std::shared_ptr<WaveformCache> waveforms;
  std::shared_ptr<AlignJobSlot> align_slot;  // null when absent
  // Why none of the image workers started ("spawn failed: " and the system's
  // text); empty when they run.
  std::string images_refused;

  // The session of the active account in the store, or none when there is no
  // usable account (no home folder, no file, no active account, empty token).
  // Starts the session's alignment worker.
  static std::optional<ApiSession> restore(base::JobOwner& owner, std::shared_ptr<SessionEvents> events);
  // The session of an account just signed in, with its alignment worker.
  static ApiSession start(base::JobOwner& owner, std::shared_ptr<SessionEvents> events, const Account& account);
  // A session for an account with its image workers, as restore builds it (tests and restore).
  static ApiSession for_account(base::JobOwner& owner, std::shared_ptr<SessionEvents> events,
                                const Account& account);
  // Ends the session's own workers: its image queue closes, so the image
  // workers finish and report their current image and leave, and a running
  // alignment job stops at its next step. The calls made through the session
  // run on. Every copy ends with it. Returns the images still waiting in the
  // queue, oldest first: no worker fetches them and nothing reports them.
  [[nodiscard]] std::vector<std::string> end() const;

  [[nodiscard]] ApiSession clone_for_worker() const { return *this; }
  [[nodiscard]] ServerAuth server() const { return ServerAuth{base_url, auth}; }

  // Hands an image to the three image workers without waiting; false when the
  // queue is full or closed, so the caller can ask again later. `request` comes
  // back with its report. When no worker started, the image is reported
  // failed at once, with why, on the calling thread.
  [[nodiscard]] bool request_image(std::string key, std::uint64_t request = 0) const;

  // Word alignment: hand a whole-track or one-line job to the session's worker;
  // false when it has none or its slot no longer works. A worker that never
  // started takes the job and reports it failed at once, with why.
  bool submit_word_sync(RecordId track_id, std::string media_path, std::vector<state::align::AlignLine> lines,
                        std::optional<std::uint64_t> duration_ms) const;
  bool submit_word_refine(RecordId track_id, std::string media_path, std::vector<state::align::AlignLine> lines,
                          std::optional<std::uint64_t> duration_ms, std::uint64_t line, WordTimesTable times) const;
};

// The body of each image job: takes one image at a time, fetches and decodes
// it, and reports the outcome, until its session closes the queue.
void image_worker(const ApiSession& session, const base::CancelToken& token, std::mutex& receiver_lock);

}  // namespace api
