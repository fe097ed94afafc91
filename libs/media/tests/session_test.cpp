// Video sessions over a real clip: the decode thread, pause, seek by epoch,
// the end of the stream, failures and dropping the session.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <system_error>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/thread.hpp"
#include "media/video/av1.hpp"
#include "media/video/session.hpp"
#include "support/ebml.hpp"
#include "support/sources.hpp"
#include "support/threads.hpp"
#include "support/video.hpp"
#include "zuvfe_test/prerequisite.hpp"

namespace media::video {
namespace session_test {

using namespace std::chrono_literals;
using namespace media::testing;

// 12 frames at 10 per second, keyframes every 5 frames.
const Bytes& clip_bytes() {
  static const Bytes bytes = [] {
    TempDir dir;
    const auto p = make_clip(dir.path, "s.webm", 64, 48, 12);
    return p.empty() ? Bytes{} : read_file(p);
  }();
  return bytes;
}

std::unique_ptr<ByteSource> clip_source() { return std::make_unique<ChunkedSource>(clip_bytes(), 4096, 50us); }

// The next frame, waiting up to 10 s; nullopt on disconnection or time-out.
std::optional<VideoFrame> next_frame(VideoSession& s, bool* disconnected = nullptr) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto r = s.try_recv_event();
    if (auto* f = std::get_if<VideoFrame>(&r)) return std::move(*f);
    if (std::holds_alternative<Disconnected>(r)) {
      if (disconnected) *disconnected = true;
      return std::nullopt;
    }
    std::this_thread::sleep_for(1ms);
  }
  return std::nullopt;
}

bool wait_for(const std::function<bool()>& cond) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (cond()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// True when nothing arrives for a while: the thread is waiting.
bool stays_quiet(VideoSession& s) {
  std::this_thread::sleep_for(150ms);
  return std::holds_alternative<Empty>(s.try_recv_event());
}

class SessionTest : public ::testing::Test {
protected:
  // Joins the decode threads once their sessions are gone.
  base::JobOwner jobs_;

  void SetUp() override {
    if (clip_bytes().empty()) ZUVFE_MISSING_PREREQUISITE() << "ffmpeg could not make the clip";
  }
};

TEST_F(SessionTest, DeliversEveryFrameInOrderThenWaitsAtTheEnd) {
  auto s = VideoSession::open(clip_source(), jobs_);
  ASSERT_TRUE(s.has_value()) << s.error().text();
  EXPECT_EQ(s->info().width, 64u);
  EXPECT_EQ(s->decoder_name(5000ms).value_or("none"), std::string("dav1d"));
  EXPECT_EQ(s->peek_decoder_name().value_or("none"), std::string("dav1d"));
  for (int i = 0; i < 12; ++i) {
    auto f = next_frame(*s);
    ASSERT_TRUE(f.has_value()) << i;
    EXPECT_EQ(f->pts, Duration::from_millis(100 * i));
    EXPECT_TRUE(f->is_nv12());
  }
  ASSERT_TRUE(wait_for([&] { return s->reached_end(); }));
  // The thread stays alive at the end: empty, not disconnected.
  EXPECT_TRUE(stays_quiet(*s));
  EXPECT_TRUE(std::holds_alternative<Empty>(s->recv_event_timeout(20ms)));
  EXPECT_TRUE(s->reached_end());
  EXPECT_FALSE(s->take_error().has_value());
  // A restart rewinds to the first frame.
  s->restart();
  EXPECT_FALSE(s->reached_end());
  auto f = next_frame(*s);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->pts, Duration{});
}

// The same clip as MP4: seeks land on the keyframe before the target.
const Bytes& mp4_bytes() {
  static const Bytes bytes = [] {
    TempDir dir;
    const auto p = make_clip(dir.path, "s.mp4", 64, 48, 12);
    return p.empty() ? Bytes{} : read_file(p);
  }();
  return bytes;
}

class SessionSeekTest : public SessionTest, public ::testing::WithParamInterface<bool> {
protected:
  std::unique_ptr<ByteSource> source() {
    return GetParam() ? std::make_unique<ChunkedSource>(mp4_bytes(), 4096, 50us) : clip_source();
  }
};

