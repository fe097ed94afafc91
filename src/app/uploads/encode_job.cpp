/*
 * Turns a video into one AV1 and Opus file on a worker thread and posts its progress and its end.
 * A job waits for the gate it shares with other encodes, reserves an empty temporary file, then
 * takes frames one by one through decoder, encoder and writer, and adds the remaining audio last.
 * The cancel token is read between frames and between audio packets, so a cancel takes effect
 * after the step under way. The job deletes its output when it fails or is cancelled; on success
 * the posted result hands the path on.
 */
#include "app/uploads/encode_job.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <system_error>

#include <fmt/format.h>

#include "api/files.hpp"
#include "app/answer.hpp"
#include "app/events.hpp"
#include "app/jobs.hpp"
#include "media/transcode/av1_encoder.hpp"
#include "media/transcode/decode.hpp"
#include "media/transcode/opus_transcoder.hpp"
#include "media/transcode/webm.hpp"

namespace app::imports {
namespace {

namespace fs = std::filesystem;
using media::EncodedPacket;

struct Progress {
  app::Answer answer;  // the encode's
  std::string label;
  std::optional<std::uint64_t> total_frames;
  std::uint64_t frames_at_last = 0;
  std::optional<std::chrono::steady_clock::time_point> last;

  // At most every 0.25 s; the first frame always.
  void report(std::uint64_t frames) {
    const auto now = std::chrono::steady_clock::now();
    double rate = 0;
    if (last) {
      const double secs = std::chrono::duration<double>(now - *last).count();
      // Returns before last and frames_at_last change, so the next rate covers the whole gap: 15
      // frames over 0.5 s give 30 per second.
      if (secs < 0.25) return;
      rate = static_cast<double>(frames - frames_at_last) / secs;
    }
    last = now;
    frames_at_last = frames;
    // Every report reaches the UI thread; while its queue is full the encoder waits.
    answer.post(app::AppEvent::TranscodeProgress{label, total_frames, frames, rate});
  }
};

struct Stats {
  std::uint64_t frames = 0;
  std::uint64_t size = 0;
  bool has_audio = false;
};

// Ends the run early but reaches nobody: the job returns without posting once its token is
// cancelled.
const char* const stopped_text = "encode stopped: the program is ending";

base::Result<Stats> run_av1_transcode(const std::string& video_path, const std::string& audio_path,
                                      const std::string& output_path, Progress& progress,
                                      const base::CancelToken& token) {
  auto fail = [](const media::MediaError& e) { return base::fail("{}", e.text()); };
  auto source = media::transcode::FfmpegFrameSource::spawn(video_path);
  if (!source) return fail(source.error());
  progress.total_frames = source->probe().frame_count;
  media::video::Av1EncoderConfig config;
  config.width = source->width();
  config.height = source->height();
  const double fps = source->fps();
  // The encoder takes a whole rate of at least 1, and the exact one goes to pts_rate when they
  // differ: 23.976 gives fps 24 and pts_rate 23.976, while 25 leaves pts_rate unset.
  config.fps = static_cast<std::uint32_t>(std::clamp(std::round(fps), 1.0, 4294967295.0));
  if (std::abs(fps - config.fps) > 1e-9) config.pts_rate = fps;
  config.quantizer = 100;
  config.speed = 8;
  auto encoder = media::video::Av1Encoder::create(config);
  if (!encoder) return fail(encoder.error());

  std::optional<media::transcode::audio::OpusTranscoder> audio;
  if (auto opened = media::transcode::audio::OpusTranscoder::open(audio_path)) {
    audio.emplace(std::move(*opened));
  } else if (!std::holds_alternative<media::MediaError::NoAudioTrack>(opened.error().kind)) {
    return fail(opened.error());
  }
  std::optional<media::webm::AudioFeed> feed;
  if (audio) feed.emplace(media::webm::AudioFeed{*audio, std::nullopt, {}, 0});

  std::optional<media::webm::WebmWriter> writer;
  const media::webm::VideoTrack track{config.width, config.height, {}};
  auto write = [&](const std::vector<EncodedPacket>& packets) -> base::Result<void> {
    for (const auto& p : packets) {
      // The writer is still unset until the encoder yields its first packet, which may come some
      // frames late. The file itself already exists, made by create_transcode_output.
      auto w = media::webm::WebmWriter::open_lazily(writer, output_path, track, audio ? &*audio : nullptr, **encoder,
                                                    media::webm::CreateMode::Reserved);
      if (!w) return fail(w.error());
      if (auto r = (*w)->write_video(feed ? &*feed : nullptr, p); !r) return fail(r.error());
    }
    return {};
  };

  Stats stats;
  while (true) {
    if (token.cancelled()) return base::fail("{}", stopped_text);
    auto frame = source->next_frame();
    if (!frame) return fail(frame.error());
    // An empty frame is the end of the video, not an error.
    if (!*frame) break;
    auto packets = (*encoder)->encode_rgba(std::span<const std::uint8_t>(*(*frame)->data));
    if (!packets) return fail(packets.error());
    if (auto w = write(*packets); !w) return std::unexpected(w.error());
    ++stats.frames;
    progress.report(stats.frames);
  }
  if (token.cancelled()) return base::fail("{}", stopped_text);
  // Packets the encoder still held back come out here and must be written before the audio that
  // remains.
  auto rest = (*encoder)->flush();
  if (!rest) return fail(rest.error());
  if (auto w = write(*rest); !w) return std::unexpected(w.error());
  // No packet came out at all, so the file is opened here for the audio and finish below.
  if (!writer) {
    auto created = media::webm::WebmWriter::create(output_path, track, **encoder, audio ? &*audio : nullptr,
                                                   media::webm::CreateMode::Reserved);
    if (!created) return fail(created.error());
    writer.emplace(std::move(*created));
  }
  if (feed) {
    while (true) {
      std::optional<EncodedPacket> p;
      // A packet read earlier but not yet written goes first, to keep the audio in order. A
      // moved-from optional still counts as filled, so without the reset this loop would never
      // reach next_packet.
      if (feed->pending) {
        p = std::move(feed->pending);
        feed->pending.reset();
      } else {
        auto next = audio->next_packet();
        if (!next) return fail(next.error());
        p = std::move(*next);
      }
      if (!p) break;
      if (token.cancelled()) return base::fail("{}", stopped_text);
      if (auto r = writer->write_audio_packet(*p); !r) return fail(r.error());
    }
    stats.has_audio = true;
  }
  if (auto r = std::move(*writer).finish(); !r) return fail(r.error());
  // Measured after finishing, so the last cluster counts.
  std::error_code ec;
  const auto size = fs::file_size(output_path, ec);
  if (ec) return base::fail("io error on {}: {}", output_path, ec.message());
  stats.size = size;
  return stats;
}

// The gate held for one encode: waits until the encode before it has ended,
// unless this one is cancelled first.
struct GateHold {
  GateHold(EncodeGate& g, const base::CancelToken& token) : gate(g) {
    // Registered before the gate's lock is taken, because the hook takes that same lock. Its brief
    // locking keeps a cancel from falling between the waiter's check and its sleep, where the
    // wake-up would be lost.
    const base::CancelToken::Hook wake = token.on_cancel([this] {
      { const std::lock_guard locked(gate.lock); }
      gate.freed.notify_all();
    });
    std::unique_lock locked(gate.lock);
    gate.freed.wait(locked, [&] { return !gate.busy || token.cancelled(); });
    // A cancel wins even when the gate is free, and busy is then left alone.
    held = !token.cancelled();
    if (held) gate.busy = true;
  }
  // A copy would release the gate a second time and could let two encodes overlap.
  GateHold(const GateHold&) = delete;
  GateHold& operator=(const GateHold&) = delete;
  ~GateHold() { release(); }
  // May be called early and again by the destructor; only the first call frees the gate.
  void release() {
    if (!held) return;
    held = false;
    {
      const std::lock_guard locked(gate.lock);
      gate.busy = false;
    }
    gate.freed.notify_all();
  }
  EncodeGate& gate;
  bool held = false;
};

}  // namespace

std::string transcode_output_name(const std::string& source, std::uint64_t nanos) {
  std::string stem = fs::path(source).stem().string();
  if (stem.empty()) stem = "upload";
  // The first 40 characters, not bytes.
  std::size_t chars = 0, i = 0;
  while (i < stem.size() && chars < 40) {
    const auto c = static_cast<unsigned char>(stem[i]);
    // The first byte of a UTF-8 character tells its length, so 40 characters of three bytes keep
    // 120 bytes and none is cut in half.
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++chars;
  }
  // A name that ends inside a character can carry i past the end, and resize would then pad it
  // with zero bytes.
  stem.resize(std::min(i, stem.size()));
  return fmt::format("zuvfe-av1-{}-{}-{}.mkv", stem, ::getpid(), nanos);
}

std::uint64_t clock_nanos() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // 12.345 s gives 345000000; a clock before 1970 gives 0.
  return now.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() % 1'000'000'000;
}

