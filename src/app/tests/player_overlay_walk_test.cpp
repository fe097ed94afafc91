// The video controls as a person reads them, in the client's window: two
// movies, one a bright picture and one a dark one, each played to its end and
// paused there, with its title, time and key hints drawn.
// Screenshots of both are kept as artefacts, and on them the muted time and
// key hints stand out from the backdrop they sit on by at least 4.5:1.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "app/playback/video_player.hpp"
#include "devserver.hpp"
#include "testkit/process.hpp"
#include "testkit/wait.hpp"
#include "ui/runtime/theme.hpp"
#include "views/tests/contrast.hpp"
#include "walk_kit.hpp"

namespace player_overlay_walk_test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Image = testkit::Xvfb::Image;

fs::path artefacts() { return walk::artefacts("player-overlay"); }

using contrast::Rgb;
using contrast::luminance;
Rgb rgb_of(std::uint32_t p) { return {((p >> 16) & 0xff) / 255.0, ((p >> 8) & 0xff) / 255.0, (p & 0xff) / 255.0}; }
double distance(Rgb a, Rgb b) {
  return std::max({std::fabs(a.r - b.r), std::fabs(a.g - b.g), std::fabs(a.b - b.b)});
}

// Rows [top, bottom) of the controls' bar at the bottom of the window.
struct Band {
  int top = 0, bottom = 0;
};

// Over a bright picture the bar is the run of dark rows nearest the bottom.
std::optional<Band> bottom_bar(const Image& img) {
  auto dark = [&](int y) {
    int n = 0, all = 0;
    for (int x = img.width / 4; x < 3 * img.width / 4; x += 4, ++all) n += luminance(rgb_of(img.pixel(x, y))) < 0.15;
    return n * 10 > all * 6;
  };
  int y = img.height - 1;
  while (y >= 0 && !dark(y)) --y;
  if (y < 0) return std::nullopt;
  const int bottom = y + 1;
  while (y >= 0 && dark(y)) --y;
  return Band{y + 1, bottom};
}

// The backdrop behind the bar's texts: the band's most common colour (the
// texts, the seek bar and the buttons take fewer pixels).
Rgb backdrop(const Image& img, Band band) {
  std::map<std::uint32_t, int> seen;
  for (int y = band.top; y < band.bottom; ++y)
    for (int x = 0; x < img.width; x += 2) ++seen[img.pixel(x, y)];
  const auto mode = std::max_element(seen.begin(), seen.end(), [](auto& a, auto& b) { return a.second < b.second; });
  return rgb_of(mode->first);
}

// Pixels of the band drawn in (nearly) a colour: the texts are there.
int pixels_near(const Image& img, Band band, Rgb colour) {
  int n = 0;
  for (int y = band.top; y < band.bottom; ++y)
    for (int x = 0; x < img.width; ++x) n += distance(rgb_of(img.pixel(x, y)), colour) < 0.08;
  return n;
}

// A clip of one colour, as long as the movie it replaces; 4:3, a little taller
// than the window below its title bar, so that the picture fills the window's
// height and lies under the controls' bar from end to end.
base::Result<void> make_clip(const fs::path& out, const std::string& colour, int seconds) {
  const std::string secs = std::to_string(seconds);
  auto child = testkit::Child::spawn(
      {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
       "color=c=" + colour + ":size=320x240:rate=24:duration=" + secs, "-f", "lavfi", "-i",
       "sine=frequency=440:duration=" + secs + ":sample_rate=48000", "-c:v", "libsvtav1", "-preset", "12", "-c:a", "libopus",
       "-b:a", "48k", out.string()},
      {});
  if (!child) return std::unexpected(child.error());
  if (child->wait_for(60s) != 0) return base::fail("ffmpeg: {}", child->err());
  return {};
}

// The window's picture once two screenshots a moment apart agree.
std::optional<Image> still_picture(const walk::WindowInProcess& w) {
  std::optional<Image> last;
  const bool still = testkit::wait_until(
      [&] {
        auto s = w.screenshot();
        if (!s) return false;
        const bool same = last && s->rgb == last->rgb;
        last = std::move(*s);
        return same;
      },
      walk::patience, 300ms);
  return still ? last : std::nullopt;
}

