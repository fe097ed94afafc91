/*
 * Decodes a video on a job of its own and hands the frames to the player through a small channel.
 * Both sides share a SessionShared: seek and restart leave a pending command with a new epoch
 * there, decode_loop takes it and labels its frames with that epoch, and the receiving calls drop
 * frames with an older one. Waiting on the decode side goes through one wake signal, whose
 * snapshot must be taken before the state is tested. Closing a session sets the stop flag, wakes
 * the thread and closes the channel.
 */
#include "media/video/session.hpp"

#include "base/jobs.hpp"

namespace media::video {
namespace {

// The decode loop calls this before it returns and thereby closes the channel, so a receiver that
// sees Disconnected because of a failure finds the error already stored.
void store_error(SessionShared& sh, MediaError e) {
  std::lock_guard lk(sh.error_mutex);
  sh.error = std::move(e);
}

// Closes the channel on every way out of decode_loop, which is how the receiver learns that no
// more frames will come.
struct CloseOnExit {
  FrameChannel& ch;
  ~CloseOnExit() { ch.close(); }
};

}  // namespace

void WakeSignal::notify() {
  {
    // The counter changes under the mutex, so a waiter cannot test the old value and then fall
    // asleep past this notification.
    std::lock_guard lk(m_);
    ++counter_;
  }
  cv_.notify_all();
}

std::uint64_t WakeSignal::snapshot() {
  std::lock_guard lk(m_);
  return counter_;
}

// Returns at once when the counter has moved since the snapshot. Any notification ends the wait,
// so callers must loop and test their own condition again.
void WakeSignal::wait_change(std::uint64_t snap) {
  std::unique_lock lk(m_);
  cv_.wait(lk, [&] { return counter_ != snap; });
}

// With a target of 500 and frames at 460, 480 and 500, the first two are held in turn, 480
// replacing 460, and 500 passes and clears both target and held frame. A true result means the
// frame has been moved from.
bool seek_filter(DecodeState& st, VideoFrame& frame) {
  if (st.target && frame.pts < *st.target) {
    st.held = std::move(frame);
    return true;
  }
  st.target.reset();
  st.held.reset();
  return false;
}

// Gives up the remaining frames when a stop or a new command is pending and still returns go_on,
// because decode_loop handles both at the top of its next round. Only a closed channel ends the
// loop from here.
SendOutcome send_frames(std::vector<VideoFrame> frames, DecodeState& st, FrameChannel& ch, SessionShared& sh) {
  for (auto& frame : frames) {
    if (seek_filter(st, frame)) continue;
    for (;;) {
      // Taken before the attempt: if the receiver makes room right after a failed send, the
      // counter differs and the wait returns at once.
      const std::uint64_t snap = sh.wake.snapshot();
      const base::SendStatus s = ch.try_send(EpochFrame{st.epoch, frame});  // a copy: frames share their planes
      if (s == base::SendStatus::ok) break;
      if (s == base::SendStatus::closed) return SendOutcome::receiver_gone;
      if (sh.stop.load()) return SendOutcome::go_on;
      {
        std::lock_guard lk(sh.seek_mutex);
        // Only looks at the command; decode_loop takes it together with its epoch.
        if (sh.seek_request || sh.reset) return SendOutcome::go_on;
      }
      sh.wake.wait_change(snap);
    }
  }
  return SendOutcome::go_on;
}

// Unlike send_frames, does not give way to a pending seek or restart. A frame sent late still
// carries its old epoch, and the receiver drops it.
bool send_waiting(EpochFrame frame, FrameChannel& ch, SessionShared& sh) {
  for (;;) {
    const std::uint64_t snap = sh.wake.snapshot();
    const base::SendStatus s = ch.try_send(frame);  // a copy: frames share their planes
    if (s == base::SendStatus::ok) return true;
    if (s == base::SendStatus::closed || sh.stop.load()) return false;
    // Each frame taken notifies, and so does the stop.
    sh.wake.wait_change(snap);
  }
}

// Holds the channel and the shared state through its own pointers, so both outlive a session that
// closes while a packet is being decoded.
void decode_loop(Av1Demuxer demuxer, std::shared_ptr<FrameChannel> chp, std::shared_ptr<SessionShared> shp,
                 DecoderFactory factory) {
  FrameChannel& ch = *chp;
  SessionShared& sh = *shp;
  CloseOnExit closer{ch};

  std::optional<std::span<const std::uint8_t>> config;
  if (demuxer.codec_config()) config = std::span<const std::uint8_t>(*demuxer.codec_config());
  auto opened = factory(demuxer.info(), config);
  if (!opened) {
    store_error(sh, std::move(opened.error()));
    return;
  }
  std::unique_ptr<VideoDecoder> decoder = std::move(opened->decoder);
  {
    std::lock_guard lk(sh.name_mutex);
    sh.decoder_name = opened->backend_name;
  }
  sh.name_cv.notify_all();

  // Feeds the configuration to decoders that accept it ahead of the first packet. Frames returned
  // by this call are not used, only its error is.
  if (const auto* obus = demuxer.config_obus(); obus && *obus && decoder->accepts_codec_config()) {
    auto r = decoder->send_packet(**obus, Duration{});
    if (!r) {
      store_error(sh, std::move(r.error()));
      return;
    }
  }

  DecodeState st;
  for (;;) {
    // Taken before stop, commands and pause are read, so a change made after those tests still
    // ends the wait below.
    const std::uint64_t snap = sh.wake.snapshot();
    if (sh.stop.load()) return;
    // A command and its epoch are taken together, so frames carry the
    // command they answer.
    std::optional<Duration> target;
    std::uint64_t epoch = 0;
    {
      std::lock_guard lk(sh.seek_mutex);
      target = std::exchange(sh.seek_request, std::nullopt);
      epoch = sh.requested_epoch.load();
    }
    if (target) {
      if (auto r = demuxer.seek(*target); !r) {
        store_error(sh, std::move(r.error()));
        return;
      }
      decoder->flush();
      // The new epoch applies only once demuxer and decoder have been repositioned. A frame held
      // for the previous target is dropped with it.
      st.epoch = epoch;
      st.held.reset();
      st.target = target;
      continue;
    }
    bool reset = false;
    {
      std::lock_guard lk(sh.seek_mutex);
      reset = std::exchange(sh.reset, false);
      // Read again under this lock, since a restart may have arrived after the first block
      // released it.
      epoch = sh.requested_epoch.load();
    }
    if (reset) {
      if (auto r = demuxer.seek(Duration{}); !r) {
        store_error(sh, std::move(r.error()));
        return;
      }
      decoder->flush();
      st.epoch = epoch;
      st.held.reset();
      // Without a target the first decoded frame passes the filter unchanged.
      st.target.reset();
      continue;
    }
    // Idles when this epoch is finished, or while paused. A pending target overrides the pause, so
    // a seek during pause still decodes up to the frame it asked for.
    if (sh.finished_epoch.load() == st.epoch || (!st.target && sh.paused.load())) {
      sh.wake.wait_change(snap);
      continue;
    }
    auto packet = demuxer.next_packet();
    if (!packet) {
      store_error(sh, std::move(packet.error()));
      return;
    }
    if (auto* p = std::get_if<Av1Packet>(&*packet)) {
      auto frames = decoder->send_packet(p->data, p->pts);
      if (!frames) {
        store_error(sh, std::move(frames.error()));
        return;
      }
      if (send_frames(std::move(*frames), st, ch, sh) == SendOutcome::receiver_gone) return;
      continue;
    }
    // End of the stream in this epoch.
    auto frames = decoder->drain();
    if (!frames) {
      store_error(sh, std::move(frames.error()));
      return;
    }
    if (send_frames(std::move(*frames), st, ch, sh) == SendOutcome::receiver_gone) return;
    // The target lay beyond the last frame, so nothing passed the filter. The latest held frame is
    // sent instead: a seek to 12 in a stream whose last frame is at 9 shows the frame at 9.
    if (st.target) {
      st.target.reset();
      if (st.held) {
        VideoFrame last = std::move(*st.held);
        st.held.reset();
        if (!send_waiting(EpochFrame{st.epoch, std::move(last)}, ch, sh)) return;
      }
    }
    // Stores the epoch that was played, not the requested one. If a command arrives meanwhile, the
    // two differ and reached_end stays false.
    sh.finished_epoch.store(st.epoch);
  }
}

Result<VideoSession> VideoSession::open(std::unique_ptr<ByteSource> reader, base::JobOwner& jobs) {
  return open_with(std::move(reader), jobs, &open_decoder);
}

// The track is opened on the caller's thread, so its errors are returned directly. The decoder is
// opened later on the job, and its errors come through take_error.
Result<VideoSession> VideoSession::open_with(std::unique_ptr<ByteSource> reader, base::JobOwner& jobs,
                                             DecoderFactory factory) {
  auto demuxer = open_av1_track(std::move(reader));
  if (!demuxer) return fail(std::move(demuxer.error()));
  VideoSession s;
  s.info_ = demuxer->info();
  s.events_ = FrameChannel::make(frame_channel_capacity);
  s.shared_ = std::make_shared<SessionShared>();
  auto decode = jobs.try_start(
      "media-video-decode", jobs.root(),
      [d = std::move(*demuxer), ch = s.events_, sh = s.shared_, factory](const base::CancelToken& token) mutable {
        // Cancelled (the program ends): stop as a closed session does.
        const auto hook = token.on_cancel([sh] {
          sh->stop.store(true);
          sh->wake.notify();
        });
        // Covers a cancellation that came before the hook was in place.
        if (token.cancelled()) sh->stop.store(true);
        decode_loop(std::move(d), std::move(ch), std::move(sh), factory);
      });
  if (!decode) return fail(MediaError::Demux{"spawn failed: " + decode.error().text()});
  // The session ends its decoder itself when it closes.
  decode->release();
  return s;
}

// Stops the session held so far before taking over the other one. The moved-from session has no
// shared state left and may only be destroyed or assigned to.
VideoSession& VideoSession::operator=(VideoSession&& o) noexcept {
  if (this != &o) {
    release();
    events_ = std::move(o.events_);
    shared_ = std::move(o.shared_);
    info_ = o.info_;
  }
  return *this;
}

VideoSession::~VideoSession() { release(); }

// Does not wait for the decode thread, which ends by itself on the stop flag or the closed
// channel. The null checks cover sessions that were moved from or never fully opened.
void VideoSession::release() {
  if (shared_) {
    shared_->stop.store(true);
    shared_->wake.notify();
  }
  if (events_) events_->close();
  events_.reset();
  shared_.reset();
}

// A frame the decode thread sent before it took the latest seek or restart
// (it may have been decoding while the command was given) is dropped.
std::optional<VideoFrame> VideoSession::current(std::optional<EpochFrame> f) {
  shared_->wake.notify();  // room in the channel
  if (f->epoch != shared_->requested_epoch.load()) return std::nullopt;
  return std::move(f->frame);
}

RecvOutcome VideoSession::try_recv_event() {
  for (;;) {
    // Read before the receive: in the other order the thread could send its last frame and close
    // in between, and Disconnected would be reported with a frame still waiting.
    const bool closed = events_->closed();
    auto f = events_->try_recv();
    if (!f) return closed ? RecvOutcome{Disconnected{}} : RecvOutcome{Empty{}};
    if (auto frame = current(std::move(f))) return std::move(*frame);
  }
}

RecvOutcome VideoSession::recv_event_timeout(std::chrono::milliseconds timeout) {
  // The deadline is fixed once, so dropped frames do not prolong the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    auto f = events_->recv_for(deadline > now ? deadline - now : std::chrono::steady_clock::duration::zero());
    if (!f) break;
    if (auto frame = current(std::move(f))) return std::move(*frame);
  }
  if (events_->closed() && events_->size() == 0) return Disconnected{};
  return Empty{};
}

