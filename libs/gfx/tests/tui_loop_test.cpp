// The terminal frame loop over a scripted terminal: how input is gathered
// into frames, when the loop ends, and when it writes nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <memory>
#include <string>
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

// Idle costs nothing: after a frame that changed, the next one comes soon (an
// animation may run); after one that did not, the loop waits for input or a
// wake without a limit, and a lone Escape still comes through a moment later.
TEST(TuiLoop, AnUnchangedFrameWaitsWithoutALimitButALoneEscapeOnlyAMoment) {
  ScriptedTerminal term;
  term.sizes = {{4, 1}};
  term.input = {"\x1b"};
  term.hold_input_polls = 2;
  Recorder rec;
  auto s = text_scene("x");
  rec.scenes = {s, s, s};
  ASSERT_TRUE(gfx::tui::present(term, rec.step()));
  ASSERT_GE(term.waits.size(), 4u);
  EXPECT_EQ(term.waits[1], gfx::tui::input_wait) << "after a new frame";
  EXPECT_EQ(term.waits[2], gfx::tui::wait_forever) << "after an unchanged frame";
  EXPECT_EQ(term.waits[3], gfx::tui::input_wait) << "the rest of a cut sequence";
  ASSERT_EQ(rec.events.size(), 4u);
  ASSERT_EQ(rec.events[2].size(), 1u);
  const auto* key = rec.events[2][0].get<InputEvent::Key>();
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->key, gfx::input::Key::Escape);
}

// Also on a clock whose origin lies 40 days back, as after weeks of running:
// the frames' times are that far on, and the wait keeps its milliseconds.
TEST(TuiLoop, AnUnchangedFrameWithAWakeTimeWaitsUntilThen) {
  const auto now = std::chrono::steady_clock::now();
  for (const auto origin : {now, now - std::chrono::days(40)}) {
    ScriptedTerminal term;
    term.sizes = {{4, 1}};
    Recorder rec;
    rec.wake_in = 0.5f;
    auto s = text_scene("x");
    rec.scenes = {s, s, s};
    ASSERT_TRUE(gfx::tui::present(term, rec.step(), base::FrameClock(origin)));
    EXPECT_GE(rec.inputs[0].time.seconds(), std::chrono::duration<double>(now - origin).count());
    ASSERT_GE(term.waits.size(), 3u);
    EXPECT_EQ(term.waits[1], gfx::tui::input_wait);
    EXPECT_GT(term.waits[2], std::chrono::milliseconds(250));
    EXPECT_LE(term.waits[2], std::chrono::milliseconds(500));
  }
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
