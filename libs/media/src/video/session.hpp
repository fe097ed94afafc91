#pragma once
// One playing video: a decode job "media-video-decode" that demultiplexes
// and decodes the track into a channel of at most 3 frames, steered from the
// player's thread by pause, resume, seek and restart commands. The job runs
// on the owner the session is opened with, which joins it once it ends.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include "base/channel.hpp"
#include "base/jobs.hpp"
#include "media/error.hpp"
#include "media/video/byte_source.hpp"
#include "media/video/decoder.hpp"
#include "media/video/demux.hpp"
#include "media/video/frame.hpp"

namespace media::video {

// A counter that every command bumps; a waiter that took its snapshot before
// the command never misses it.
class WakeSignal {
public:
  void notify();
  std::uint64_t snapshot();
  void wait_change(std::uint64_t snapshot);

private:
  std::mutex m_;
  std::condition_variable cv_;
  std::uint64_t counter_ = 0;
};

inline constexpr std::size_t frame_channel_capacity = 3;
inline constexpr std::uint64_t no_epoch = ~std::uint64_t{0};

struct SessionShared {
  std::atomic<bool> stop{false};
  std::atomic<bool> paused{false};
  std::mutex seek_mutex;  // guards the pending command together with its epoch
  std::optional<Duration> seek_request;
  bool reset = false;
  std::mutex error_mutex;
  std::optional<MediaError> error;
  std::atomic<std::uint64_t> requested_epoch{0};
  std::atomic<std::uint64_t> finished_epoch{no_epoch};
  std::mutex name_mutex;
  std::condition_variable name_cv;
  const char* decoder_name = nullptr;
  WakeSignal wake;
};

// A frame with the command (seek or restart) it answers; the receiver drops
// frames of a command that a later one superseded.
struct EpochFrame {
  std::uint64_t epoch = 0;
  VideoFrame frame;
};
using FrameChannel = base::Channel<EpochFrame>;

struct Empty {};
struct Disconnected {};
using RecvOutcome = std::variant<VideoFrame, Empty, Disconnected>;

// How the decode thread opens its decoder; tests substitute their own.
using DecoderFactory = Result<OpenedDecoder> (*)(const VideoTrackInfo&, std::optional<std::span<const std::uint8_t>>);

class VideoSession {
public:
  static Result<VideoSession> open(std::unique_ptr<ByteSource> reader, base::JobOwner& jobs);
  static Result<VideoSession> open_with(std::unique_ptr<ByteSource> reader, base::JobOwner& jobs,
                                        DecoderFactory factory);

  VideoSession(VideoSession&&) noexcept = default;
  VideoSession& operator=(VideoSession&&) noexcept;
  ~VideoSession();

  RecvOutcome try_recv_event();
  RecvOutcome recv_event_timeout(std::chrono::milliseconds timeout);
  std::optional<MediaError> take_error();
  std::optional<const char*> decoder_name(std::chrono::milliseconds timeout);
  std::optional<const char*> peek_decoder_name();
  void seek(Duration target);
  void restart();
  void pause();
  void resume();
  [[nodiscard]] bool is_paused() const;
  [[nodiscard]] bool reached_end() const;
  [[nodiscard]] const VideoTrackInfo& info() const noexcept { return info_; }
  // Commands issued so far (seeks and restarts).
  [[nodiscard]] std::uint64_t requested_epoch() const;

private:
  VideoSession() = default;
  void release();
  std::optional<VideoFrame> current(std::optional<EpochFrame> f);

  std::shared_ptr<FrameChannel> events_;
  std::shared_ptr<SessionShared> shared_;
  VideoTrackInfo info_;
};

// Decode-thread pieces, exposed for tests.
struct DecodeState {
  std::uint64_t epoch = 0;  // the command being answered
  std::optional<Duration> target;
  std::optional<VideoFrame> held;
};

// True when the frame is to be held back (earlier than the seek target).
bool seek_filter(DecodeState& st, VideoFrame& frame);

enum class SendOutcome { go_on, receiver_gone };
SendOutcome send_frames(std::vector<VideoFrame> frames, DecodeState& st, FrameChannel& ch, SessionShared& sh);

// Waits for room however long it takes, unless the session stops (it is
// closed, or its job cancelled at exit). False when the frame was not sent.
bool send_waiting(EpochFrame frame, FrameChannel& ch, SessionShared& sh);

void decode_loop(Av1Demuxer demuxer, std::shared_ptr<FrameChannel> ch, std::shared_ptr<SessionShared> sh,
                 DecoderFactory factory);

}  // namespace media::video