TEST(PlayerOverlayWalk, TimeAndHintsReadOverABrightAndADarkPicture) {
  auto server = api::testkit::DevServer::start({});
  ASSERT_TRUE(server) << server.error().text();
  auto home = testkit::TempDir::create("zuvfe-overlay-walk");
  ASSERT_TRUE(home) << home.error().text();
  // The first two movies of the grid: a near-white and a near-black picture.
  const fs::path movies = fs::path(server->data_dir()) / "media" / "movies";
  ASSERT_TRUE(make_clip(movies / "Amélie Street (2001)" / "Amélie Street (2001).mkv", "0xf4f4f4", 4));
  ASSERT_TRUE(make_clip(movies / "Harbor Lights (2019)" / "Harbor Lights (2019).mkv", "0x0c0c0c", 3));

  // Whether the open film's stream has ended, read on the window's thread after each frame.
  std::atomic<bool> ended{false};
  auto started = walk::WindowInProcess::start(
      home->path(), {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", home->path() + "/audio.raw"}},
      [&](const app::AppRuntime& rt) {
        const auto& p = rt.app.playback.player;
        const app::VideoPlayer* vp = p ? p->playing() : nullptr;
        ended = vp != nullptr && vp->ended;
      });
  ASSERT_TRUE(started) << started.error().text();
  const auto& w = **started;
  auto see = [&](std::string_view text) {
    auto r = w.wait_contains(text);
    EXPECT_TRUE(r) << r.error().text();
  };
  auto in = w.sign_in(server->base_url(), "admin", "admin-pass");
  ASSERT_TRUE(in) << in.error().text();
  see("Continue watching");

  // Each movie from its page, played to its end and paused there: its title, its time past the clip's length
  // and its key hints shown.
  auto play_to_end = [&](const std::string& title, const std::string& length,
                         const std::string& name) -> std::optional<Image> {
    EXPECT_TRUE(w.key("Return"));  // the movie's page
    see(title);
    see("Directed by");
    EXPECT_TRUE(w.key("Return"));  // play
    EXPECT_TRUE(w.wait_for([&](const walk::Frame& f) { return f.has(title); })) << w.frame().dump();
    EXPECT_TRUE(testkit::wait_until([&] { return ended.load(); }, walk::patience)) << title << " never ended";
    EXPECT_TRUE(w.key("space"));
    const std::regex time(R"(\d+:\d\d / )" + length);
    const bool paused = w.wait_for(
        [&](const walk::Frame& f) {
          return f.has(title) && f.contains("paused") &&
                 std::any_of(f.texts.begin(), f.texts.end(), [&](const auto& t) { return std::regex_match(t, time); }) &&
                 f.has("space pause · arrow keys seek · f chrome · c subs · esc back");
        },
        walk::patience);
    EXPECT_TRUE(paused) << title << " did not stand paused at its end; the window shows:\n" << w.frame().dump();
    auto shot = still_picture(w);
    EXPECT_TRUE(w.keep(artefacts() / (name + ".png")));
    return shot;
  };
  ASSERT_TRUE(w.key("ctrl+3"));
  see("Movies (3)");
  const auto bright = play_to_end("Amélie Street", "0:04", "overlay-bright");
  ASSERT_TRUE(bright) << "the bright picture never held still";
  ASSERT_TRUE(w.key("Escape"));  // back to the movie's page
  see("Directed by");
  ASSERT_TRUE(w.key("Escape"));  // and to the grid
  see("Movies (3)");
  ASSERT_TRUE(w.key("Right"));
  const auto dark = play_to_end("Harbor Lights", "0:03", "overlay-dark");
  ASSERT_TRUE(dark) << "the dark picture never held still";

  const auto band = bottom_bar(*bright);
  ASSERT_TRUE(band) << "no dark bar under the bright picture";
  EXPECT_GT(band->bottom - band->top, 20) << "the bar holds the seek bar and a row of controls";
  const auto theme = ui::runtime::Theme::dark();
  const Rgb muted{theme.muted_text.r, theme.muted_text.g, theme.muted_text.b};
  for (const auto* shot : {&*bright, &*dark}) {
    const char* which = shot == &*bright ? "bright" : "dark";
    const Rgb behind = backdrop(*shot, *band);
    EXPECT_GE(contrast::ratio(muted, behind), 4.5) << which << ": the time and hints over a backdrop of luminance "
                                            << luminance(behind);
    EXPECT_GT(pixels_near(*shot, *band, muted), 100) << which << ": the time and hints are drawn in the bar";
  }
  ASSERT_TRUE(w.key("ctrl+q"));
  EXPECT_TRUE(w.wait_closed()) << "the window stayed open";
  EXPECT_EQ(w.error(), "");
}

}  // namespace

}  // namespace player_overlay_walk_test
