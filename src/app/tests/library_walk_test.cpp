// The library pages as a new user walks them against the stand-in server's
// demo library: in a window under Xvfb (keys and clicks with xdotool, each
// page read from the texts it draws, a screenshot of every page kept as an
// artefact) and in the real binary's terminal front end under tmux (the cell
// grid read with capture-pane).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "devserver.hpp"
#include "http.hpp"
#include "poster_bomb.hpp"
#include "testkit/process.hpp"
#include "testkit/tmux.hpp"
#include "testkit/wait.hpp"
#include "ui/element/id.hpp"
#include "walk_kit.hpp"

namespace library_walk_test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ui::element::key_id;

fs::path artefacts() { return walk::artefacts(fs::path("app") / "library"); }

// The window runs in this process, so each page is read from the texts and
// element boxes of the frames it draws; a screenshot of every page is kept.
class LibraryWindowWalk : public ::testing::Test {
protected:
  void SetUp() override {
    auto s = api::testkit::DevServer::start(options_);
    ASSERT_TRUE(s) << s.error().text();
    server_.emplace(std::move(*s));
    auto home = testkit::TempDir::create("zuvfe-library-walk");
    ASSERT_TRUE(home) << home.error().text();
    home_.emplace(std::move(*home));
    auto w = walk::WindowInProcess::start(home_->path());
    ASSERT_TRUE(w) << w.error().text();
    w_ = std::move(*w);
  }
  void TearDown() override { w_.reset(); }

  void sign_in() {
    auto r = w_->sign_in(server_->base_url(), options_.admin_user, options_.admin_password);
    ASSERT_TRUE(r) << r.error().text();
  }
  // Waits until some run holds `text`, as the terminal walk finds it on the screen.
  void see(std::string_view text) {
    auto r = w_->wait_contains(text);
    EXPECT_TRUE(r) << r.error().text();
  }
  void see_prefix(std::string_view text) {
    EXPECT_TRUE(w_->wait_for([&](const walk::Frame& f) { return f.has_prefix(text); }))
        << "nothing drawn starts with \"" << text << "\"; the window shows:\n"
        << w_->frame().dump();
  }
  void keep(const std::string& name) { EXPECT_TRUE(w_->keep(artefacts() / (name + ".png"))); }
  void key(std::string_view k) { ASSERT_TRUE(w_->key(k)); }
  void click(std::uint64_t id) {
    auto r = w_->click(id);
    ASSERT_TRUE(r) << r.error().text();
  }
  void wheel_to(std::string_view text) {
    auto r = w_->wheel_to(text);
    EXPECT_TRUE(r) << r.error().text();
  }
  // Quits with Ctrl+Q: the window's loop ends without an error.
  void quit() {
    key("ctrl+q");
    EXPECT_TRUE(w_->wait_closed()) << "the window stayed open";
    EXPECT_EQ(w_->error(), "");
  }
  // The first poster of a grid sits at the left under the page title: the
  // frame draws a picture and its pixels are a decoded picture, not the flat
  // placeholder.
  void poster_drawn(const std::string& what) {
    EXPECT_TRUE(testkit::wait_until(
        [&] {
          if (w_->frame().images.empty()) return false;
          auto s = w_->screenshot();
          return s && walk::colours(*s, 30, 100, 180, 330) > 200;
        },
        walk::patience))
        << "no poster drawn on " << what;
  }

  api::testkit::DevServerOptions options_;
  std::optional<api::testkit::DevServer> server_;
  std::optional<testkit::TempDir> home_;
  std::unique_ptr<walk::WindowInProcess> w_;
};