// Hands the error out once; a second call returns nothing unless another was stored.
std::optional<MediaError> VideoSession::take_error() {
  std::lock_guard lk(shared_->error_mutex);
  return std::exchange(shared_->error, std::nullopt);
}

std::optional<const char*> VideoSession::decoder_name(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lk(shared_->name_mutex);
  // Loops because a wait can end without a name being set, and tests once more after a timeout in
  // case the name came at the last moment.
  while (!shared_->decoder_name) {
    if (shared_->name_cv.wait_until(lk, deadline) == std::cv_status::timeout && !shared_->decoder_name)
      return std::nullopt;
  }
  return shared_->decoder_name;
}

std::optional<const char*> VideoSession::peek_decoder_name() {
  std::lock_guard lk(shared_->name_mutex);
  if (!shared_->decoder_name) return std::nullopt;
  return shared_->decoder_name;
}

// The epoch moves with the command under one lock, so the decode thread
// labels its frames with the command it actually answers; only the latest
// command stays pending. Frames of an earlier command still in the channel
// are dropped when received: emptying the channel here would also take the
// new command's first frames if the decode thread got to them first.
void VideoSession::seek(Duration target) {
  {
    std::lock_guard lk(shared_->seek_mutex);
    shared_->requested_epoch.fetch_add(1);
    // Clears the end mark so that the decode loop does not take the new command's epoch as
    // finished.
    shared_->finished_epoch.store(no_epoch);
    shared_->seek_request = target;
    shared_->reset = false;
  }
  shared_->wake.notify();
}

void VideoSession::restart() {
  {
    std::lock_guard lk(shared_->seek_mutex);
    shared_->requested_epoch.fetch_add(1);
    shared_->finished_epoch.store(no_epoch);
    // A leftover seek would be taken first and its frames labelled with the epoch of this restart.
    shared_->seek_request.reset();
    shared_->reset = true;
  }
  shared_->wake.notify();
}

// Takes effect before the next packet. Frames already in the channel can still be received.
void VideoSession::pause() {
  shared_->paused.store(true);
  shared_->wake.notify();
}

void VideoSession::resume() {
  shared_->paused.store(false);
  shared_->wake.notify();
}

bool VideoSession::is_paused() const { return shared_->paused.load(); }

// True once the decode thread has sent everything for the latest command; the last frames may
// still be waiting in the channel.
bool VideoSession::reached_end() const {
  return shared_->finished_epoch.load() == shared_->requested_epoch.load();
}

std::uint64_t VideoSession::requested_epoch() const { return shared_->requested_epoch.load(); }

}  // namespace media::video
