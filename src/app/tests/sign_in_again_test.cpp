// A sign-in to another server or as another user after an expiry: nothing
// of the earlier account lands under the new one. Its pictures go (two
// servers name different pictures with the same paths), and what its calls
// bring after the new sign-in (a list, a waveform, a sync's events, word-sync
// reports) changes nothing. It starts afresh: each list is the new server's,
// the page shown asks it anew, a sync of the earlier account has ended, and a
// row's action goes by the new server's id.
#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/accounts/store.hpp"
#include "api/client/requests.hpp"
#include "api/session/calls.hpp"
#include "api/session/images.hpp"
#include "app/app.hpp"
#include "devserver.hpp"
#include "http.hpp"
#include "server_fixture.hpp"
#include "testkit/env.hpp"
#include "testkit/wait.hpp"

namespace sign_in_again_test {

namespace {

using app::App;
using app::AppEvent;
using app::Ask;
using namespace std::chrono_literals;

base::Error err(std::string text) { return base::Error(std::move(text)); }

// What the earlier account's late reports could touch: the playing track's waveform and word sync, and
// the administration page's sync.
std::string touched(const App& a) {
  const auto& p = a.playback;
  return fmt::format("peaks {} {} | word sync {} {} {} | times {} | sync {} {}", p.track_peaks.track_id,
                     static_cast<int>(p.track_peaks.phase), p.word_sync_track,
                     static_cast<int>(p.word_sync_progress), p.word_sync_args[0], p.word_times.times != nullptr,
                     a.admin_page.sync_form.running, fmt::join(a.admin_page.sync_form.log, "; "));
}

// Reports of calls made under the first account (ann), arriving after a sign-in as bob: each changes
// nothing; the same report of bob's own call lands.
TEST(EarlierAccount, ItsSessionReportsAfterASignInAsAnotherAccountChangeNothing) {
  auto home = testkit::TempHome::create("zuvfe-sign-in-again");
  ASSERT_TRUE(home) << home.error().text();
  using Make = AppEvent (*)();
  struct Case {
    const char* name;
    Ask kind;
    bool numbered;
    Make make;
  };
  const Case cases[] = {
      {"waveform", Ask::peaks, false, [] { return AppEvent{AppEvent::TrackPeaks{std::unexpected(err("gone")), 9}}; }},
      {"sync event", Ask::bulk_sync, true,
       [] {
         api::JsonObject data;
         data.emplace("language", api::JsonValue{std::string("de")});
         return AppEvent{AppEvent::BulkSyncEvent{"lang_done", api::JsonValue{std::move(data)}}};
       }},
      {"sync end", Ask::bulk_sync, true, [] { return AppEvent{AppEvent::BulkSyncDone{base::fail("cut")}}; }},
      {"word-sync progress", Ask::word_sync, false,
       [] { return AppEvent{AppEvent::WordSyncProgress{9, 4, 40, 0}}; }},
      {"word-sync result", Ask::word_sync, false,
       [] { return AppEvent{AppEvent::WordSyncDone{std::nullopt, api::WordTimesTable{{1, 2}}, 9}}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(api::accounts::save_account(api::Account{"ann", "http://127.0.0.1:9", "ann-token"}));
    App a = App::new_(false, false);
    ASSERT_TRUE(a.session);
    const std::uint64_t ann = a.session->serial;
    const app::Request asked = !c.numbered           ? c.kind == Ask::peaks ? app::Requests::of_track<Ask::peaks>("9")
                                                                          : app::Requests::of_track<Ask::word_sync>("9")
                                                    : a.requests->ask(c.kind);
    a.handle_event(AppEvent::LoginDone{api::Account{"bob", "http://127.0.0.1:9", "bob-token"}});
    ASSERT_TRUE(a.session);
    const std::uint64_t bob = a.session->serial;
    ASSERT_NE(bob, ann);
    // Track 9 plays, its waveform and word sync on their way; a sync runs.
    a.playback.music_queue = {{9, "Counting Home", "The Test Voices", "Spoken Words", 8000, "music/x.ogg"}};
    a.playback.track_peaks = app::TrackPeaksState{9, app::TrackPeaksState::Phase::loading, nullptr, {}};
    a.playback.word_sync_track = 9;
    a.playback.word_sync_progress = app::WordSyncProgress::queued;
    a.admin_page.sync_form.running = true;
    const std::string before = touched(a);

    a.handle_event(app::Answer(*a.jobs, asked, ann).stamp(c.make()));
    EXPECT_EQ(touched(a), before);

    a.handle_event(app::Answer(*a.jobs, asked, bob).stamp(c.make()));
    EXPECT_NE(touched(a), before) << "bob's own report lands";
  }
}

// What the earlier account left waiting or running when the next sign-in
// comes: as another account, all of it ends as at the program's start and
// what plays of its titles stops; the upload form, this device's own, stays.
// A new sign-in as the same account keeps it all.
TEST(FreshStart, ASignInAsAnotherAccountEndsWhatTheEarlierOneLeftAndTheSameAccountKeepsIt) {
  auto home = testkit::TempHome::create("zuvfe-fresh-start");
  ASSERT_TRUE(home) << home.error().text();
  struct Case {
    const char* name;
    api::Account next;
    bool afresh;
  };
  const Case cases[] = {
      {"the same account again", {"ann", "http://127.0.0.1:9", "ann-again"}, false},
      {"another user", {"bob", "http://127.0.0.1:9", "bob-token"}, true},
      {"another server", {"ann", "http://127.0.0.2:9", "ann-there"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(api::accounts::save_account(api::Account{"ann", "http://127.0.0.1:9", "ann-token"}));
    App a = App::new_(false, false);
    ASSERT_TRUE(a.session);
    a.shows_page.pending_episode = app::PendingEpisode{3, 4, 1000};
    a.waiting_title = app::WaitingTitle{app::page::movies, 5, app::LibraryList::movies};
    a.identify = app::IdentifyDialog{};
    a.identify->busy = true;
    a.discover_page.discover_title.set_loading();
    a.admin_page.sync_form.running = true;
    a.admin_page.users.set_loading();
    a.admin_page.upload_path = "/media/film.mkv";
    a.music_page.music_tab = 1;
    a.playback.music_queue = {{9, "Counting Home", "The Test Voices", "Spoken Words", 8000, "music/x.ogg"}};
    a.playback.lyric_editor = app::LyricEditor{{"one two"}, 9, true};
    a.playback.word_sync_track = 9;
    a.playback.word_sync_progress = app::WordSyncProgress::queued;
    a.playback.player = app::PlayerState{};

    a.handle_event(AppEvent::LoginDone{c.next});
    ASSERT_TRUE(a.session);
    EXPECT_EQ(a.session->user, c.next.username);
    const bool kept = !c.afresh;
    EXPECT_EQ(a.shows_page.pending_episode.has_value(), kept) << "the episode waiting to play";
    EXPECT_EQ(a.waiting_title.has_value(), kept) << "the search hit waiting for its list";
    EXPECT_EQ(a.identify.has_value(), kept) << "the busy identify dialog";
    EXPECT_EQ(a.discover_page.discover_title.loading(), kept) << "the pick's title page";
    EXPECT_EQ(a.admin_page.sync_form.running, kept) << "the sync";
    EXPECT_EQ(a.music_page.music_tab == 1, kept) << "the music page's tab";
    EXPECT_EQ(a.playback.music_queue.empty(), !kept) << "the queue of the earlier account's tracks";
    EXPECT_EQ(a.playback.lyric_editor.has_value(), kept) << "the lyric editor's save";
    EXPECT_EQ(a.playback.word_sync_progress == app::WordSyncProgress::queued, kept) << "the word sync";
    EXPECT_EQ(a.playback.player.has_value(), kept) << "the player of the earlier account's film";
    EXPECT_EQ(a.admin_page.upload_path, "/media/film.mkv") << "the device's own file stays named";
    // Asked anew, not left loading for the earlier account's answer.
    if (c.afresh) {
      EXPECT_TRUE(a.admin_page.users.not_requested());
    }
  }
}

// Two servers whose records name the same picture paths for different pictures.
class TwoServers : public server_test::ServerTest {
protected:
  TwoServers() : ServerTest("zuvfe-two-servers", std::chrono::seconds(30)) {}

  void SetUp() override {
    ServerTest::SetUp();
    if (HasFatalFailure()) return;
    api::testkit::DevServerOptions second;
    second.picture_seed = "second";
    auto s = api::testkit::DevServer::start(second);
    ASSERT_TRUE(s) << s.error().text();
    second_.emplace(std::move(*s));
  }

  std::string control(const api::testkit::DevServer& server) {
    auto token = api::testkit::sign_in(server.base_url(), options_.admin_user, options_.admin_password);
    EXPECT_TRUE(token) << token.error().text();
    return token ? *token : "";
  }

  std::optional<api::testkit::DevServer> second_;
};

// Movies on the first server, its sign-in expired, a sign-in through the form to the second: every
// poster is the second's; a movies list of the first, held past that sign-in and answered then,
// changes nothing.
TEST_F(TwoServers, AfterASignInToAnotherServerEveryPosterIsItsAndTheFirstOnesListChangesNothing) {
  const std::string first_control = control(*server_);
  App a = sign_in(options_.admin_user, options_.admin_password);
  ASSERT_TRUE(tick_until(a, [&] { return a.session && !a.login_form; }));
  a.update(app::Msg(app::ShellMsg::Navigate{app::page::movies}));
  const auto ready_posters = [&] {
    std::size_t ready = 0;
    if (const auto* movies = a.library.movies.value())
      for (const auto& m : *movies)
        if (const auto* s = a.images.get(api::movie_poster_path(m)); s && s->ready()) ++ready;
    return ready;
  };
  ASSERT_TRUE(tick_until(a, [&] { return a.library.movies.value() && ready_posters() == 3; }));
  const std::vector<api::MovieEntry> movies = *a.library.movies.value();
  const auto pixels = [](const gfx::bitmap::Bitmap& b) {
    const std::uint8_t* p = b.rgba_data();
    return p ? std::vector<std::uint8_t>(p, p + std::size_t{b.w()} * b.h() * 4) : std::vector<std::uint8_t>();
  };
  std::map<std::string, std::vector<std::uint8_t>> firsts;
  for (const auto& m : movies) firsts[api::movie_poster_path(m)] = pixels(*a.images.get(api::movie_poster_path(m))->ready());

  // A film is deleted on the first server, and a movies list of the first sign-in, asked for then,
  // waits there: that list, if it were applied, would show two.
  auto deleted = api::testkit::http_request("DELETE", fmt::format("{}/api/admin/movies/{}", server_->base_url(),
                                                                  movies.front().id), first_control);
  ASSERT_TRUE(deleted && deleted->status == 200) << (deleted ? deleted->body : deleted.error().text());
  ASSERT_TRUE(api::testkit::add_fault(server_->base_url(), first_control,
                                      R"({"path": "/api/movies", "hold": "first-movies"})"));
  a.session->spawn_movies_fetch();
  ASSERT_TRUE(testkit::wait_until(
      [&] { return api::testkit::held_replies(server_->base_url(), first_control, "first-movies") == 1; }, 10s));

  // The sign-in expires: a list it asks for is refused and the form comes back.
  const std::string first_token = a.session->auth.substr(7);
  ASSERT_TRUE(api::testkit::expire_token(server_->base_url(), first_control, first_token));
  a.session->spawn_shows_fetch();
  ASSERT_TRUE(tick_until(a, [&] { return a.login_form.has_value(); }));
  ASSERT_EQ(*a.login_form->status.error(), "session expired — sign in again");

  a.update(app::Msg(app::LoginMsg::Server{second_->base_url()}));
  a.update(app::Msg(app::LoginMsg::Password{options_.admin_password}));
  a.update(app::Msg(app::LoginMsg::Submit{}));
  ASSERT_TRUE(tick_until(a, [&] { return a.session && !a.login_form; }));
  ASSERT_EQ(a.session->base_url, second_->base_url());
  a.update(app::Msg(app::ShellMsg::Navigate{app::page::movies}));
  ASSERT_TRUE(tick_until(a, [&] { return ready_posters() == 3; }));

  // Each poster is the one the second server serves under its path, not the first's.
  const api::ServerAuth second_auth{second_->base_url(), "Bearer " + control(*second_)};
  for (const auto& m : movies) {
    const std::string key = api::movie_poster_path(m);
    SCOPED_TRACE(key);
    auto theirs = api::fetch_image(second_auth, key);
    ASSERT_TRUE(theirs);
    ASSERT_NE(pixels(*theirs), firsts[key]) << "the two servers' pictures differ";
    const auto* held = a.images.get(key);
    ASSERT_TRUE(held && held->ready());
    EXPECT_EQ(pixels(*held->ready()), pixels(*theirs));
  }

  // The first server's held list is let through: the films and their posters stay as they are.
  ASSERT_TRUE(api::testkit::release_hold(server_->base_url(), first_control, "first-movies"));
  ASSERT_TRUE(tick_until(a, [&] { return a.jobs->running("request") == 0; }));
  for (int i = 0; i < 5; ++i) {
    clock_ += 0.016;
    a.tick(clock_);
  }
  ASSERT_NE(a.library.movies.value(), nullptr);
  EXPECT_EQ(a.library.movies.value()->size(), movies.size());
  EXPECT_EQ(ready_posters(), 3u);
  EXPECT_TRUE(a.session);
  EXPECT_FALSE(a.login_form);
}

// How many requests for `path` the server's log holds.
std::size_t asked(const std::string& base_url, std::string_view token, std::string_view path) {
  const auto paths = api::testkit::logged_paths(base_url, token);
  return static_cast<std::size_t>(std::count(paths.begin(), paths.end(), path));
}

// Two servers whose records share their ids for other titles, artists and users: the first files the
// demo library, the second three films, an artist and its administrator of its own, so that an id of the
// first's names another record on the second.
class AnotherAccount : public server_test::AdminServerTest {
protected:
  AnotherAccount() : AdminServerTest("zuvfe-another-account", std::chrono::seconds(20)) {}

  void SetUp() override {
    AdminServerTest::SetUp();
    if (HasFatalFailure()) return;
    api::testkit::DevServerOptions second;
    second.demo = false;
    second.synthetic = 3;
    second.extra_args = {"--synthetic-albums", "1"};
    second.admin_user = "keeper";
    second.admin_password = "keeper-pass";
    auto s = api::testkit::DevServer::start(second);
    ASSERT_TRUE(s) << s.error().text();
    second_.emplace(std::move(*s));
    auto token = api::testkit::sign_in(second_->base_url(), "keeper", "keeper-pass");
    ASSERT_TRUE(token) << token.error().text();
    second_token_ = *token;
  }

  // The second server's own records, as its administrator reads them.
  api::ServerAuth second_auth() const { return {second_->base_url(), "Bearer " + second_token_}; }
  std::size_t second_asked(std::string_view path) const { return asked(second_->base_url(), second_token_, path); }

  std::optional<api::testkit::DevServer> second_;
  std::string second_token_;
};

template <class T>
std::string ids_and_names(const std::vector<T>& list) {
  std::vector<std::string> out;
  for (const T& x : list) {
    if constexpr (requires { x.username; }) out.push_back(fmt::format("{} {}", x.id, x.username));
    else if constexpr (requires { x.title; }) out.push_back(fmt::format("{} {}", x.id, x.title));
    else out.push_back(fmt::format("{} {}", x.id, x.name));
  }
  return fmt::format("{}", fmt::join(out, ", "));
}

template <class T>
std::string ids_and_names(const app::Loadable<T>& list) {
  if (const auto* v = list.value()) {
    if constexpr (requires { v->movies; }) return ids_and_names(v->movies) + " | " + ids_and_names(v->shows);
    else return ids_and_names(*v);
  }
  return "not loaded";
}

// The admin page's media, users and sync and Music's artists on the first server as its administrator; the
// sign-in expires with a sync running and the media section shown, and the form signs in on the second
// as its own administrator. The shown section asks the second at once; every list shows the second's
// records; a delete on the first media row goes to the second's id of that row; the first's sync has
// ended and a new one runs on the second.
TEST_F(AnotherAccount, ASignInAsAnotherAccountStartsAfreshAndActsOnlyOnItsOwnRecords) {
  namespace am = app::admin_msg;
  App a = sign_in(options_.admin_user, options_.admin_password);
  ASSERT_TRUE(tick_until(a, [&] { return a.session && !a.login_form && a.is_admin == app::IsAdmin::yes; }));
  const auto settled = [&] { return a.jobs->running("request") == 0 && a.jobs->waiting() == 0; };
  a.update(app::Msg(app::ShellMsg::Navigate{app::page::music}));
  a.update(app::Msg(app::MusicMsg(app::music_msg::Tab{1})));
  ASSERT_TRUE(tick_until(a, [&] { return a.library.artists.value() && settled(); }));
  a.update(app::Msg(app::ShellMsg::Navigate{app::page::admin}));
  a.update(app::Msg(app::AdminMsg(am::SelectSection{app::AdminSection::users})));
  ASSERT_TRUE(tick_until(a, [&] { return a.admin_page.users.value() && settled(); }));
  a.update(app::Msg(app::AdminMsg(am::SelectSection{app::AdminSection::media})));
  ASSERT_TRUE(tick_until(a, [&] { return a.admin_page.admin_media.value() && settled(); }));
  const std::string first_lists =
      fmt::format("artists {}\nusers {}\nmedia {}", ids_and_names(a.library.artists), ids_and_names(a.admin_page.users),
                  ids_and_names(a.admin_page.admin_media));

  // A sync whose stream outlasts the test runs on the first; the media section is shown.
  ASSERT_TRUE(api::testkit::http_request("POST", server_->base_url() + "/__control/settings", token_,
                                         R"({"sse_delay_ms": 40000})"));
  a.update(app::Msg(app::AdminMsg(am::SelectSection{app::AdminSection::sync})));
  a.update(app::Msg(app::AdminMsg(am::SyncYear{"1990"})));
  a.update(app::Msg(app::AdminMsg(am::StartSync{})));
  ASSERT_TRUE(tick_until(a, [&] { return asked(server_->base_url(), token_, "/api/discover/bulk-sync") == 1; }));
  ASSERT_TRUE(a.admin_page.sync_form.running);
  a.update(app::Msg(app::AdminMsg(am::SelectSection{app::AdminSection::media})));

  // The sign-in expires: a list it asks for is refused and the form comes back.
  ASSERT_TRUE(api::testkit::expire_token(server_->base_url(), token_, a.session->auth.substr(7)));
  a.session->spawn_shows_fetch();
  ASSERT_TRUE(tick_until(a, [&] { return a.login_form.has_value(); }));

  a.update(app::Msg(app::LoginMsg::Server{second_->base_url()}));
  a.update(app::Msg(app::LoginMsg::Username{"keeper"}));
  a.update(app::Msg(app::LoginMsg::Password{"keeper-pass"}));
  a.update(app::Msg(app::LoginMsg::Submit{}));
  ASSERT_TRUE(tick_until(a, [&] { return a.session && !a.login_form; }));
  ASSERT_EQ(a.session->base_url, second_->base_url());

  // The page shown asks the second for the list of its section, nothing asked of it by a person.
  const std::string shown_list =
      a.admin_page.admin_section == app::AdminSection::users ? "/api/admin/users" : "/api/admin/media";
  EXPECT_TRUE(tick_until(a, [&] { return second_asked(shown_list) == 1 && settled(); }))
      << "the admin page did not ask the second server for " << shown_list;
  // Nothing of the first's sync waits: its button is there to start another.
  EXPECT_FALSE(a.admin_page.sync_form.running) << "\"syncing…\" stays on";
  ASSERT_TRUE(tick_until(a, [&] { return a.is_admin == app::IsAdmin::yes; }));

  // The media section lists the second's records, and its first row's delete goes by the second's id.
  auto theirs = api::fetch_admin_media(second_auth());
  ASSERT_TRUE(theirs && !theirs->movies.empty()) << (theirs ? "no films" : theirs.error().text());
  const api::AdminMediaEntry first_row = theirs->movies.front();
  a.update(app::Msg(app::AdminMsg(am::SelectSection{app::AdminSection::media})));
  ASSERT_TRUE(tick_until(a, [&] { return a.admin_page.admin_media.value() && settled(); }));
  EXPECT_EQ(ids_and_names(a.admin_page.admin_media), ids_and_names(theirs->movies) + " | ")
      << "the first server's were\n" << first_lists;
  a.update(app::Msg(app::AdminMsg(am::DeleteMedia{0})));
  // The delete reached the second (by whichever id) and the list came again.
  const auto deletes = [&] {
    const auto paths = api::testkit::logged_paths(second_->base_url(), second_token_);
    return std::count_if(paths.begin(), paths.end(), [](const std::string& p) {
      return p.starts_with("/api/admin/movies/") || p.starts_with("/api/admin/shows/");
    });
  };
  ASSERT_TRUE(tick_until(a, [&] { return deletes() == 1 && a.admin_page.admin_media.value() && settled(); }));
  const std::string deleted = fmt::format("/api/admin/movies/{}", first_row.id);
  EXPECT_EQ(second_asked(deleted), 1u) << "the delete of " << first_row.title << " went elsewhere";
  auto left = api::fetch_admin_media(second_auth());
  ASSERT_TRUE(left);
  std::vector<api::AdminMediaEntry> expected_left(theirs->movies.begin() + 1, theirs->movies.end());
  EXPECT_EQ(ids_and_names(left->movies), ids_and_names(expected_left)) << "another film than the row's was deleted";

  // The users section lists the second's users.
  auto users = api::fetch_admin_users(second_auth());
  ASSERT_TRUE(users);
  a.update(app::Msg(app::AdminMsg(am::SelectSection{app::AdminSection::users})));
  ASSERT_TRUE(tick_until(a, [&] { return a.admin_page.users.value() && settled(); }));
  EXPECT_EQ(ids_and_names(a.admin_page.users), ids_and_names(*users)) << "the first server's were\n" << first_lists;

  // A new sync starts on the second and runs to its end.
  a.update(app::Msg(app::AdminMsg(am::SelectSection{app::AdminSection::sync})));
  a.update(app::Msg(app::AdminMsg(am::StartSync{})));
  EXPECT_TRUE(tick_until(a, [&] {
    return second_asked("/api/discover/bulk-sync") == 1 && !a.admin_page.sync_form.running;
  })) << "no sync ran on the second server";
  EXPECT_TRUE(!a.admin_page.sync_form.log.empty() && a.admin_page.sync_form.log.back().starts_with("done: "))
      << fmt::format("{}", fmt::join(a.admin_page.sync_form.log, "; "));

  // Music's artists are the second's.
  auto artists = api::fetch_artists(second_auth());
  ASSERT_TRUE(artists);
  a.update(app::Msg(app::ShellMsg::Navigate{app::page::music}));
  a.update(app::Msg(app::MusicMsg(app::music_msg::Tab{1})));
  ASSERT_TRUE(tick_until(a, [&] { return a.library.artists.value() && settled(); }));
  EXPECT_EQ(ids_and_names(a.library.artists), ids_and_names(*artists)) << "the first server's were\n" << first_lists;
}

class ExpiredPosters : public server_test::ServerTest {
protected:
  ExpiredPosters() : ServerTest("zuvfe-expired-posters", std::chrono::seconds(30)) {}
};

// The sign-in expires while the Movies grid is on screen and nothing asks for a list: each poster asked
// for is refused once and shows its failure while that sign-in lasts, instead of being asked for again
// at every poster step; once the session has gone, the next one asks for each again and they load.
TEST_F(ExpiredPosters, APosterRefusedForTheCurrentSignInIsAskedForOnceAndAgainAfterTheNextSignIn) {
  auto control = api::testkit::sign_in(server_->base_url(), options_.admin_user, options_.admin_password);
  auto token = api::testkit::sign_in(server_->base_url(), options_.admin_user, options_.admin_password);
  ASSERT_TRUE(control && token);
  App a = App::default_();
  a.begin_session(app::Session::for_account(*a.jobs, api::Account{options_.admin_user, server_->base_url(), *token}));
  a.session->spawn_movies_fetch();
  ASSERT_TRUE(tick_until(a, [&] { return a.library.movies.value() != nullptr; }));
  const auto movies = *a.library.movies.value();
  const auto states = [&] {
    std::string out;
    for (const auto& m : movies) {
      const auto* s = a.images.get(api::movie_poster_path(m));
      out += !s ? "absent " : s->pending() ? "pending " : s->ready() ? "ready " : "failed ";
    }
    return out;
  };
  // Whatever the ticks fetched before the expiry is forgotten: each poster is asked for after it.
  ASSERT_TRUE(tick_until(a, [&] { return states().find("pending") == std::string::npos; }));
  for (const auto& m : movies) a.forget_image(api::movie_poster_path(m));
  ASSERT_TRUE(api::testkit::http_request("DELETE", server_->base_url() + "/__control/log", *control));
  ASSERT_TRUE(api::testkit::expire_token(server_->base_url(), *control, *token));
  const auto step_until = [&](auto done) {
    return tick_until(a, [&] {
      a.discover_images();
      return done();
    });
  };
  const auto asked = [&] {
    const auto logged = api::testkit::logged_paths(server_->base_url(), *control);
    std::map<std::string, int> count;
    for (const auto& m : movies) {
      const std::string url = api::media_url(api::ServerAuth{server_->base_url(), ""}, api::movie_poster_path(m));
      const std::string path = url.substr(server_->base_url().size());
      count[path] = static_cast<int>(std::count(logged.begin(), logged.end(), path));
    }
    return count;
  };
  ASSERT_TRUE(step_until([&] { return states() == "failed failed failed "; })) << states();
  for (const auto& m : movies) {
    const auto* failed = std::get_if<api::ImageState::Failed>(&a.images.get(api::movie_poster_path(m))->v);
    ASSERT_NE(failed, nullptr);
    EXPECT_TRUE(failed->error.starts_with("HTTP 401")) << failed->error;
  }
  // More poster steps under the expired sign-in ask for nothing.
  for (int i = 0; i < 30; ++i) {
    clock_ += 0.016;
    a.tick(clock_);
    a.discover_images();
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(states(), "failed failed failed ");
  EXPECT_TRUE(a.session) << "a refused picture ends no sign-in";
  for (const auto& [path, n] : asked()) EXPECT_EQ(n, 1) << path;

  // The session's end makes them absent; the next sign-in's poster step asks for each again.
  a.drop_session();
  EXPECT_EQ(states(), "absent absent absent ");
  auto again = api::testkit::sign_in(server_->base_url(), options_.admin_user, options_.admin_password);
  ASSERT_TRUE(again);
  a.begin_session(app::Session::for_account(*a.jobs, api::Account{options_.admin_user, server_->base_url(), *again}));
  ASSERT_TRUE(step_until([&] { return states() == "ready ready ready "; })) << states();
  for (const auto& [path, n] : asked()) EXPECT_EQ(n, 2) << path;
}

}  // namespace
}  // namespace sign_in_again_test
