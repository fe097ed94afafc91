// A demo track with timed lyrics played in a real window on a private X
// server, audio through SDL's disk driver: the lyrics panel lights each line
// when the playback position reaches its time, and the karaoke view paints
// its bars and words. Each presented scene is read as it leaves the runtime.
// The window runs in a child process (this binary running the disabled test
// below): the window system's libraries keep buffers to the end of a process,
// which the parent's leak check would report.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/client/requests.hpp"
#include "app/runtime.hpp"
#include "devserver.hpp"
#include "gfx/font/font.hpp"
#include "gfx/window/driver.hpp"
#include "media/audio/player.hpp"
#include "state/music.hpp"
#include "testkit/desktop.hpp"
#include "testkit/process.hpp"
#include "testkit/wait.hpp"
#include "ui-components/fonts.hpp"
#include "walk_kit.hpp"

namespace lyrics_window_walk_test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app::App;
using gfx::scene::node::Text;

fs::path artefacts() {
  const char* build = std::getenv("ZUVFE_BUILD_DIR");
  fs::path p = fs::path(build ? build : fs::temp_directory_path().string()) / "artefacts" / "app";
  fs::create_directories(p);
  return p;
}

std::uint64_t position_of(const App& a) {
  auto* p = a.playback.music_player();
  if (!p) return 0;
  return p->position().as_millis();
}

// The lyric line a scene shows as the active one. The panel draws the lines
// before it muted, the active one in accent and muted runs or bold, and the
// lines after it in the default colour: the active line is the last one with
// a run that is not in the default colour. None before the first line.
std::optional<std::size_t> lit_line(const gfx::scene::Scene& scene, const std::vector<state::music::LyricLine>& lines,
                                    const ui::runtime::Theme& theme) {
  // In the window a bold text is drawn in the bold face of the interface font.
  static const auto bold_face = gfx::font::bold_face(ui::fonts::ui_font_id().value_or(0));
  std::optional<std::size_t> lit;
  for (const auto& n : scene.nodes) {
    const auto* t = std::get_if<Text>(&n);
    if (!t) continue;
    std::string_view text = t->text;
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (text.size() < 3) continue;
    const bool bold = t->bold != 0 || (bold_face && t->font == *bold_face);
    if (!(t->color == theme.accent || t->color == theme.muted_text || bold)) continue;
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (lines[i].text.find(text) != std::string::npos && (!lit || i > *lit)) lit = i;
  }
  return lit;
}

