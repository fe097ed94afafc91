#pragma once
// Plays one decoded track on the default output device at the track's own
// rate and channel count. A "media-audio" thread opens the stream and keeps a
// queue of at most one second of samples filled; the output library's callback
// drains it. The caller controls play, pause and seek and polls position, end
// of track, peak level, spectrum and errors.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "media/audio/decoder.hpp"
#include "media/audio/duration.hpp"
#include "media/error.hpp"
#include "media/spectrum.hpp"

namespace media::audio {

struct PlaybackShared {
  PlaybackShared(std::uint32_t rate, std::uint16_t channels);

  std::array<std::atomic<float>, spectrum::kBands> bands{};
  std::mutex queue_lock;
  std::deque<float> sample_queue;
  std::atomic<std::uint64_t> samples_played{0};
  std::atomic<std::uint64_t> output_calls{0};  // finished calls of write_output: the output's pace
  // The last hand-over to the device, for a position that moves between
  // callbacks. Written with `samples_played` under `queue_lock`, inside the
  // sequence count (odd while a write is under way) so readers need no lock.
  std::atomic<std::uint64_t> mark_seq{0};
  std::atomic<std::uint64_t> mark_taken{0};   // samples the last callback took
  std::atomic<std::uint64_t> mark_at_ns{0};   // steady clock of that callback
  std::atomic<std::uint64_t> mark_epoch{0};   // seeks landed so far
  std::mutex analyzer_lock;
  spectrum::SpectrumAnalyzer analyzer;
  std::mutex seek_lock;
  std::optional<Duration> seek_target;
  // Seeks asked for (under seek_lock), the one last taken by the thread, and
  // the last one the thread has finished with (applied or abandoned).
  std::uint64_t seeks_requested = 0;
  std::uint64_t seek_taken = 0;
  std::atomic<std::uint64_t> seeks_done{0};
  std::mutex error_lock;
  std::optional<MediaError> pending_error;
  std::condition_variable wake;  // used with queue_lock
  std::atomic<float> peak{0.0f};
  std::atomic<float> gain{1.0f};
  const std::uint32_t sample_rate;
  const std::uint16_t channels;
  std::atomic<bool> stop{false};
  std::atomic<bool> paused{false};
  std::atomic<bool> source_done{false};
  std::atomic<bool> stream_lost{false};
  std::atomic<bool> spectrum_wanted{false};
  std::atomic<bool> thread_ended{false};
  // A waiting seek also ends the decode loop's wait for room, so it lands
  // while the output is paused or held silent.
  std::atomic<bool> prompt_seeks{false};
  std::atomic<bool> seek_waiting{false};  // mirrors `seek_target` for that wait
  // Decoded samples (interleaved) before the last seek's target, still to be
  // dropped; the media-audio thread's alone.
  std::uint64_t seek_drop = 0;

  // Samples the queue may hold: one second.
  [[nodiscard]] std::size_t queue_bound() const noexcept { return std::size_t{sample_rate} * channels; }
  void feed_spectrum(std::span<const float> buffer);
  void store_error(MediaError e);
};

// What the media-audio thread owns of the decoder.
struct DecodeSide {
  Codec codec;
  std::unique_ptr<ContainerReader> reader;
  TimeBase time_base;
  std::uint32_t track_id = 0;
};

media::Result<void> fill_queue(DecodeSide& side, PlaybackShared& shared);
std::optional<Duration> take_seek(PlaybackShared& shared);
void apply_seek(DecodeSide& side, PlaybackShared& shared, Duration target);
void write_output(PlaybackShared& shared, std::span<float> buffer);
void on_stream_error(PlaybackShared& shared, const std::string& error);

// The device's last hand-over as the position sees it: the interleaved sample
// count after it, how many samples it took, when (steady nanoseconds), and the
// number of seeks landed before it.
struct OutputMark {
  std::uint64_t handed = 0;
  std::uint64_t taken = 0;
  std::uint64_t at_ns = 0;
  std::uint64_t epoch = 0;
};
// A consistent copy of the mark, or none when writes kept overlapping.
std::optional<OutputMark> read_mark(const PlaybackShared& shared);
// Interleaved samples heard at `now_ns`: the device plays the buffer just
// handed over from its callback on, in real time, and never past its end.
std::uint64_t heard_samples(const OutputMark& mark, std::uint64_t now_ns, std::uint64_t samples_per_sec);
std::uint64_t steady_now_ns();

struct StartOptions {
  bool paused = false;        // silent until play()
  bool prompt_seeks = false;  // see PlaybackShared::prompt_seeks
};

class AudioPlayer {
public:
  static media::Result<AudioPlayer> start(AudioDecoder decoder, StartOptions options = {});

  AudioPlayer(AudioPlayer&&) noexcept = default;
  AudioPlayer& operator=(AudioPlayer&& o) noexcept;
  ~AudioPlayer();

  void play();
  void pause();
  [[nodiscard]] bool is_paused() const;
  void seek(Duration target);
  // A seek is waiting for the playback thread: `position` still reports the
  // place before it. False once the thread has ended (no seek is served then).
  [[nodiscard]] bool seek_pending() const;
  // Where the listener is: what the output has taken, moved on in real time
  // since the last callback up to what it handed over. It never goes back
  // except by a seek, and stands at what was handed over while paused.
  [[nodiscard]] Duration position() const;
  [[nodiscard]] float peak_level() const;
  std::array<float, spectrum::kBands> spectrum();
  std::optional<MediaError> take_error();
  [[nodiscard]] bool is_finished() const;
  [[nodiscard]] bool thread_alive() const;
  void set_volume(float volume);
  [[nodiscard]] float volume() const;
  void stop();
  // The state shared with the media-audio thread and the output callbacks.
  [[nodiscard]] PlaybackShared& shared_state() const noexcept { return *shared_; }

  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<Duration> duration;

private:
  AudioPlayer() = default;
  void shut_down();

  std::shared_ptr<PlaybackShared> shared_;
  std::optional<std::thread> thread_;
  // The last position reported within the current seek epoch.
  struct Floor {
    std::mutex lock;
    std::uint64_t epoch = 0;
    std::uint64_t samples = 0;
  };
  std::unique_ptr<Floor> floor_ = std::make_unique<Floor>();
};

}  // namespace media::audio