TEST_F(LibraryWindowWalk, EveryPageFromHomeToStatistics) {
  see("sign in");
  keep("sign-in");
  sign_in();
  if (HasFatalFailure()) return;

  see("Continue watching");
  see("Night Shift S01…");
  see("Harbor Lights");
  poster_drawn("home");
  keep("home");
  // The movies row lies below the first screen.
  wheel_to("Amélie Street");
  keep("home-movies");

  key("ctrl+3");
  see("Movies (3)");
  see("Up & Away");
  poster_drawn("the movies grid");
  keep("movies");
  key("Return");
  see("Directed by");
  see("Cast");
  poster_drawn("the title page");
  keep("title");
  // The first cast cell opens that person's page; Escape comes back.
  click(key_id(std::string_view("cast"), std::string_view("Elena Vasquez")));
  see("Elena Vasquez");
  see("actor · 1 titles");
  keep("person");
  key("Escape");
  EXPECT_TRUE(w_->wait_for([](const walk::Frame& f) { return f.contains("Directed by") && !f.has("actor · 1 titles"); }))
      << w_->frame().dump();
  keep("title-again");

  key("ctrl+4");
  see("Shows (1)");
  key("Return");
  see("Season 2");
  see("E01 · Clocking In");
  keep("show-seasons-episodes");
  key("Right");
  see("E01 · New Rota");
  keep("show-second-season");

  key("ctrl+5");
  see("albums (2)");
  keep("music-albums");
  click(key_id(std::string_view("music-tabs"), std::string_view("tab"), std::string_view("artists")));
  see("artists (2)");
  keep("music-artists");
  key("Return");
  // The artists tab shows the name too; only the artist's own page gives the album's year.
  see("2018");
  keep("music-artist");
  key("Return");
  see_prefix(" 1. Low Hum");
  keep("music-album");

  key("ctrl+7");
  see("type to search the library");
  keep("search");
  ASSERT_TRUE(w_->type("harbor"));
  see("Harbor Lights");
  keep("search-harbor");

  key("ctrl+2");
  see("Your taste:");
  see("New movies for you");
  keep("discover");

  key("ctrl+6");
  see("movie hours");
  see("your activity · last 14 days");
  keep("stats");
  // Each period: 7d is the first chip, then Right moves along the chips.
  const char* periods[] = {"7d", "14d", "30d", "90d", "all"};
  const char* labels[] = {"last 7 days", "last 14 days", "last 30 days", "last 90 days", "all time"};
  for (int i = 0; i < 5; ++i) {
    if (i > 0) key("Right");
    key("Return");
    see(std::string("your activity · ") + labels[i]);
    keep(std::string("stats-") + periods[i]);
  }
  // The wheel brings the top artists and the day chart into view.
  wheel_to("per day · all time · peak ");
  see_prefix("per day · all time · peak ");
  see("top artists");
  keep("stats-charts");

  quit();
}

// Every poster and thumbnail is a PNG of 800 KB that asks for 16384 x 16384
// pixels. Home shows each as the failed-poster placeholder, and the client's
// peak memory stays where posters leave it, far from the gigabyte a decoded
// bomb would take per image worker. A suite of its own: a process opens one
// window.
class PosterBombWindow : public LibraryWindowWalk {
protected:
  void SetUp() override {
    auto s = api::testkit::DevServer::start(options_);
    ASSERT_TRUE(s) << s.error().text();
    auto replaced = api::testkit::replace_posters(s->data_dir(), api::testkit::png_bomb());
    ASSERT_TRUE(replaced && *replaced > 0) << (replaced ? "no posters" : replaced.error().text());
    server_.emplace(std::move(*s));
    auto home = testkit::TempDir::create("zuvfe-library-walk");
    ASSERT_TRUE(home) << home.error().text();
    home_.emplace(std::move(*home));
    before_kib_ = peak_rss_kib();
    auto w = walk::WindowInProcess::start(home_->path());
    ASSERT_TRUE(w) << w.error().text();
    w_ = std::move(*w);
  }

  // The most this process has held in memory so far; the window's client is all it adds.
  static long peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return 0;
  }

  long before_kib_ = 0;
};

TEST_F(PosterBombWindow, PosterBombsStayPlaceholders) {
  sign_in();
  if (HasFatalFailure()) return;
  auto token = api::testkit::sign_in(server_->base_url(), options_.admin_user, options_.admin_password);
  ASSERT_TRUE(token) << token.error().text();
  // Home's posters have all been asked for once their count stands still.
  std::size_t last = 0;
  int still = 0;
  ASSERT_TRUE(testkit::wait_until(
      [&] {
        auto log = api::testkit::http_request("GET", server_->base_url() + "/__control/log", *token);
        std::size_t n = 0;
        for (auto at = log ? log->body.find("poster.avif\",\"query\"") : std::string::npos; at != std::string::npos;
             at = log->body.find("poster.avif\",\"query\"", at + 1))
          ++n;
        still = n == last && n > 0 ? still + 1 : 0;
        last = n;
        return still >= 4;
      },
      walk::patience, 500ms));
  see("Continue watching");
  see("Harbor Lights");
  keep("bombs-home");
  // No poster is drawn as a picture: the first poster's place is the
  // failed-poster card, one flat colour above its small icon, nothing like
  // the hundreds of colours of a picture.
  EXPECT_TRUE(w_->frame().images.empty()) << w_->frame().images.size() << " pictures drawn";
  auto shot = w_->screenshot();
  ASSERT_TRUE(shot) << shot.error().text();
  EXPECT_EQ(walk::colours(*shot, 30, 100, 190, 190), 1u);
  EXPECT_LT(walk::colours(*shot, 30, 100, 180, 330), 100u);
  const long peak_kib = peak_rss_kib() - before_kib_;
  std::printf("home with %zu poster bombs asked for: client peak RSS %.1f MiB above the %.1f MiB of the test\n", last,
              peak_kib / 1024.0, before_kib_ / 1024.0);
  EXPECT_LT(peak_kib, 200 * 1024);
  quit();
}

// ---- the terminal front end ----

