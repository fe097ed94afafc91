/*
 * Finds the start times of the words in a track's lines by running speech recognition on its audio
 * and aligning the recognised words with the lines. A worker waits on a slot that submit_job
 * fills, and run_job does the work: it takes cached times if they fit, or else fetches the model
 * and the audio, decodes to 16 kHz mono, transcribes, aligns and writes the cache. A full pass
 * then retries its poorly matched lines one by one, while a redo job recomputes a single line and
 * keeps the rest of its table. The slot's lock guards the waiting job and the poisoned mark, and
 * the cancel token is checked between long steps. Progress and results leave as session events.
 */
#include "api/align/align.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "api/client/requests.hpp"
#include "api/files.hpp"
#include "api/json/codec.hpp"
#include "api/read_json.hpp"
#include "base/numeric.hpp"
#include "local-stt/download.hpp"
#include "local-stt/transcribe.hpp"
#include "media/audio/decoder.hpp"

namespace api::align {

namespace fs = std::filesystem;

namespace {

// The meaning of a and b depends on the stage: Transcribing puts the percentage in a, Realigning
// puts the 1-based position in a and the number of lines in b. A session without an event sink
// drops the report.
void post_stage(const ApiSession& session, RecordId track_id, std::uint8_t stage, std::uint8_t a = 0,
                std::uint8_t b = 0) {
  if (session.events) session.events->align_progress(track_id, stage, a, b);
}

// The job's token: set while the worker runs a job, so that the long steps
// (decoding, the recogniser) stop when the session or the program ends.
const std::atomic<bool>* stop_flag() {
  // Outside a job the callers get a flag that is never raised, so they need no null test. It is
  // static because they keep only its address.
  static const std::atomic<bool> never{false};
  const base::CancelToken* token = base::current_job_token();
  return token != nullptr ? &token->flag() : &never;
}

// Through a temporary name in the same folder, so a reader (or a crash) never meets half a file.
base::Result<void> replace_file(const fs::path& target, std::string_view bytes, std::string_view what) {
  if (auto r = api::replace_file(target.string(), bytes, 0600); !r) return base::fail("{}{}", what, r.error().text());
  return {};
}

// The folders under ~/.zuv are the user's alone, like the folder itself.
base::Result<void> make_dirs(const fs::path& dir) {
  if (auto made = make_private_folders(dir.string()); !made) return base::fail("cache dir: {}", made.error().text());
  return {};
}

std::vector<TranscriptWord> to_state_words(std::vector<stt::TranscriptWord> words) {
  std::vector<TranscriptWord> out;
  out.reserve(words.size());
  for (auto& w : words) out.push_back({std::move(w.text), w.start_ms});
  return out;
}

// The name holds the track id alone, so tracks with the same id on two servers share one file; the
// server named inside the record tells them apart.
fs::path cache_file(const fs::path& dir, RecordId track_id) { return dir / fmt::format("{}.json", track_id); }

// A missing file and one that does not parse both give no value: read_cache takes that as a miss,
// while remove_cache goes on to delete the file.
std::optional<WordTimesCache> read_record(const fs::path& dir, RecordId track_id) {
  std::ifstream in(cache_file(dir, track_id), std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto cache = read_json<WordTimesCache>(text);
  if (!cache) return std::nullopt;
  return std::move(*cache);
}

// At 16 kHz one millisecond is 16 samples, so 40,000 samples give 2500 ms; a remainder below 16
// samples is dropped.
std::uint64_t samples_ms(std::size_t n) { return static_cast<std::uint64_t>(n / 16); }

// Why a job stopped half-way: its session ended, or the whole program.
std::string stopped_text(const ApiSession& session) {
  // The root scope being cancelled means the whole program is ending; a session without an owner
  // is reported as an ended session.
  const bool program = session.owner != nullptr && session.owner->root().cancelled();
  return program ? "word sync stopped: the program is ending" : "word sync stopped: the session ended";
}

}  // namespace

// Gives back a slot in every case. When the thread cannot be started, the reason is left in
// slot->refused for the caller to read.
std::shared_ptr<AlignJobSlot> spawn_worker(const ApiSession& session) {
  auto slot = std::make_shared<AlignJobSlot>();
  if (session.owner == nullptr) return slot;
  // The worker ends with the session's scope.
  auto worker = session.owner->try_start("align-worker", session.scope,
                                         [copy = session.clone_for_worker(), slot](const base::CancelToken& token) mutable {
                                           copy.align_slot.reset();  // the worker reaches its slot directly
                                           align_track_words(std::move(copy), std::move(slot), token);
                                         });
  if (worker) worker->release();
  else slot->refused = "spawn failed: " + worker.error().text();
  return slot;
}

bool submit_job(const std::shared_ptr<AlignJobSlot>& slot, AlignJob job) {
  if (!slot) return false;
  {
    std::lock_guard held(slot->lock);
    if (slot->poisoned) return false;
    // A job still waiting in the slot is replaced, so the newest request wins. A job already
    // running is not affected, because the worker has moved it out.
    slot->job = std::move(job);
  }
  // Notified after the lock is released, so the woken worker does not at once block on it.
  slot->wake.notify_one();
  return true;
}

void align_track_words(ApiSession session, std::shared_ptr<AlignJobSlot> slot, const base::CancelToken& token) {
  for (;;) {
    AlignJob job;
    const bool ready = base::wait_unless_cancelled(slot->lock, slot->wake, token,
                                                   [&] { return slot->poisoned || slot->job.has_value(); });
    if (!ready) return;  // the session ended
    {
      // The lock is taken anew after the wait, so poisoned is tested again before the job is
      // touched.
      const std::lock_guard held(slot->lock);
      if (slot->poisoned) return;
      // Moved out and reset under the lock: the job then runs without holding it, and submit_job
      // can leave the next one meanwhile.
      job = std::move(*slot->job);
      slot->job.reset();
    }
    base::Result<WordTimesTable> result = base::fail("word sync stopped");
    try {
      result = run_job(session, job);
    } catch (const std::exception& e) {
      // A job that fails unexpectedly still ends with its event.
      result = base::fail("{}", e.what());
    }
    // Set only for a redo, so the receiver can tell a single line's result from a whole track's.
    std::optional<std::uint64_t> line;
    if (job.redo) line = job.redo->line;
    // A job stopped by its session's end still tells the App why.
    if (token.cancelled()) {
      // A result that was finished just before the cancellation is dropped too: the event carries
      // the stopped text, and its last argument marks the job as stopped.
      if (session.events) session.events->align_done(line, base::fail("{}", stopped_text(session)), job.track_id, true);
      return;
    }
    if (session.events) session.events->align_done(line, std::move(result), job.track_id, false);
  }
}

base::Result<fs::path> word_times_dir() {
  auto dir = api::data_path("word-times");
  if (!dir) return std::unexpected(dir.error());
  return fs::path(*dir);
}

// Builds the record that read_record parses, one inner array per line: two lines with times 0, 400
// and 900 give "times":[[0,400],[900]]. A line without times gives [], which keeps the rows
// matched to the lines by index.
std::string cache_json(const WordTimesTable& table, std::string_view server) {
  std::string out = fmt::format(R"({{"source":"{}","times":[)", cache_source);
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (i > 0) out += ',';
    out += fmt::format("[{}]", fmt::join(table[i], ","));
  }
  out += R"(],"server":)";
  // The address goes through the JSON writer because it may hold characters that need escaping;
  // the source is our own constant and is put in as it stands.
  json::Writer address;
  address.string(server);
  out += address.out;
  out += '}';
  return out;
}

base::Result<void> write_cache(const fs::path& dir, RecordId track_id, const WordTimesTable& table,
                               std::string_view server) {
  if (auto made = make_dirs(dir); !made) return made;
  return replace_file(cache_file(dir, track_id), cache_json(table, server), "cache write: ");
}

// A hit needs a readable record, the same source, the same server and one row per line. Rows
// belong to lines by index, so 12 stored rows for a track that now has 13 lines are a miss.
std::optional<WordTimesTable> read_cache(const fs::path& dir, RecordId track_id, std::string_view server,
                                         std::size_t lines) {
  auto cache = read_record(dir, track_id);
  // Ids are the server's own: another server's track 7 is another track. Times
  // that name no server cannot be shown to be this one's.
  if (!cache || cache->source != cache_source || cache->server != server || cache->times.size() != lines)
    return std::nullopt;
  return std::move(cache->times);
}

// Only a record that names a different server is spared. One that names no server, or cannot be
// read, is removed.
void remove_cache(const fs::path& dir, RecordId track_id, std::string_view server) {
  if (auto cache = read_record(dir, track_id); cache && cache->server && *cache->server != server) return;
  std::error_code ignored;
  fs::remove(cache_file(dir, track_id), ignored);
}

base::Result<fs::path> whisper_model_path() {
  auto models = api::data_path("models");
  if (!models) return std::unexpected(models.error());
  const fs::path dir = *models;
  const fs::path file = dir / "ggml-base.bin";
  std::error_code ec;
  (void)fs::file_size(file, ec);
  // Any failure to get the size is taken as "not there yet" and leads to the download.
  if (ec) {
    // The download would make the folders, ~/.zuv among them, open to all;
    // one that cannot be made fails as the download's own making of it would.
    if (auto made = make_private_folders(dir.string()); !made)
      return base::fail("{}: {}", model_download_failed, stt::SttError::io(made.error().text()).text());
    const stt::ModelHub hub = stt::model_hub();
    auto got = stt::download_model(hub.repo, "ggml-base.bin", dir, {}, hub.base_url);
    if (!got) return base::fail("{}: {}", model_download_failed, got.error().text());
  }
  // Measured again because the file may have just been downloaded. The bounds below apply to a
  // file already on disk as well, so one of the wrong size is refused before the model load.
  const std::uint64_t size = fs::file_size(file, ec);
  if (ec) return base::fail("model stat: {}", ec.message());
  if (size < min_model_bytes || size > max_model_bytes)
    return base::fail("model file is {} bytes; expected {}..={}", size, min_model_bytes, max_model_bytes);
  return file;
}

// Gives the text after the last dot if it is all ASCII letters and digits, else "opus". "a/b.MP3"
// gives "MP3"; "songs/12" has no dot, so the whole path is tested and its slash leads to "opus".
// The result becomes part of a file name, so no separator may pass. A path ending in a dot gives
// an empty extension.
std::string decode_extension(std::string_view media_path) {
  const auto dot = media_path.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? media_path : media_path.substr(dot + 1);
  for (const char c : ext) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return "opus";
  }
  return std::string(ext);
}

