/*
 * Drives the client from tests in two ways: as a window on a thread of this process, under a
 * virtual X server, and as a terminal program under tmux. On the window side, run() reduces a
 * drawn scene to a Frame and publishes it under a mutex, while the test thread polls copies of it
 * and sends keys, clicks and wheel turns through the X server. On the terminal side, keys and raw
 * escape bytes go in through tmux and the screen comes back as text, which drawing_faults() can
 * check for broken outlines. Input calls don't wait for their effect to be drawn, so a caller
 * follows them with one of the waits.
 */
#include "walk_kit.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/entry.hpp"
#include "app/runtime.hpp"
#include "base/utf8.hpp"
#include "gfx/svg.hpp"
#include "gfx/window/driver.hpp"
#include "http.hpp"
#include "testkit/wait.hpp"
#include "ui/element/id.hpp"

// SDL keeps a few bytes of its video subsystem for the life of the process:
// the walks that open the window in this process would report them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libSDL2\n"; }

namespace walk {

namespace fs = std::filesystem;

std::string build_dir() {
  // getenv gives null for an unset variable, and a std::string must not be built from null. With
  // an empty result client_binary() becomes "/src/zuvfe".
  const char* dir = std::getenv("ZUVFE_BUILD_DIR");
  return dir ? dir : "";
}

std::string client_binary() { return build_dir() + "/src/zuvfe"; }

fs::path artefacts(const fs::path& sub) {
  fs::path p = fs::path(build_dir()) / "artefacts" / sub;
  // Makes missing parents too and accepts a directory that exists already; a real failure throws.
  fs::create_directories(p);
  return p;
}

std::string slurp(const fs::path& path) {
  // A file that can't be opened yields an empty string and no error, which lets has_token() be
  // polled before the client has written anything.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool has_token(const fs::path& home) {
  const std::string text = slurp(home / ".zuv" / "accounts.json");
  // A search of the raw text, not a JSON parse: it relies on one space after the colon. With
  // several accounts in the file, one empty token is enough to give false.
  return text.find("\"jwt_token\"") != std::string::npos && text.find("\"jwt_token\": \"\"") == std::string::npos;
}

base::Result<void> wait_signed_in(const fs::path& home, const std::string& base_url, std::string_view user,
                                  std::string_view password, std::chrono::milliseconds timeout) {
  // Two proofs in turn: a token on disk shows that the sign-in worked, then the server's log shows
  // that the client went on to use its session. The second wait gets the full timeout again, so
  // the call can take about twice as long as the value given.
  if (!testkit::wait_until([&] { return has_token(home); }, timeout))
    return base::fail("no token was stored under {}", home.string());
  // The log is read with a session the test opens for itself, apart from the client's own token.
  auto admin = api::testkit::sign_in(base_url, user, password);
  if (!admin) return std::unexpected(admin.error());
  std::string log;
  const bool asked = testkit::wait_until(
      [&] {
        auto reply = api::testkit::http_request("GET", base_url + "/__control/log", *admin);
        // A failed request keeps the log from the poll before, so the message below still has
        // something to show.
        if (reply) log = reply->body;
        return log.find("\"/api/movies\"") != std::string::npos;
      },
      timeout, 50ms);
  if (!asked) return base::fail("the client never asked for the movie list; the server's log:\n{}", log);
  return {};
}

std::size_t colours(const testkit::Xvfb::Image& image, int x0, int y0, int x1, int y1, int step) {
  // Counts distinct pixel values on a grid over the rectangle, with x1 and y1 left out and the
  // edges clipped to the image. From x 0 to 100 with step 4 it looks at 25 columns. The step must
  // be positive or the loops don't end; an empty rectangle gives 0.
  std::set<std::uint32_t> seen;
  for (int y = std::max(y0, 0); y < std::min(y1, image.height); y += step)
    for (int x = std::max(x0, 0); x < std::min(x1, image.width); x += step) seen.insert(image.pixel(x, y));
  return seen.size();
}

base::Result<StandardError> StandardError::to(const fs::path& file) {
  // What stdio still holds belongs to the old destination, so it goes out before descriptor 2
  // changes.
  std::fflush(stderr);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return base::fail("cannot open {}", file.string());
  // Keeps the old standard error under another number for the destructor to restore. This copy
  // closes on exec, while dup2 leaves descriptor 2 open across it, so child processes write to the
  // file as well.
  const int saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
  const bool moved = saved >= 0 && ::dup2(fd, STDERR_FILENO) >= 0;
  ::close(fd);
  // Either step may have failed; the saved copy exists only if the first one worked, and nothing
  // else would close it here.
  if (!moved) {
    if (saved >= 0) ::close(saved);
    return base::fail("cannot send the standard error to {}", file.string());
  }
  return StandardError(file, saved);
}

StandardError::~StandardError() {
  // A negative descriptor means there is nothing to put back.
  if (saved_ < 0) return;
  // Buffered text has to reach the file before descriptor 2 points to the old destination again.
  std::fflush(stderr);
  ::dup2(saved_, STDERR_FILENO);
  ::close(saved_);
}

std::string StandardError::text() const {
  // Without the flush, text still in the stdio buffer would be missing from the file.
  std::fflush(stderr);
  return slurp(path_);
}

// Matches a whole run of text exactly; has_prefix() and contains() are the looser tests.
bool Frame::has(std::string_view text) const { return index_of(text).has_value(); }

bool Frame::has_prefix(std::string_view text) const {
  return std::any_of(texts.begin(), texts.end(), [&](const auto& t) { return t.starts_with(text); });
}

bool Frame::contains(std::string_view text) const {
  return std::any_of(texts.begin(), texts.end(), [&](const auto& t) { return t.find(text) != std::string::npos; });
}

bool Frame::draws_icon(std::string_view path_data, const gfx::Rect& within) const {
  // The path is parsed so that shapes are compared and not their spelling. Path data that can't be
  // parsed counts as not drawn.
  const auto path = gfx::svg::parse_path(path_data);
  if (!path) return false;
  return std::any_of(icons.begin(), icons.end(), [&](const Icon& icon) {
    // The box is the innermost clip the icon was drawn under, as recorded by run(), not the bounds
    // of its shape. Boxes that merely touch don't overlap: one from x 10 with width 20 ends at 30
    // and misses an area that starts at 30.
    const auto& b = icon.box;
    return icon.path == *path && b.x < within.x + within.w && within.x < b.x + b.w && b.y < within.y + within.h &&
           within.y < b.y + b.h;
  });
}

std::optional<std::size_t> Frame::index_of(std::string_view text) const {
  const auto it = std::find(texts.begin(), texts.end(), text);
  if (it == texts.end()) return std::nullopt;
  return static_cast<std::size_t>(it - texts.begin());
}

std::string Frame::dump() const {
  std::string out;
  for (const auto& t : texts) out += "  [" + t + "]\n";
  return out;
}

namespace {
// The window driver's event loop exists once per process.
std::atomic<bool> window_opened{false};
}  // namespace

// A test calls this before it opens a window and returns at once on true, since its body has then
// run in a child process and the outcome is already reported here.
bool again_in_fresh_process() {
  if (!window_opened) return false;
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = fmt::format("{}.{}", test->test_suite_name(), test->name());
  // The child starts with window_opened false, so there the same test runs its body itself. Exit
  // status 0 is not proof enough, as gtest also gives it when the filter matches nothing or the
  // test is skipped; hence the search for the OK line below.
  auto run = testkit::run({testkit::self_exe(), "--gtest_filter=" + name}, 600s);
  if (!run) {
    ADD_FAILURE() << name << " in a fresh process: " << run.error().text();
  } else if (run->status != 0 || run->out.find("[       OK ] " + name + " (") == std::string::npos) {
    ADD_FAILURE() << name << " in a fresh process ended with status " << run->status << ":\n" << run->out << run->err;
  } else {
    std::printf("%s passed in a fresh process\n", name.c_str());
  }
  return true;
}

base::Result<std::unique_ptr<WindowInProcess>> WindowInProcess::start(const std::string& home, const Env& env,
                                                                     FrameHook on_frame, int width, int height) {
  auto x = testkit::Xvfb::start(width, height);
  if (!x) return std::unexpected(x.error());
  std::unique_ptr<WindowInProcess> w(new WindowInProcess());
  w->x_.emplace(std::move(*x));
  w->home_ = home;
  w->on_frame_ = std::move(on_frame);
  for (const auto& [k, v] : w->x_->env()) w->env_.emplace_back(k, v);
  w->env_.emplace_back("HOME", home);
  // The media controls find no session bus; a user's density setting does not reach the walk.
  w->env_.emplace_back("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home + "/no-bus");
  w->env_.emplace_back("UI_DENSITY", std::nullopt);
  // The default goes in only when the caller names no hub of its own.
  if (std::none_of(env.begin(), env.end(), [](const auto& e) { return e.first == "ZUV_MODEL_HUB"; }))
    w->env_.emplace_back("ZUV_MODEL_HUB", no_model_hub);
  for (const auto& [k, v] : env) w->env_.emplace_back(k, v);
  // The object lives on the heap and its destructor joins the thread, so this pointer stays valid
  // for as long as run() uses it.
  WindowInProcess* self = w.get();
  // Set before the thread starts and never cleared: even a window that fails to appear may have
  // used up the one event loop.
  window_opened = true;
  w->thread_ = std::thread([self] { self->run(); });
  auto window = w->x_->window_of(::getpid(), patience);
  if (!window) {
    // The lock ends with this block, before w is destroyed; the destructor takes the same mutex.
    // error_ is still empty if run() hasn't ended.
    std::lock_guard lock(w->mutex_);
    return base::fail("{}\n{}", window.error().text(), w->error_);
  }
  w->window_ = *window;
  // The pointer starts in the middle of the screen, where the wheel turns; a move there with --sync would then
  // wait for a motion that never comes. It rests at the bottom left corner, as after each click.
  auto g = w->x_->geometry(w->window_);
  // From here on an early return destroys w, which stops the loop and joins the thread.
  if (!g) return std::unexpected(g.error());
  if (auto m = w->x_->move_pointer(g->x + 5, g->y + g->height - 5); !m) return std::unexpected(m.error());
  return w;
}

WindowInProcess::~WindowInProcess() {
  // The flag is set before the wake, so a loop that wakes up finds it. If no handle has been
  // stored yet, the first frame sees the flag by itself.
  quit_ = true;
  {
    // The lock must be released before the join, because the frame callback and the end of run()
    // take it too.
    std::lock_guard lock(mutex_);
    if (wake_) wake_->wake();
  }
  if (thread_.joinable()) thread_.join();
}

// The body of thread_. The runtime is created, used and destroyed on this thread; other threads
// see just what is copied out under mutex_.
void WindowInProcess::run() {
  app::AppRuntime rt(app::App::new_(false, true));
  gfx::window::install_window_text_services();
  gfx::window::use_window_services(rt);
  auto result = gfx::window::run_window_step(
      app::window_options(app::RunFlags{}),
      [&](gfx::input::FrameInput& in) -> gfx::scene::SceneHandle {
        // Returning no scene ends the loop, which the destructor's join is waiting for.
        if (quit_) return nullptr;
        if (in.handle) {
          // The destructor uses this handle from the test thread to wake a loop that is waiting
          // for input.
          std::lock_guard lock(mutex_);
          wake_ = in.handle;
        }
        auto scene = rt.frame(in);
        if (!scene) return scene;
        // Built without the lock, so that a polling test is held up no longer than the swap at the
        // end takes.
        Frame now;
        std::vector<gfx::Rect> clips;  // a clip path counts as no box
        // Nodes are taken in scene order, with clips as a stack of those open at that point; an
        // icon takes the top entry as its box.
        for (const auto& n : scene->nodes) {
          const auto& v = n.as_variant();
          if (const auto* t = std::get_if<gfx::scene::node::Text>(&v)) now.texts.emplace_back(t->text);
          if (const auto* i = std::get_if<gfx::scene::node::Image>(&v)) now.images.push_back(i->rect);
          if (const auto* p = std::get_if<gfx::scene::node::Path>(&v))
            now.icons.push_back({clips.empty() ? gfx::Rect{} : clips.back(), p->path});
          if (const auto* c = std::get_if<gfx::scene::node::PushClip>(&v)) clips.push_back(c->rect);
          // Pushed although it has no rectangle, so that its PopClip removes this entry and not
          // the clip around it.
          if (std::holds_alternative<gfx::scene::node::PushClipPath>(v)) clips.push_back(gfx::Rect{});
          if (std::holds_alternative<gfx::scene::node::PopClip>(v) && !clips.empty()) clips.pop_back();
        }
        for (const auto& n : rt.nodes) {
          // Id 0 is shared by nodes without an identity of their own, so it can't serve as a key.
          if (n.id == 0) continue;
          now.boxes[n.id] = n.rect;
          // A node laid out lower than its own height counts as cut: 18 against 24 is cut, 24
          // against 24.005 is within the tolerance. Scroll nodes are left out, since being lower
          // than their content is normal for them.
          if (n.node_kind != ui::runtime::node_kind::scroll && n.rect.h + 0.01f < n.sizes[1]) now.cut.insert(n.id);
        }
        now.size = in.size;
        now.signed_in = rt.app.session.has_value() && !rt.app.login_form;
        std::lock_guard lock(mutex_);
        // The set of texts ever drawn moves from frame to frame and has to be taken out before
        // frame_ is replaced. It lets a test find a text that came and went between two polls.
        now.ever = std::move(frame_.ever);
        now.ever.insert(now.texts.begin(), now.texts.end());
        frame_ = std::move(now);
        // The hook runs on the window's thread with mutex_ held. One that waited for a later frame
        // would block the thread that has to draw it.
        if (on_frame_) on_frame_(rt);
        return scene;
      },
      gfx::window::RendererChoice::Cpu);
  // The error is stored before ended_ is set, so after wait_closed() succeeds error() gives the
  // final text.
  if (!result) {
    std::lock_guard lock(mutex_);
    error_ = result.error().text();
  }
  ended_ = true;
}

// Returns a copy, so the caller can study one consistent frame while the window draws on.
Frame WindowInProcess::frame() const {
  std::lock_guard lock(mutex_);
  return frame_;
}

bool WindowInProcess::wait_for(const std::function<bool(const Frame&)>& pred, std::chrono::milliseconds timeout) const {
  // Looks at the latest frame about every 50 ms; a state that lasts less than that can be missed.
  return testkit::wait_until([&] { return pred(frame()); }, timeout, 50ms);
}

base::Result<void> WindowInProcess::wait_text(std::string_view text, std::chrono::milliseconds timeout) const {
  // On failure the message takes a fresh frame, which may be newer than the last one tested.
  if (wait_for([&](const Frame& f) { return f.has(text); }, timeout)) return {};
  return base::fail("\"{}\" was not drawn; the window shows:\n{}", text, frame().dump());
}

base::Result<void> WindowInProcess::wait_contains(std::string_view text, std::chrono::milliseconds timeout) const {
  if (wait_for([&](const Frame& f) { return f.contains(text); }, timeout)) return {};
  return base::fail("no run holds \"{}\"; the window shows:\n{}", text, frame().dump());
}

base::Result<void> WindowInProcess::key(std::string_view keysym) const { return x_->key(keysym); }

base::Result<void> WindowInProcess::type(std::string_view text) const { return x_->type(text); }

base::Result<void> WindowInProcess::click(std::uint64_t id) const {
  auto g = x_->geometry(window_);
  if (!g) return std::unexpected(g.error());
  Frame f = frame();
  // A person scrolls to what lies beyond a scrolling edge, until it shows whole or no longer moves: up when
  // what shows of it is in the upper half of the window, down otherwise. Something not drawn at all is looked
  // for above first, then below once the page no longer moves up.
  // A page that still moves (a list that follows its selection once it arrives) is clicked once it stands still.
  int unseen = -1;
  // The limit ends the search on a page that never comes to rest.
  for (int turn = 0; turn < 40; ++turn) {
    const auto it = f.boxes.find(id);
    // The element shows whole, so no more wheel turns: its box is compared over 100 ms and the
    // click goes ahead once it is unchanged. The comparison comes before f is replaced, because
    // the iterator points into f.
    if (it != f.boxes.end() && !f.cut.count(id)) {
      std::this_thread::sleep_for(100ms);
      Frame later = frame();
      const auto still = later.boxes.find(id);
      const bool stood = still != later.boxes.end() && !later.cut.count(id) && still->second == it->second;
      f = std::move(later);
      if (stood) break;
      continue;
    }
    const bool drawn = it != f.boxes.end();
    // Judged by the middle of the box. In a window 600 high, an element at y 500 with height 40
    // has its middle at 520, past 300, so the wheel turns down.
    const bool above = drawn && it->second.y + it->second.h / 2 < f.size[1] / 2;
    if (auto w = wheel(drawn ? (above ? -1 : 1) : unseen); !w) return w;
    // A loaded machine may draw the scrolled page late: the page counts as still once a second more brings
    // no change.
    std::this_thread::sleep_for(150ms);
    Frame next = frame();
    // The predicate stores the newest frame in next as it polls, so next is up to date whether the
    // wait succeeds or runs out.
    if (next.boxes == f.boxes)
      testkit::wait_until([&] { return (next = frame()).boxes != f.boxes; }, 1s, 20ms);
    const auto moved = next.boxes.find(id);
    // A visible element that didn't move although the wheel turned is at the end of its scrolling,
    // so it is clicked where it shows.
    bool same = drawn && moved != next.boxes.end() && moved->second == it->second;
    // For an element not drawn, a page that stands still has reached an end. The first time,
    // unseen is -1 and flips to 1 to search downwards; the next time it is already 1, so the
    // search stops.
    if (!drawn && moved == next.boxes.end() && next.boxes == f.boxes) {
      if (unseen > 0) same = true;
      unseen = 1;
    }
    f = std::move(next);
    if (same) break;
  }
  const auto it = f.boxes.find(id);
  if (it == f.boxes.end()) return base::fail("no element with id {} on screen; the window shows:\n{}", id, f.dump());
  // Boxes are in the frame's units and the pointer in screen pixels. A window 1600 pixels wide
  // with a frame 800 wide gives a factor of 2, so a box at x 100 with width 40 is clicked 240
  // pixels from the window's left edge.
  const float px = static_cast<float>(g->width) / f.size[0], py = static_cast<float>(g->height) / f.size[1];
  const gfx::Rect r = it->second;
  if (auto m = x_->move_pointer(g->x + static_cast<int>((r.x + r.w / 2) * px),
                                g->y + static_cast<int>((r.y + r.h / 2) * py));
      !m)
    return m;
  if (auto c = x_->click(1); !c) return c;
  // Back to the resting corner, so that the next move is a real motion and nothing stays hovered.
  return x_->move_pointer(g->x + 5, g->y + g->height - 5);
}

base::Result<void> WindowInProcess::click_until(std::uint64_t id, const std::function<bool(const Frame&)>& done,
                                                int tries) const {
  // The condition is first tested after a click, and a slow effect can bring a second one. It
  // therefore suits elements that can be clicked twice without undoing the first click.
  for (int i = 0; i < tries; ++i) {
    if (auto c = click(id); !c) return c;
    if (wait_for(done, patience / 2)) return {};
  }
  return base::fail("{} clicks on the element with id {} changed nothing awaited; the window shows:\n{}", tries, id,
                    frame().dump());
}

base::Result<void> WindowInProcess::wheel(int notches) const {
  auto g = x_->geometry(window_);
  if (!g) return std::unexpected(g.error());
  if (auto m = x_->move_pointer(g->x + g->width / 2, g->y + g->height / 2); !m) return m;
  // X reports the wheel as buttons: 4 is up, 5 is down. A positive count scrolls down, and 0 just
  // moves the pointer to the middle and back.
  for (int i = 0; i < std::abs(notches); ++i)
    if (auto c = x_->click(notches > 0 ? 5 : 4); !c) return c;
  return x_->move_pointer(g->x + 5, g->y + g->height - 5);
}

base::Result<void> WindowInProcess::wheel_to(std::string_view text, int notches) const {
  const auto holds = [&](const Frame& f) { return f.contains(text); };
  for (int turn = 0; turn < notches; ++turn) {
    // Gives the page time to draw before the next notch, so the text isn't scrolled past. The last
    // notch is followed by the longer wait at the end, which also words the failure.
    if (wait_for(holds, 1500ms)) return {};
    if (auto w = wheel(1); !w) return w;
  }
  return wait_contains(text);
}

base::Result<void> WindowInProcess::sign_in(std::string_view server, std::string_view user,
                                            std::string_view password) const {
  if (auto r = wait_text("sign in"); !r) return r;
  // A step presses its key, then types its text into the field that now has the focus. ctrl+a
  // selects what the server field holds so that typing replaces it; an empty text leaves a field
  // as it is.
  const std::pair<std::string_view, std::string_view> steps[] = {
      {"shift+Tab", {}}, {"ctrl+a", server}, {"Tab", user}, {"Tab", password}, {"Return", {}}};
  for (const auto& [keys, text] : steps) {
    if (auto r = x_->key(keys); !r) return r;
    if (!text.empty())
      if (auto r = x_->type(text); !r) return r;
  }
  // The token is stored before the window hears of it; until then a shortcut still reaches the form.
  if (!testkit::wait_until([&] { return has_token(home_); }, patience)) return base::fail("no token was stored");
  if (!wait_for([](const Frame& f) { return f.signed_in; })) return base::fail("the window never signed in");
  return {};
}

base::Result<void> WindowInProcess::place(int width, int height) const {
  const std::string id = std::to_string(window_);
  // Moved to the screen's corner first, so that the new size counts from there. Frame::size tells
  // when the window has drawn at that size.
  if (auto r = x_->xdotool({"windowmove", id, "0", "0"}); !r) return std::unexpected(r.error());
  if (auto r = x_->xdotool({"windowsize", id, std::to_string(width), std::to_string(height)}); !r)
    return std::unexpected(r.error());
  return {};
}

base::Result<void> WindowInProcess::hide() const {
  // Unmapping keeps the window, its id and its thread alive, so show() can bring the same one
  // back.
  if (auto r = x_->xdotool({"windowunmap", std::to_string(window_)}); !r) return std::unexpected(r.error());
  return {};
}

base::Result<void> WindowInProcess::show() const {
  if (auto r = x_->xdotool({"windowmap", std::to_string(window_)}); !r) return std::unexpected(r.error());
  return {};
}

base::Result<void> WindowInProcess::keep(const fs::path& file) const {
  return x_->screenshot_png(file.string(), window_);
}

base::Result<testkit::Xvfb::Image> WindowInProcess::screenshot() const { return x_->screenshot(window_); }

bool WindowInProcess::wait_closed(std::chrono::milliseconds timeout) const {
  // The thread itself is still joined by the destructor.
  return testkit::wait_until([&] { return ended_.load(); }, timeout, 50ms);
}

std::string WindowInProcess::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

base::Result<ClientTerminal> ClientTerminal::start(const std::string& home, const Options& options) {
  // The shell prints the exit status once the client ends, which quit() looks for, and the sleep
  // keeps the pane open long enough to read it. Unless asked for on screen, the standard error
  // goes to a file, as it would write over the drawing.
  const std::string command = client_binary() + " --tui" +
                              (options.stderr_on_screen ? std::string() : " 2>" + home + "/client.log") +
                              "; echo \"exit status $?\"; sleep 60";
  std::vector<std::pair<std::string, std::string>> env{
      {"HOME", home}, {"TERM", "xterm-256color"}, {"ZUV_MODEL_HUB", no_model_hub}};
  if (options.leak_check) {
    const fs::path suppressions = fs::path(home) / "lsan.supp";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // client starts.
    std::ofstream(suppressions) << system_leaks;
    env.emplace_back("ASAN_OPTIONS", "detect_leaks=1");
    env.emplace_back("LSAN_OPTIONS", "suppressions=" + suppressions.string() + ":print_suppressions=0");
  } else {
    env.emplace_back("ASAN_OPTIONS", "detect_leaks=0");
  }
  // The caller's pairs come after the defaults.
  env.insert(env.end(), options.env.begin(), options.env.end());
  auto t = testkit::Tmux::start({"sh", "-c", command}, options.columns, options.rows, env);
  if (!t) return std::unexpected(t.error());
  // An empty log path tells quit() that there is no file to add to its message.
  return ClientTerminal{std::move(*t), options.stderr_on_screen ? std::string() : home + "/client.log"};
}

base::Result<ClientTerminal> ClientTerminal::start_signed_in(const std::string& home, std::string_view server,
                                                             std::string_view user, std::string_view password,
                                                             const Options& options) {
  auto t = start(home, options);
  if (!t) return t;
  // A wait that runs out records a test failure but doesn't stop here; the steps after it still
  // run.
  t->wait_for("sign in to your media server");
  if (auto r = t->sign_in(server, user, password); !r) return std::unexpected(r.error());
  t->wait_for("Continue watching");
  return t;
}

base::Result<void> ClientTerminal::sign_in(std::string_view server, std::string_view user,
                                           std::string_view password) const {
  // "--" ends tmux's own flags: a password may start with a dash.
  const std::vector<std::string> steps[] = {{"BTab"},
                                            {"C-a"},
                                            {"-l", "--", std::string(server)},
                                            {"Tab"},
                                            {"-l", "--", std::string(user)},
                                            {"Tab"},
                                            {"-l", "--", std::string(password)},
                                            {"Enter"}};
  // "-l" sends text letter by letter; without it, a user called "Tab" would be sent as the key.
  for (const auto& keys : steps)
    if (auto r = tmux.send_keys(keys); !r) return r;
  return {};
}

std::string ClientTerminal::wait_for(std::string_view text) const {
  // The screen is returned whether or not the text appeared, so a caller can go on to inspect or
  // click on it.
  auto [found, screen] = tmux.wait_for(text, patience);
  EXPECT_TRUE(found) << "waiting for \"" << text << "\", the screen shows:\n" << screen;
  return screen;
}

void ClientTerminal::quit() const {
  EXPECT_TRUE(tmux.send_keys({"C-c"}));
  // This text comes from the shell command in start(), so seeing it means that the client has
  // ended.
  const std::string screen = wait_for("exit status ");
  EXPECT_NE(screen.find("exit status 0"), std::string::npos) << screen << (log.empty() ? "" : "\n" + slurp(log));
}

void ClientTerminal::wait_gone(std::string_view text) const {
  std::string screen;
  const bool gone = testkit::wait_until(
      [&] {
        auto s = tmux.capture();
        // A failed capture says nothing about the text, so it counts as not gone yet.
        if (!s) return false;
        screen = std::move(*s);
        return screen.find(text) == std::string::npos;
      },
      patience);
  EXPECT_TRUE(gone) << "waiting for \"" << text << "\" to go, the screen shows:\n" << screen;
}

std::string ClientTerminal::settled() const {
  std::string last;
  testkit::wait_until(
      [&] {
        auto s = tmux.capture();
        if (!s) return false;
        // Settled means two captures in a row, about 250 ms apart, are equal. If the screen never
        // rests, the latest capture is returned without a failure.
        const bool same = *s == last;
        last = std::move(*s);
        return same;
      },
      patience, 250ms);
  return last;
}

base::Result<void> ClientTerminal::keep(const fs::path& file) const {
  auto screen = tmux.capture();
  if (!screen) return std::unexpected(screen.error());
  std::ofstream out(file);
  out << *screen;
  // Flushed by hand because the stream's destructor would swallow a write error.
  if (!out.flush()) return base::fail("cannot write {}", file.string());
  return {};
}

base::Result<void> ClientTerminal::bytes(std::string_view raw) const {
  // tmux takes raw bytes as hex pairs after "-H": an escape followed by "[" is sent as "1b" and
  // "5b". The loop reads unsigned chars, since a negative char would index outside the table for
  // bytes from 0x80 up.
  std::vector<std::string> keys{"-H"};
  for (unsigned char c : raw) {
    static constexpr char hex[] = "0123456789abcdef";
    keys.push_back(std::string{hex[c >> 4], hex[c & 15]});
  }
  return tmux.send_keys(keys);
}

base::Result<void> ClientTerminal::ctrl_digit(char d) const {
  // Sends the key as its character code with modifier 5, which stands for Ctrl. For '1' that is
  // code 49, giving escape, then "[49;5u".
  return bytes(std::string("\x1b[") + std::to_string(static_cast<int>(d)) + ";5u");
}

// Terminals report Alt as an escape in front of the key.
base::Result<void> ClientTerminal::alt(char key) const { return bytes(std::string("\x1b") + key); }

base::Result<void> ClientTerminal::click_on_last(const std::string& screen, std::string_view text) const {
  const std::size_t at = screen.rfind(text);
  if (at == std::string::npos) return base::fail("\"{}\" is not on the screen", text);
  return click_at(screen, at, 0);
}

base::Result<void> ClientTerminal::click_on(const std::string& screen, std::string_view text,
                                            std::size_t columns) const {
  // The first match counts here, the last one in click_on_last(); columns moves the click to the
  // right from the start of the match.
  const std::size_t at = screen.find(text);
  if (at == std::string::npos) return base::fail("\"{}\" is not on the screen", text);
  return click_at(screen, at, columns);
}

base::Result<void> ClientTerminal::click_at(const std::string& screen, std::size_t at, std::size_t columns) const {
  std::size_t row = 1, line_start = 0;
  for (std::size_t i = 0; i < at; ++i)
    if (screen[i] == '\n') {
      ++row;
      line_start = i + 1;
    }
  // Mouse reports count cells from 1, while the offset counts bytes, so characters are counted
  // from the start of the line. In "ab\ncdef" the text "ef" is at byte 5: row 2, line start 3, two
  // characters before it, so column 3. The report ending in "M" is the press, the one in "m" the
  // release.
  const std::size_t column =
      1 + columns + base::utf8::count(std::string_view(screen).substr(line_start, at - line_start));
  const std::string pos = std::to_string(column) + ";" + std::to_string(row);
  return bytes("\x1b[<0;" + pos + "M\x1b[<0;" + pos + "m");
}

namespace {

bool is_corner(char32_t c, std::u32string_view set) { return set.find(c) != std::u32string_view::npos; }
// The Unicode box-drawing block. The caret, U+258F, lies outside it, so drawing_faults() tests for
// it separately.
bool is_box(char32_t c) { return c >= 0x2500 && c <= 0x257F; }

// The screen as rows of characters; a capture holds one character per cell.
std::vector<std::u32string> cells_of(std::string_view screen) {
  // Starts with one row, so an empty screen still gives one empty row.
  std::vector<std::u32string> rows(1);
  for (std::size_t i = 0; i < screen.size();) {
    const auto b = static_cast<unsigned char>(screen[i]);
    const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // Keeps the payload bits of the lead byte, then adds six per following byte. E2 94 80 has n 3
    // and mask 0x0F: 0x2, then 0x94, then 0x2500, the horizontal line. A sequence cut off at the
    // end stops at the last byte there is.
    char32_t c = n == 1 ? b : b & (0xFF >> (n + 1));
    for (int k = 1; k < n && i + k < screen.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(screen[i + k]) & 0x3F);
    i += n;
    if (c == U'\n') rows.emplace_back();
    else rows.back() += c;
  }
  // A final newline opens a row that isn't on the screen.
  if (rows.size() > 1 && rows.back().empty()) rows.pop_back();
  return rows;
}

}  // namespace

// Returns one message per fault, empty for a sound screen. The first pass follows outlines from
// their left corners, the second looks for stray characters. An outline is followed from its top
// and from its bottom, so one broken side can be reported twice.
std::vector<std::string> drawing_faults(std::string_view screen) {
  constexpr std::u32string_view top_left = U"\u256D\u250C", top_right = U"\u256E\u2510";
  constexpr std::u32string_view bottom_left = U"\u2570\u2514", bottom_right = U"\u256F\u2518";
  constexpr char32_t line = U'\u2500', side = U'\u2502', caret = U'\u258F';
  const auto rows = cells_of(screen);
  // Rows differ in length; a cell past the end of its row reads as blank.
  auto at = [&](std::size_t r, std::size_t c) -> char32_t { return c < rows[r].size() ? rows[r][c] : U' '; };
  std::vector<std::string> faults;
  auto fault = [&](std::size_t r, std::size_t c, std::string_view what) {
    std::string text;
    for (char32_t ch : rows[r]) base::utf8::append(text, ch);
    faults.push_back(fmt::format("row {} column {}: {}: \"{}\"", r + 1, c + 1, what, text));
  };
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      const char32_t ch = rows[r][c];
      const bool top = is_corner(ch, top_left), bottom = is_corner(ch, bottom_left);
      if (!top && !bottom) continue;
      // Along the line to the corner that closes it.
      const auto closing = top ? top_right : bottom_right;
      std::size_t k = c + 1;
      while (k < rows[r].size() && (rows[r][k] == line || rows[r][k] == caret)) ++k;
      // Another outline drawn over this one hides the rest of it.
      if (k < rows[r].size() && !is_corner(rows[r][k], closing)) {
        // A clip may end a line, leaving blanks after it, but not open a gap
        // before its closing corner.
        const auto rest = std::u32string_view(rows[r]).substr(k);
        // A gap is blanks followed directly by the closing corner: "╭── ╮" is broken, while "╭──
        // text" passes as a line ended by a clip.
        const bool gap = rows[r][k] == U' ' && rest.find_first_of(closing) != std::u32string_view::npos &&
                         rest.find_first_not_of(U' ') == rest.find_first_of(closing);
        if (!is_box(rows[r][k]) && (rows[r][k] != U' ' || gap))
          fault(r, k, top ? "the top line of an outline is broken" : "the bottom line of an outline is broken");
        // No closing corner was reached, so there is no second side to follow.
        continue;
      }
      // Down (or up) the two sides to the other corners.
      for (std::size_t col : {c, k}) {
        // The line ran to the end of the row, so k is no cell and the right side isn't followed.
        if (col >= rows[r].size()) continue;
        const auto other = top ? (col == c ? bottom_left : bottom_right) : (col == c ? top_left : top_right);
        std::size_t y = r;
        for (;;) {
          // A side that leaves the screen is no fault.
          if (top ? y + 1 >= rows.size() : y == 0) break;
          y = top ? y + 1 : y - 1;
          // The first cell that is neither side nor caret decides: the matching corner, another
          // outline's character or a blank ends the side quietly, anything else is a fault.
          const char32_t v = at(y, col);
          if (v == side || v == caret) continue;
          // A side may end at a clip (blank), never in a text.
          if (!is_corner(v, other) && !is_box(v) && v != U' ') fault(y, col, "a side of an outline is broken");
          break;
        }
      }
    }
  // Stray characters: a line that belongs to no outline (a selection drawn
  // through a row), and what the writer puts in place of a control or a cut
  // character.
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      const char32_t ch = rows[r][c];
      if (ch == U'\uFFFD' || ch < U' ') fault(r, c, "a replacement or control character");
      if (ch != line) continue;
      std::size_t k = c;
      while (k < rows[r].size() && rows[r][k] == line) ++k;
      // The run covers c to k - 1 and needs a box character directly at one of its ends: "├──" is
      // joined, a line between two blanks is stray.
      const bool joined = (c > 0 && is_box(rows[r][c - 1])) || (k < rows[r].size() && is_box(rows[r][k]));
      if (!joined) fault(r, c, "a line that belongs to no outline");
      c = k;
    }
  return faults;
}

}  // namespace walk
