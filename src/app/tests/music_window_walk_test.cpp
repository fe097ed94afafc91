// Music in the real window as a person plays it: signed in against the
// stand-in server's demo library, an album played from the music page, the
// queue changed from the album page and from the queue panel, all with keys
// and clicks through xdotool on a private X server. The window runs in this
// process so that every frame's scene can be read: the assertions look at
// the text runs drawn, the screenshots are kept for a person to look at.
// Audio goes to SDL's disk driver.
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/client/requests.hpp"
#include "api/read_json.hpp"
#include "app/runtime.hpp"
#include "devserver.hpp"
#include "http.hpp"
#include "media/audio/player.hpp"
#include "model_hub.hpp"
#include "testkit/env.hpp"
#include "testkit/session_bus.hpp"
#include "testkit/speech_model.hpp"
#include "testkit/wait.hpp"
#include "walk_kit.hpp"

namespace music_window_walk_test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the window thread read of the App in its latest frame.
struct PlayingLine {
  std::vector<std::string> queue;  // titles, in play order
  std::vector<std::uint64_t> lengths;  // their lengths in ms, 0 when unknown
  std::size_t queue_index = 0;
  std::uint8_t overlay = 255;
  std::string audio;  // none, opening, playing, failed
  bool paused = false;
  // The current queue entry's track, and whose lyrics and word times the App holds.
  api::RecordId playing = 0, lyrics_track = 0, word_times_track = 0;
  app::WordTimesSource word_times_source = app::WordTimesSource::none;
  api::WordTimesTable word_times;
  std::uint64_t frames = 0;  // frames presented so far
  // When the playing entry last changed, and when the audio last started playing.
  std::chrono::steady_clock::time_point index_since{}, playing_since{};
  // On a grid of albums: the selected album's title, its card and the grid's box.
  std::string selected_album;
  std::optional<gfx::Rect> selected_card, album_grid;
};
// The latest frame's texts and boxes with the App's playback beside them.
struct Seen : walk::Frame, PlayingLine {};

class MusicWindowWalk : public ::testing::Test {
protected:
  void SetUp() override {
    auto s = api::testkit::DevServer::start(options_);
    ASSERT_TRUE(s) << s.error().text();
    server_.emplace(std::move(*s));
    auto home = testkit::TempHome::create("zuvfe-music-walk");
    ASSERT_TRUE(home) << home.error().text();
    home_.emplace(std::move(*home));
    walk::WindowInProcess::Env env{{"SDL_AUDIODRIVER", "disk"},
                                   {"SDL_DISKAUDIOFILE", audio_file()},
                                   // Word sync starts with every track; its model download stays on
                                   // loopback (and fails there unless a fixture serves a model).
                                   {"ZUV_MODEL_HUB", model_hub_url_}};
    if (with_bus_) {
      start_bus();
      if (HasFatalFailure()) return;
      env.push_back(bus_->env());
    }
    auto w = walk::WindowInProcess::start(home_->path(), env, [this](const app::AppRuntime& rt) { record(rt); });
    ASSERT_TRUE(w) << w.error().text();
    w_ = std::move(*w);
  }

  void TearDown() override { w_.reset(); }

  void start_bus() {
    auto player = testkit::tool("playerctl");
    ASSERT_TRUE(player) << player.error().text();
    playerctl_ = *player;
    auto bus = testkit::SessionBus::start();
    ASSERT_TRUE(bus) << bus.error().text();
    bus_.emplace(std::move(*bus));
  }
  // playerctl's output (trimmed) for one command aimed at the client.
  std::string ctl(std::vector<std::string> args) {
    std::vector<std::string> argv{playerctl_, "-p", "zuv"};
    argv.insert(argv.end(), args.begin(), args.end());
    testkit::SpawnOptions o;
    o.env = {bus_->env()};
    auto r = testkit::run(argv, walk::patience, o);
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    if (!r) return {};
    std::string out = r->out;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }

  void record(const app::AppRuntime& rt) {
    PlayingLine now;
    for (const auto& e : rt.app.playback.music_queue) {
      now.queue.push_back(e.title);
      now.lengths.push_back(e.duration_ms.value_or(0));
    }
    now.queue_index = rt.app.playback.queue_index;
    now.overlay = rt.app.playback.music_overlay;
    static constexpr const char* names[] = {"none", "opening", "playing", "failed"};
    now.audio = names[rt.app.playback.audio.v.index()];
    if (const auto* p = rt.app.playback.music_player()) now.paused = p->is_paused();
    if (const auto* e = rt.app.playback.current_entry()) now.playing = e->id;
    now.lyrics_track = rt.app.playback.lyrics.track_id;
    now.word_times_track = rt.app.playback.word_times.track_id;
    now.word_times_source = rt.app.playback.word_times.source;
    if (rt.app.playback.word_times.times) now.word_times = *rt.app.playback.word_times.times;
    record_album_grid(rt, now);
    const auto at = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    now.frames = playback_.frames + 1;
    now.index_since = now.queue_index != playback_.queue_index ? at : playback_.index_since;
    now.playing_since = now.audio == "playing" && playback_.audio != "playing" ? at : playback_.playing_since;
    playback_ = std::move(now);
  }

