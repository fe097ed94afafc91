/*
 * Plays a track through a queue between two threads. The playback thread opens the device, reports
 * to start(), then decodes packets into sample_queue; the device's callback, write_output, takes
 * samples out and records a mark of how many were handed over and when. position() estimates from
 * that mark what is being heard. Seeks are left as a request which the playback thread applies
 * itself, so the reader and codec are used by that thread alone. Everything the threads share
 * lives in PlaybackShared, which each holds by shared pointer.
 */
#include "media/audio/player.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

#include "base/channel.hpp"
#include "base/numeric.hpp"
#include "base/thread.hpp"
#include "media/audio/output.hpp"

namespace media::audio {

namespace {

using namespace std::chrono_literals;

// Applied per queued block, not per unit of time: after a level of 1.0, silent blocks bring it to
// 0.85 and then 0.7225.
constexpr float kPeakDecay = 0.85f;
// The draining thread's step, and the longest wait for room in the queue: a
// wake that is missed costs no more than that.
constexpr auto kLingerStep = 25ms;
constexpr auto kRoomWait = 100ms;
// Decoded before a seek's target so that the Opus decoder has settled there
// (RFC 7845); dropped after an Opus reset, which is also why the reader goes
// this much before the target.
constexpr double kOpusPreRollSecs = 0.08;

using ReadyChannel = base::Channel<media::Result<void>>;

// Under queue_lock, the only place the mark and `samples_played` change.
void write_mark(PlaybackShared& s, std::uint64_t played, std::uint64_t taken, bool seek) {
  // A sequence lock: the count is odd while the fields change and even when they belong together,
  // and read_mark retries on an odd or changed count. A plain load and store are enough because
  // queue_lock admits one writer at a time.
  const std::uint64_t seq = s.mark_seq.load(std::memory_order_relaxed);
  s.mark_seq.store(seq + 1, std::memory_order_relaxed);
  // Keeps the odd count visible before any of the new fields.
  std::atomic_thread_fence(std::memory_order_release);
  s.samples_played.store(played, std::memory_order_relaxed);
  s.mark_taken.store(taken, std::memory_order_relaxed);
  s.mark_at_ns.store(steady_now_ns(), std::memory_order_relaxed);
  // A new epoch tells position() to forget its floor, without which a seek backwards would not
  // show.
  if (seek) s.mark_epoch.fetch_add(1, std::memory_order_relaxed);
  s.mark_seq.store(seq + 2, std::memory_order_release);
}

float block_peak(std::span<const float> block) {
  float p = 0.0f;
  for (float v : block) {
    const float a = std::fabs(v);
    if (a > p) p = a;  // NaN never compares greater
  }
  return p;
}

void playback_thread_body(DecodeSide& side, const std::shared_ptr<PlaybackShared>& shared,
                          const std::shared_ptr<ReadyChannel>& ready) {
  {
    // The callbacks hold their own reference to the shared state, so it outlives any call the
    // device still makes.
    auto stream = OutputStream::open(
        shared->channels, shared->sample_rate, [s = shared](std::span<float> buf) { write_output(*s, buf); },
        [s = shared](const std::string& e) { on_stream_error(*s, e); });
    if (!stream) {
      ready->try_send(media::fail(MediaError::AudioOutput{stream.error()}));
      ready->close();
      return;
    }
    if (auto played = (*stream)->play(); !played) {
      ready->try_send(media::fail(MediaError::AudioOutput{played.error()}));
      ready->close();
      return;
    }
    // Sent before decoding starts, since start() blocks until this report arrives.
    ready->try_send(media::Result<void>{});
    ready->close();

    // An error ends the decoding only; what is already queued still plays out below.
    if (auto r = fill_queue(side, *shared); !r) shared->store_error(std::move(r.error()));
    shared->source_done = true;
    // What is queued plays out; the thread looks for a seek, the end of the
    // queue or the stop every 25 ms meanwhile.
    while (!shared->stop.load()) {
      std::this_thread::sleep_for(kLingerStep);
      // A seek made after the last packet was decoded starts the filling again, as long as the
      // queue has not run dry and ended the thread.
      if (auto target = take_seek(*shared)) {
        apply_seek(side, *shared, *target);
        shared->source_done = false;
        if (auto r = fill_queue(side, *shared); !r) shared->store_error(std::move(r.error()));
        shared->source_done = true;
        continue;
      }
      {
        std::lock_guard lk(shared->queue_lock);
        if (shared->sample_queue.empty()) break;
      }
    }
    // The stream goes first so that the device stops calling back.
    stream->reset();
  }
}

void playback_thread(DecodeSide side, std::shared_ptr<PlaybackShared> shared, std::shared_ptr<ReadyChannel> ready) {
  try {
    playback_thread_body(side, shared, ready);
  } catch (...) {
    {
      std::lock_guard lk(shared->error_lock);
      // An error stored earlier is kept, as it is probably nearer the cause; store_error, by
      // contrast, replaces it.
      if (!shared->pending_error) shared->pending_error = MediaError::AudioOutput{"audio decode thread panicked"};
    }
    shared->source_done = true;
    shared->wake.notify_all();
    // If the exception came before the report, the close is what ends the wait in start().
    ready->close();
  }
  // Runs after the body has returned, when the stream is gone, and on this thread because the
  // state freed is per thread.
  OutputStream::release_thread_state();
  shared->thread_ended = true;
}

}  // namespace

PlaybackShared::PlaybackShared(std::uint32_t rate, std::uint16_t ch)
    : analyzer(rate, ch), sample_rate(rate), channels(ch) {
  for (auto& b : bands) b.store(0.0f, std::memory_order_relaxed);
}

void PlaybackShared::store_error(MediaError e) {
  std::lock_guard lk(error_lock);
  pending_error = std::move(e);
}

void PlaybackShared::feed_spectrum(std::span<const float> buffer) {
  // No analysis is done until spectrum() has been called once.
  if (!spectrum_wanted.load(std::memory_order_relaxed)) return;
  // The lock keeps apply_seek from resetting the analyzer midway. The bands are atomics, so
  // spectrum() reads them without it.
  std::lock_guard lk(analyzer_lock);
  analyzer.spectrum_bands(buffer);
  const auto& values = analyzer.band_values();
  for (std::size_t k = 0; k < values.size(); ++k) bands[k].store(values[k], std::memory_order_relaxed);
}

std::uint64_t steady_now_ns() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

std::optional<OutputMark> read_mark(const PlaybackShared& s) {
  // The tries are bounded so that a reader cannot spin forever; after 64 the caller falls back on
  // samples_played alone.
  for (int attempt = 0; attempt < 64; ++attempt) {
    const std::uint64_t seq = s.mark_seq.load(std::memory_order_acquire);
    if (seq & 1) {
      std::this_thread::yield();
      continue;
    }
    const OutputMark m{s.samples_played.load(std::memory_order_relaxed), s.mark_taken.load(std::memory_order_relaxed),
                       s.mark_at_ns.load(std::memory_order_relaxed), s.mark_epoch.load(std::memory_order_relaxed)};
    // Keeps the field loads ahead of the second look at the count, which proves that no write came
    // between.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (s.mark_seq.load(std::memory_order_relaxed) == seq) return m;
  }
  return std::nullopt;
}

std::uint64_t heard_samples(const OutputMark& mark, std::uint64_t now_ns, std::uint64_t samples_per_sec) {
  // `handed` includes the last block, of which only the elapsed time's worth has been heard. With
  // 10000 handed, 2048 of them in the last block, and 10 ms gone at 96000 samples per second, 960
  // have moved on and the result is 8912. It stops at 10000 until the next mark. The minimum keeps
  // the subtraction below from wrapping.
  const std::uint64_t taken = std::min(mark.taken, mark.handed);
  const std::uint64_t elapsed = now_ns > mark.at_ns ? now_ns - mark.at_ns : 0;
  // No marks are written during a pause, so the elapsed time can grow large: at 96000 samples per
  // second a 64-bit product would overflow after about 53 hours.
  const unsigned __int128 moved = static_cast<unsigned __int128>(elapsed) * samples_per_sec / 1'000'000'000u;
  if (moved >= taken) return mark.handed;
  return mark.handed - taken + static_cast<std::uint64_t>(moved);
}

// Wakes the playback thread after a change it waits for. The thread waits
// holding the queue's lock between its look and its sleep, so taking that
// lock first means the change cannot fall in between and be missed.
namespace {
void wake_playback(PlaybackShared& shared) {
  { const std::lock_guard lk(shared.queue_lock); }
  shared.wake.notify_all();
}
}  // namespace

std::optional<Duration> take_seek(PlaybackShared& shared) {
  std::lock_guard lk(shared.seek_lock);
  // Only the newest target is kept, so taking it answers all requests made so far: after three
  // quick seeks seek_taken becomes 3 and one seek is applied.
  if (shared.seek_target) shared.seek_taken = shared.seeks_requested;
  shared.seek_waiting = false;
  return std::exchange(shared.seek_target, std::nullopt);
}

// Returns without an error both at the end of the track and on a stop; the caller tells them apart
// by the stop flag.
media::Result<void> fill_queue(DecodeSide& side, PlaybackShared& shared) {
  Packet packet;
  std::vector<float> chunk;
  const std::size_t bound = shared.queue_bound();
  for (;;) {
    if (shared.stop.load(std::memory_order_relaxed)) return {};
    // Looked for between packets, so a codec is never reset in the middle of a decode.
    if (auto target = take_seek(shared)) apply_seek(side, shared, *target);
    auto got = side.reader->next_packet(packet);
    if (!got) return media::fail(audio_decode_error(got.error()));
    if (!*got) return {};
    if (packet.track_id != side.track_id) continue;
    if (auto decoded = decode_chunk(side.codec, shared.channels, packet, chunk); !decoded) return decoded;

    // The drop can span several chunks: with 10000 samples to drop, a chunk of 1920 vanishes whole
    // and 8080 remain.
    std::size_t at = std::min<std::uint64_t>(shared.seek_drop, chunk.size());  // before the seek's target
    shared.seek_drop -= at;
    while (at < chunk.size()) {
      if (shared.stop.load(std::memory_order_relaxed)) break;
      {
        std::lock_guard lk(shared.seek_lock);
        if (shared.seek_target) break;  // the rest of the chunk belongs before the seek
      }
      std::unique_lock lk(shared.queue_lock);
      bool room = true;
      while (shared.sample_queue.size() >= bound) {
        // With prompt_seeks a waiting seek ends the wait for room. Otherwise a full queue holds
        // the seek back until samples are taken, which does not happen while paused. seek_waiting
        // is atomic so that seek_lock need not be taken under queue_lock.
        if (shared.stop.load(std::memory_order_relaxed) ||
            (shared.prompt_seeks.load(std::memory_order_relaxed) && shared.seek_waiting.load())) {
          room = false;
          break;
        }
        shared.wake.wait_for(lk, kRoomWait);
      }
      // Without room n is 0, nothing is queued, and the next turn of the loop leaves on the stop
      // or the seek. With room for 1000, a chunk of 1920 goes in as 1000 and the other 920 wait.
      const std::size_t free = room && shared.sample_queue.size() < bound ? bound - shared.sample_queue.size() : 0;
      const std::size_t n = std::min(chunk.size() - at, free);
      const auto block = std::span<const float>(chunk).subspan(at, n);
      const float p = block_peak(block);
      // Rises at once and falls gradually. It is measured as samples enter the queue, so the
      // volume does not affect it and it runs ahead of what is heard.
      shared.peak.store(std::min(std::max(p, shared.peak.load(std::memory_order_relaxed) * kPeakDecay), 1.0f),
                        std::memory_order_relaxed);
      shared.sample_queue.insert(shared.sample_queue.end(), block.begin(), block.end());
      lk.unlock();
      at += n;
    }
  }
}

void apply_seek(DecodeSide& side, PlaybackShared& shared, Duration target) {
  // The reader lands at or before where it is asked to; decoding goes from there
  // and the samples before the target are dropped, so the first one heard is the target's.
  const double wanted = target.as_secs_f64();
  const bool opus = std::holds_alternative<opus::OpusStream>(side.codec);
  // For a target of 10 s in an Opus track the reader is asked for 9.92 s.
  const double from = opus ? std::max(wanted - kOpusPreRollSecs, 0.0) : wanted;
  auto landed_ts = side.reader->seek(side.track_id, Duration::from_secs_f64(from));
  // The queue and codec are left as they were, so playback goes on; the request still counts as
  // done, or seek_pending() would stay true.
  if (!landed_ts) {  // the seek is simply not applied
    shared.seeks_done.store(shared.seek_taken);
    return;
  }
  double landed = from;
  // Without a time base or a timestamp, the reader is taken to have landed where it was asked to.
  if (side.time_base.num != 0 && *landed_ts) {
    const double secs = static_cast<double>(**landed_ts) * static_cast<double>(side.time_base.num) /
                        static_cast<double>(side.time_base.den);
    landed = std::max(secs, 0.0);
  }
  // At the stream's start the decoder begins as it did at the first play, without settling.
  if (reset_codec(side.codec, landed <= 0.0)) {
    // The samples dropped after the reset make the first decoded output come 80 ms after the
    // landing: a landing at 9.90 s gives output from 9.98 s.
    if (landed > 0.0) landed += kOpusPreRollSecs;
  }
  // If output starts after the target, nothing is dropped and the position shows the later place.
  const double at = std::max(landed, wanted);
  const double per_sec = static_cast<double>(shared.sample_rate) * static_cast<double>(shared.channels);
  const auto frames = [&](double secs) {
    return base::saturate_cast<std::uint64_t>(std::round(secs * static_cast<double>(shared.sample_rate)));
  };
  // Rounded to frames before multiplying by the channels, so a drop never splits a frame and swaps
  // channels. Output from 9.98 s for a target of 10 s drops 960 frames at 48 kHz, or 1920 stereo
  // samples.
  shared.seek_drop = (frames(at) - std::min(frames(at), frames(landed))) * shared.channels;
  {
    std::lock_guard lk(shared.queue_lock);
    shared.sample_queue.clear();
    // Clearing the queue and moving the mark under one lock means a callback sees both or neither.
    // Nothing is counted as taken, so the position is the new one at once.
    write_mark(shared, base::saturate_cast<std::uint64_t>(std::round(per_sec * at)), 0, true);
  }
  {
    // Keeps audio from before the seek out of the next spectrum.
    std::lock_guard lk(shared.analyzer_lock);
    shared.analyzer.reset();
  }
  shared.seeks_done.store(shared.seek_taken);  // after the position, which is now the landed one
  shared.wake.notify_all();
}

void write_output(PlaybackShared& shared, std::span<float> buffer) {
  // A pause leaves the queue and the mark untouched, so playback resumes with the very next
  // sample.
  if (shared.stop.load(std::memory_order_relaxed) || shared.paused.load(std::memory_order_relaxed)) {
    std::fill(buffer.begin(), buffer.end(), 0.0f);
    shared.feed_spectrum(buffer);
    shared.output_calls.fetch_add(1);
    return;
  }
  // Applied as samples leave the queue, so a new volume also affects those already queued.
  const float gain = shared.gain.load(std::memory_order_relaxed);
  std::size_t k = 0;
  {
    std::lock_guard lk(shared.queue_lock);
    // When the queue runs short only k samples are counted; the silence filling the rest does not
    // move the position.
    k = std::min(buffer.size(), shared.sample_queue.size());
    auto it = shared.sample_queue.begin();
    for (std::size_t i = 0; i < k; ++i, ++it) buffer[i] = *it * gain;
    shared.sample_queue.erase(shared.sample_queue.begin(), it);
    // Counted with the take, so a seek landing meanwhile cannot be moved on by samples from before it.
    write_mark(shared, shared.samples_played.load(std::memory_order_relaxed) + k, k, false);
  }
  std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(k), buffer.end(), 0.0f);
  shared.feed_spectrum(buffer);
  shared.output_calls.fetch_add(1);
  shared.wake.notify_one();
}

