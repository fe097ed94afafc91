/*
 * Runs ffmpeg as a child process and cuts its raw RGBA output into timestamped frames.
 * FfmpegFrameSource::spawn probes the input, starts the child and gives its error pipe to a
 * StderrDrain thread, while next_frame reads the output pipe on the caller's thread. At the end of
 * output the child is reaped first and the drain joined second, so the collected error text can
 * explain a failed exit.
 */
#include "media/transcode/decode.hpp"

#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "base/thread.hpp"

namespace media::transcode {
namespace {

constexpr std::uint32_t max_source_dimension = 8192;

// Reads until end of file or an error even once the kept text is full, because a child that writes
// to a full pipe would block. With 60,000 bytes kept and 8192 read, 5536 are added and the rest
// dropped.
void drain(int fd, std::vector<std::uint8_t>& keep) {
  std::uint8_t buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const std::size_t room = stderr_keep_bytes - std::min(keep.size(), stderr_keep_bytes);
    const std::size_t take = std::min(room, static_cast<std::size_t>(n));
    keep.insert(keep.end(), buf, buf + take);
  }
  ::close(fd);
}

}  // namespace

StderrDrain& StderrDrain::operator=(StderrDrain&& o) noexcept {
  if (this != &o) {
    // Assigning over a std::thread that is still joinable would terminate the program, so the old
    // one is joined first.
    if (thread_.joinable()) thread_.join();
    thread_ = std::move(o.thread_);
    bytes_ = std::move(o.bytes_);
  }
  return *this;
}

StderrDrain::~StderrDrain() {
  if (thread_.joinable()) thread_.join();
}

// The bytes are touched only after the thread has ended, so no lock is needed. A second call, or
// one on an empty drain, returns nothing.
std::vector<std::uint8_t> StderrDrain::join() {
  if (!thread_.joinable()) return {};
  thread_.join();
  return bytes_ ? std::move(*bytes_) : std::vector<std::uint8_t>{};
}

base::Result<StderrDrain> spawn_stderr_drain(int fd) {
  StderrDrain d;
  // The thread shares ownership of the vector, so the StderrDrain can be moved while the thread is
  // still writing.
  d.bytes_ = std::make_shared<std::vector<std::uint8_t>>();
  auto thread = base::spawn_named("media-ffmpeg-stderr", [fd, bytes = d.bytes_] { drain(fd, *bytes); });
  // No thread exists to close the descriptor, so it is closed here to keep the promise of
  // ownership.
  if (!thread) {
    ::close(fd);
    return base::fail("failed to spawn ffmpeg stderr drain thread: {}", thread.error().text());
  }
  d.thread_ = std::move(*thread);
  return d;
}

FfmpegFrameSource::FfmpegFrameSource(Child child, std::optional<StderrDrain> drain, ffmpeg::VideoProbe probe,
                                     double fps, std::uint32_t width, std::uint32_t height)
    : child_(std::move(child)),
      drain_(std::move(drain)),
      probe_(probe),
      fps_(fps),
      width_(width),
      height_(height),
      buf_(std::size_t{width} * height * 4) {}

// Members are destroyed after this body and drain_ goes before child_, so without this call the
// join could wait on a child that is still running.
FfmpegFrameSource::~FfmpegFrameSource() { child_.terminate(); }

Result<FfmpegFrameSource> FfmpegFrameSource::spawn(const std::filesystem::path& input) {
  auto probe = ffmpeg::probe_video(input);
  if (!probe) return std::unexpected(std::move(probe.error()));
  if (probe->width == 0 || probe->height == 0) {
    return fail(MediaError::Transcode{"no video stream in " + input.string()});
  }
  // Clearing the lowest bit rounds down to even, 1921x1081 becoming 1920x1080. The crop filter
  // below does the same rounding; the two must agree, or frame boundaries in the byte stream would
  // shift.
  const std::uint32_t w = probe->width & ~1u, h = probe->height & ~1u;
  if (w == 0 || h == 0 || w > max_source_dimension || h > max_source_dimension) {
    return fail(MediaError::DimensionsTooLarge{probe->width, probe->height, max_source_dimension});
  }
  auto child = Child::spawn(ffmpeg::ffmpeg_program(),
                            {"-hide_banner", "-v", "error", "-i", input.string(), "-map", "0:v:0", "-vf",
                             "crop=trunc(iw/2)*2:trunc(ih/2)*2", "-f", "rawvideo", "-pix_fmt", "rgba", "pipe:1"},
                            Stdio::Null, Stdio::Pipe, Stdio::Pipe);
  if (!child) return fail(MediaError::Transcode{"failed to start ffmpeg: " + child.error().message()});
  if (child->stdout_fd() < 0) return fail(MediaError::Transcode{"ffmpeg stdout not piped"});
  // The drain starts before any frame is read, so error output cannot stall the child.
  auto drain = spawn_stderr_drain(child->take_stderr());
  if (!drain) return fail(MediaError::Transcode{drain.error().text()});
  const double fps = std::isfinite(probe->frame_rate) && probe->frame_rate >= 1 ? probe->frame_rate : 30.0;
  return FfmpegFrameSource(std::move(*child), std::move(*drain), *probe, fps, w, h);
}

Result<std::optional<video::VideoFrame>> FfmpegFrameSource::next_frame() {
  if (finished_) return std::nullopt;
  std::size_t got = 0;
  const int fd = child_.stdout_fd();
  // A pipe read may return only part of a frame, so reading repeats until the buffer is full or
  // the output ends.
  while (got < buf_.size()) {
    const ssize_t n = ::read(fd, buf_.data() + got, buf_.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(MediaError::Transcode{"ffmpeg stdout read failed: " +
                                        std::error_code(errno, std::generic_category()).message()});
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // The output ended exactly between frames. finished_ is set before the exit status is checked,
  // so a failure is reported once and later calls return nullopt.
  if (got == 0) {
    finished_ = true;
    auto st = child_.wait();
    if (!st) return fail(MediaError::Transcode{"ffmpeg wait failed: " + st.error().message()});
    std::vector<std::uint8_t> err;
    if (drain_) {
      err = drain_->join();
      drain_.reset();
    }
    if (st->success()) return std::nullopt;
    return fail(MediaError::Transcode{"ffmpeg decode exited with " + st->text() + ": " + trim(lossy_utf8(err))});
  }
  if (got < buf_.size()) {
    return fail(MediaError::Transcode{"truncated frame: " + std::to_string(got) + " of " +
                                      std::to_string(buf_.size()) + " bytes"});
  }
  video::VideoFrame f;
  // Computed from the index instead of adding up frame lengths, so errors do not accumulate: frame
  // 3 at 30 fps is at 0.1 s.
  f.pts = video::Duration::from_secs_f64(static_cast<double>(index_) / fps_);
  ++index_;
  f.data = video::make_shared_bytes(std::move(buf_));
  f.width = width_;
  f.height = height_;
  // The old buffer now belongs to the returned frame, so the next read needs a fresh one of full
  // size.
  buf_ = std::vector<std::uint8_t>(std::size_t{width_} * height_ * 4);
  return f;
}

}  // namespace media::transcode