  static void record_album_grid(const app::AppRuntime& rt, PlayingLine& now) {
    const app::App& a = rt.app;
    if (a.page != app::page::music || a.music_page.album_page || (!a.music_page.artist_page && a.music_page.music_tab != 0)) return;
    const bool artist = a.music_page.artist_page.has_value();
    const auto* list = artist ? a.music_page.artist_page->albums.value() : a.library.albums.value();
    const std::size_t i = artist ? a.music_page.selected_artist_album : a.music_page.selected_album;
    if (!list || i >= list->size()) return;
    const auto& album = (*list)[i];
    // The card's id is made of its two texts: the artist on the tab, the year on an artist's page.
    const std::string sub = artist ? (album.year ? fmt::format("{}", *album.year) : "") : album.artist;
    now.selected_album = album.title;
    const auto card = ui::element::key_id(std::string_view("card"), album.title, sub);
    const auto grid = ui::element::key_id(std::string_view(artist ? "artist-albums" : "albums-grid"));
    for (const auto& n : rt.nodes) {
      if (n.id == card) now.selected_card = n.rect;
      if (n.id == grid) now.album_grid = n.rect;
    }
  }

  Seen seen() {
    Seen s;
    static_cast<walk::Frame&>(s) = w_->frame();
    std::lock_guard lock(mutex_);
    static_cast<PlayingLine&>(s) = playback_;
    return s;
  }

  // Waits until the latest frame satisfies `pred`.
  bool wait_for(const std::function<bool(const Seen&)>& pred, std::chrono::milliseconds timeout = walk::patience) {
    return testkit::wait_until([&] { return pred(seen()); }, timeout, 50ms);
  }
  static bool has(const Seen& s, std::string_view text) { return s.has(text); }
  static bool has_prefix(const Seen& s, std::string_view text) { return s.has_prefix(text); }
  static std::string dump(const Seen& s) { return s.dump(); }

  void key(std::string_view k) { ASSERT_TRUE(w_->key(k)); }
  // Signs in as the stand-in's administrator through the form and waits until the window itself is signed in.
  void sign_in() {
    auto r = w_->sign_in(server_->base_url(), options_.admin_user, options_.admin_password);
    ASSERT_TRUE(r) << r.error().text() << "\n" << dump(seen());
  }
  // A click in the middle of the element with this id.
  void click(std::uint64_t id) {
    auto r = w_->click(id);
    ASSERT_TRUE(r) << r.error().text();
  }
  void click(std::string_view id) { click(ui::element::key_id(id)); }
  void keep(const std::string& name) { EXPECT_TRUE(w_->keep(walk::artefacts("music") / (name + ".png"))); }

  std::string audio_file() const { return home_->path() + "/audio.raw"; }

  bool with_bus_ = false;  // a session bus for the media controls, else none
  std::optional<testkit::SessionBus> bus_;  // before the window: it ends after the client left it
  std::string playerctl_;
  api::testkit::DevServerOptions options_;
  std::string model_hub_url_ = "http://127.0.0.1:9";
  std::optional<api::testkit::DevServer> server_;
  std::optional<testkit::TempHome> home_;
  std::unique_ptr<walk::WindowInProcess> w_;
  std::mutex mutex_;
  PlayingLine playback_;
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

  // The first track ends and the mini player moves on to the one queued next by itself (a loaded machine
  // plays its sound slower than the clock on the wall).
  ASSERT_TRUE(wait_for([&](const Seen& s) { return s.queue_index == 1; }, 2 * walk::patience)) << dump(seen());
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

  EXPECT_EQ(w_->error(), "");
}

// ---- the alignment of a track that no longer plays ----

class WordSyncWindowWalk : public MusicWindowWalk {
protected:
  WordSyncWindowWalk() {
    auto model = testkit::speech_test_model("window");
    if (!model) {
      model_error_ = model.error().text();
      return;
    }
    hub_.emplace(*model, true);
    model_hub_url_ = hub_->base_url();
  }
  // The demo album's track of this title.
  static api::TrackEntry track(const api::ServerAuth& auth, std::string_view title) {
    auto albums = api::get_json<std::vector<api::AlbumEntry>>(auth, "/api/albums");
    EXPECT_TRUE(albums) << albums.error().text();
    for (const auto& album : albums ? *albums : std::vector<api::AlbumEntry>{}) {
      auto detail = api::get_json<api::AlbumDetail>(auth, fmt::format("/api/albums/{}", album.id));
      for (const auto& t : detail ? detail->tracks : std::vector<api::TrackEntry>{})
        if (t.title == title) return t;
    }
    ADD_FAILURE() << "the demo library has no \"" << title << "\"";
    return {};
  }
  // The lyrics panel shows this line, whole or as the runs of its words when it is the current one.
  static bool shows_line(const Seen& s, std::string_view line) {
    return std::any_of(s.texts.begin(), s.texts.end(), [&](std::string_view t) {
      while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
      return t.size() >= 4 && line.find(t) != std::string_view::npos;
    });
  }

