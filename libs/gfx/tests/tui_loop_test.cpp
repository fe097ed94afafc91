// The terminal frame loop over a scripted terminal: how input is gathered
// into frames, when the loop ends, and when it writes nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gfx/scene/scene.hpp"
#include "gfx/tui/grid.hpp"
#include "gfx/tui/terminal.hpp"

namespace tui_loop_test {

using gfx::input::FrameInput;
using gfx::input::InputEvent;
using gfx::scene::Color;
using gfx::scene::Scene;
using gfx::scene::SceneHandle;
using gfx::tui::TermResult;

class ScriptedTerminal final : public gfx::tui::Terminal {
public:
  std::deque<std::string> input;  // one chunk per read
  std::deque<std::pair<std::uint16_t, std::uint16_t>> sizes;  // one per frame; the last one stays
  std::vector<std::string> frames;  // bytes of each flush
  std::string pending;
  std::optional<std::string> fail_poll;
  std::vector<std::chrono::milliseconds> waits;  // the timeout of each poll
  std::size_t hold_input_polls = 0;  // input shows only after this many polls

  TermResult<bool> poll(std::chrono::milliseconds timeout) override {
    waits.push_back(timeout);
    if (fail_poll) return std::unexpected(*fail_poll);
    return !input.empty() && waits.size() > hold_input_polls;
  }
  TermResult<std::string> read() override {
    std::string s = std::move(input.front());
    input.pop_front();
    return s;
  }
  TermResult<std::pair<std::uint16_t, std::uint16_t>> size() override {
    auto s = sizes.front();
    if (sizes.size() > 1) sizes.pop_front();
    return s;
  }
  TermResult<void> write(std::string_view b) override {
    pending += b;
    return {};
  }
  TermResult<void> flush() override {
    frames.push_back(std::move(pending));
    pending.clear();
    return {};
  }
};

SceneHandle text_scene(const std::string& text) {
  auto s = std::make_shared<Scene>(Color{0, 0, 0, 1});
  s->nodes.push_back(gfx::scene::node::Text{text, 0, 0, Color{1, 1, 1, 1}});
  return s;
}

// A frame step that records what it got and answers from a list of scenes;
// past the end of the list it quits.
struct Recorder {
  std::vector<SceneHandle> scenes;
  std::optional<float> wake_in;  // asks to be stepped again this long after each frame
  std::vector<std::vector<InputEvent>> events;
  std::vector<FrameInput> inputs;
  gfx::tui::FrameStep step() {
    return [this](FrameInput& in) -> SceneHandle {
      events.push_back(in.events);
      in.requests.push_back(gfx::input::WindowRequest::plain(gfx::input::WindowRequest::Minimize));
      if (wake_in) in.requests.push_back(gfx::input::WindowRequest::wake_at(in.time + *wake_in));
      inputs.push_back(in);
      const std::size_t k = events.size() - 1;
      return k < scenes.size() ? scenes[k] : nullptr;
    };
  }
};

TEST(TuiLoop, FramesTakeAtMost65Events) {
  ScriptedTerminal term;
  term.sizes = {{10, 2}};
  std::string moves;
  for (int i = 0; i < 100; ++i) moves += "\x1b[<35;1;1M";
  term.input = {moves};
  Recorder rec;
  auto s = text_scene("x");
  rec.scenes = {s, s};
  ASSERT_TRUE(gfx::tui::present(term, rec.step()));
  ASSERT_EQ(rec.events.size(), 3u);
  EXPECT_EQ(rec.events[0].size(), 65u);
  EXPECT_EQ(rec.events[1].size(), 35u);
  EXPECT_EQ(rec.events[2].size(), 0u);
  const FrameInput& in = rec.inputs[0];
  EXPECT_EQ(in.size, (std::array<float, 2>{10, 2}));
  EXPECT_FALSE(in.cell_size);
  EXPECT_TRUE(in.focused);
  // The same scene object again writes nothing: one flush for three frames.
  EXPECT_EQ(term.frames.size(), 1u);
}

// A click hits the box whose text is drawn on the clicked row, also a box
// that starts half-way down a row, as list rows after a half-row gap do.
TEST(TuiLoop, AClickHitsTheBoxWhoseTextIsOnTheClickedRow) {
  const float tops[] = {0, 1.5f, 3, 4.5f};
  auto scene = std::make_shared<Scene>(Color{0, 0, 0, 1});
  for (int i = 0; i < 4; ++i)
    scene->nodes.push_back(gfx::scene::node::Text{std::string(1, static_cast<char>('a' + i)), 0, tops[i], Color{1, 1, 1, 1}});
  const auto cells = gfx::tui::render_cells(*scene, 4, 6);
  ScriptedTerminal term;
  term.sizes = {{4, 6}};
  std::string clicks;
  std::vector<float> hit_tops;
  for (int row = 0; row < 6; ++row) {
    const char32_t ch = cells[static_cast<std::size_t>(row) * 4].ch;
    if (ch < U'a' || ch > U'd') continue;
    clicks += "\x1b[<0;1;" + std::to_string(row + 1) + "M";
    hit_tops.push_back(tops[ch - U'a']);
  }
  ASSERT_EQ(hit_tops.size(), 4u);
  term.input = {clicks};
  Recorder rec;
  rec.scenes = {scene};
  ASSERT_TRUE(gfx::tui::present(term, rec.step()));
  ASSERT_EQ(rec.events[0].size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    const auto* press = std::get_if<InputEvent::MouseDown>(&rec.events[0][i].value);
    ASSERT_NE(press, nullptr);
    EXPECT_GE(press->pos.y, hit_tops[i]) << i;
    EXPECT_LT(press->pos.y, hit_tops[i] + 1) << i;
    EXPECT_EQ(press->pos.x, 0.0f);
  }
}

// Every frame waits at most 33 ms for input before it steps, whether the last
// frame changed or not and whatever wake time the application asked for (also
// on a clock whose origin lies 40 days back); the frame step gets no waker. A
// lone Escape comes through as the key once 33 ms brought nothing more.
TEST(TuiLoop, EachFrameWaitsAtMost33MsForInputAndWakeTimesChangeNothing) {
  const auto now = std::chrono::steady_clock::now();
  struct Case {
    const char* name;
    std::optional<float> wake_in;
    std::chrono::steady_clock::time_point origin;
  };
  const Case cases[] = {{"no wake time", std::nullopt, now},
                        {"a wake time 5 s on", 5.0f, now},
                        {"a wake time already past", -1.0f, now},
                        {"a wake time 5 s on, 40 days after the origin", 5.0f, now - std::chrono::days(40)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTerminal term;
    term.sizes = {{4, 1}};
    term.input = {"\x1b"};
    term.hold_input_polls = 3;
    Recorder rec;
    rec.wake_in = c.wake_in;
    auto s = text_scene("x");
    rec.scenes = {s, s, s, text_scene("y"), text_scene("z")};
    ASSERT_TRUE(gfx::tui::present(term, rec.step(), base::FrameClock(c.origin)));
    // The fourth frame's poll finds the Escape, the next one waits for the
    // rest of a sequence, and a frame that holds an event polls without waiting.
    const auto w = gfx::tui::input_wait;
    EXPECT_EQ(term.waits, (std::vector<std::chrono::milliseconds>{w, w, w, w, w, std::chrono::milliseconds{0}, w, w}));
    for (const FrameInput& in : rec.inputs) EXPECT_FALSE(in.handle);
    ASSERT_EQ(rec.events.size(), 6u);
    ASSERT_EQ(rec.events[3].size(), 1u);
    const auto* key = rec.events[3][0].get<InputEvent::Key>();
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->key, gfx::input::Key::Escape);
  }
}

// On a real terminal (a pseudo-terminal nobody types into) the frame step
// runs about 30 times a second although every frame asks to be woken only in
// 10 s: the bounds are loose, they tell a wait of 33 ms from none at all and
// from one without a limit.
TEST(TuiLoop, WithoutInputAFrameStepsAboutEvery33Ms) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int pty = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(pty, 0);
  // Whatever the loop writes is read away, so the terminal never blocks it.
  std::atomic<bool> done{false};
  std::jthread drain([&] {
    char buf[4096];
    while (!done.load()) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0 && ::read(master, buf, sizeof buf) <= 0) break;
    }
  });
  std::size_t steps = 0;
  std::vector<double> times;
  const auto start = std::chrono::steady_clock::now();
  {
    gfx::tui::TtyTerminal term(pty, pty);
    auto scene = text_scene("idle");
    auto r = gfx::tui::present(term, [&](FrameInput& in) -> SceneHandle {
      ++steps;
      times.push_back(in.time.seconds());
      in.requests.push_back(gfx::input::WindowRequest::wake_at(in.time + 10.0));
      return std::chrono::steady_clock::now() - start < std::chrono::seconds(1) ? scene : nullptr;
    });
    EXPECT_TRUE(r);
  }
  done = true;
  drain.join();
  close(pty);
  close(master);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double rate = static_cast<double>(steps) / seconds;
  EXPECT_GE(rate, 10.0) << steps << " frame steps in " << seconds << " s";
  EXPECT_LE(rate, 40.0) << steps << " frame steps in " << seconds << " s";
  double widest = 0;
  for (std::size_t i = 1; i < times.size(); ++i) widest = std::max(widest, times[i] - times[i - 1]);
  EXPECT_LT(widest, 0.5) << "the longest gap between two frame steps";
}