base::Result<std::string> create_transcode_output(const std::string& source,
                                                  const std::function<std::uint64_t()>& nanos) {
  // The temporary folder is shared: a name someone else holds, or a link
  // planted there, is never opened; the next name is tried instead.
  std::error_code ec;
  const fs::path dir = fs::temp_directory_path(ec);
  if (ec) return base::fail("no temporary folder: {}", ec.message());
  constexpr int attempts = 100;
  std::string path;
  for (int i = 0; i < attempts; ++i) {
    path = (dir / transcode_output_name(source, nanos())).string();
    // O_EXCL makes the check and the creation one step, so two programs cannot both get the same
    // name. The descriptor is closed at once: the file only holds the name until the writer opens
    // it by path.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    // Only a taken name is worth another try; a full disk or a forbidden folder would fail again.
    if (errno != EEXIST) return base::fail("io error on {}: {}", path, std::generic_category().message(errno));
  }
  return base::fail("io error on {}: {}", path, std::generic_category().message(EEXIST));
}

base::JobHandle spawn_av1_transcode(app::Jobs& jobs, std::shared_ptr<EncodeGate> gate, std::string source,
                                    std::optional<std::string> audio, app::Request asked) {
  // The refusal handler needs its own copy, since source is moved into the job.
  std::string encoded = source;
  const app::Answer answer(jobs, std::move(asked), 0);
  return jobs.start_or_fail("encode", [answer, gate = std::move(gate), source = std::move(source),
                                       audio = std::move(audio)](const base::CancelToken& token) {
    GateHold hold(*gate, token);
    if (!hold.held) return;  // cancelled before it began
    auto created = create_transcode_output(source, clock_nanos);
    if (!created) {
      // Freed before posting, so an encode started in answer to the event does not wait for this
      // one.
      hold.release();
      answer.post(app::AppEvent::TranscodeDone{source, std::unexpected(created.error())});
      return;
    }
    const std::string& output = *created;
    Progress progress{answer, source, std::nullopt, 0, std::nullopt};
    auto stats = run_av1_transcode(source, audio.value_or(source), output, progress, token);
    base::Result<app::EncodeOutput> result = base::fail("encode failed");
    // A cancel that arrives after the last frame still counts: the finished file is removed too.
    if (stats && !token.cancelled()) {
      // The file's own size, as the upload will read it.
      const std::uint64_t size = api::regular_file_size(output).value_or(stats->size);
      result = app::EncodeOutput{output, stats->frames, size, stats->has_audio};
    } else {
      // Stopped or failed: the half-written file goes with it.
      std::error_code ec;
      fs::remove(output, ec);
      // Nothing is posted, and the gate is freed by the destructor, after the file is gone. Beyond
      // this line stats holds an error.
      if (token.cancelled()) return;
      result = std::unexpected(stats.error());
    }
    // The encoder and its files are let go of: the next encode may start.
    hold.release();
    answer.post(app::AppEvent::TranscodeDone{source, std::move(result)});
  }, answer.refused([source = std::move(encoded)](std::string error) {
    return app::AppEvent::TranscodeDone{source, base::fail(base::Error(std::move(error)))};
  }));
}

}  // namespace app::imports