void on_stream_error(PlaybackShared& shared, const std::string& error) {
  std::fprintf(stderr, "media audio stream error: %s\n", error.c_str());
  // Left as a flag for take_error() to turn into an error on the caller's thread.
  shared.stream_lost = true;
}

media::Result<AudioPlayer> AudioPlayer::start(AudioDecoder decoder, StartOptions options) {
  AudioPlayer player;
  player.title = std::move(decoder.title);
  player.artist = std::move(decoder.artist);
  player.album = std::move(decoder.album);
  player.duration = decoder.duration;
  player.shared_ = std::make_shared<PlaybackShared>(decoder.sample_rate, decoder.channels);
  player.shared_->paused = options.paused;
  player.shared_->prompt_seeks = options.prompt_seeks;
  // Room for the single report the playback thread makes.
  auto ready = ReadyChannel::make(1);
  // From here on the codec and reader belong to the thread; the player keeps only the shared
  // state.
  DecodeSide side{std::move(decoder.codec), std::move(decoder.reader), decoder.time_base, decoder.track_id};
  auto thread = base::spawn_named("media-audio", [side = std::move(side), shared = player.shared_, ready]() mutable {
    playback_thread(std::move(side), std::move(shared), std::move(ready));
  });
  if (!thread) return media::fail(MediaError::AudioOutput{"spawn failed: " + thread.error().text()});
  auto report = ready->recv();
  if (!report || !*report) {
    // The thread is already ending: it is let go, not waited for.
    thread->detach();
    // A closed channel without a report means that the thread ended by an exception.
    if (!report) return media::fail(MediaError::AudioOutput{"playback thread exited"});
    return media::fail(std::move(report->error()));
  }
  player.thread_ = std::move(*thread);
  return player;
}