class LibraryTuiWalk : public ::testing::Test {
protected:
  void SetUp() override {
    auto s = api::testkit::DevServer::start(options_);
    ASSERT_TRUE(s) << s.error().text();
    server_.emplace(std::move(*s));
    auto dir = testkit::TempDir::create("zuvfe-library-tui");
    ASSERT_TRUE(dir) << dir.error().text();
    home_.emplace(std::move(*dir));
  }

  // The client in a terminal, signed in from the keyboard, on the home page.
  void start() {
    auto t = walk::ClientTerminal::start_signed_in(home_->path(), server_->base_url(), options_.admin_user,
                                                   options_.admin_password);
    ASSERT_TRUE(t) << t.error().text();
    tui_.emplace(std::move(*t));
  }
  std::string wait_for(std::string_view text) { return tui_->wait_for(text); }
  // Keeps the cell grid as tui-<name>.txt.
  void keep(const std::string& name) { ASSERT_TRUE(tui_->keep(artefacts() / ("tui-" + name + ".txt"))); }
  void send(std::vector<std::string> keys) { ASSERT_TRUE(tui_->tmux.send_keys(std::move(keys))); }
  void ctrl_digit(char d) { ASSERT_TRUE(tui_->ctrl_digit(d)); }
  // A mouse click on the first character of `text` on the screen.
  void click_on(std::string_view text) { ASSERT_TRUE(tui_->click_on(wait_for(text), text)); }

  api::testkit::DevServerOptions options_;
  std::optional<api::testkit::DevServer> server_;
  std::optional<testkit::TempDir> home_;
  std::optional<walk::ClientTerminal> tui_;
};

TEST_F(LibraryTuiWalk, EveryPageFromHomeToStatistics) {
  start();
  if (HasFatalFailure()) return;
  wait_for("Night Shift S01…");
  wait_for("Amélie Street");
  keep("home");

  ctrl_digit('3');
  wait_for("Movies (3)");
  wait_for("Up & Away");
  keep("movies");
  send({"Enter"});
  wait_for("Directed by");
  wait_for("Cast");
  keep("title");
  click_on("Elena");
  wait_for("Elena Vasquez");
  wait_for("actor · 1 titles");
  keep("person");
  send({"Escape"});
  wait_for("Directed by");

  ctrl_digit('4');
  wait_for("Shows (1)");
  send({"Enter"});
  wait_for("Season 2");
  wait_for("E01 · Clocking In");
  keep("show");

  ctrl_digit('5');
  wait_for("albums (2)");
  click_on("artists");
  wait_for("artists (2)");
  keep("music-artists");
  send({"Enter"});
  // The artists tab shows the name too; only the artist's own page gives the album's year.
  wait_for("2018");
  send({"Enter"});
  wait_for("1. Low Hum");
  keep("music-album");

  ctrl_digit('7');
  wait_for("type to search the library");
  send({"-l", "harbor"});
  wait_for("Harbor Lights");
  keep("search");

  ctrl_digit('2');
  wait_for("Your taste:");
  wait_for("New movies for you");
  keep("discover");

  ctrl_digit('6');
  wait_for("movie hours");
  wait_for("your activity · last 14 days");
  const char* periods[] = {"last 7 days", "last 14 days", "last 30 days", "last 90 days", "all time"};
  for (int i = 0; i < 5; ++i) {
    if (i > 0) send({"Right"});
    send({"Enter"});
    wait_for(std::string("your activity · ") + periods[i]);
  }
  keep("stats");

  tui_->quit();
}

// A long album grid in the terminal: the selection walked past the first
// screen with the arrows is on the screen.
class MusicGridTuiWalk : public LibraryTuiWalk {
protected:
  MusicGridTuiWalk() { options_.extra_args = {"--synthetic-albums", "300"}; }
};

TEST_F(MusicGridTuiWalk, TheSelectedAlbumStaysInViewAsTheArrowsMoveIt) {
  start();
  if (HasFatalFailure()) return;

  // The first album is the demo's "Tones" (by Signal Choir); the synthetic artist's "Album 00001" on follow it.
  ctrl_digit('5');
  wait_for("albums (302)");
  const std::string screen = wait_for("Tones");
  const std::size_t line_start = screen.rfind('\n', screen.find("Tones")) + 1;
  const std::string first_row = screen.substr(line_start, screen.find('\n', line_start) - line_start);
  std::size_t columns = 1;
  for (std::size_t at = first_row.find("Album 0"); at != std::string::npos; at = first_row.find("Album 0", at + 1))
    ++columns;
  ASSERT_GE(columns, 4u) << screen;

  // Right sixty times runs along the rows; then Down ten rows.
  send(std::vector<std::string>(60, "Right"));
  wait_for("Album 00060");
  send(std::vector<std::string>(10, "Down"));
  wait_for(fmt::format("Album {:05d}", 60 + 10 * columns));
  keep("music-long-albums");

  tui_->quit();
}

}  // namespace
}  // namespace library_walk_test
