#pragma once
// Reading a video as raw RGBA8 frames from an ffmpeg child, and draining a
// child's error output on a thread of its own.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "media/error.hpp"
#include "media/transcode/ffmpeg.hpp"
#include "media/transcode/process.hpp"
#include "media/video/frame.hpp"

namespace media::transcode {

inline constexpr std::size_t stderr_keep_bytes = 65536;

// The drain thread of one error pipe; join() yields the first 64 KiB read.
class StderrDrain {
public:
  StderrDrain() = default;
  StderrDrain(StderrDrain&&) noexcept = default;
  StderrDrain& operator=(StderrDrain&&) noexcept;
  StderrDrain(const StderrDrain&) = delete;
  StderrDrain& operator=(const StderrDrain&) = delete;
  // Joins a thread that was never joined.
  ~StderrDrain();

  std::vector<std::uint8_t> join();

private:
  friend base::Result<StderrDrain> spawn_stderr_drain(int fd);
  std::thread thread_;
  std::shared_ptr<std::vector<std::uint8_t>> bytes_;
};

// Takes ownership of `fd` (closed by the thread). Fails only when no thread
// can be started, with "failed to spawn ffmpeg stderr drain thread: " and why.
base::Result<StderrDrain> spawn_stderr_drain(int fd);

class FfmpegFrameSource {
public:
  // Probes `input` and starts ffmpeg decoding its first video stream to RGBA8
  // at the probed size rounded down to even.
  static Result<FfmpegFrameSource> spawn(const std::filesystem::path& input);
  // From a started child whose stdout carries frames of width x height x 4 bytes.
  FfmpegFrameSource(Child child, std::optional<StderrDrain> drain, ffmpeg::VideoProbe probe, double fps,
                    std::uint32_t width, std::uint32_t height);
  FfmpegFrameSource(FfmpegFrameSource&&) noexcept = default;
  FfmpegFrameSource& operator=(FfmpegFrameSource&&) noexcept = default;
  // Ends the child before joining the drain, which waits for its error pipe.
  ~FfmpegFrameSource();

  // The next frame, nullopt at the end (after the child was reaped).
  Result<std::optional<video::VideoFrame>> next_frame();

  [[nodiscard]] double fps() const noexcept { return fps_; }
  [[nodiscard]] std::uint32_t width() const noexcept { return width_; }
  [[nodiscard]] std::uint32_t height() const noexcept { return height_; }
  [[nodiscard]] const ffmpeg::VideoProbe& probe() const noexcept { return probe_; }

private:
  // Declared before drain_: a move ends the old child before its drain is joined.
  Child child_;
  std::optional<StderrDrain> drain_;
  ffmpeg::VideoProbe probe_;
  double fps_ = 30;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::vector<std::uint8_t> buf_;
  std::uint64_t index_ = 0;
  bool finished_ = false;
};

}  // namespace media::transcode
