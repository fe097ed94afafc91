// What waits for a list to open or play, against the stand-in: a continue
// card's episode waiting for its show's episodes gives way to any play the
// person starts meanwhile without leaving the page (from the queue panel, Next
// and Previous, or the media keys over a private session bus, as playerctl
// sends them; a page's play comes after a navigation, which drops it), but not
// to the next track at the end of one; and a search hit for a title added on
// the server since the lists loaded opens once its list has come again.
#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/accounts/records.hpp"
#include "app/app.hpp"
#include "app/pages/music/page.hpp"
#include "app/pages/search/page.hpp"
#include "app/pages/shows/page.hpp"
#include "app/runtime.hpp"
#include "app/session.hpp"
#include "devserver.hpp"
#include "gfx/cells.hpp"
#include "gfx/tui/grid.hpp"
#include "http.hpp"
#include "late_results.hpp"
#include "media/audio/player.hpp"
#include "testkit/env.hpp"
#include "testkit/process.hpp"
#include "testkit/session_bus.hpp"
#include "ui/layout/text.hpp"

namespace waiting_walk_test {

namespace {

using namespace std::chrono_literals;
using app::App;
using app::Index;
namespace pm = app::playback_msg;

// The App signed in to a stand-in of the demo library, its media controls on a
// bus of the test's own, drawn as the terminal draws it (120 x 44 cells).
class WaitingWalk : public ::testing::Test {
public:
  static void SetUpTestSuite() { ui::layout::text::use_cell_metrics(); }

  void SetUp() override {
    auto player = testkit::tool("playerctl");
    ASSERT_TRUE(player) << player.error().text();
    playerctl_ = *player;
    auto bus = testkit::SessionBus::start();
    ASSERT_TRUE(bus) << bus.error().text();
    bus_.emplace(std::move(*bus));
    bus_env_.emplace("DBUS_SESSION_BUS_ADDRESS", bus_->address());
    audio_env_.emplace("SDL_AUDIODRIVER", "dummy");
    auto s = api::testkit::DevServer::start(options_);
    ASSERT_TRUE(s) << s.error().text();
    server_.emplace(std::move(*s));
    auto token = api::testkit::sign_in(server_->base_url(), options_.admin_user, options_.admin_password);
    ASSERT_TRUE(token) << token.error().text();
    token_ = *token;
    App a = App::default_();  // its media controls take the bus set above
    ASSERT_TRUE(a.playback.media_controls) << "the media controls did not attach to the test's bus";
    a.image_service_base = server_->base_url();
    rt_.emplace(std::move(a));
    App& in = app();
    in.begin_session(app::Session::start(*in.jobs, api::Account{options_.admin_user, server_->base_url(), token_}));
    in.initial_fetches();
    ASSERT_TRUE(frames_until([](const App& a) {
      return a.library.continue_watching.value() != nullptr && a.library.shows.value() != nullptr;
    })) << "the first lists never loaded";
  }

  void TearDown() override {
    // The App and its controls go before the bus they are on.
    rt_.reset();
  }

  App& app() { return rt_->app; }

  std::string frame() {
    gfx::input::FrameInput in;
    in.size = {120, 44};
    in.time = (t_ += 0.05);
    auto scene = rt_->frame(in);
    if (!scene) return "<stopped>";
    return gfx::cells::to_text(gfx::tui::render_cells(*scene, 120, 44), 120);
  }

