// Owners of an ffmpeg child dropped before the child has ended: the drop
// returns and leaves no child behind, running or defunct.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "media/transcode/decode.hpp"
#include "media/transcode/ffmpeg.hpp"
#include "media/transcode/ffmpeg_encode.hpp"
#include "support/tools.hpp"
#include "transcode_support.hpp"

namespace transcode_drop_test {

using namespace media;
namespace t = media::testing;
namespace fs = std::filesystem;

namespace {

// Every process whose parent is this one, defunct ones included.
std::set<pid_t> children() {
  std::set<pid_t> out;
  const pid_t self = ::getpid();
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream f(e.path() / "stat");
    std::string stat;
    std::getline(f, stat);
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // ") S ppid ..."
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    if (rest >> state >> ppid && ppid == self) out.insert(static_cast<pid_t>(std::stoi(name)));
  }
  return out;
}

// Runs the drop on a thread of its own and waits for it. A drop still
// blocked after the deadline would hang the test run: the test program then
// ends at once with a failure, as no thread is left behind.
template <class T>
bool dropped_in_time(T owner) {
  std::promise<void> done;
  auto fut = done.get_future();
  std::thread dropping([&owner, &done] {
    { T gone = std::move(owner); }
    done.set_value();
  });
  if (fut.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    std::fputs("the drop is still blocked after 30 s\n", stderr);
    std::_Exit(1);
  }
  dropping.join();
  return true;
}

}  // namespace

TEST(ChildDropTest, FrameReaderDroppedAfterItsFirstFrame) {
  const auto before = children();
  // An hour of frames: ffmpeg stays blocked on its full output pipe.
  auto child = transcode::Child::spawn(
      "ffmpeg",
      {"-hide_banner", "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=64x36:r=25:d=3600", "-f", "rawvideo",
       "-pix_fmt", "rgba", "pipe:1"},
      transcode::Stdio::Null, transcode::Stdio::Pipe, transcode::Stdio::Pipe);
  ASSERT_TRUE(child) << "ffmpeg: " << child.error().message();
  const pid_t pid = child->pid();
  auto drain = transcode::spawn_stderr_drain(child->take_stderr());
  ASSERT_TRUE(drain);
  transcode::FfmpegFrameSource src(std::move(*child), std::move(*drain), {}, 25, 64, 36);
  auto first = src.next_frame();
  ASSERT_TRUE(first && *first) << (first ? "end" : first.error().text());
  ASSERT_TRUE(dropped_in_time(std::move(src))) << "dropping the frame reader did not return";
  EXPECT_EQ(children().count(pid), 0u) << "ffmpeg left behind";
  EXPECT_EQ(children(), before);
}

TEST(ChildDropTest, EncoderAndAvifSinkDroppedBeforeTheirEnd) {
  t::TempDir dir;
  const auto before = children();
  {
    video::Av1EncoderConfig c;
    c.width = 64;
    c.height = 36;
    c.fps = 25;
    c.quantizer = 100;
    c.speed = 10;
    auto enc = ffmpeg::detail::open_file_encoder(ffmpeg::EncoderChoice::Ffmpeg, c, dir.path / "cut.mkv", "ffmpeg",
                                                 "libaom-av1");
    ASSERT_TRUE(enc) << enc.error().text();
    ASSERT_TRUE((*enc)->write_frame(t::test_frame(64, 36, 0)));
    ASSERT_TRUE(dropped_in_time(std::move(*enc))) << "dropping the encoder did not return";
  }
  EXPECT_EQ(children(), before) << "encoder's ffmpeg left behind";
  {
    auto sink = ffmpeg::AvifSink::open_with("ffmpeg", "libaom-av1", 2, 2, true, 28, dir.path / "cut.avif");
    ASSERT_TRUE(sink) << sink.error().text();
    ASSERT_TRUE(dropped_in_time(std::move(*sink))) << "dropping the avif sink did not return";
  }
  EXPECT_EQ(children(), before) << "avif sink's ffmpeg left behind";
}

}  // namespace transcode_drop_test