INSTANTIATE_TEST_SUITE_P(Containers, SessionSeekTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "mp4" : "webm"; });

TEST_P(SessionSeekTest, SeekWhilePausedDeliversTheFirstFrameAtTheTarget) {
  auto s = VideoSession::open(source(), jobs_);
  ASSERT_TRUE(s.has_value());
  s->pause();
  EXPECT_TRUE(s->is_paused());
  s->seek(Duration::from_millis(750));
  EXPECT_EQ(s->requested_epoch(), 1u);
  // Nothing of the old position comes after the seek: the first frame is the 0.8 s one.
  auto f = next_frame(*s);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->pts, Duration::from_millis(800));
  // Paused again after the target: nothing more comes.
  while (std::holds_alternative<VideoFrame>(s->try_recv_event())) {
  }
  EXPECT_TRUE(stays_quiet(*s));
  s->resume();
  auto g = next_frame(*s);
  ASSERT_TRUE(g.has_value());
  EXPECT_GT(g->pts, Duration::from_millis(800));
}

TEST_P(SessionSeekTest, SeekPastTheEndDeliversTheLastFrame) {
  auto s = VideoSession::open(source(), jobs_);
  ASSERT_TRUE(s.has_value());
  s->seek(Duration{60, 0});
  EXPECT_FALSE(s->reached_end());
  std::optional<VideoFrame> f;
  do {
    f = next_frame(*s);
    ASSERT_TRUE(f.has_value());
  } while (f->pts != Duration::from_millis(1100));
  EXPECT_TRUE(wait_for([&] { return s->reached_end(); }));
  EXPECT_TRUE(stays_quiet(*s));
}

// A decoder that waits at a gate before each packet, and notes its closing.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  std::atomic<bool> closed{false};
  std::atomic<int> fail_at{-1};
  std::atomic<bool> block_open{false};
  std::atomic<pid_t> decode_thread{0};  // the thread that feeds the decoder
  std::atomic<int> packets{0};          // packets let through
  // The decoder stops again with the packet of this time in hand until let go.
  std::atomic<long> hold_ms{-1};
  std::atomic<bool> holding{false};
  bool let_go = false;
  // What reached the decoder, in order: "packet MS", "flush", "drain".
  std::mutex log_m;
  std::vector<std::string> log;
  void note(std::string what) {
    std::lock_guard lk(log_m);
    log.push_back(std::move(what));
  }
  std::vector<std::string> noted() {
    std::lock_guard lk(log_m);
    return log;
  }
  void hold_if(Duration pts) {
    if (hold_ms.load() < 0 || pts != Duration::from_millis(static_cast<std::uint64_t>(hold_ms.load()))) return;
    holding = true;
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return let_go; });
  }
  void go_on() {
    {
      std::lock_guard lk(m);
      let_go = true;
    }
    cv.notify_all();
  }
  void wait() {
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return open; });
  }
  void release() {
    {
      std::lock_guard lk(m);
      open = true;
    }
    cv.notify_all();
  }
};
Gate* gate = nullptr;

class GatedDecoder final : public VideoDecoder {
public:
  explicit GatedDecoder(av1::Av1Decoder d) : d_(std::move(d)) {}
  ~GatedDecoder() override { gate->closed = true; }
  bool accepts_codec_config() const override { return true; }
  Result<std::vector<VideoFrame>> send_packet(std::span<const std::uint8_t> b, Duration pts) override {
    gate->wait();
    gate->hold_if(pts);
    gate->decode_thread = static_cast<pid_t>(::syscall(SYS_gettid));
    gate->note("packet " + std::to_string(pts.as_millis()));
    ++gate->packets;
    if (n_++ == gate->fail_at.load()) return fail(MediaError::Av1Decode{"decoder error -22 (errno 22)"});
    return d_.send_packet(b, pts);
  }
  Result<std::vector<VideoFrame>> drain() override {
    gate->note("drain");
    return d_.drain();
  }
  void flush() override {
    gate->note("flush");
    d_.flush();
  }

private:
  av1::Av1Decoder d_;
  int n_ = 0;
};