TEST(TuiLoop, CtrlCEndsTheLoopAndDropsQueuedEvents) {
  ScriptedTerminal term;
  term.sizes = {{10, 2}};
  term.input = {"ab\x03", "cd"};
  Recorder rec;
  rec.scenes = {text_scene("x")};
  ASSERT_TRUE(gfx::tui::present(term, rec.step()));
  EXPECT_TRUE(rec.events.empty());
  EXPECT_TRUE(term.frames.empty());
}

TEST(TuiLoop, WritesOnlyWhatChangedAndEverythingAfterAResize) {
  ScriptedTerminal term;
  term.sizes = {{4, 1}, {4, 1}, {4, 1}, {3, 1}, {0, 5}, {3, 1}};
  Recorder rec;
  rec.scenes = {text_scene("abcd"), text_scene("abXd"), text_scene("abXd"), text_scene("abXd"), text_scene("q"),
                text_scene("q")};
  ASSERT_TRUE(gfx::tui::present(term, rec.step()));
  EXPECT_EQ(rec.events.size(), 7u);
  const std::string fg = "\x1b[38;2;255;255;255m\x1b[48;2;0;0;0m";
  ASSERT_EQ(term.frames.size(), 4u);
  EXPECT_EQ(term.frames[0], "\x1b[0m\x1b[1;1H" + fg + "abcd");
  EXPECT_EQ(term.frames[1], "\x1b[0m\x1b[1;3H" + fg + "X");
  // Frame 3 (a new but equal scene) wrote nothing; the narrower terminal gets
  // every cell; zero columns write nothing and the loop goes on.
  EXPECT_EQ(term.frames[2], "\x1b[0m\x1b[1;1H" + fg + "abX");
  EXPECT_EQ(term.frames[3], "\x1b[0m\x1b[1;1H" + fg + "q  ");
}