AudioPlayer& AudioPlayer::operator=(AudioPlayer&& o) noexcept {
  if (this != &o) {
    // This player's own thread must be stopped and joined while its shared state is still in
    // place.
    shut_down();
    title = std::move(o.title);
    artist = std::move(o.artist);
    album = std::move(o.album);
    duration = o.duration;
    shared_ = std::move(o.shared_);
    thread_ = std::move(o.thread_);
    floor_ = std::move(o.floor_);
  }
  return *this;
}

AudioPlayer::~AudioPlayer() { shut_down(); }

void AudioPlayer::shut_down() {
  // Null in a player that has been moved from, which has nothing to stop.
  if (shared_) {
    // Set before the wake, so a thread waiting for room finds it when it looks again.
    shared_->stop = true;
    wake_playback(*shared_);
  }
  if (thread_) {
    if (thread_->joinable()) thread_->join();
    thread_.reset();
  }
}

void AudioPlayer::play() { shared_->paused = false; }
void AudioPlayer::pause() { shared_->paused = true; }
bool AudioPlayer::is_paused() const { return shared_->paused; }

// Returns before the seek is applied; seek_pending() tells when it has been. A second call before
// then replaces the target.
void AudioPlayer::seek(Duration target) {
  {
    std::lock_guard lk(shared_->seek_lock);
    shared_->seek_target = target;
    shared_->seek_waiting = true;
    ++shared_->seeks_requested;
  }
  wake_playback(*shared_);
}