// Averages the channels of each frame, then resamples to 16 kHz by linear interpolation. A rate or
// channel count of zero is taken as 1, which avoids a division by zero.
std::vector<float> to_mono_16k(std::span<const float> interleaved, std::uint32_t rate, std::uint16_t channels) {
  const std::size_t ch = std::max<std::uint16_t>(channels, 1);
  const std::uint64_t r = std::max<std::uint32_t>(rate, 1);
  // Whole frames only: samples left over at the end that do not fill a frame are ignored.
  const std::size_t frames = interleaved.size() / ch;
  std::vector<float> mono(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    // Negative zero is the exact neutral start for a float sum: a frame of -0.0 samples stays
    // -0.0, where starting at +0.0 would change its sign.
    float sum = -0.0f;
    for (std::size_t c = 0; c < ch; ++c) sum += interleaved[f * ch + c];
    mono[f] = sum / static_cast<float>(ch);
  }
  if (r == 16000 || frames == 0) return mono;
  const std::uint64_t n = static_cast<std::uint64_t>(frames) * 16000 / r;
  std::vector<float> out(static_cast<std::size_t>(n));
  for (std::uint64_t k = 0; k < n; ++k) {
    // The position of output sample k in the input. At 44,100 Hz, k = 1 gives 2.75625, so the
    // value lies 0.75625 of the way from sample 2 to sample 3.
    const double p = static_cast<double>(k) * static_cast<double>(r) / 16000.0;
    const auto i = static_cast<std::size_t>(std::floor(p));
    // Both neighbours are held to the last frame, since the position can fall beyond it: two
    // frames at 8000 Hz give four outputs, and k = 3 sits at 1.5, between frame 1 and a frame 2
    // that does not exist.
    const float a = mono[std::min(i, frames - 1)];
    const float b = mono[std::min(i + 1, frames - 1)];
    const auto f = static_cast<float>(p - static_cast<double>(i));
    out[static_cast<std::size_t>(k)] = a + (b - a) * f;
  }
  return out;
}

