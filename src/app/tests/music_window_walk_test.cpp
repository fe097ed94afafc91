// Music in the real window as a person plays it: signed in against the
// stand-in server's demo library, an album played from the music page, the
// queue changed from the album page and from the queue panel, all with keys
// and clicks through xdotool on a private X server. The window runs in this
// process so that every frame's scene can be read: the assertions look at
// the text runs drawn, the screenshots are kept for a person to look at.
// Audio goes to SDL's disk driver.
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/entry.hpp"
#include "app/runtime.hpp"
#include "devserver.hpp"
#include "gfx/window/driver.hpp"
#include "testkit/desktop.hpp"
#include "testkit/env.hpp"
#include "testkit/wait.hpp"
#include "walk_kit.hpp"

namespace music_window_walk_test {

// SDL keeps a few bytes of its video subsystem for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libSDL2\n"; }

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the window thread saw in its latest frame.
struct Seen {
  std::vector<std::string> texts;  // text runs of the last scene, in paint order
  std::set<std::string> ever;      // every run drawn so far: toasts come and go
  std::map<std::uint64_t, gfx::Rect> boxes;  // element rectangles by id, in layout units
  std::array<float, 2> size{};
  std::vector<std::string> queue;  // titles, in play order
  std::size_t queue_index = 0;
  std::uint8_t overlay = 255;
  std::string audio;  // none, opening, playing, failed
  // On a grid of albums: the selected album's title, its card and the grid's box.
  std::string selected_album;
  std::optional<gfx::Rect> selected_card, album_grid;
  bool signed_in = false;  // the sign-in form has gone: keys reach the shell
};

class MusicWindowWalk : public ::testing::Test {
protected:
  void SetUp() override {
    auto s = api::testkit::DevServer::start(options_);
    ASSERT_TRUE(s) << s.error().text();
    server_.emplace(std::move(*s));
    auto home = testkit::TempHome::create("zuvfe-music-walk");
    ASSERT_TRUE(home) << home.error().text();
    home_.emplace(std::move(*home));
    auto x = testkit::Xvfb::start(1280, 800);
    ASSERT_TRUE(x) << x.error().text();
    x_.emplace(std::move(*x));
    for (const auto& [k, v] : x_->env()) env_.emplace_back(k, v);
    env_.emplace_back("SDL_AUDIODRIVER", "disk");
    env_.emplace_back("SDL_DISKAUDIOFILE", audio_file());
    env_.emplace_back("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home_->path() + "/no-bus");
    env_.emplace_back("UI_DENSITY", std::nullopt);
    // Word sync starts with every track; its model download stays on loopback and fails there.
    env_.emplace_back("ZUV_MODEL_HUB", "http://127.0.0.1:9");

    window_thread_ = std::thread([this] { run_window(); });
    auto window = x_->window_of(::getpid(), 30s);
    ASSERT_TRUE(window) << window.error().text();
    window_ = *window;
  }

  void TearDown() override {
    quit_ = true;
    if (window_thread_.joinable()) window_thread_.join();
  }

  void run_window() {
    app::AppRuntime rt(app::App::new_(false, true));
    gfx::window::install_window_text_services();
    gfx::window::use_window_services(rt);
    auto result = gfx::window::run_window_step(
        app::window_options(app::RunFlags{}),
        [&](gfx::input::FrameInput& in) -> gfx::scene::SceneHandle {
          if (quit_) return nullptr;
          auto scene = rt.frame(in);
          if (scene) record(rt, *scene, in);
          return scene;
        },
        gfx::window::RendererChoice::Cpu);
    if (!result) {
      std::lock_guard lock(mutex_);
      window_error_ = result.error().text();
    }
  }

  void record(const app::AppRuntime& rt, const gfx::scene::Scene& scene, const gfx::input::FrameInput& in) {
    Seen now;
    for (const auto& n : scene.nodes)
      if (const auto* t = std::get_if<gfx::scene::node::Text>(&n.as_variant())) now.texts.emplace_back(t->text);
    for (const auto& n : rt.nodes)
      if (n.id != 0) now.boxes[n.id] = n.rect;
    now.size = in.size;
    for (const auto& e : rt.app.music_queue) now.queue.push_back(e.title);
    now.queue_index = rt.app.queue_index;
    now.overlay = rt.app.music_overlay;
    static constexpr const char* names[] = {"none", "opening", "playing", "failed"};
    now.audio = names[rt.app.audio.v.index()];
    record_album_grid(rt.app, now);
    now.signed_in = rt.app.session.has_value() && !rt.app.login_form;
    std::lock_guard lock(mutex_);
    now.ever = std::move(seen_.ever);
    now.ever.insert(now.texts.begin(), now.texts.end());
    seen_ = std::move(now);
  }

  static void record_album_grid(const app::App& a, Seen& now) {
    if (a.page != app::page::music || a.album_page || (!a.artist_page && a.music_tab != 0)) return;
    const bool artist = a.artist_page.has_value();
    const auto* list = artist ? a.artist_page->albums.value() : a.albums.value();
    const std::size_t i = artist ? a.selected_artist_album : a.selected_album;
    if (!list || i >= list->size()) return;
    const auto& album = (*list)[i];
    // The card's id is made of its two texts: the artist on the tab, the year on an artist's page.
    const std::string sub = artist ? (album.year ? fmt::format("{}", *album.year) : "") : album.artist;
    now.selected_album = album.title;
    if (auto it = now.boxes.find(ui::element::key_id(std::string_view("card"), album.title, sub)); it != now.boxes.end())
      now.selected_card = it->second;
    const auto grid = ui::element::key_id(std::string_view(artist ? "artist-albums" : "albums-grid"));
    if (auto it = now.boxes.find(grid); it != now.boxes.end()) now.album_grid = it->second;
  }

  Seen seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  // Waits until the latest frame satisfies `pred`.
  bool wait_for(const std::function<bool(const Seen&)>& pred, std::chrono::milliseconds timeout = 20s) {
    return testkit::wait_until([&] { return pred(seen()); }, timeout, 50ms);
  }
  static bool has(const Seen& s, std::string_view text) {
    return std::find(s.texts.begin(), s.texts.end(), text) != s.texts.end();
  }
  static bool has_prefix(const Seen& s, std::string_view text) {
    return std::any_of(s.texts.begin(), s.texts.end(), [&](const auto& t) { return t.starts_with(text); });
  }
  static std::string dump(const Seen& s) {
    std::string out;
    for (const auto& t : s.texts) out += "  [" + t + "]\n";
    return out;
  }

  void key(std::string_view k) { ASSERT_TRUE(x_->key(k)); }
  // Types the stand-in's address and the admin's name and password into the sign-in form, then waits until
  // the window itself is signed in: the token is stored before the window hears of it, and until then a
  // shortcut still reaches the form.
  void sign_in() {
    ASSERT_TRUE(wait_for([](const Seen& s) { return has(s, "sign in"); })) << dump(seen());
    for (auto [keys, text] : {std::pair<const char*, std::string>{"shift+Tab", ""},
                              {"ctrl+a", server_->base_url()},
                              {"Tab", options_.admin_user},
                              {"Tab", options_.admin_password},
                              {"Return", ""}}) {
      key(keys);
      if (!text.empty()) {
        ASSERT_TRUE(x_->type(text));
      }
    }
    ASSERT_TRUE(testkit::wait_until([&] { return walk::has_token(home_->path()); }, 20s)) << dump(seen());
    ASSERT_TRUE(wait_for([](const Seen& s) { return s.signed_in; })) << dump(seen());
  }
  // A click in the middle of the element with this id.
  void click(std::uint64_t id) {
    const Seen s = seen();
    auto it = s.boxes.find(id);
    ASSERT_NE(it, s.boxes.end()) << "no element with that id on screen\n" << dump(s);
    auto g = x_->geometry(window_);
    ASSERT_TRUE(g) << g.error().text();
    const float px = static_cast<float>(g->width) / s.size[0], py = static_cast<float>(g->height) / s.size[1];
    const gfx::Rect r = it->second;
    ASSERT_TRUE(x_->move_pointer(g->x + static_cast<int>((r.x + r.w / 2) * px),
                                 g->y + static_cast<int>((r.y + r.h / 2) * py)));
    ASSERT_TRUE(x_->click(1));
    ASSERT_TRUE(x_->move_pointer(g->x + 5, g->y + g->height - 5));
  }
  void click(std::string_view id) { click(ui::element::key_id(id)); }
  void keep(const std::string& name) {
    EXPECT_TRUE(x_->screenshot_png((walk::artefacts("music") / (name + ".png")).string(), window_));
  }

  std::string audio_file() const { return home_->path() + "/audio.raw"; }

  api::testkit::DevServerOptions options_;
  std::optional<api::testkit::DevServer> server_;
  std::optional<testkit::TempHome> home_;
  std::optional<testkit::Xvfb> x_;
  std::vector<testkit::ScopedEnv> env_;
  std::thread window_thread_;
  std::uint64_t window_ = 0;
  std::atomic<bool> quit_{false};
  std::mutex mutex_;
  Seen seen_;
  std::string window_error_;
};

TEST_F(MusicWindowWalk, AnAlbumPlaysAndTheQueueChangesWithItsToasts) {
  sign_in();
  if (HasFatalFailure()) return;

  // The music page: the demo albums; open the spoken one (three tracks of about nine seconds).
  key("ctrl+5");
  ASSERT_TRUE(wait_for([](const Seen& s) { return has_prefix(s, "albums ("); })) << dump(seen());
  keep("albums");
  {
    const Seen s = seen();
    const auto spoken = std::find(s.texts.begin(), s.texts.end(), "Spoken Words");
    const auto tones = std::find(s.texts.begin(), s.texts.end(), "Tones");
    ASSERT_TRUE(spoken != s.texts.end() && tones != s.texts.end()) << dump(s);
    if (tones < spoken) key("Right");
  }
  key("Return");
  ASSERT_TRUE(wait_for([](const Seen& s) { return has(s, "tracks") && has_prefix(s, " 1. "); })) << dump(seen());
  const Seen album = seen();
  std::vector<std::string> tracks;
  for (const auto& t : album.texts)
    if (std::regex_match(t, std::regex(R"( ?\d+\. .+)"))) tracks.push_back(t.substr(t.find(". ") + 2));
  ASSERT_EQ(tracks.size(), 3u) << dump(album);

  // Enter plays the album from its first track: the mini player shows it and its clock runs.
  key("Return");
  ASSERT_TRUE(wait_for([&](const Seen& s) { return s.audio == "playing" && s.queue.size() == tracks.size(); }))
      << dump(seen());
  const std::regex clock(R"(\d+:\d\d / \d+:\d\d)");
  auto clock_text = [&](const Seen& s) {
    for (const auto& t : s.texts)
      if (std::regex_match(t, clock)) return t;
    return std::string();
  };
  // The mini player's "artist — title" of a queued track.
  auto mini_title = [&](const Seen& s) {
    for (const auto& t : s.texts) {
      const auto dash = t.find(" \u2014 ");
      if (dash != std::string::npos && !t.starts_with(" ") &&
          std::find(s.queue.begin(), s.queue.end(), t.substr(dash + 5)) != s.queue.end())
        return t;
    }
    return std::string();
  };
  ASSERT_TRUE(wait_for([&](const Seen& s) { return clock_text(s).starts_with("0:01 / 0:0"); })) << dump(seen());
  EXPECT_TRUE(mini_title(seen()).ends_with(" \u2014 " + tracks[0])) << dump(seen());
  const std::string artist = mini_title(seen()).substr(0, mini_title(seen()).find(" \u2014 "));
  keep("playing");
  // Each track opens the output afresh: the disk driver's file holds the first track's speech, not silence.
  ASSERT_TRUE(wait_for([&](const Seen& s) { return clock_text(s).starts_with("0:02 / "); })) << dump(seen());
  {
    std::ifstream in(audio_file(), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::size_t loud = 0;
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
      float v = 0;
      std::memcpy(&v, bytes.data() + i, 4);
      if (std::fabs(v) > 0.02f) ++loud;
    }
    EXPECT_GT(loud, bytes.size() / 4 / 20) << bytes.size() << " bytes of output";
    EXPECT_GT(bytes.size(), 48000u * 2 * 4) << "two seconds of stereo samples";
  }

  // From the album page, while the first track plays: Down, n plays the second track next, a adds it at
  // the end; the album's queue button adds the whole album.
  key("Down");
  key("n");
  ASSERT_TRUE(wait_for([&](const Seen& s) { return s.ever.count(tracks[1] + " \u2014 plays next") > 0; }))
      << dump(seen());
  key("a");
  ASSERT_TRUE(wait_for([&](const Seen& s) { return s.ever.count(tracks[1] + " \u2014 added to queue") > 0; }))
      << dump(seen());
  click("queue-album");
  ASSERT_TRUE(wait_for([&](const Seen& s) { return s.queue.size() == 2 * tracks.size() + 2; })) << dump(seen());
  ASSERT_TRUE(wait_for([&](const Seen& s) { return s.ever.count("Spoken Words \u2014 3 tracks queued") > 0; }))
      << dump(seen());
  keep("toasts");
  {
    const Seen s = seen();
    EXPECT_EQ(s.queue[1], tracks[1]) << "played next: right after the playing entry";
    EXPECT_EQ(s.queue[tracks.size() + 1], tracks[1]) << "added: at the end, before the album";
  }

  // The first track ends and the mini player moves on to the one queued next by itself.
  ASSERT_TRUE(wait_for([&](const Seen& s) { return s.queue_index == 1; }, 30s)) << dump(seen());
  ASSERT_TRUE(wait_for([&](const Seen& s) { return mini_title(s) == artist + " \u2014 " + tracks[1]; }))
      << dump(seen());

  // The queue panel lists the queue; its keys move the selection, remove and play, its buttons remove.
  click("mp-queue");
  ASSERT_TRUE(wait_for([&](const Seen& s) { return has(s, "queue \u2014 8 tracks"); })) << dump(seen());
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_TRUE(has(seen(), fmt::format("{:>2}. {} \u2014 {}", i + 6, tracks[i], artist))) << dump(seen());
  keep("queue-panel");
  key("Down");  // from the playing row to the next
  key("Delete");
  ASSERT_TRUE(wait_for([&](const Seen& s) { return has(s, "queue \u2014 7 tracks") && s.queue.size() == 7; }))
      << dump(seen());
  EXPECT_EQ(seen().queue[2], tracks[2]) << "the selected entry went";
  click(ui::element::key_id(std::string_view("qrm"), std::size_t{6}));  // the last row's remove button
  ASSERT_TRUE(wait_for([&](const Seen& s) { return has(s, "queue \u2014 6 tracks") && s.queue.size() == 6; }))
      << dump(seen());
  EXPECT_EQ(seen().queue_index, 1u) << "removing later entries leaves the playing one";
  key("Down");
  key("Return");  // plays the selected entry
  ASSERT_TRUE(wait_for([&](const Seen& s) { return s.queue_index == 3 && s.audio == "playing"; })) << dump(seen());
  EXPECT_TRUE(wait_for([&](const Seen& s) { return mini_title(s) == artist + " \u2014 " + s.queue[3]; }))
      << dump(seen());
  key("Escape");
  ASSERT_TRUE(wait_for([&](const Seen& s) { return s.overlay == 255 && !has(s, "queue \u2014 6 tracks"); }))
      << dump(seen());

  // The transport: next from the mini player, then stop, which clears the queue and the bar.
  click("mp-next");
  ASSERT_TRUE(wait_for([&](const Seen& s) { return s.queue_index == 4; })) << dump(seen());
  EXPECT_TRUE(wait_for([&](const Seen& s) { return mini_title(s) == artist + " \u2014 " + s.queue[4]; }))
      << dump(seen());
  click("mp-stop");
  ASSERT_TRUE(wait_for([&](const Seen& s) { return s.queue.empty() && s.audio == "none" && clock_text(s).empty(); }))
      << dump(seen());
  keep("stopped");

  // The finder (Ctrl+F) finds a track of the open album by a part of its title and plays it.
  key("ctrl+f");
  ASSERT_TRUE(wait_for([&](const Seen& s) { return has(s, "type to search"); })) << dump(seen());
  ASSERT_TRUE(x_->type("train"));
  ASSERT_TRUE(wait_for([&](const Seen& s) { return has(s, tracks[2]) && has(s, "1 results"); })) << dump(seen());
  keep("finder");
  key("Return");
  ASSERT_TRUE(wait_for([&](const Seen& s) { return s.queue.size() == 3 && s.queue_index == 2 && s.audio == "playing"; }))
      << dump(seen());
  EXPECT_TRUE(wait_for([&](const Seen& s) { return mini_title(s) == artist + " \u2014 " + tracks[2]; }))
      << dump(seen());
  EXPECT_TRUE(wait_for([](const Seen& s) { return !has(s, "1 results"); })) << "the finder closed\n" << dump(seen());

  std::lock_guard lock(mutex_);
  EXPECT_EQ(window_error_, "");
}

// ---- a long album grid ----

class MusicGridWindowWalk : public MusicWindowWalk {
protected:
  MusicGridWindowWalk() { options_.extra_args = {"--synthetic-albums", "300"}; }