Result<OpenedDecoder> gated_factory(const VideoTrackInfo&, std::optional<std::span<const std::uint8_t>>) {
  if (gate->block_open) gate->wait();
  gate->decode_thread = static_cast<pid_t>(::syscall(SYS_gettid));
  auto d = av1::Av1Decoder::open(true);  // one frame out per packet
  if (!d) return fail(std::move(d.error()));
  return OpenedDecoder{std::make_unique<GatedDecoder>(std::move(*d)), "gated"};
}

using media_test::thread_state;

// Waits (up to 30 s) until the decode thread has come to rest: asleep, and no
// packet went through while it was looked at. With the gate open, the source
// never pausing, a single-threaded decoder and no session call from the test
// meanwhile, it can only be asleep waiting for room in the channel or at the end.
bool decode_thread_rests(const Gate& g) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    const int before = g.packets.load();
    const pid_t tid = g.decode_thread.load();
    if (tid != 0 && thread_state(tid) == 'S' && g.packets.load() == before) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

class GatedSessionTest : public SessionTest {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    gate = &gate_;
  }
  // The decode thread outlives the session; let it close its decoder (the
  // gate's last user) before the gate goes.
  void TearDown() override {
    gate_.release();
    gate_.go_on();
    EXPECT_TRUE(wait_for([&] { return gate_.closed.load(); }));
  }
  Gate gate_;
};

TEST_F(GatedSessionTest, ChannelHoldsAtMostThreeFramesWhileNobodyTakes) {
  gate_.release();
  auto s = VideoSession::open_with(std::make_unique<ChunkedSource>(clip_bytes(), 4096), jobs_, &gated_factory);
  ASSERT_TRUE(s.has_value());
  ASSERT_TRUE(decode_thread_rests(gate_));
  // Three frames wait in the channel; the thread has read and decoded the
  // next packet and waits with its frame for room. Unbounded, it would have
  // decoded all 12 frames and reached the end.
  EXPECT_EQ(gate_.packets.load(), 4);
  EXPECT_FALSE(s->reached_end());
  // Taking frames lets the thread go on; nothing was dropped.
  for (int i = 0; i < 12; ++i) {
    auto f = next_frame(*s);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->pts, Duration::from_millis(100 * i));
  }
}

// Waits (up to 30 s) until the decoder has seen nothing new for 100 ms while
// the decode thread sleeps.
bool decoder_settles(Gate& g) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  auto still_since = std::chrono::steady_clock::now();
  std::size_t seen = g.noted().size();
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(2ms);
    const std::size_t now_seen = g.noted().size();
    const pid_t tid = g.decode_thread.load();
    if (now_seen != seen || tid == 0 || thread_state(tid) != 'S') {
      seen = now_seen;
      still_since = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - still_since >= 100ms) {
      return true;
    }
  }
  return false;
}