// Downloads the track, decodes it by way of a temporary file, because the decoder opens a path,
// and returns 16 kHz mono samples. The temporary file is removed on success and on failure alike.
base::Result<std::vector<float>> load_track_samples(const ApiSession& session, std::string_view media_path,
                                                    RecordId track_id, const fs::path& dir) {
  post_stage(session, track_id, AlignStage::DownloadingTrack);
  auto bytes = get_bytes_limited(media_url(session.server(), media_path), session.auth, max_media_bytes);
  if (!bytes) return std::unexpected(bytes.error());
  if (auto made = make_dirs(dir); !made) return std::unexpected(made.error());
  const fs::path tmp = dir / fmt::format(".decode-{}.{}", track_id, decode_extension(media_path));
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (auto written = api::write_private_file(tmp.string(), text); !written) {
    // A failed write may have left part of the file behind.
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return base::fail("temp write: {}", written.error().text());
  }
  // Frees the downloaded bytes before the much larger decoded samples build up. The view `text`
  // points into them and must not be used from here on.
  bytes->clear();
  bytes->shrink_to_fit();
  post_stage(session, track_id, AlignStage::Decoding);

  std::vector<float> interleaved;
  std::uint32_t rate = 1;
  std::uint16_t channels = 1;
  // Decoding sits in its own function so that each early return inside it still reaches the
  // removal of the temporary file below.
  auto decoded = [&]() -> media::Result<void> {
    auto decoder = media::audio::open_file(tmp);
    if (!decoder) return std::unexpected(std::move(decoder.error()));
    rate = std::max<std::uint32_t>(decoder->sample_rate, 1);
    channels = std::max<std::uint16_t>(decoder->channels, 1);
    // At most 900 seconds of sound, counted in interleaved samples: 44,100 Hz stereo gives
    // 39,690,000 frames, or 79,380,000 floats. Multiplying by the channels after rounding down
    // keeps the limit on a frame boundary. Longer audio is cut here, not refused.
    const std::size_t cap =
        base::saturate_cast<std::size_t>(std::floor(static_cast<double>(rate) * 900.0)) * channels;
    media::audio::Packet packet;
    std::vector<float> chunk;
    while (interleaved.size() < cap) {
      // Looked at before each packet, so a cancelled job stops decoding promptly.
      if (stop_flag()->load()) return media::fail(media::MediaError::AudioDecode{"stopped"});
      auto got = decoder->reader->next_packet(packet);
      if (!got) return media::fail(media::audio::audio_decode_error(got.error()));
      // A successful read that yields no packet is the end of the stream.
      if (!*got) break;
      // A file can carry further streams; only packets of the chosen audio track are decoded.
      if (packet.track_id != decoder->track_id) continue;
      if (auto r = decoder->next_chunk(packet, chunk); !r) return std::unexpected(std::move(r.error()));
      // The last chunk is trimmed so that the total never passes the cap.
      const std::size_t room = cap - interleaved.size();
      interleaved.insert(interleaved.end(), chunk.begin(), chunk.begin() + std::min(room, chunk.size()));
    }
    return {};
  }();
  std::error_code ignored;
  fs::remove(tmp, ignored);
  if (!decoded) return base::fail("audio decode failed: {}", decoded.error().text());
  return to_mono_16k(interleaved, rate, channels);
}