  std::optional<model_hub::ModelHub> hub_;  // holds the model back until opened
  std::string model_error_;
};

// Track A's alignment waits for its model; the person skips to B; A's alignment then ends while B plays
// (held paused meanwhile, as the alignment takes longer than B lasts): B keeps its own lyrics and word
// times and no "word sync ready" shows. Playing A again brings A's result.
TEST_F(WordSyncWindowWalk, ALateAlignmentOfTheTrackBeforeLeavesThePlayingOneAlone) {
  ASSERT_TRUE(hub_) << model_error_;
  auto token = api::testkit::sign_in(server_->base_url(), options_.admin_user, options_.admin_password);
  ASSERT_TRUE(token) << token.error().text();
  const api::ServerAuth auth{server_->base_url(), "Bearer " + *token};
  const api::TrackEntry a = track(auth, "Counting Home"), b = track(auth, "Last Train");
  ASSERT_TRUE(a.id && b.id);
  // B's word times were saved on the server: B starts no alignment of its own.
  const api::WordTimesTable b_times{{300, 700, 1000, 1400, 1800, 2200}, {3300, 3700, 4000, 4300, 4700}};
  ASSERT_TRUE(api::send_word_times(auth, fmt::format("/api/tracks/{}/word-times", b.id), {b_times, "manual-v1"}));

  sign_in();
  if (HasFatalFailure()) return;
  key("ctrl+5");
  ASSERT_TRUE(wait_for([](const Seen& s) { return has(s, "Spoken Words") && has(s, "Tones"); })) << dump(seen());
  {
    const Seen s = seen();
    if (std::find(s.texts.begin(), s.texts.end(), "Tones") < std::find(s.texts.begin(), s.texts.end(), "Spoken Words"))
      key("Right");
  }
  key("Return");
  ASSERT_TRUE(wait_for([](const Seen& s) { return has_prefix(s, " 2. "); })) << dump(seen());
  key("Down");
  key("Return");  // the album from its second track, A
  ASSERT_TRUE(wait_for([&](const Seen& s) { return s.playing == a.id && s.audio == "playing"; })) << dump(seen());
  click("mp-lyrics");
  ASSERT_TRUE(wait_for([](const Seen& s) { return shows_line(s, "one two three four"); })) << dump(seen());
  // A's alignment has asked the hub for the model and waits there.
  ASSERT_TRUE(testkit::wait_until([&] { return !hub_->heads().empty(); }, walk::patience)) << dump(seen());

  click("mp-next");
  ASSERT_TRUE(wait_for([&](const Seen& s) {
    return s.playing == b.id && s.audio == "playing" && s.lyrics_track == b.id &&
           shows_line(s, "the last train leaves at midnight") && s.word_times_track == b.id;
  })) << dump(seen());
  keep("word-sync-b-playing");
  click("mp-toggle");
  ASSERT_TRUE(wait_for([&](const Seen& s) { return s.playing == b.id && s.paused; })) << dump(seen());

  // The model comes: A's alignment runs to its end, sending A's times to the server last.
  hub_->open();
  const auto a_lyrics = fmt::format("/api/tracks/{}/lyrics", a.id);
  ASSERT_TRUE(testkit::wait_until(
      [&] {
        auto l = api::get_lyrics(auth, a_lyrics);
        return l && *l && (*l)->word_times;
      },
      420s, 200ms))  // transcribing takes minutes on a busy machine
      << "A's alignment did not end\n" << dump(seen());
  // B as it stands, then playing on.
  const auto b_is_left_alone = [&](std::string_view when) {
    const Seen s = seen();
    EXPECT_EQ(s.playing, b.id) << when;
    EXPECT_TRUE(shows_line(s, "the last train leaves at midnight")) << when << "\n" << dump(s);
    EXPECT_EQ(s.lyrics_track, b.id) << when;
    EXPECT_EQ(s.word_times_track, b.id) << when;
    EXPECT_EQ(s.word_times_source, app::WordTimesSource::saved) << when << ": B's saved times";
    EXPECT_EQ(s.word_times, b_times) << when;
    EXPECT_EQ(s.ever.count("word sync ready"), 0u) << when << ": A's result was announced while B played";
  };
  // A's result reaches the window as the server takes A's times. It changes nothing there and B stands
  // paused, so nothing more steps the window: the pointer passing over it steps it once more before the look.
  const std::uint64_t after = seen().frames;
  ASSERT_TRUE(w_->wheel(0));
  ASSERT_TRUE(wait_for([&](const Seen& s) { return s.frames > after; })) << "the window took no step";
  b_is_left_alone("paused");
  click("mp-toggle");
  ASSERT_TRUE(wait_for([&](const Seen& s) { return s.audio == "playing" && !s.paused; })) << dump(seen());
  const std::uint64_t resumed = seen().frames;
  ASSERT_TRUE(wait_for([&](const Seen& s) { return s.frames > resumed + 10; })) << "the window stopped drawing";
  b_is_left_alone("playing");
  keep("word-sync-b-after-a");

  // A again: its lines carry the times its alignment found, as the cache file keeps them.
  const auto cache = api::read_json<api::WordTimesCache>(
      walk::slurp(fs::path(home_->path()) / ".zuv" / "word-times" / fmt::format("{}.json", a.id)));
  ASSERT_TRUE(cache) << "A's alignment wrote its cache file";
  click("mp-prev");
  ASSERT_TRUE(wait_for([&](const Seen& s) {
    return s.playing == a.id && s.audio == "playing" && s.word_times_track == a.id && s.word_times_source != app::WordTimesSource::estimate &&
           shows_line(s, "one two three four");
  })) << dump(seen());
  EXPECT_EQ(seen().word_times, cache->times);

  EXPECT_EQ(w_->error(), "");
}

