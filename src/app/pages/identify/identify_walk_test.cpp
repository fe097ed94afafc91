// Fixing a match as an administrator does it against the stand-in server's
// demo library: in a window under Xvfb (keys and clicks with xdotool, each
// step read from the texts the window draws, screenshots kept as artefacts,
// the server's records read back) and in the real binary's terminal front end
// under tmux (the cell grid read with capture-pane).
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "api/accounts/store.hpp"
#include "devserver.hpp"
#include "http.hpp"
#include "testkit/env.hpp"
#include "testkit/process.hpp"
#include "testkit/tmux.hpp"
#include "testkit/wait.hpp"
#include "ui/element/id.hpp"
#include "app/tests/walk_kit.hpp"

namespace identify_walk_test {

namespace {

using namespace std::chrono_literals;
using ui::element::key_id;

std::filesystem::path artefacts() { return walk::artefacts("app/identify"); }

class IdentifyWalk : public ::testing::Test {
protected:
  void SetUp() override {
    auto s = api::testkit::DevServer::start(options_);
    ASSERT_TRUE(s) << s.error().text();
    server_.emplace(std::move(*s));
    auto dir = testkit::TempDir::create("zuvfe-identify-walk");
    ASSERT_TRUE(dir) << dir.error().text();
    home_.emplace(std::move(*dir));
    auto t = api::testkit::sign_in(server_->base_url(), options_.admin_user, options_.admin_password);
    ASSERT_TRUE(t) << t.error().text();
    token_ = *t;
  }

  std::string get(const std::string& path) {
    auto r = api::testkit::http_request("GET", server_->base_url() + path, token_);
    return r ? r->body : std::string();
  }

  api::testkit::DevServerOptions options_;
  std::optional<api::testkit::DevServer> server_;
  std::optional<testkit::TempDir> home_;
  std::string token_;
};

// ---- the window ----

// The window runs in this process, so each step is read from the texts the
// frames draw and clicks go to elements by id; screenshots are kept.
class IdentifyWindowWalk : public IdentifyWalk {
protected:
  // The window of a client already signed in as the administrator.
  void start() {
    {
      testkit::ScopedEnv home("HOME", home_->path());
      ASSERT_TRUE(api::accounts::save_account(api::Account{options_.admin_user, server_->base_url(), token_}));
    }
    auto w = walk::WindowInProcess::start(home_->path());
    ASSERT_TRUE(w) << w.error().text();
    w_ = std::move(*w);
  }
  void TearDown() override { w_.reset(); }