TEST(DISABLED_LyricsWindowClient, PlaysTheDemoTrack) {
  auto server = api::testkit::DevServer::start({});
  ASSERT_TRUE(server) << server.error().text();
  auto home = testkit::TempDir::create("zuvfe-lyrics-walk");
  ASSERT_TRUE(home) << home.error().text();
  auto x = testkit::Xvfb::start(1280, 800);
  ASSERT_TRUE(x) << x.error().text();
  x->export_env();
  ::setenv("HOME", home->path().c_str(), 1);
  const fs::path audio_out = fs::path(home->path()) / "audio.raw";
  ::setenv("SDL_AUDIODRIVER", "disk", 1);
  ::setenv("SDL_DISKAUDIOFILE", audio_out.c_str(), 1);
  // No model hub answers: the word alignment fails at once and the estimate from the peaks stays.
  ::setenv("ZUV_MODEL_HUB", "http://127.0.0.1:1", 1);

  // Signed in as the administrator through the form, before the window opens.
  app::AppRuntime rt(App::new_(false, true));
  App& a = rt.app;
  a.update(app::Msg(app::LoginMsg::Server{server->base_url()}));
  a.update(app::Msg(app::LoginMsg::Username{"admin"}));
  a.update(app::Msg(app::LoginMsg::Password{"admin-pass"}));
  a.update(app::Msg(app::LoginMsg::Submit{}));
  base::Instant clock{};
  ASSERT_TRUE(testkit::wait_until(
      [&] {
        a.tick(clock += 0.02f);
        return a.session.has_value();
      },
      walk::patience));

  // The demo album and its spoken track with line-timed lyrics.
  const auto auth = a.session->server();
  auto albums = api::get_json<std::vector<api::AlbumEntry>>(auth, "/api/albums");
  ASSERT_TRUE(albums) << albums.error().text();
  std::int64_t album_id = 0;
  for (const auto& al : *albums)
    if (al.title == "Spoken Words") album_id = static_cast<std::int64_t>(al.id);
  ASSERT_NE(album_id, 0) << "the demo library has \"Spoken Words\"";
  auto detail = api::get_json<api::AlbumDetail>(auth, fmt::format("/api/albums/{}", album_id));
  ASSERT_TRUE(detail);
  std::optional<std::size_t> track_index;
  for (std::size_t i = 0; i < detail->tracks.size(); ++i)
    if (detail->tracks[i].title == "Counting Home") track_index = i;
  ASSERT_TRUE(track_index);
  const api::RecordId track_id = detail->tracks[*track_index].id;
  auto reply = api::get_lyrics(auth, fmt::format("/api/tracks/{}/lyrics", track_id));
  ASSERT_TRUE(reply && *reply);
  const auto lines = state::music::lyrics_from_reply(**reply).lines;
  ASSERT_EQ(lines.size(), 3u);

  const auto theme = a.theme == 1 ? ui::runtime::Theme::light() : ui::runtime::Theme::dark();
  enum class Step { open_album, play, lyrics, karaoke, done } step = Step::open_album;
  std::map<std::size_t, std::uint64_t> first_lit;  // line → earliest position it was seen lit
  std::vector<std::string> wrong;
  std::size_t samples = 0, bars_seen = 0, karaoke_words = 0;
  bool screenshot_lyrics = false;
  gfx::scene::SceneHandle last_scene;
  const auto started = std::chrono::steady_clock::now();

  gfx::window::install_window_text_services();
  gfx::window::use_window_services(rt);
  auto options = gfx::window::WindowOptions::new_("zuv");
  auto run = gfx::window::run_window_step(
      options,
      [&](gfx::input::FrameInput& in) -> gfx::scene::SceneHandle {
        // A deadline only: a loaded machine plays the track slower than the clock on the wall.
        if (std::chrono::steady_clock::now() - started > 4 * walk::patience) step = Step::done;
        switch (step) {
          case Step::open_album:
            a.update(app::Msg(app::MusicMsg(app::music_msg::OpenAlbumById{album_id})));
            step = Step::play;
            break;
          case Step::play:
            if (a.music_page.album_page && a.music_page.album_page->detail.value()) {
              a.update(app::Msg(app::MusicMsg(app::music_msg::PlayTrack{*track_index})));
              a.update(app::Msg(app::PlaybackMsg(app::playback_msg::Overlay{0})));
              step = Step::lyrics;
            }
            break;
          default: break;
        }
        if (step == Step::done) return nullptr;
        const std::uint64_t before = position_of(a);
        auto scene = rt.frame(in);
        if (!scene) return scene;
        const std::uint64_t after = position_of(a);
        const bool fresh = scene != last_scene;
        last_scene = scene;
        if (!fresh) return scene;
        const bool playing = a.playback.music_player() != nullptr && a.playback.lyrics.phase == app::TrackLyricsState::Phase::loaded;

        if (step == Step::lyrics && playing) {
          // What the LRC times say for the positions around this frame.
          const auto want_before = state::music::timed_index_at(lines, before);
          const auto want_after = state::music::timed_index_at(lines, after);
          const auto seen = lit_line(*scene, lines, theme);
          ++samples;
          if (seen != want_before && seen != want_after)
            wrong.push_back(fmt::format("at {}..{} ms line {} lit", before, after, seen ? int(*seen) : -1));
          if (seen && !first_lit.contains(*seen)) first_lit[*seen] = after;
          if (seen == 1 && !screenshot_lyrics) {
            screenshot_lyrics = true;
            if (auto w = x->window_of(::getpid(), 1s)) (void)x->screenshot_png((artefacts() / "lyrics-panel.png").string(), *w);
          }
          if (after >= lines[2].time_ms + 300) {
            a.update(app::Msg(app::PlaybackMsg(app::playback_msg::Overlay{1})));
            step = Step::karaoke;
          }
        } else if (step == Step::karaoke) {
          const auto bars = std::count_if(scene->nodes.begin(), scene->nodes.end(), [&](const auto& n) {
            const auto* r = std::get_if<gfx::scene::node::FillRect>(&n);
            return r && r->color.r == theme.accent.r && r->color.g == theme.accent.g && r->color.a < theme.accent.a;
          });
          bars_seen = std::max<std::size_t>(bars_seen, static_cast<std::size_t>(bars));
          std::size_t words = 0;
          for (const auto& n : scene->nodes)
            if (const auto* t = std::get_if<Text>(&n); t && t->size > 1.4f && lines[2].text.find(t->text) != std::string::npos)
              ++words;
          karaoke_words = std::max(karaoke_words, words);
          if ((bars_seen > 0 && karaoke_words > 0) || a.playback.music_player() == nullptr) {
            if (auto w = x->window_of(::getpid(), 1s)) (void)x->screenshot_png((artefacts() / "karaoke.png").string(), *w);
            step = Step::done;
          }
        }
        return scene;
      },
      gfx::window::RendererChoice::Cpu);
  ASSERT_TRUE(run) << run.error().text();

  EXPECT_GT(samples, 10u) << "scenes seen while the lyrics panel was open";
  EXPECT_TRUE(wrong.empty()) << fmt::format("{}", fmt::join(wrong, "\n"));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ASSERT_TRUE(first_lit.contains(i)) << "line " << i << " was never lit";
    EXPECT_GE(first_lit[i], lines[i].time_ms) << "line " << i << " lit before its time";
  }
  EXPECT_GT(bars_seen, 0u) << "the visualiser drew no bars";
  EXPECT_GT(karaoke_words, 0u) << "the karaoke view drew no words of the current line";
  ASSERT_TRUE(fs::exists(audio_out));
  std::ifstream raw(audio_out, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(raw)), {});
  EXPECT_TRUE(std::any_of(bytes.begin(), bytes.end(), [](char c) { return c != 0; })) << "the audio output is silent";
}

TEST(LyricsWindowWalk, LinesLightOnTimeAndKaraokeDraws) {
  testkit::SpawnOptions spawn;
  spawn.env = {{"ASAN_OPTIONS", "detect_leaks=0"}};
  auto child = testkit::Child::spawn({fs::read_symlink("/proc/self/exe").string(),
                                      "--gtest_filter=DISABLED_LyricsWindowClient.*", "--gtest_also_run_disabled_tests"},
                                     spawn);
  ASSERT_TRUE(child) << child.error().text();
  const auto status = child->wait_for(6 * walk::patience);
  ASSERT_TRUE(status) << "the window run did not end\n" << child->out() << child->err();
  EXPECT_EQ(*status, 0) << child->out() << child->err();
  EXPECT_NE(child->out().find("[  PASSED  ] 1 test"), std::string::npos) << child->out();
}

}  // namespace
}  // namespace lyrics_window_walk_test