base::Result<std::vector<TranscriptWord>> transcribe(const stt::Context& ctx, std::span<const float> samples,
                                                     const std::function<void(int)>& progress) {
  auto words = stt::transcribe(ctx, samples, progress, stop_flag());
  if (!words) return std::unexpected(words.error());
  return to_state_words(std::move(*words));
}

// Recognises only the stretch from this line's start to its end. The sample length is handed to
// line_end_ms as the track's duration, and index must be a valid line.
base::Result<std::vector<TranscriptWord>> transcribe_window(const stt::Context& ctx,
                                                            const std::vector<AlignLine>& lines, std::size_t index,
                                                            std::span<const float> samples) {
  const auto start = static_cast<std::int64_t>(lines[index].start_ms);
  const auto next = static_cast<std::int64_t>(state::align::line_end_ms(lines, index, samples_ms(samples.size())));
  auto words = stt::transcribe_window(ctx, samples, start, next, stop_flag());
  if (!words) return std::unexpected(words.error());
  return to_state_words(std::move(*words));
}

state::align::Alignment align_one_line(const std::vector<AlignLine>& lines, std::size_t index,
                                       std::span<const TranscriptWord> words, std::span<const float> envelope,
                                       std::uint64_t duration_ms) {
  // The line's own end, not the track's: unmatched last words stay inside the line.
  const std::uint64_t end = state::align::line_end_ms(lines, index, duration_ms);
  // Only one line goes in, so its times and match count come back at index 0, whatever its index
  // in the track.
  return state::align::align_lines({lines[index]}, words, envelope, end);
}

