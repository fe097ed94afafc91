// Every page of the terminal front end at the two sizes people use, reached
// from the keyboard alone, and the mini player's controls clicked by the
// characters they show: the real client with the leak check on, against the
// stand-in server's demo library. Each screen is kept as an artefact and its
// box drawing is checked: no text on an outline, no outline cut short.
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "devserver.hpp"
#include "testkit/process.hpp"
#include "testkit/wait.hpp"
#include "walk_kit.hpp"

namespace tui_pages_walk_test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Size {
  int columns;
  int rows;
};

class TuiPagesWalk : public ::testing::TestWithParam<Size> {
protected:
  void SetUp() override {
    auto s = api::testkit::DevServer::start(options_);
    ASSERT_TRUE(s) << s.error().text();
    server_.emplace(std::move(*s));
    auto dir = testkit::TempDir::create("zuvfe-tui-pages");
    ASSERT_TRUE(dir) << dir.error().text();
    home_.emplace(std::move(*dir));
    const Size size = GetParam();
    walk::ClientTerminal::Options o;
    o.columns = size.columns;
    o.rows = size.rows;
    o.env = {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", home_->path() + "/audio.raw"}};
    auto t = walk::ClientTerminal::start_signed_in(home_->path(), server_->base_url(), options_.admin_user,
                                                   options_.admin_password, o);
    ASSERT_TRUE(t) << t.error().text();
    tui_.emplace(std::move(*t));
  }

  fs::path artefacts() const {
    const Size size = GetParam();
    return walk::artefacts(fs::path("app") / "tui-pages" / fmt::format("{}x{}", size.columns, size.rows));
  }

  // Waits for `text`, then keeps the screen as <name>.txt and checks its drawing.
  // A screen that changes on its own (sung words) is kept as it showed the text.
  std::string check(const std::string& name, std::string_view text, bool settle = true) {
    std::string screen = tui_->wait_for(text);
    // The screen once the frame that brought the text has been written whole.
    if (settle) screen = tui_->settled();
    // The screen checked is the one kept.
    std::ofstream(artefacts() / (name + ".txt")) << screen;
    for (const auto& f : walk::drawing_faults(screen)) ADD_FAILURE() << name << ": " << f << "\n" << screen;
    return screen;
  }

  // Row `n` of a screen, counted from 0; empty beyond its last.
  static std::string row(const std::string& screen, int n) {
    std::size_t at = 0;
    for (int i = 0; i < n && at != std::string::npos; ++i) {
      at = screen.find('\n', at);
      if (at != std::string::npos) ++at;
    }
    if (at == std::string::npos || at >= screen.size()) return {};
    return screen.substr(at, screen.find('\n', at) - at);
  }

  // The lowest toast stands one cell in from the right and bottom edges: its
  // lower outline is the screen's last row but one, and its corner stands in
  // the last column but one.
  void expect_toast_in_corner(const std::string& screen) const {
    const Size size = GetParam();
    const std::string bottom = row(screen, size.rows - 2);
    std::size_t columns = 0;  // characters, each a cell here
    for (const char c : bottom) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    EXPECT_TRUE(bottom.ends_with("\u256F")) << screen;
    EXPECT_EQ(columns, static_cast<std::size_t>(size.columns - 1)) << screen;
    EXPECT_NE(row(screen, size.rows - 3).find("added to queue"), std::string::npos) << screen;
  }

  void alt(char key) { ASSERT_TRUE(tui_->alt(key)); }
  void send(std::vector<std::string> keys) { ASSERT_TRUE(tui_->tmux.send_keys(std::move(keys))); }
  // A click on the last place the control's character stands: the mini player is the bottom bar.
  // Where it stands is read once the frame that shows it has been written whole.
  void press(std::string_view glyph) {
    tui_->wait_for(glyph);
    const auto screen = tui_->settled();
    ASSERT_TRUE(tui_->click_on_last(screen, glyph)) << screen;
  }

  api::testkit::DevServerOptions options_;
  std::optional<api::testkit::DevServer> server_;
  std::optional<testkit::TempDir> home_;
  std::optional<walk::ClientTerminal> tui_;
};

TEST_P(TuiPagesWalk, EveryPageFromTheKeyboardAndTheMiniPlayerByItsCharacters) {
  if (HasFatalFailure()) return;
  const auto home = check("home", "Continue watching");
  // The theme toggle and the page tabs show their characters, not shaded cells.
  EXPECT_NE(home.find("\u2600"), std::string::npos) << home;

  // Alt and a digit choose the pages, as Ctrl and a digit do in a window.
  alt('2');
  check("discover", "Your taste:");
  alt('3');
  check("movies", "Movies (3)");
  send({"Enter"});
  check("movie", "Directed by");
  send({"Escape"});
  alt('4');
  check("shows", "Shows (1)");
  send({"Enter"});
  // The page follows its selected episode into view once the episodes load.
  EXPECT_TRUE(testkit::wait_until(
      [&] {
        auto s = tui_->tmux.capture();
        return s && (s->find("Night Shift") != std::string::npos || s->find("Clocking In") != std::string::npos);
      },
      walk::patience));
  check("show", "pisodes");
  alt('6');
  check("stats", "artists");
  alt('7');
  check("search", "type to search the library");
  send({"-l", "harbor"});
  check("search-harbor", "Harbor Lights");
  // Typed without its accent and in any case, a title is found; so is a track, which opens its album.
  send({"C-a"});
  send({"-l", "AMELIE"});
  check("search-amelie", "Am\u00e9lie Street");
  send({"C-a"});
  send({"-l", "counting"});
  check("search-track", "Counting Home");
  send({"Enter"});
  check("search-track-album", "Spoken Words");
  tui_->wait_for("Counting Home");
  send({"Escape"});
  alt('8');
  check("admin", "add user");
  alt('1');
  const auto home_again = check("home-again", "Continue watching");
  // The header's hint names the keys that choose the pages in a terminal.
  EXPECT_NE(home_again.find("Alt+1\u20268 pages"), std::string::npos) << home_again;

  // The page tabs are no stop of Tab and take no arrows: Tab and the arrows keep to Home. The theme's chord,
  // sent after them, shows its moon once they have all been handled.
  for (int i = 0; i < 4; ++i) send({"Tab", "Right", "Right", "Left"});
  send({"C-t"});
  const auto tabbed = check("home-tab-and-arrows", "\u263E");
  // Only Home shows the progress of the titles under way.
  for (const char* progress : {"25%", "40%"})
    EXPECT_NE(tabbed.find(progress), std::string::npos) << "an arrow chose another page\n" << tabbed;
  send({"C-t"});
  tui_->wait_for("\u2600");

  // Music: the second album has three spoken tracks with timed lyrics.
  alt('5');
  check("music", "albums (2)");
  send({"Right"});
  send({"Enter"});
  check("album", "First Light");
  check("album-light", "Counting Home");
  send({"Enter"});
  check("playing", "The Test Voices \u2014 First Light");

  // Each control of the mini player, clicked where its character stands.
  press("\u23F8");  // pause
  check("paused", "\u25B6");
  press("\u266A");  // lyrics
  check("lyrics", "first light on the water");
  send({"Escape"});
  tui_->wait_gone("first light on the water");
  press("\u2630");  // queue
  {
    // Each track's remove control stands on the track's own row.
    const auto queue = check("queue", "queue \u2014 3 tracks");
    std::size_t removes = 0;
    for (std::size_t at = 0, end; (end = queue.find('\n', at)) != std::string::npos; at = end + 1) {
      const auto row = std::string_view(queue).substr(at, end - at);
      if (row.find("\u2715") == std::string_view::npos || row.find("queue \u2014") != std::string_view::npos) continue;
      ++removes;
      EXPECT_NE(row.find("The Test Voices"), std::string_view::npos) << "a remove control off its track's row\n" << queue;
    }
    EXPECT_EQ(removes, 3u) << queue;
  }
  send({"Escape"});
  tui_->wait_gone("queue \u2014 3 tracks");
  press("\u2669");  // karaoke
  check("karaoke", "[word sync");
  // Back to the start and on: the first line's words stand a cell apart. The view opened paused on that line,
  // so it plays on past it first (the third line comes as the next one), and only then goes back: the first
  // line seen next is the one played again, not the paused one still on the screen.
  send({"Space"});
  tui_->wait_for("gulls are calling out");
  send({"Left"});
  check("karaoke-words", "first light on the water", false);
  send({"Space"});
  {
    // Two toasts, pushed on the album page, keep to the bottom-right corner over the mini player; they lie
    // there over the karaoke view too, which has no mini player under it. The bar's controls show again
    // once they have gone.
    send({"Escape"});
    tui_->wait_gone("[word sync");
    const auto album = tui_->wait_for("\u2669");
    ASSERT_TRUE(tui_->bytes("aa"));
    const auto queued = check("album-toasts", "added to queue");
    expect_toast_in_corner(queued);
    EXPECT_NE(row(queued, GetParam().rows - 2).find("The Test Voices \u2014 First Light"), std::string::npos)
        << "the mini player shares its row with the toast's lower outline\n" << queued;
    ASSERT_TRUE(tui_->click_on_last(album, "\u2669"));
    tui_->wait_for("[word sync");
    const auto karaoke = check("karaoke-toasts", "added to queue");
    expect_toast_in_corner(karaoke);
    for (const char* control : {"\u23EE", "\u23ED", "\u23F9", "\u2630", "\u2669"})
      EXPECT_EQ(karaoke.find(control), std::string::npos) << "a mini player control under the karaoke view\n" << karaoke;
    send({"Escape"});
    tui_->wait_gone("added to queue");
  }
  press("\u23ED");  // next
  check("next", "The Test Voices \u2014 Counting Home");
  press("\u23EE");  // previous
  check("previous", "The Test Voices \u2014 First Light");
  press("\u25B6");  // play, when the previous track comes paused
  press("\u23F9");  // stop
  tui_->wait_gone("The Test Voices \u2014 First Light");

  // The global chords reach the shell from the lyrics panel too.
  send({"Enter"});
  check("playing-again", "The Test Voices \u2014 First Light");
  press("\u266A");
  check("lyrics-again", "first light on the water");
  send({"C-q"});
  tui_->wait_for("exit status 0");
}

INSTANTIATE_TEST_SUITE_P(Sizes, TuiPagesWalk, ::testing::Values(Size{80, 24}, Size{120, 40}),
                         [](const auto& info) { return fmt::format("{}x{}", info.param.columns, info.param.rows); });

}  // namespace
}  // namespace tui_pages_walk_test