  // Waits until some run holds `text`, as the terminal walk finds it on the screen.
  void see(std::string_view text) {
    auto r = w_->wait_contains(text);
    EXPECT_TRUE(r) << r.error().text();
  }
  // Waits until a run holding `text` has been drawn at some point: a toast comes and goes.
  void seen(std::string_view text) {
    auto drawn = [&](const walk::Frame& f) {
      return std::any_of(f.ever.begin(), f.ever.end(), [&](const auto& t) { return t.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(w_->wait_for(drawn))
        << "\"" << text << "\" was never drawn; the window shows:\n"
        << w_->frame().dump();
  }
  void gone(std::string_view text) {
    EXPECT_TRUE(w_->wait_for([&](const walk::Frame& f) { return !f.contains(text); }))
        << "\"" << text << "\" stayed; the window shows:\n"
        << w_->frame().dump();
  }
  void keep(const std::string& name) { EXPECT_TRUE(w_->keep(artefacts() / (name + ".png"))); }
  void key(std::string_view k) { ASSERT_TRUE(w_->key(k)); }
  void type(std::string_view text) { ASSERT_TRUE(w_->type(text)); }
  // The button at the right end of every title page's heading, clicked until its dialog opens: the show page
  // follows the episode continue watching left off whenever what lies above it moves, and on a loaded machine
  // it may carry the button away between the look and the click, as it would from under a person's pointer.
  void fix_match() {
    auto r = w_->click_until(key_id(std::string_view("fix-match")),
                             [](const walk::Frame& f) { return f.contains(" match — "); });
    ASSERT_TRUE(r) << r.error().text();
  }
  // Waits until the server's reply to `path` holds `text`.
  void server_shows(const std::string& path, const std::string& text) {
    EXPECT_TRUE(testkit::wait_until([&] { return get(path).find(text) != std::string::npos; }, walk::patience))
        << path << " never held " << text << ":\n"
        << get(path);
  }
  void searched(const std::string& path) {
    EXPECT_TRUE(testkit::wait_until([&] { return get("/__control/log").find(path) != std::string::npos; },
                                    walk::patience))
        << path << " was never asked for";
  }
  // The first candidate's picture: the card is centred, 3 units under the top
  // bar; the frame draws a picture and its pixels are a decoded one.
  void picture_drawn(const std::string& what) {
    EXPECT_TRUE(testkit::wait_until(
        [&] {
          if (w_->frame().images.empty()) return false;
          auto s = w_->screenshot();
          return s && walk::colours(*s, 120, 215, 180, 295) > 40;
        },
        walk::patience))
        << "no picture beside the first candidate of " << what;
  }

  std::unique_ptr<walk::WindowInProcess> w_;
};

TEST_F(IdentifyWindowWalk, MovieShowAlbumAndAnEpisode) {
  start();
  if (HasFatalFailure()) return;
  see("Continue watching");
  // Only an administrator's dialog searches: the tab shows once the server has said who we are.
  see("Admin");

  // A movie: the first of the grid, Amélie Street, matched to another film.
  key("ctrl+3");
  see("Movies (3)");
  key("Return");
  see("Directed by Sofia Marchetti");
  fix_match();
  searched("/api/tmdb/search?query=Am%C3%A9lie+Street&type=multi");
  see("fix match — Amélie Street");
  see("↑↓ move · enter select · esc close");
  keep("movie-dialog");
  key("ctrl+a");
  type("silent harbor");
  searched("/api/tmdb/search?query=silent+harbor&type=multi");
  see("movie · 1995");
  picture_drawn("the movie's search");
  keep("movie-candidates");
  key("Return");
  server_shows("/api/movies", "The Silent Harbor");
  seen("matched The Silent Harbor (1995)");
  keep("movie-matched");

  // Another movie is a TV episode: the episode step, a refused season, then S03E07.
  key("Escape");
  see("Movies (3)");
  key("Right");
  key("Return");
  see("Directed by");
  fix_match();
  see("fix match — ");
  key("ctrl+a");
  type("night shift");
  searched("/api/tmdb/search?query=night+shift&type=multi");
  see("TV show · 2021");
  keep("second-candidates");
  key("Return");
  see("\"Night Shift\" is a TV show — the file moves under it as an episode.");
  keep("episode-step");
  key("Tab");
  key("ctrl+a");
  type("0");
  key("Return");
  see("season (1-100) and episode (1-10000) are required");
  keep("season-refused");
  key("ctrl+a");
  type("3");
  key("Tab");
  key("ctrl+a");
  type("7");
  key("Return");
  server_shows("/api/shows/1/episodes", "\"season\":3,\"episode\":7");
  seen("reassigned as Night Shift S03E07");
  see("Movies (2)");
  keep("reassigned");

  // A show; Escape closes the dialog and it opens again.
  key("ctrl+4");
  see("Shows (1)");
  key("Return");
  // The cast, the seasons and the continue button arrive on their own.
  see("Continue S01E02");
  see("Dr. Reyes");
  see("Season 3");
  see("E01 · Clocking In");
  fix_match();
  searched("/api/tmdb/search?query=Night+Shift&type=tv");
  see("fix show match — Night Shift");
  key("Escape");
  gone("fix show match");
  see("Season 1");
  fix_match();
  see("fix show match — Night Shift");
  keep("show-dialog");
  key("ctrl+a");
  type("midnight");
  searched("/api/tmdb/search?query=midnight&type=tv");
  see("The Midnight Summer (Series)");
  picture_drawn("the show's search");
  keep("show-candidates");
  key("Return");
  server_shows("/api/shows", "The Midnight Summer (Series)");
  searched("/api/shows/1/refresh-episodes");
  seen("matched The Midnight Summer (Series)");
  seen("episode metadata refreshed");
  keep("show-matched");

  // An album.
  key("ctrl+5");
  see("albums (2)");
  key("Return");
  see("tracks");
  fix_match();
  see("fix album match — ");
  key("ctrl+a");
  type("distant");
  searched("/api/musicbrainz/search?query=distant");
  see("album · 2022");
  picture_drawn("the album's search");
  keep("album-candidates");
  key("Return");
  server_shows("/api/albums", "Distant Garden");
  seen("matched Signal Choir — Distant Garden");
  keep("album-matched");

  // The server gone: the search fails inside the dialog.
  fix_match();
  see("fix album match — Distant Garden");
  server_.reset();
  key("ctrl+a");
  type("anything");
  see("search failed");
  keep("search-failed");

  key("Escape");
  gone("fix album match");
  keep("closed");
  key("ctrl+q");
  EXPECT_TRUE(w_->wait_closed()) << "the window stayed open";
  EXPECT_EQ(w_->error(), "");
}

// ---- the terminal front end ----

class IdentifyTuiWalk : public IdentifyWalk {
protected:
  void start() {
    auto t = walk::ClientTerminal::start_signed_in(home_->path(), server_->base_url(), options_.admin_user,
                                                   options_.admin_password);
    ASSERT_TRUE(t) << t.error().text();
    tui_.emplace(std::move(*t));
    // Only an administrator's dialog searches: the tab shows once the server has said who we are.
    tui_->wait_for("Admin");
  }

  std::string wait_for(std::string_view text) { return tui_->wait_for(text); }
  void send(std::vector<std::string> keys) { ASSERT_TRUE(tui_->tmux.send_keys(std::move(keys))); }
  void keep(const std::string& name) { ASSERT_TRUE(tui_->keep(artefacts() / ("tui-" + name + ".txt"))); }
  void ctrl_digit(char d) { ASSERT_TRUE(tui_->ctrl_digit(d)); }
  // A mouse click on the first character of `text` on the screen.
  void click_on(std::string_view text) { click_right_of(text, 0); }
  // A click `columns` to the right of the first character of `text`.
  void click_right_of(std::string_view text, std::size_t columns) {
    ASSERT_TRUE(tui_->click_on(wait_for(text), text, columns));
  }
  // Replaces the focused text with `text`.
  void retype(std::string_view text) {
    send({"C-a"});
    send({"BSpace"});
    send({"-l", "--", std::string(text)});
  }

  std::optional<walk::ClientTerminal> tui_;
};

TEST_F(IdentifyTuiWalk, MovieShowAlbumAndAnEpisode) {
  start();

  // A movie: the first of the grid is Amélie Street.
  ctrl_digit('3');
  wait_for("Movies (3)");
  send({"Enter"});
  click_on("Fix match");
  wait_for("fix match — Amélie Street");
  wait_for("↑↓ move · enter select · esc close");
  keep("movie-dialog");
  retype("silent harbor");
  wait_for("movie · 1995");
  keep("movie-candidates");
  send({"Enter"});
  wait_for("matched The Silent Harbor (1995)");
  keep("movie-matched");
  EXPECT_NE(get("/api/movies").find("The Silent Harbor"), std::string::npos);

  // Another movie becomes an episode of Night Shift; a season of 0 is refused first.
  send({"Escape"});
  wait_for("Movies (3)");
  send({"Right"});
  send({"Enter"});
  click_on("Fix match");
  wait_for("fix match — ");
  retype("night shift");
  wait_for("TV show · 2021");
  send({"Enter"});
  wait_for("\"Night Shift\" is a TV show — the file moves under it as an episode.");
  keep("episode-step");
  click_right_of("season   ", 10);
  retype("0");
  send({"Enter"});
  wait_for("season (1-100) and episode (1-10000) are required");
  retype("3");
  click_right_of("episode  ", 10);
  retype("7");
  send({"Enter"});
  wait_for("reassigned as Night Shift S03E07");
  wait_for("Movies (2)");
  keep("reassigned");
  EXPECT_NE(get("/api/shows/1/episodes").find("\"season\":3"), std::string::npos);

  // A show; Escape closes the dialog and it opens again.
  ctrl_digit('4');
  wait_for("Shows (1)");
  send({"Enter"});
  click_on("Fix match");
  wait_for("fix show match — Night Shift");
  send({"Escape"});
  tui_->wait_gone("fix show match");
  wait_for("Season 1");
  click_on("Fix match");
  wait_for("fix show match — Night Shift");
  retype("midnight");
  wait_for("The Midnight Summer (Series)");
  send({"Enter"});
  wait_for("matched The Midnight Summer (Series)");
  wait_for("episode metadata refreshed");
  keep("show-matched");

  // An album.
  ctrl_digit('5');
  wait_for("albums (2)");
  send({"Enter"});
  click_on("Fix match");
  wait_for("fix album match — ");
  retype("distant");
  wait_for("album · 2022");
  keep("album-candidates");
  send({"Enter"});
  wait_for("matched Signal Choir — Distant Garden");
  keep("album-matched");

  // With the server gone the search fails in the dialog.
  click_on("Fix match");
  wait_for("fix album match — Distant Garden");
  server_.reset();
  retype("anything");
  wait_for("search failed");
  keep("search-failed");

  tui_->quit();
}

}  // namespace
}  // namespace identify_walk_test