// Second pass over the lines the first one matched badly. Each is recognised again in its own
// window, and the new times are kept only if they match more words; table and matched are updated
// in place.
void refine_weak_lines(const ApiSession& session, const AlignJob& job, const WindowTranscriber& window,
                       std::span<const float> envelope, std::uint64_t duration_ms, WordTimesTable& table,
                       std::vector<std::size_t>& matched) {
  // The list is fixed before the loop, so each weak line gets one retry even if it stays weak.
  const std::vector<std::size_t> weak = state::align::poorly_matched_lines(job.lines, matched);
  const auto n = static_cast<std::uint8_t>(weak.size());
  for (std::size_t k = 0; k < weak.size(); ++k) {
    const std::size_t line = weak[k];
    post_stage(session, job.track_id, AlignStage::Realigning, static_cast<std::uint8_t>(k + 1), n);
    auto words = window(line);
    // A failed window is not an error for the job: the line keeps its first-pass times.
    if (!words) continue;
    auto fresh = align_one_line(job.lines, line, *words, envelope, duration_ms);
    const std::size_t count = fresh.matched.empty() ? 0 : fresh.matched[0];
    const std::size_t before = line < matched.size() ? matched[line] : 0;
    // A tie keeps the first pass: with 2 words matched before, a retry must match at least 3. A
    // line beyond the end of matched has nothing to compare with, so its retry is taken even with
    // a count of 0.
    if (count <= before && line < matched.size()) continue;
    // Both tables may be shorter than the line's index, so they grow before they are indexed.
    if (line >= table.size()) table.resize(line + 1);
    if (line >= matched.size()) matched.resize(line + 1, 0);
    table[line] = fresh.times.empty() ? std::vector<std::uint64_t>{} : std::move(fresh.times[0]);
    matched[line] = count;
  }
}

