#pragma once
// Word alignment on the user's machine: one worker per signed-in session takes
// jobs from a one-entry slot, fetches the speech model and the track, transcribes
// it and fits the recognised words to the lyric words. Results go to a cache file
// under the home folder, to the server, and to the session's events.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/records/lyrics.hpp"
#include "api/session/session.hpp"
#include "base/error.hpp"
#include "state/align.hpp"

namespace stt {
class Context;
}

namespace api {

namespace align {

using state::align::AlignLine;
using state::align::AlignStage;
using state::align::TranscriptWord;

struct Redo {
  WordTimesTable table;
  std::uint64_t line = 0;
};

struct AlignJob {
  std::optional<std::uint64_t> duration_ms;
  std::string media_path;
  std::vector<AlignLine> lines;
  std::optional<Redo> redo;  // present for a one-line job
  RecordId track_id = 0;
};

}  // namespace align

// The single-job mailbox between the application and the alignment worker.
struct AlignJobSlot {
  // Why the worker never started ("spawn failed: " and the system's text),
  // set before the slot is shared: a job handed to it fails at once with this.
  std::string refused;
  std::mutex lock;
  bool poisoned = false;
  std::optional<align::AlignJob> job;
  std::condition_variable wake;
};

namespace align {

inline constexpr std::string_view cache_source = "whisper-base-v3";
// How a job's failure text begins when the speech model could not be downloaded.
inline constexpr std::string_view model_download_failed = "model download failed";
inline constexpr std::uint64_t max_track_ms = 900'000;
inline constexpr std::size_t max_media_bytes = 100'663'296;  // 96 MiB
inline constexpr std::uint64_t min_model_bytes = 104'857'600;
inline constexpr std::uint64_t max_model_bytes = 209'715'200;

// Starts the session's worker, the job "align-worker", and returns its slot;
// the worker ends with the session. A worker the system refuses leaves the
// slot `refused`.
std::shared_ptr<AlignJobSlot> spawn_worker(const ApiSession& session);

// Replaces any waiting job with this one and wakes the worker; false (job dropped)
// without a slot or when the slot is poisoned.
bool submit_job(const std::shared_ptr<AlignJobSlot>& slot, AlignJob job);

// The worker's body; returns once the slot is poisoned or `token` is
// cancelled. A job that runs when the token is cancelled stops at its next
// step and reports why.
void align_track_words(ApiSession session, std::shared_ptr<AlignJobSlot> slot, const base::CancelToken& token);

// Runs one job to its end: the word times, or why not.
base::Result<WordTimesTable> run_job(const ApiSession& session, const AlignJob& job);

// "<home>/.zuv/word-times", or "HOME is not set".
base::Result<std::filesystem::path> word_times_dir();

// Writes "<track_id>.json" of the folder, compact, source first, naming the
// server (its address as the session has it) whose track the times are of.
// It replaces whatever the file held, another server's times too.
base::Result<void> write_cache(const std::filesystem::path& dir, RecordId track_id, const WordTimesTable& table,
                               std::string_view server);
std::string cache_json(const WordTimesTable& table, std::string_view server);

// The saved times of the track when they were made by the alignment for this
// server and have as many lines as the lyrics; a file of another server, or
// one that names none, is as good as absent.
std::optional<WordTimesTable> read_cache(const std::filesystem::path& dir, RecordId track_id, std::string_view server,
                                         std::size_t lines);

// Forgets the saved times of the track unless they are another server's.
void remove_cache(const std::filesystem::path& dir, RecordId track_id, std::string_view server);

// The model file of the alignment, downloaded on first use and checked for size.
base::Result<std::filesystem::path> whisper_model_path();

// The temporary file's extension for a media path: the text after the last '.',
// when it is letters and digits only, else "opus".
std::string decode_extension(std::string_view media_path);

// 16 kHz mono samples of a decoded track (interleaved floats at `rate`).
std::vector<float> to_mono_16k(std::span<const float> interleaved, std::uint32_t rate, std::uint16_t channels);

// Fetches the track's media file and decodes at most 15 minutes of it to 16 kHz mono.
base::Result<std::vector<float>> load_track_samples(const ApiSession& session, std::string_view media_path,
                                                    RecordId track_id, const std::filesystem::path& dir);

base::Result<std::vector<TranscriptWord>> transcribe(const stt::Context& ctx, std::span<const float> samples,
                                                     const std::function<void(int)>& progress);

// The words of the window around line `index`, with track times.
base::Result<std::vector<TranscriptWord>> transcribe_window(const stt::Context& ctx,
                                                            const std::vector<AlignLine>& lines, std::size_t index,
                                                            std::span<const float> samples);

// Aligns one line alone against `words`; the line ends where the next one starts.
state::align::Alignment align_one_line(const std::vector<AlignLine>& lines, std::size_t index,
                                       std::span<const TranscriptWord> words, std::span<const float> envelope,
                                       std::uint64_t duration_ms);

// Re-transcribes the windows of weak lines and keeps a line's new times when more words match.
// `window` is the transcription of one line's window (injected for tests).
using WindowTranscriber = std::function<base::Result<std::vector<TranscriptWord>>(std::size_t line)>;
void refine_weak_lines(const ApiSession& session, const AlignJob& job, const WindowTranscriber& window,
                       std::span<const float> envelope, std::uint64_t duration_ms, WordTimesTable& table,
                       std::vector<std::size_t>& matched);

}  // namespace align
}  // namespace api