// The decode thread's checks in their order, told by what reaches the
// decoder when commands wait for it before its first pass: the stop before a
// waiting seek, a seek before the pause, a restart after it, the pause
// before the next packet, and no wait for room in the channel before a
// packet is read.
TEST_F(SessionTest, DecodeLoopChecksInItsOrder) {
  using Commands = std::function<void(std::optional<VideoSession>&)>;
  struct Case {
    const char* name;
    Commands commands;
    std::vector<std::string> want;
  };
  const std::vector<std::string> four = {"packet 0", "packet 100", "packet 200", "packet 300"};
  // A WebM seek reads from the start again; the frames before the target are held back.
  std::vector<std::string> to_target = {"flush"};
  for (int ms = 0; ms <= 800; ms += 100) to_target.push_back("packet " + std::to_string(ms));
  const Case cases[] = {
      {"no command: three frames queued and a fourth decoded", [](auto&) {}, four},
      {"paused: no packet is read", [](auto& s) { s->pause(); }, {}},
      {"a seek while paused decodes up to its target",
       [](auto& s) {
         s->pause();
         s->seek(Duration::from_millis(750));
       },
       to_target},
      {"a restart after a seek rewinds to the start",
       [](auto& s) {
         s->seek(Duration::from_millis(750));
         s->restart();
       },
       {"flush", "packet 0", "packet 100", "packet 200", "packet 300"}},  // the seek was never taken
      {"stopped with a seek waiting: nothing more",
       [](auto& s) {
         s->seek(Duration::from_millis(750));
         s.reset();
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Gate g;
    gate = &g;
    g.block_open = true;
    std::optional<VideoSession> s;
    // The decode thread outlives its session: it must have closed its decoder
    // (the gate's last user) before the gate goes, also when a check fails.
    struct Done {
      Gate& g;
      std::optional<VideoSession>& s;
      ~Done() {
        s.reset();
        g.release();
        EXPECT_TRUE(wait_for([&] { return g.closed.load(); }));
      }
    } done{g, s};
    {
      auto opened = VideoSession::open_with(std::make_unique<ChunkedSource>(clip_bytes(), 4096), jobs_, &gated_factory);
      ASSERT_TRUE(opened.has_value()) << opened.error().text();
      s.emplace(std::move(*opened));
    }
    c.commands(s);
    g.release();
    if (s) {
      ASSERT_TRUE(decoder_settles(g));
    } else {
      ASSERT_TRUE(wait_for([&] { return g.closed.load(); }));
    }
    EXPECT_EQ(g.noted(), c.want);
  }
  gate = nullptr;
}

TEST_F(GatedSessionTest, OnlyTheLastOfTwoQuickSeeksIsUsed) {
  auto s = VideoSession::open_with(clip_source(), jobs_, &gated_factory);
  ASSERT_TRUE(s.has_value());
  s->seek(Duration::from_millis(300));
  s->seek(Duration::from_millis(900));
  EXPECT_EQ(s->requested_epoch(), 2u);
  gate_.release();
  std::optional<VideoFrame> f;
  do {
    f = next_frame(*s);
    ASSERT_TRUE(f.has_value());
  } while (f->pts < Duration::from_millis(300));
  EXPECT_EQ(f->pts, Duration::from_millis(900));
}

// Back from 0.5 s to 0.2 s while the thread decodes the 0.6 s frame: that
// frame, finished after the seek emptied the channel, never arrives; the
// first frame after the seek is the target's.
TEST_F(GatedSessionTest, AFrameDecodedAcrossASeekIsNotDelivered) {
  gate_.hold_ms = 600;
  gate_.release();
  auto s = VideoSession::open_with(clip_source(), jobs_, &gated_factory);
  ASSERT_TRUE(s.has_value());
  for (int i = 0; i <= 5; ++i) {
    auto f = next_frame(*s);
    ASSERT_TRUE(f.has_value());
    ASSERT_EQ(f->pts, Duration::from_millis(100 * i));
  }
  ASSERT_TRUE(wait_for([&] { return gate_.holding.load(); }));
  s->seek(Duration::from_millis(200));
  gate_.go_on();
  for (int i = 2; i < 12; ++i) {
    auto f = next_frame(*s);
    ASSERT_TRUE(f.has_value()) << i;
    EXPECT_EQ(f->pts, Duration::from_millis(100 * i));
  }
  EXPECT_TRUE(wait_for([&] { return s->reached_end(); }));
}

TEST_F(GatedSessionTest, DecoderNameWaitsForTheDecoder) {
  gate_.block_open = true;
  auto s = VideoSession::open_with(clip_source(), jobs_, &gated_factory);
  ASSERT_TRUE(s.has_value());
  EXPECT_FALSE(s->decoder_name(100ms).has_value());
  EXPECT_FALSE(s->peek_decoder_name().has_value());
  gate_.release();
  EXPECT_EQ(s->decoder_name(10000ms).value_or("none"), std::string("gated"));
}

TEST_F(GatedSessionTest, FailureArrivesAfterTheQueuedFrames) {
  gate_.fail_at = 4;
  gate_.release();
  auto s = VideoSession::open_with(clip_source(), jobs_, &gated_factory);
  ASSERT_TRUE(s.has_value());
  int frames = 0;
  bool disconnected = false;
  while (next_frame(*s, &disconnected)) ++frames;
  EXPECT_TRUE(disconnected);
  EXPECT_EQ(frames, 4);
  auto e = s->take_error();
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->text(), "av1 decode failed: decoder error -22 (errno 22)");
  EXPECT_FALSE(s->take_error().has_value());
  EXPECT_TRUE(std::holds_alternative<Disconnected>(s->try_recv_event()));
}

TEST_F(GatedSessionTest, DroppingTheSessionEndsAThreadWaitingForRoom) {
  gate_.release();
  {
    auto s = VideoSession::open_with(clip_source(), jobs_, &gated_factory);
    ASSERT_TRUE(s.has_value());
    ASSERT_TRUE(decode_thread_rests(gate_));  // the channel is full and the thread waits for room
    EXPECT_FALSE(s->reached_end());
  }
  EXPECT_TRUE(wait_for([&] { return gate_.closed.load(); }));
}

// At the end of the stream after a seek past it, the last frame waits for
// room in a channel that nobody empties, as it does when the program quits in
// the same step; the job's cancel at exit ends that wait while the session
// and its channel are still there.
TEST_F(GatedSessionTest, TheLastFrameWaitingForRoomEndsOnTheCancel) {
  gate_.release();
  auto s = VideoSession::open_with(std::make_unique<ChunkedSource>(clip_bytes(), 4096), jobs_, &gated_factory);
  ASSERT_TRUE(s.has_value());
  ASSERT_TRUE(decode_thread_rests(gate_));  // three frames wait in the channel
  s->seek(Duration{60, 0});
  ASSERT_TRUE(wait_for([&] {
    const auto noted = gate_.noted();
    return !noted.empty() && noted.back() == "drain";
  }));
  ASSERT_TRUE(decode_thread_rests(gate_));  // with the held last frame, waiting for room
  EXPECT_FALSE(s->reached_end());
  EXPECT_TRUE(jobs_.stop(5s).empty());
  EXPECT_TRUE(gate_.closed.load()) << "the thread ended and closed its decoder";
  EXPECT_FALSE(s->take_error().has_value());
}

// A decode thread that the system refuses reads the system's words; only one
// refused because the program is ending says so.
TEST_F(SessionTest, ARefusedDecodeThreadSaysWhy) {
  {
    const base::ThreadCreateOverride refuse([](std::string_view name, base::ThreadBody run) {
      if (name != "media-video-decode") return base::create_system_thread(name, std::move(run));
      return std::expected<std::thread, std::error_code>(
          std::unexpect, std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    auto s = VideoSession::open(clip_source(), jobs_);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().text(), "container demux failed: spawn failed: Resource temporarily unavailable");
  }
  ASSERT_TRUE(jobs_.stop(5s).empty());
  auto s = VideoSession::open(clip_source(), jobs_);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().text(), "container demux failed: spawn failed: the program is ending");
}

TEST(SessionOpenTest, NoAv1TrackStartsNothing) {
  base::JobOwner jobs_;
  auto s = VideoSession::open(std::make_unique<MemorySource>(
      mkv_file({{1, 1, "V_VP9"}}, {cluster(0, {simple_block(1, 0, true, {1})})})), jobs_);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().text(), "no AV1 video track found (only AV1 video is supported)");
}

TEST(SessionPiecesTest, SeekFilterHoldsFramesBeforeTheTarget) {
  DecodeState st;
  st.target = Duration{2, 0};
  auto frame = [](std::uint64_t ms) { return VideoFrame{Duration::from_millis(ms), nullptr, make_shared_bytes({}), 1, 1}; };
  auto a = frame(1500);
  EXPECT_TRUE(seek_filter(st, a));
  ASSERT_TRUE(st.held.has_value());
  auto b = frame(1999);
  EXPECT_TRUE(seek_filter(st, b));
  EXPECT_EQ(st.held->pts, Duration::from_millis(1999));
  auto c = frame(2000);
  EXPECT_FALSE(seek_filter(st, c));
  EXPECT_FALSE(st.target.has_value());
  EXPECT_FALSE(st.held.has_value());
  auto d = frame(0);
  EXPECT_FALSE(seek_filter(st, d));  // no target: everything passes
}

TEST(SessionPiecesTest, WakeSignalNeverMissesANotify) {
  WakeSignal w;
  const auto snap = w.snapshot();
  std::thread t([&] { w.notify(); });
  w.wait_change(snap);  // returns even when the notify came first
  t.join();
  EXPECT_EQ(w.snapshot(), snap + 1);
}

}  // namespace session_test
}  // namespace media::video