// ---- a hidden window ----

class HiddenWindowWalk : public MusicWindowWalk {
protected:
  HiddenWindowWalk() { with_bus_ = true; }
};

// Unmapped as a minimise does, the window draws nothing, but the program goes
// on: the queue moves to the next track on time, and the desktop's pause
// reaches it. Shown again, it shows where the music is.
TEST_F(HiddenWindowWalk, MusicGoesOnAndHearsTheDesktopWhileTheWindowIsHidden) {
  sign_in();
  if (HasFatalFailure()) return;
  key("ctrl+5");
  ASSERT_TRUE(wait_for([](const Seen& s) { return has(s, "Spoken Words") && has(s, "Tones"); })) << dump(seen());
  {
    const Seen s = seen();
    if (s.index_of("Tones") < s.index_of("Spoken Words")) key("Right");
  }
  key("Return");
  ASSERT_TRUE(wait_for([](const Seen& s) { return has(s, "tracks") && has_prefix(s, " 1. "); })) << dump(seen());
  key("Return");
  ASSERT_TRUE(wait_for([](const Seen& s) { return s.audio == "playing" && s.queue.size() >= 2; })) << dump(seen());
  const Seen playing = seen();
  const std::string second = playing.queue[1];

  keep("before-hiding");
  ASSERT_TRUE(w_->hide());
  // The first track ends while nobody sees the window; the second one starts on time.
  ASSERT_TRUE(wait_for([](const Seen& s) { return s.queue_index == 1 && s.audio == "playing"; }, 2 * walk::patience))
      << dump(seen());
  const Seen moved = seen();
  const auto first_length = std::chrono::duration_cast<std::chrono::milliseconds>(moved.index_since - playing.playing_since);
  ASSERT_GT(playing.lengths[0], 0u);
  EXPECT_NEAR(static_cast<double>(first_length.count()), static_cast<double>(playing.lengths[0]), 1500.0)
      << "the second track started " << first_length.count() << " ms after the first";
  EXPECT_TRUE(testkit::wait_until([&] { return ctl({"metadata", "title"}) == second; }, walk::patience));
  EXPECT_EQ(ctl({"status"}), "Playing");

  ctl({"pause"});
  EXPECT_TRUE(testkit::wait_until([&] { return ctl({"status"}) == "Paused"; }, walk::patience));
  EXPECT_TRUE(wait_for([](const Seen& s) { return s.paused; })) << "the audio itself paused";

  // Shown again: the mini player names the second track.
  ASSERT_TRUE(w_->show());
  EXPECT_TRUE(wait_for([&](const Seen& s) {
    return std::any_of(s.texts.begin(), s.texts.end(), [&](const std::string& t) { return t.ends_with(" \u2014 " + second); });
  })) << dump(seen());
  keep("hidden-shown-again");

  EXPECT_EQ(w_->error(), "");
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
      ASSERT_TRUE(wait_for([&](const Seen& s) { return s.selected_album != before && selected_in_view(s); }))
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

  EXPECT_EQ(w_->error(), "");
}

}  // namespace
}  // namespace music_window_walk_test