TEST(TuiLoop, TheSameSceneOnATallerTerminalWritesEveryRow) {
  ScriptedTerminal term;
  term.sizes = {{2, 1}, {2, 2}, {2, 2}};
  Recorder rec;
  const SceneHandle s = text_scene("ab");
  rec.scenes = {s, s, s};
  ASSERT_TRUE(gfx::tui::present(term, rec.step()));
  const std::string fg = "\x1b[38;2;255;255;255m\x1b[48;2;0;0;0m";
  ASSERT_EQ(term.frames.size(), 2u);
  EXPECT_EQ(term.frames[1], "\x1b[0m\x1b[1;1H" + fg + "ab\x1b[2;1H  ");
}

TEST(TuiLoop, TerminalFailuresEndTheLoopWithTheirText) {
  ScriptedTerminal term;
  term.sizes = {{4, 1}};
  term.fail_poll = "Bad file descriptor (os error 9)";
  Recorder rec;
  auto r = gfx::tui::present(term, rec.step());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "terminal: Bad file descriptor (os error 9)");
}

TEST(TuiLoop, WithoutATerminalTheRunFailsBeforeAnyFrame) {
  // In a child whose input is not a terminal, raw mode cannot be set up.
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    int frames = 0;
    auto r = gfx::tui::run_step([&](FrameInput&) -> SceneHandle {
      ++frames;
      return nullptr;
    });
    const std::string report = (r ? std::string("ok") : r.error().text()) + fmt::format(" frames={}", frames);
    (void)!write(out[1], report.data(), report.size());
    _exit(0);
  }
  close(out[1]);
  std::string got;
  char buf[256];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(got, "terminal: Inappropriate ioctl for device frames=0");
}

}  // namespace tui_loop_test