// Runs one job from start to end and returns the times of all lines, for a redo as well. Each
// failing step returns its error at once, so the cache is written only after a complete result.
base::Result<WordTimesTable> run_job(const ApiSession& session, const AlignJob& job) {
  auto dir = word_times_dir();
  if (!dir) return std::unexpected(dir.error());

  WordTimesTable table;
  std::optional<WordTimesTable> hit;
  // A redo skips the cache, which would only hand back the stored times without recomputing the
  // line.
  if (!job.redo) hit = read_cache(*dir, job.track_id, session.base_url, job.lines.size());
  // A hit avoids all model and audio work, but the table is still posted to the server at the end.
  if (hit) {
    table = std::move(*hit);
  } else {
    // Refuses a long track before anything is downloaded. When the duration is not known, the
    // limit inside load_track_samples bounds the work instead.
    if (job.duration_ms && *job.duration_ms > max_track_ms)
      return base::fail("track exceeds the 15 min alignment cap");
    // These checks make the indexing by redo->line further down valid, both in job.lines and in
    // the copied table.
    if (job.redo && (job.redo->line >= job.lines.size() || job.redo->table.size() != job.lines.size()))
      return base::fail("line {} is out of range for {} lines", job.redo->line, job.lines.size());

    post_stage(session, job.track_id, AlignStage::DownloadingModel);
    auto model = whisper_model_path();
    if (!model) return std::unexpected(model.error());
    // The steps before and after this can each take long, so the flag is read between them.
    if (stop_flag()->load()) return base::fail("{}", stopped_text(session));
    auto samples = load_track_samples(session, job.media_path, job.track_id, *dir);
    if (!samples) return std::unexpected(samples.error());
    // Loading the model cannot be stopped half-way (the library would keep what it loaded so
    // far); the recogniser stops between two steps of its computation.
    auto ctx = stt::Context::load(model->string());
    if (!ctx) return base::fail("model load: {}", ctx.error().text());
    if (stop_flag()->load()) return base::fail("{}", stopped_text(session));
    // Taken from the decoded samples, not from job.duration_ms, which may be absent and need not
    // agree with the audio that was decoded.
    const std::uint64_t duration = samples_ms(samples->size());

    if (!job.redo) {
      stt::PercentFilter percent([&](int p) {
        post_stage(session, job.track_id, AlignStage::Transcribing, static_cast<std::uint8_t>(p));
      });
      auto words = align::transcribe(**ctx, *samples, [&](int p) { percent.report(p); });
      if (!words) return std::unexpected(words.error());
      post_stage(session, job.track_id, AlignStage::Aligning);
      const std::vector<float> envelope = state::align::rms_envelope(*samples);
      auto aligned = state::align::align_lines(job.lines, *words, envelope, duration);
      table = std::move(aligned.times);
      // The lambda lends the loaded model and the samples to the retries, so refine_weak_lines
      // needs neither itself. It reuses the envelope of the first pass.
      refine_weak_lines(
          session, job, [&](std::size_t line) { return align::transcribe_window(**ctx, job.lines, line, *samples); },
          envelope, duration, table, aligned.matched);
    } else {
      post_stage(session, job.track_id, AlignStage::Aligning);
      const std::vector<float> envelope = state::align::rms_envelope(*samples);
      const auto line = static_cast<std::size_t>(job.redo->line);
      auto words = align::transcribe_window(**ctx, job.lines, line, *samples);
      if (!words) return std::unexpected(words.error());
      auto fresh = align_one_line(job.lines, line, *words, envelope, duration);
      // Starts from the table sent with the job, so the other lines keep their times and one row
      // is replaced.
      table = job.redo->table;
      table[line] = fresh.times.empty() ? std::vector<std::uint64_t>{} : std::move(fresh.times[0]);
    }
    // Last look at the flag before anything is stored: a job stopped by now leaves the cache as it
    // was.
    if (stop_flag()->load()) return base::fail("{}", stopped_text(session));
    // A failed write fails the whole job, and the times are then not posted either.
    if (auto written = write_cache(*dir, job.track_id, table, session.base_url); !written)
      return std::unexpected(written.error());
  }
  // The server keeps the machine-aligned times too; its answer does not change the result.
  (void)send_word_times(session.server(), fmt::format("/api/tracks/{}/word-times", job.track_id),
                        WordTimesBody{table, std::string(cache_source)});
  return table;
}

}  // namespace api::align