  bool frames_until(const std::function<bool(const App&)>& done, std::chrono::seconds patience = 30s) {
    const auto end = std::chrono::steady_clock::now() + patience;
    while (!done(rt_->app)) {
      if (std::chrono::steady_clock::now() > end) return false;
      frame();
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  // A message as a person's input gives it.
  void send(app::Msg msg) {
    app().update(std::move(msg));
    frame();
  }

  // A media key, as playerctl sends it to the client's player on the bus.
  void media_key(const char* command) {
    testkit::SpawnOptions o;
    o.env = {bus_->env()};
    auto r = testkit::run({playerctl_, "-p", "zuv", command}, 20s, o);
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(r->status, 0) << command << ": " << r->err;
  }

  // The replies the stand-in holds back under that name.
  std::size_t held(const char* name) const {
    return api::testkit::held_replies(server_->base_url(), token_, name);
  }
  void hold(const std::string& rule) const {
    ASSERT_TRUE(api::testkit::add_fault(server_->base_url(), token_, rule));
  }
  void release(const char* name) const { ASSERT_TRUE(api::testkit::release_hold(server_->base_url(), token_, name)); }

  // Every call answered and its result handled.
  bool at_rest() const { return rt_->app.jobs->running("request") == 0 && rt_->app.jobs->waiting() == 0; }

  // How often the server was asked for exactly this path.
  std::size_t asked(std::string_view path) const {
    const auto paths = api::testkit::logged_paths(server_->base_url(), token_);
    return static_cast<std::size_t>(std::count(paths.begin(), paths.end(), path));
  }

  // The album of that title plays from the track at `at`.
  void play_album(std::string_view title, Index at) {
    send(app::Msg(app::ShellMsg::Navigate{app::page::music}));
    ASSERT_TRUE(frames_until([](const App& a) { return a.library.albums.value() != nullptr; }));
    const auto& albums = *app().library.albums.value();
    const auto album = std::find_if(albums.begin(), albums.end(), [&](const auto& a) { return a.title == title; });
    ASSERT_NE(album, albums.end()) << title << " is not in the library";
    send(app::Msg(app::MusicMsg(app::music_msg::OpenAlbum{static_cast<Index>(album - albums.begin())})));
    ASSERT_TRUE(frames_until([](const App& a) {
      return a.music_page.album_page && a.music_page.album_page->detail.value() != nullptr;
    }));
    send(app::Msg(app::MusicMsg(app::music_msg::PlayTrack{at})));
    ASSERT_TRUE(frames_until([&](const App& a) { return playing(a, at); })) << "the track never played";
  }

  // The track at `at` of the queue plays, not paused.
  static bool playing(const App& a, Index at) {
    const auto* player = a.playback.music_player();
    return a.playback.queue_index == at && player != nullptr && !player->is_paused();
  }

  // The continue card of the demo show's episode is chosen on Home while the
  // show's episodes are held at the stand-in; returns its episode's id.
  api::RecordId choose_continue_episode() {
    send(app::Msg(app::ShellMsg::Navigate{app::page::home}));
    const auto& items = *app().library.continue_watching.value();
    const auto item = std::find_if(items.begin(), items.end(), [](const auto& i) { return i.media_type == "episode"; });
    EXPECT_NE(item, items.end()) << "no episode is part way through";
    if (item == items.end()) return 0;
    const api::RecordId episode = item->media_id;
    hold(R"({"path_regex": "^/api/shows/-?[0-9]+/episodes$", "hold": "episodes", "times": 1})");
    send(app::Msg(app::HomeMsg(app::home_msg::OpenContinue{static_cast<Index>(item - items.begin())})));
    EXPECT_TRUE(frames_until([&](const App&) { return held("episodes") == 1; }))
        << "the episodes were never asked for";
    return episode;
  }

  // The held episodes let through, and handled.
  void episodes_arrive() {
    release("episodes");
    ASSERT_TRUE(frames_until([&](const App&) { return held("episodes") == 0 && at_rest(); }));
    frame();
  }

protected:
  api::testkit::DevServerOptions options_;
  std::optional<api::testkit::DevServer> server_;
  std::string token_;

private:
  std::string playerctl_;
  std::optional<testkit::SessionBus> bus_;
  std::optional<testkit::ScopedEnv> bus_env_, audio_env_;
  std::optional<app::AppRuntime> rt_;
  base::Instant t_{};
};

// A play the person starts while the episode waits: what the queue plays
// from, whether it is paused first, the play, and the track that then plays.
struct Source {
  const char* name;
  Index from = 0;
  bool paused = false;
  void (*play)(WaitingWalk&);
  Index plays = 0;
};

class PlaysWhileAnEpisodeWaits : public WaitingWalk, public ::testing::WithParamInterface<Source> {
protected:
  void play() { GetParam().play(*this); }
};

std::string source_name(const ::testing::TestParamInfo<Source>& info) { return late::test_name(info.param.name); }
void PrintTo(const Source& s, std::ostream* os) { *os << s.name; }

TEST_P(PlaysWhileAnEpisodeWaits, TheTrackPlaysOnWhenTheEpisodesArrive) {
  const Source& source = GetParam();
  // "Spoken Words": three tracks of several seconds each.
  play_album("Spoken Words", source.from);
  ASSERT_FALSE(HasFatalFailure());
  if (source.paused) {
    send(app::Msg(app::PlaybackMsg(pm::TogglePause{})));
    ASSERT_TRUE(frames_until([](const App& a) { return a.playback.music_player()->is_paused(); }));
  }
  choose_continue_episode();
  ASSERT_FALSE(HasFatalFailure());

  play();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(frames_until([&](const App& a) { return playing(a, source.plays); }))
      << "the person's play never started";
  const app::QueueEntry chosen = *app().playback.current_entry();

  episodes_arrive();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_FALSE(app().playback.player) << "the waiting episode started over the track";
  EXPECT_FALSE(app().playback.show_episodes);
  EXPECT_TRUE(playing(app(), source.plays)) << "the track did not play on";
  ASSERT_NE(app().playback.current_entry(), nullptr);
  EXPECT_EQ(app().playback.current_entry()->id, chosen.id);
  const std::string screen = frame();
  EXPECT_NE(screen.find(chosen.title), std::string::npos) << "the track is not shown as playing:\n" << screen;
}

INSTANTIATE_TEST_SUITE_P(
    Sources, PlaysWhileAnEpisodeWaits,
    ::testing::Values(
        Source{"a track clicked in the queue panel", 0, false,
               [](WaitingWalk& t) {
                 t.send(app::Msg(app::PlaybackMsg(pm::Overlay{2})));
                 t.send(app::Msg(app::PlaybackMsg(pm::PlayQueueAt{2})));
               },
               2},
        Source{"the selection in the queue panel", 0, false,
               [](WaitingWalk& t) {
                 t.send(app::Msg(app::PlaybackMsg(pm::Overlay{2})));
                 t.send(app::Msg(app::PlaybackMsg(pm::MoveQueue{1})));
                 t.send(app::Msg(app::PlaybackMsg(pm::PlayQueueSelected{})));
               },
               1},
        Source{"Next", 0, false, [](WaitingWalk& t) { t.send(app::Msg(app::PlaybackMsg(pm::Next{}))); }, 1},
        Source{"Previous", 1, false, [](WaitingWalk& t) { t.send(app::Msg(app::PlaybackMsg(pm::Previous{}))); }, 0},
        Source{"a paused track played on", 0, true,
               [](WaitingWalk& t) { t.send(app::Msg(app::PlaybackMsg(pm::TogglePause{}))); }, 0},
        Source{"the media key next", 0, false, [](WaitingWalk& t) { t.media_key("next"); }, 1},
        Source{"the media key previous", 1, false, [](WaitingWalk& t) { t.media_key("previous"); }, 0},
        Source{"the media key play", 0, true, [](WaitingWalk& t) { t.media_key("play"); }, 0}),
    source_name);

// The next track at the end of one is the player's own, not the person's: the
// episode still starts when its show's episodes arrive.
TEST_F(WaitingWalk, TheNextTrackAtATracksEndLeavesTheEpisodeWaiting) {
  // "Tones": two tracks of about three seconds.
  play_album("Tones", 0);
  ASSERT_FALSE(HasFatalFailure());
  const api::RecordId episode = choose_continue_episode();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(frames_until([](const App& a) { return a.playback.queue_index == 1; }))
      << "the first track never ended";
  episodes_arrive();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(app().playback.player) << "the waiting episode did not start";
  EXPECT_EQ(app().playback.player->kind, app::PlayKind::episode);
  EXPECT_EQ(app().playback.player->media_id, episode);
}

// Night Shift open on the shows page; a show added on the server since the
// lists loaded is found by the search and chosen.
class SearchHitAddedSince : public WaitingWalk {
protected:
  // Night Shift's page, shown.
  void open_night_shift() {
    send(app::Msg(app::ShellMsg::Navigate{app::page::shows}));
    const auto& shows = *app().library.shows.value();
    const auto show = std::find_if(shows.begin(), shows.end(), [](const auto& s) { return s.title == "Night Shift"; });
    ASSERT_NE(show, shows.end());
    send(app::Msg(app::ShowsMsg(app::shows_msg::Open{static_cast<Index>(show - shows.begin())})));
    ASSERT_TRUE(frames_until([](const App& a) {
      return a.shows_page.show_page && a.shows_page.show_page->episodes.value() != nullptr;
    }));
  }

  // An episode upload files the show "Harbor" on the stand-in.
  void add_harbor() {
    const std::string name = "Harbor%20S01E01.mkv";
    auto chunk = api::testkit::http_request(
        "POST", server_->base_url() + "/api/uploads/chunk?filename=" + name + "&offset=0", token_, "not a video");
    ASSERT_TRUE(chunk) << chunk.error().text();
    ASSERT_EQ(chunk->status, 200) << chunk->body;
    auto complete =
        api::testkit::http_request("POST", server_->base_url() + "/api/uploads/complete?filename=" + name, token_);
    ASSERT_TRUE(complete) << complete.error().text();
    ASSERT_EQ(complete->status, 200) << complete->body;
  }

  // Searches "Harbor"; the index of the show's hit, and its id.
  std::pair<Index, api::RecordId> search_harbor() {
    send(app::Msg(app::ShellMsg::OpenSearch{}));
    send(app::Msg(app::SearchMsg(app::search_msg::Query{"Harbor"})));
    EXPECT_TRUE(frames_until([](const App& a) { return a.search_page.search_results.value() != nullptr; }));
    const auto* hits = app().search_page.search_results.value();
    if (hits == nullptr) return {};
    const auto hit = std::find_if(hits->begin(), hits->end(),
                                  [](const auto& h) { return h.media_type == "tv" && h.title == "Harbor"; });
    EXPECT_NE(hit, hits->end()) << "the search did not find the show";
    if (hit == hits->end()) return {};
    return {static_cast<Index>(hit - hits->begin()), hit->id};
  }

  static bool showing(const App& a, std::string_view title) {
    return a.page == app::page::shows && a.shows_page.show_page && a.shows_page.show_page->show.title == title;
  }
};

TEST_F(SearchHitAddedSince, TheHitOpensOnceItsListHasComeAgain) {
  open_night_shift();
  ASSERT_FALSE(HasFatalFailure());
  add_harbor();
  ASSERT_FALSE(HasFatalFailure());
  const auto [hit, id] = search_harbor();
  ASSERT_FALSE(HasFatalFailure());
  const std::size_t lists_before = asked("/api/shows");

  send(app::Msg(app::SearchMsg(app::search_msg::OpenAt{hit})));
  ASSERT_TRUE(frames_until([](const App& a) { return showing(a, "Harbor"); }))
      << "the hit never opened; the shows page shows "
      << (app().shows_page.show_page ? app().shows_page.show_page->show.title : "no show");
  EXPECT_EQ(app().shows_page.show_page->show_id, id);
  EXPECT_EQ(asked("/api/shows"), lists_before + 1) << "the list was asked for again once";
  ASSERT_TRUE(frames_until([](const App& a) { return a.shows_page.show_page->episodes.value() != nullptr; }));
  const std::string screen = frame();
  EXPECT_NE(screen.find("Harbor"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Night Shift"), std::string::npos) << screen;
}

// Gone from the server again before it was chosen: the list comes again
// without it, and nothing opens; the page shows its list, not the show
// open there before.
TEST_F(SearchHitAddedSince, AHitTheListStillLacksOpensNothing) {
  open_night_shift();
  ASSERT_FALSE(HasFatalFailure());
  add_harbor();
  ASSERT_FALSE(HasFatalFailure());
  const auto [hit, id] = search_harbor();
  ASSERT_FALSE(HasFatalFailure());
  auto removed = api::testkit::http_request("DELETE", fmt::format("{}/api/admin/shows/{}", server_->base_url(), id), token_);
  ASSERT_TRUE(removed) << removed.error().text();
  ASSERT_EQ(removed->status, 200) << removed->body;
  const std::size_t lists_before = asked("/api/shows");

  send(app::Msg(app::SearchMsg(app::search_msg::OpenAt{hit})));
  ASSERT_TRUE(frames_until([&](const App& a) {
    return asked("/api/shows") == lists_before + 1 && a.library.shows.value() != nullptr && at_rest();
  })) << "the list was not asked for again";
  const std::string screen = frame();
  EXPECT_EQ(app().page, app::page::shows);
  EXPECT_FALSE(app().shows_page.show_page) << "the page shows " << app().shows_page.show_page->show.title;
  EXPECT_NE(screen.find("Shows ("), std::string::npos) << "the list does not show:\n" << screen;
  EXPECT_FALSE(app().waiting_title);
  EXPECT_EQ(asked("/api/shows"), lists_before + 1) << "the list was asked for more than once";
}

}  // namespace
}  // namespace waiting_walk_test