  // The selected album's whole card is drawn inside its grid.
  static bool selected_in_view(const Seen& s) {
    if (!s.selected_card || !s.album_grid || !has(s, s.selected_album)) return false;
    const gfx::Rect c = *s.selected_card, g = *s.album_grid;
    return c.h > 5 && c.y >= g.y - 0.01f && c.y + c.h <= g.y + g.h + 0.01f;
  }
  static std::string where(const Seen& s) {
    std::string out = "selected " + s.selected_album;
    if (s.selected_card) out += fmt::format(", its card at y {} h {}", s.selected_card->y, s.selected_card->h);
    if (s.album_grid) out += fmt::format(", the grid from {} to {}", s.album_grid->y, s.album_grid->y + s.album_grid->h);
    return out + "\n" + dump(s);
  }
  // Down, row by row past the first screen: each time the selection's card comes into view.
  void walk_down(int presses) {
    for (int i = 0; i < presses; ++i) {
      const std::string before = seen().selected_album;
      key("Down");
      ASSERT_TRUE(wait_for([&](const Seen& s) { return s.selected_album != before && selected_in_view(s); }, 10s))
          << "after " << i + 1 << " presses: " << where(seen());
    }
  }
};

TEST_F(MusicGridWindowWalk, TheSelectedAlbumStaysInViewAsTheArrowsMoveIt) {
  sign_in();
  if (HasFatalFailure()) return;

  key("ctrl+5");
  ASSERT_TRUE(wait_for([](const Seen& s) { return has(s, "albums (302)") && selected_in_view(s); })) << where(seen());
  walk_down(12);
  keep("long-albums-followed");

  // The album opened there, then its artist's page of three hundred albums: the same down that grid.
  const std::string opened = seen().selected_album;
  key("Return");
  ASSERT_TRUE(wait_for([&](const Seen& s) { return has(s, opened) && has(s, "tracks"); })) << dump(seen());
  // The artist's page opens under the album; Escape closes the album over it.
  click("album-artist-link");
  key("Escape");
  ASSERT_TRUE(wait_for([](const Seen& s) { return has(s, "Synthetic Artist") && selected_in_view(s); }))
      << where(seen());
  walk_down(12);
  keep("long-artist-albums-followed");

  std::lock_guard lock(mutex_);
  EXPECT_EQ(window_error_, "");
}

}  // namespace
}  // namespace music_window_walk_test