bool AudioPlayer::seek_pending() const {
  // A thread that is gone will apply no seek, so a caller waiting on this is let go.
  if (!thread_alive()) return false;
  std::lock_guard lk(shared_->seek_lock);
  return shared_->seeks_done.load() != shared_->seeks_requested;
}

Duration AudioPlayer::position() const {
  const std::uint64_t per_sec = std::uint64_t{shared_->sample_rate} * shared_->channels;
  std::uint64_t played = shared_->samples_played.load(std::memory_order_relaxed);
  if (const auto mark = read_mark(*shared_)) {
    played = mark->handed;
    // Stopped or ended, the device has nothing of ours left to play but what it was handed. Paused, it still
    // plays out the last hand-over, so the position moves on to its end instead of jumping there at the pause.
    if (!shared_->stop && !shared_->thread_ended)
      played = heard_samples(*mark, steady_now_ns(), per_sec == 0 ? 1 : per_sec);
    std::lock_guard lk(floor_->lock);
    if (floor_->epoch != mark->epoch) {
      floor_->epoch = mark->epoch;
      floor_->samples = 0;
    }
    // Within one epoch no reading is below an earlier one, even when several threads ask.
    played = std::max(played, floor_->samples);
    floor_->samples = played;
  }
  std::uint64_t ns = 0;
  // Saturates rather than wrapping back to a small position.
  if (__builtin_mul_overflow(played, std::uint64_t{1'000'000'000}, &ns)) ns = std::numeric_limits<std::uint64_t>::max();
  return Duration::from_nanos(ns / (per_sec == 0 ? 1 : per_sec));
}

float AudioPlayer::peak_level() const { return shared_->peak.load(std::memory_order_relaxed); }

std::array<float, spectrum::kBands> AudioPlayer::spectrum() {
  // The first call switches the analysis on, so it returns zeros until a callback has filled the
  // bands.
  shared_->spectrum_wanted = true;
  std::array<float, spectrum::kBands> out{};
  for (std::size_t k = 0; k < out.size(); ++k) out[k] = shared_->bands[k].load(std::memory_order_relaxed);
  return out;
}

std::optional<MediaError> AudioPlayer::take_error() {
  {
    std::lock_guard lk(shared_->error_lock);
    // A stored error comes first; a lost stream is then reported by a later call, and once, since
    // the exchange clears the flag.
    if (shared_->pending_error) return std::exchange(shared_->pending_error, std::nullopt);
  }
  if (shared_->stream_lost.exchange(false)) {
    return MediaError::AudioOutput{"output stream lost (device disconnected or suspended)"};
  }
  return std::nullopt;
}

bool AudioPlayer::is_finished() const {
  // An empty queue alone is not the end: it may only have run short while decoding goes on.
  if (!shared_->source_done) return false;
  std::lock_guard lk(shared_->queue_lock);
  return shared_->sample_queue.empty();
}

bool AudioPlayer::thread_alive() const {
  if (shared_->stream_lost || !thread_) return false;
  return !shared_->thread_ended;
}

// Up to 2 is allowed, which doubles the samples.
void AudioPlayer::set_volume(float volume) { shared_->gain = std::clamp(volume, 0.0f, 2.0f); }
float AudioPlayer::volume() const { return shared_->gain; }

void AudioPlayer::stop() {
  // Unlike shut_down() this does not wait for the thread; the callback writes silence once it sees
  // the flag.
  shared_->stop = true;
  wake_playback(*shared_);
}

}  // namespace media::audio
