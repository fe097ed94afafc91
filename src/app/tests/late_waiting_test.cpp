// Nothing waits for a result that will not come: the table test. Each row is
// a person's steps on the late-results harness (late_results.hpp) with some
// of the stand-in's replies held or delayed and let go in the row's order, so
// that a result the App drops (superseded, or made stale by a change) is one
// that something on screen waits for. Once the stand-in has answered
// everything, every shown page shows its data, an episode chosen to play
// plays, and nothing stays loading or busy.
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/client/upload.hpp"
#include "app/pages/admin/page.hpp"
#include "app/pages/home/page.hpp"
#include "app/pages/identify/msg.hpp"
#include "app/pages/movies/page.hpp"
#include "app/pages/music/page.hpp"
#include "app/pages/search/page.hpp"
#include "app/pages/shows/page.hpp"
#include "http.hpp"
#include "late_results.hpp"
#include "testkit/env.hpp"

namespace late {
namespace waiting {

using app::App;
namespace im = app::identify_msg;

class Waiting;
using Step = std::function<void(Waiting&)>;
using Library = std::function<void(const api::testkit::DevServer&, const std::string& token)>;

struct WaitRow {
  const char* name = "";
  // What the stand-in's library holds beyond the demo's before the App signs in (optional).
  Library library;
  // The person's steps and the stand-in's holds and releases, in order.
  std::vector<Step> steps;
  // The episode a continue card chose, as its player names it (none: no card was chosen).
  const char* plays = nullptr;
  // Where the person looks once the player, if any, is closed (optional),
  // what the screen shows there, and what it no longer shows.
  Step look;
  std::vector<std::string> shows;
  std::vector<std::string> gone;
};
inline void PrintTo(const WaitRow& row, std::ostream* os) { *os << row.name; }

class Waiting : public Harness, public ::testing::WithParamInterface<WaitRow> {
public:
  void SetUp() override {
    // A sound device that always opens: an episode chosen gets past opening its player.
    audio_.emplace("SDL_AUDIODRIVER", "dummy");
    // An expiry and a sign-in through the form write the account store there.
    auto home = testkit::TempHome::create("zuvfe-waiting");
    ASSERT_TRUE(home) << home.error().text();
    home_.emplace(std::move(*home));
    start({}, GetParam().library);
    // The first episode that got past opening its player: a clip this short
    // may end, and the next play, before a loaded machine's row is done.
    watch([this](const App& a) {
      const auto& player = a.playback.player;
      if (!first_played_ && player && player->kind == app::PlayKind::episode &&
          std::holds_alternative<app::VideoPlaying>(player->video.v))
        first_played_ = player->title;
    });
  }

  const std::optional<std::string>& first_played() const { return first_played_; }

private:
  std::optional<std::string> first_played_;
  std::optional<testkit::ScopedEnv> audio_;
  std::optional<testkit::TempHome> home_;
};

// ---- the stand-in's library and replies ----

// Another device files a file of the demo library under `name`, which says
// what the stand-in files it as (`Show S01E01.mkv`, `Artist - Title.ogg`).
void file_upload(const api::testkit::DevServer& server, const std::string& token, std::string_view demo_file,
                 std::string_view name) {
  const api::UploadRequest upload{api::testkit::demo_media_dir() + "/" + std::string(demo_file), std::string(name)};
  const auto sent = api::send_upload_chunks(api::ServerAuth{server.base_url(), "Bearer " + token}, upload,
                                            [](std::uint64_t, std::uint64_t, std::optional<std::uint64_t>) {});
  ASSERT_TRUE(sent) << name << ": " << sent.error().text();
}

// A second show, whose one episode is "Episode 1"; the catalogue holds a
// series its identify dialog finds.
constexpr std::string_view second_show = "The Paper Comet";
void with_second_show(const api::testkit::DevServer& server, const std::string& token) {
  file_upload(server, token, "shows/Night Shift/S01E01/Night Shift S01E01.mkv", "The Paper Comet S01E01.mkv");
}

// The rules of the replies the rows hold.
constexpr const char* movies_rule = R"({"path": "/api/movies"})";
constexpr const char* delete_rule = R"({"method": "DELETE", "path_regex": "^/api/admin/movies/"})";
constexpr const char* credits_rule = R"({"path": "/api/credits"})";
constexpr const char* episodes_rule = R"({"path_regex": "^/api/shows/-?[0-9]+/episodes$"})";
constexpr const char* refresh_rule = R"({"path_regex": "/refresh-episodes$"})";
constexpr const char* fix_rule = R"({"path_regex": "/fix-match$"})";
// The fix is carried out 2 s late, so that a record asked after the person
// confirmed it reaches the stand-in before it (its reply the record before the fix).
constexpr const char* late_fix_rule = R"({"path_regex": "/fix-match$", "delay_ms": 2000})";
constexpr const char* album_rule = R"({"path_regex": "^/api/albums/-?[0-9]+$"})";
constexpr const char* albums_rule = R"({"path": "/api/albums", "query_regex": "^$"})";
constexpr const char* artist_albums_rule = R"({"path": "/api/albums", "query_regex": "artist="})";
constexpr const char* continue_rule = R"({"path": "/api/activity/continue-watching"})";
constexpr const char* reassign_rule = R"({"path_regex": "/reassign-episode$"})";

Step hold(const char* rule, const char* name) {
  return [=](Waiting& t) { t.hold(rule, name); };
}

// The request the hold catches has reached the stand-in, and its reply waits.
Step until_held(const char* name) {
  return [=](Waiting& t) {
    ASSERT_TRUE(t.frames_until([&](const App&) { return t.held(name) == 1; })) << name << " was never asked for";
  };
}

// The held reply goes, and the App has handled it and all it led to.
Step let_go(const char* name) {
  return [=](Waiting& t) {
    t.release(name);
    ASSERT_TRUE(t.frames_until([&](const App&) { return t.held(name) == 0; }));
    t.settle(t.held());
  };
}

// Whatever is under way but the held replies ends, and the App has handled it.
void settled(Waiting& t) { t.settle(t.held()); }

// The stand-in refuses the next request the rule matches with 401, as it
// refuses a token that expired.
Step refuse(const char* rule) {
  return [=](Waiting& t) {
    std::string refusal(rule);
    refusal.insert(refusal.size() - 1, R"(, "status": 401, "body": "token expired", "times": 1)");
    ASSERT_TRUE(api::testkit::add_fault(t.server().base_url(), t.admin_token(), refusal));
  };
}

// ---- a person's steps ----

Step go_to(app::Page page) {
  return [=](Waiting& t) { t.send(app::Msg(app::ShellMsg::Navigate{page})); };
}

void admin_media(Waiting& t) {
  go_to(app::page::admin)(t);
  t.send(app::Msg(app::AdminMsg(app::admin_msg::SelectSection{app::AdminSection::media})));
  ASSERT_TRUE(t.frames_until([](const App& a) { return a.admin_page.admin_media.value() != nullptr; }));
}

// Deletes the film from the administration page's media section, shown.
Step delete_film(std::string_view title) {
  return [=](Waiting& t) {
    ASSERT_TRUE(t.frames_until([](const App& a) { return a.admin_page.admin_media.value() != nullptr; }));
    const auto& movies = t.app().admin_page.admin_media.value()->movies;
    const auto at = std::find_if(movies.begin(), movies.end(), [&](const auto& m) { return m.title == title; });
    ASSERT_NE(at, movies.end()) << title;
    t.send(app::Msg(app::AdminMsg(app::admin_msg::DeleteMedia{static_cast<app::Index>(at - movies.begin())})));
  };
}

Step film(std::string_view title) {
  return [=](Waiting& t) { open_movie(t, title); };
}

Step show(std::string_view title) {
  return [=](Waiting& t) {
    go_to(app::page::shows)(t);
    ASSERT_TRUE(t.frames_until([](const App& a) { return a.library.shows.value() != nullptr; }));
    const auto& list = *t.app().library.shows.value();
    const auto at = std::find_if(list.begin(), list.end(), [&](const auto& s) { return s.title == title; });
    ASSERT_NE(at, list.end()) << title;
    t.send(app::Msg(app::ShowsMsg(app::shows_msg::Open{static_cast<app::Index>(at - list.begin())})));
  };
}

// Home's continue-watching card of the show's episode.
Step continue_card(std::string_view show_title) {
  return [=](Waiting& t) {
    go_to(app::page::home)(t);
    const auto& list = *t.app().library.continue_watching.value();
    const auto at = std::find_if(list.begin(), list.end(), [&](const auto& item) { return item.show_title == show_title; });
    ASSERT_NE(at, list.end()) << "no continue card of " << show_title;
    t.send(app::Msg(app::HomeMsg(app::home_msg::OpenContinue{static_cast<app::Index>(at - list.begin())})));
  };
}

// An album of the albums grid, or an artist of the artists grid, opened.
Step grid_item(std::uint8_t tab, std::string_view name) {
  return [=](Waiting& t) {
    go_to(app::page::music)(t);
    t.send(app::Msg(app::MusicMsg(app::music_msg::Tab{tab})));
    std::optional<std::size_t> index;
    ASSERT_TRUE(t.frames_until([&](const App& a) {
      if (tab == 0)
        if (const auto* albums = a.library.albums.value())
          for (std::size_t i = 0; i < albums->size(); ++i)
            if ((*albums)[i].title == name) index = i;
      if (tab == 1)
        if (const auto* artists = a.library.artists.value())
          for (std::size_t i = 0; i < artists->size(); ++i)
            if ((*artists)[i].name == name) index = i;
      return index.has_value();
    })) << name << " is not in the grid";
    t.send(app::Msg(app::MusicMsg(app::music_msg::OpenAlbum{*index})));
  };
}
Step album(std::string_view title) { return grid_item(0, title); }
Step artist(std::string_view name) { return grid_item(1, name); }

// The identify dialog of the record shown, its candidates loaded for `query`.
Step identify(app::IdentifyMsg open, app::IdentifyKind kind, std::string_view query) {
  return [=](Waiting& t) {
    settled(t);
    t.send(app::Msg(open));
    ASSERT_TRUE(t.app().identify) << "no dialog";
    if (t.app().identify->query != query) t.send(app::Msg(im::Query{std::string(query)}));
    ASSERT_TRUE(t.frames_until([&](const App& a) { return dialog_loaded(a, kind, query); }))
        << "no candidates for " << query;
  };
}

// Confirms the candidate of that title (the first, when none is named).
Step confirm(std::string_view title = {}) {
  return [=](Waiting& t) {
    if (title.empty()) {
      t.send(app::Msg(im::ConfirmAt{0}));
    } else {
      const auto& list = *t.app().identify->candidates.value();
      const auto at = std::find_if(list.begin(), list.end(), [&](const app::IdentifyCandidate& c) {
        return std::visit([&](const auto& r) { return r.title == title; }, c);
      });
      ASSERT_NE(at, list.end()) << "no candidate " << title;
      t.send(app::Msg(im::ConfirmAt{static_cast<app::Index>(at - list.begin())}));
    }
    ASSERT_TRUE(t.app().identify && t.app().identify->busy) << "the fix was not sent";
  };
}

// The dialog closed while its fix is on its way.
void close_dialog(Waiting& t) { t.send(app::Msg(im::Close{})); }

// The fix confirmed has not reached the stand-in yet: the record held was made before it.
Step before_fix(const char* fix_hold) {
  return [=](Waiting& t) { ASSERT_EQ(t.held(fix_hold), 0u) << "the fix came first: the record held is the fixed one"; };
}

void close_player(Waiting& t) { t.send(app::Msg(app::PlayerMsg(app::player_msg::Close{}))); }

// The film of that title found by the search page.
Step search_film(std::string_view title) {
  return [=](Waiting& t) {
    t.send(app::Msg(app::ShellMsg::OpenSearch{}));
    t.send(app::Msg(app::SearchMsg(app::search_msg::Query{std::string(title)})));
    ASSERT_TRUE(t.frames_until([&](const App& a) {
      const auto* hits = a.search_page.search_results.value();
      return hits != nullptr && std::any_of(hits->begin(), hits->end(), [&](const auto& hit) {
               return hit.media_type == "movie" && hit.title == title;
             });
    })) << "the search never found " << title;
  };
}

// Where the film's hit stands among the search page's hits.
app::Index film_hit(Waiting& t, std::string_view title) {
  const auto& hits = *t.app().search_page.search_results.value();
  const auto at = std::find_if(hits.begin(), hits.end(),
                               [&](const auto& hit) { return hit.media_type == "movie" && hit.title == title; });
  EXPECT_NE(at, hits.end()) << "no hit " << title;
  return static_cast<app::Index>(at - hits.begin());
}

// The film's hit chosen on the search page.
Step choose_film_hit(std::string_view title) {
  return [=](Waiting& t) { t.send(app::Msg(app::SearchMsg(app::search_msg::OpenAt{film_hit(t, title)}))); };
}

// Another device files a film of the demo library under that title (and year).
Step film_filed(std::string title) {
  return [=](Waiting& t) {
    file_upload(t.server(), t.admin_token(), "movies/Harbor Lights (2019)/Harbor Lights (2019).mkv", title + ".mkv");
  };
}

// The film of the search page's hit is deleted on the server by another client.
Step film_deleted(std::string_view title) {
  return [=](Waiting& t) {
    const api::RecordId id = (*t.app().search_page.search_results.value())[film_hit(t, title)].id;
    const auto gone = api::testkit::http_request(
        "DELETE", t.server().base_url() + "/api/admin/movies/" + std::to_string(id), t.admin_token());
    ASSERT_TRUE(gone) << gone.error().text();
    ASSERT_EQ(gone->status, 200) << gone->body;
  };
}

// What the screen shows now, and what it does not.
Step on_screen(std::vector<std::string> shown, std::vector<std::string> absent) {
  return [=](Waiting& t) {
    const std::string screen = t.frame();
    for (const auto& text : shown) EXPECT_NE(screen.find(text), std::string::npos) << "\"" << text << "\" does not show";
    for (const auto& text : absent) EXPECT_EQ(screen.find(text), std::string::npos) << "\"" << text << "\" shows";
    if (t.HasFailure()) ADD_FAILURE() << "the screen:\n" << screen;
  };
}

// How often the stand-in was asked for the user's own record.
std::size_t own_record_asked(Waiting& t) {
  const auto paths = api::testkit::logged_paths(t.server().base_url(), t.admin_token());
  return static_cast<std::size_t>(std::count(paths.begin(), paths.end(), "/api/me"));
}

// The user's own record has been asked for `times` times, each answered.
Step own_record_asked(std::size_t times) {
  return [=](Waiting& t) {
    ASSERT_TRUE(t.frames_until([](const App& a) { return !a.requests->on_its_way(app::Ask::me); }));
    settled(t);
    EXPECT_EQ(own_record_asked(t), times) << "how often the user's own record was asked for";
  };
}

// An instant on the App's clock that a row's steps share.
using Mark = std::shared_ptr<base::Instant>;

// The App's clock now, kept in `mark`.
Step mark_now(Mark mark) {
  return [=](Waiting& t) { *mark = t.app().now; };
}

// Frames until `seconds` have passed on the App's clock since `mark`.
Step seconds_after(Mark mark, double seconds) {
  return [=](Waiting& t) { ASSERT_TRUE(t.frames_until([&](const App& a) { return a.now >= *mark + seconds; })); };
}

// Less than `seconds` have passed on the App's clock since `mark`.
Step within(Mark mark, double seconds) {
  return [=](Waiting& t) { ASSERT_LT(t.app().now - *mark, seconds) << "the row's steps took too long"; };
}

// The dialog's show of that title chosen for the movie shown, which becomes
// its episode S09E01: the reassignment is sent.
Step reassign_to(std::string_view show_title) {
  return [=](Waiting& t) {
    const auto& list = *t.app().identify->candidates.value();
    const auto at = std::find_if(list.begin(), list.end(), [&](const app::IdentifyCandidate& c) {
      const auto* found = std::get_if<state::TmdbSearchResult>(&c);
      return found != nullptr && found->title == show_title && found->media_type == "tv";
    });
    ASSERT_NE(at, list.end()) << "no show " << show_title;
    t.send(app::Msg(im::ConfirmAt{static_cast<app::Index>(at - list.begin())}));
    ASSERT_TRUE(t.app().identify && t.app().identify->episode_step) << "no episode step";
    t.send(app::Msg(im::SeasonText{"9"}));
    t.send(app::Msg(im::EpisodeText{"1"}));
    t.send(app::Msg(im::Reassign{}));
    ASSERT_TRUE(t.app().identify && t.app().identify->busy) << "the reassignment was not sent";
  };
}

// The sign-in expires: a page asks for a list that the stand-in refuses with
// 401, and the sign-in form comes back.
void sign_in_expires(Waiting& t) {
  refuse(R"({"path": "/api/stats"})")(t);
  go_to(app::page::stats)(t);
  ASSERT_TRUE(t.frames_until([](const App& a) { return !a.session && a.login_form; })) << "the sign-in never expired";
}

// The sign-in expired by a refusal of the App's own asking.
void until_signed_out(Waiting& t) {
  ASSERT_TRUE(t.frames_until([](const App& a) { return !a.session && a.login_form; })) << "the sign-in never expired";
}

// The same account signs in again through the form.
void sign_in_again(Waiting& t) {
  const api::testkit::DevServerOptions account;
  t.send(app::Msg(app::LoginMsg(app::login_msg::Server{t.server().base_url()})));
  t.send(app::Msg(app::LoginMsg(app::login_msg::Username{account.admin_user})));
  t.send(app::Msg(app::LoginMsg(app::login_msg::Password{account.admin_password})));
  t.send(app::Msg(app::LoginMsg(app::login_msg::Submit{})));
  ASSERT_TRUE(t.frames_until([](const App& a) { return a.session && !a.login_form; })) << "the sign-in never came";
}

// ---- the end ----

// The page shown draws skeleton bars for a record it waits for.
bool skeleton_shown(const App& a) {
  if (a.page == app::page::shows && a.shows_page.show_page) {
    const auto& episodes = a.shows_page.show_page->episodes;
    return episodes.loading() || episodes.not_requested();
  }
  if (a.page == app::page::music && a.music_page.album_page) {
    const auto& detail = a.music_page.album_page->detail;
    return detail.loading() || detail.not_requested();
  }
  return false;
}

// A title page's cast that is still on its way, or was refused: the page
// shows no cast for it.
std::string cast_waits(const App& a) {
  const auto waits = [&](std::string_view type, api::RecordId id) {
    const auto& cast = a.library.cast(type, id);
    return cast.loading() || cast.error() != nullptr;
  };
  if (const auto& detail = a.movies_page.movie_detail; detail && waits("movie", detail->movie.id))
    return detail->movie.title;
  if (const auto& show = a.shows_page.show_page; show && waits("tv", show->show_id)) return show->show.title;
  return {};
}

// Something the person started still says it is at work.
std::string busy(const App& a) {
  if (a.identify && a.identify->busy) return "the identify dialog";
  if (a.admin_page.sync_form.running) return "the bulk sync";
  if (a.playback.lyric_editor && a.playback.lyric_editor->saving) return "the word-time editor";
  return {};
}

// What every row ends with, once its steps are done.
void nothing_waits(Waiting& t, const WaitRow& row) {
  ASSERT_EQ(t.held(), 0u) << "the row left a reply held";
  t.settle();
  EXPECT_EQ(t.app().jobs->running("request") + t.app().jobs->queued("request"), 0u) << "a call is still under way";
  EXPECT_FALSE(t.app().shows_page.pending_episode) << "an episode still waits for its show's episodes";
  if (row.plays) {
    const auto& player = t.app().playback.player;
    if (player)
      t.frames_until([&](const App& a) {
        return t.first_played() || !a.playback.player ||
               !std::holds_alternative<app::VideoOpening>(a.playback.player->video.v);
      });
    EXPECT_EQ(t.first_played().value_or("nothing"), row.plays) << "the episode that played";
    if (player) {
      close_player(t);
      t.settle();
    }
  }
  if (row.look) {
    row.look(t);
    t.settle();
  }
  const std::string screen = t.frame();
  for (const auto& text : row.shows) EXPECT_NE(screen.find(text), std::string::npos) << "\"" << text << "\" does not show";
  for (const auto& text : row.gone) EXPECT_EQ(screen.find(text), std::string::npos) << "\"" << text << "\" still shows";
  for (const std::string_view waiting : {"loading", "applying match", "searching", "resolving link"})
    EXPECT_EQ(screen.find(waiting), std::string::npos) << "\"" << waiting << "\" shows";
  EXPECT_FALSE(skeleton_shown(t.app())) << "the page shows skeleton bars";
  EXPECT_EQ(cast_waits(t.app()), "") << "a title page's cast never came";
  for (const app::LibraryList list : {app::LibraryList::continue_watching, app::LibraryList::movies,
                                      app::LibraryList::shows, app::LibraryList::albums, app::LibraryList::artists})
    EXPECT_FALSE(t.app().library.loading(list)) << "a list of the library stays loading: " << static_cast<int>(list);
  EXPECT_EQ(busy(t.app()), "") << "still busy";
  if (::testing::Test::HasFailure()) ADD_FAILURE() << "the screen:\n" << screen;
}

TEST_P(Waiting, NothingWaitsForADroppedResult) {
  const WaitRow& row = GetParam();
  for (const Step& step : row.steps) {
    step(*this);
    ASSERT_FALSE(HasFatalFailure());
  }
  nothing_waits(*this, row);
}

std::string wait_row_name(const ::testing::TestParamInfo<WaitRow>& info) { return test_name(info.param.name); }

// ---- the rows ----

// Movies asked again (the list a first delete left), then another film
// deleted on the administration page, the person back on Movies before the
// delete's answer; the list's reply comes last.
WaitRow delete_while_movies_load() {
  WaitRow row;
  row.name = "a delete while movies load";
  row.steps = {admin_media, delete_film("Up & Away"), settled, hold(movies_rule, "movies"), go_to(app::page::movies),
               until_held("movies"), admin_media, hold(delete_rule, "delete"), delete_film("Amélie Street"),
               until_held("delete"), go_to(app::page::movies), let_go("delete"), let_go("movies")};
  row.shows = {"Harbor Lights"};
  row.gone = {"Amélie Street", "Up & Away"};
  return row;
}

// A delete answered while Movies shows its list, no list on its way.
WaitRow delete_while_movies_show() {
  WaitRow row;
  row.name = "a delete answered while movies show";
  row.steps = {admin_media, hold(delete_rule, "delete"), delete_film("Up & Away"), until_held("delete"),
               go_to(app::page::movies), let_go("delete")};
  row.shows = {"Harbor Lights", "Amélie Street"};
  row.gone = {"Up & Away"};
  return row;
}

// A film's fix answered while another film's cast is on its way.
WaitRow fix_while_another_cast_comes() {
  WaitRow row;
  row.name = "a film's fix while another film's cast comes";
  row.steps = {film("Harbor Lights"), identify(im::FixMovie{}, app::IdentifyKind::movie, "Harbor Lights"),
               hold(fix_rule, "fix"), confirm_a_film, until_held("fix"), close_dialog, escape,
               hold(credits_rule, "cast"), film("Amélie Street"), until_held("cast"), let_go("fix"), let_go("cast")};
  row.shows = {"Amélie Street", "Cast", "Amara Nwosu"};
  return row;
}

// Home's continue card of Night Shift chosen while the second show is open:
// `steps` bring that about. The card's episode plays, and the open show,
// looked at again once the player is closed, shows its episodes.
WaitRow card_row(const char* name, std::vector<Step> steps, std::string shown_title) {
  WaitRow row;
  row.name = name;
  row.library = with_second_show;
  row.steps = std::move(steps);
  row.plays = "The Long Hour S01E02";
  row.look = go_to(app::page::shows);
  row.shows = {std::move(shown_title), "Episode 1"};
  return row;
}

// The card chosen while the open show's episodes come.
WaitRow card_while_episodes_come() {
  return card_row("a continue card while the open show's episodes come",
                  {hold(episodes_rule, "episodes"), show(second_show), until_held("episodes"),
                   continue_card("Night Shift"), settled, let_go("episodes")},
                  std::string(second_show));
}

// The open show's episodes refreshed, answered while the card waits for Night Shift's episodes.
WaitRow refresh_while_card_waits() {
  return card_row("an open show's refresh while a continue card waits",
                  {show(second_show), settled, hold(refresh_rule, "refresh"),
                   [](Waiting& t) { t.send(app::Msg(app::ShowsMsg(app::shows_msg::RefreshEpisodes{}))); },
                   until_held("refresh"), hold(episodes_rule, "episodes"), continue_card("Night Shift"),
                   until_held("episodes"), let_go("refresh"), let_go("episodes")},
                  std::string(second_show));
}

// The same with the open show matched again, whose answer refreshes its episodes.
WaitRow show_fix_while_card_waits() {
  return card_row("a show's fix while a continue card waits",
                  {show(second_show), identify(im::FixShow{}, app::IdentifyKind::show, second_show),
                   hold(fix_rule, "fix"), confirm(), until_held("fix"), close_dialog, hold(episodes_rule, "episodes"),
                   continue_card("Night Shift"), until_held("episodes"), let_go("fix"), let_go("episodes")},
                  std::string(second_show) + " (Series)");
}

// Tones, matched again as Bright Signal (2020) under the fix rule given, and
// what follows (`then`).
WaitRow tones_fixed(const char* name, const char* rule, std::vector<Step> then) {
  WaitRow row;
  row.name = name;
  row.steps = {album("Tones"), identify(im::FixAlbum{}, app::IdentifyKind::album, "Bright Signal"), hold(rule, "fix"),
               confirm("Bright Signal")};
  row.steps.insert(row.steps.end(), then.begin(), then.end());
  row.gone = {"Tones"};
  return row;
}

// Its record asked after the person confirmed the match, made before the
// stand-in carried it out, and answered after the match.
WaitRow album_fix_with_its_record_coming() {
  WaitRow row = tones_fixed("an album's fix with its record coming", late_fix_rule,
                            {close_dialog, escape, hold(album_rule, "album"), album("Tones"), until_held("album"),
                             before_fix("fix"), until_held("fix"), let_go("fix"), let_go("album")});
  row.shows = {"Bright Signal", "2020"};
  row.gone.push_back("2018");
  return row;
}

// The same with its artist's albums.
WaitRow album_fix_with_its_artist_coming() {
  WaitRow row = tones_fixed("an album's fix with its artist's albums coming", late_fix_rule,
                            {close_dialog, escape, hold(artist_albums_rule, "artist"), artist("Signal Choir"),
                             until_held("artist"), before_fix("fix"), until_held("fix"), let_go("fix"),
                             let_go("artist")});
  row.shows = {"Signal Choir", "Bright Signal"};
  return row;
}

// The albums a Music visit asks for again, with the fix answered first; an
// album filed since the last visit (by another device) is what the visit
// was to bring.
WaitRow album_fix_before_albums_refresh() {
  WaitRow row = tones_fixed("an album's fix before a music visit's albums", fix_rule,
                            {until_held("fix"), close_dialog, escape,
                             [](Waiting& t) {
                               file_upload(t.server(), t.admin_token(), "music/Signal Choir/Tones (2018)/02 Rising.ogg",
                                           "Late Caller - Night Bus.ogg");
                             },
                             go_to(app::page::home), hold(albums_rule, "albums"), go_to(app::page::music),
                             until_held("albums"), let_go("fix"), let_go("albums")});
  row.shows = {"Bright Signal", "Uploads"};
  return row;
}

// The continue-watching list a closing player asks for, with a film of it
// deleted first; Home is looked at after, and asks at once for the movies
// and shows the delete set back to not requested.
WaitRow delete_before_continue_refresh() {
  WaitRow row;
  row.name = "a delete before a closing player's continue list";
  row.steps = {admin_media, hold(delete_rule, "delete"), delete_film("Harbor Lights"), until_held("delete"),
               hold(continue_rule, "continue"), close_player, until_held("continue"), let_go("delete"),
               let_go("continue")};
  row.look = go_to(app::page::home);
  row.shows = {"Night Shift S01", "Amélie Street", "Night Shift"};
  row.gone = {"Harbor Lights", "no movies yet", "no shows yet"};
  return row;
}

// The user's own record refused at the sign-in and again when first asked
// again, at a page shown 5 s on: a page shown within 5 s of that asks
// nothing, and one shown 5 s on asks again and brings the Admin tab.
WaitRow own_record_refused() {
  WaitRow row;
  row.name = "the user's own record refused at the sign-in";
  row.library = [](const api::testkit::DevServer& server, const std::string& token) {
    ASSERT_TRUE(api::testkit::add_fault(server.base_url(), token, R"({"path": "/api/me", "status": 500, "times": 2})"));
  };
  const Mark signed_in = std::make_shared<base::Instant>();
  const Mark asked = std::make_shared<base::Instant>();
  row.steps = {own_record_asked(1), on_screen({"Home", "Movies"}, {"Admin"}),
               // The sign-in asked at the App's first instant, before any frame.
               seconds_after(signed_in, 5), mark_now(asked), go_to(app::page::movies), own_record_asked(2),
               go_to(app::page::shows), within(asked, 5), own_record_asked(2), on_screen({}, {"Admin"}),
               seconds_after(asked, 5), go_to(app::page::home), own_record_asked(3)};
  row.shows = {"Admin", "Continue watching"};
  return row;
}

// What Harbor Lights' page shows: its title, its play buttons and Fix match.
const std::vector<std::string> harbor_lights_page = {"Harbor Lights", "Play", "Resume", "Start over", "Fix match"};

// Harbor Lights open on Movies; a film filed since the lists loaded is found
// by the search and chosen, its list asked again and held: the page shows
// its list, not Harbor Lights, until the list comes and the hit opens.
WaitRow hit_while_its_list_comes() {
  WaitRow row;
  row.name = "a film's hit while its list comes again";
  row.steps = {film("Harbor Lights"), film_filed("Quiet Meadow (2015)"), search_film("Quiet Meadow"),
               hold(movies_rule, "movies"), choose_film_hit("Quiet Meadow"), until_held("movies"),
               on_screen({"loading movies"}, harbor_lights_page), let_go("movies")};
  row.shows = {"Quiet Meadow", "2015", "Play", "Fix match"};
  row.gone = {"Harbor Lights"};
  return row;
}

// The same with the film deleted again before it was chosen: the list comes
// without it, and the page shows the list.
WaitRow hit_its_list_still_lacks() {
  WaitRow row;
  row.name = "a film's hit its list still lacks";
  row.steps = {film("Harbor Lights"), film_filed("Quiet Meadow (2015)"), search_film("Quiet Meadow"),
               film_deleted("Quiet Meadow"), hold(movies_rule, "movies"), choose_film_hit("Quiet Meadow"),
               until_held("movies"),
               on_screen({"loading movies"}, harbor_lights_page), let_go("movies")};
  row.shows = {"Movies (3)", "Harbor Lights", "Amélie Street"};
  row.gone = {"Quiet Meadow", "Play", "Resume", "Start over", "Fix match"};
  return row;
}
// Up & Away moved under Night Shift as an episode, the answer held while
// `then` happens; the reassignment supersedes every show's episodes on their
// way, whose hand-over alone asks again for those still waited for.
std::vector<Step> reassigned_while(std::vector<Step> then) {
  std::vector<Step> steps = {film("Up & Away"), identify(im::FixMovie{}, app::IdentifyKind::movie, "Night Shift"),
                             hold(reassign_rule, "reassign"), reassign_to("Night Shift"), until_held("reassign"),
                             close_dialog};
  steps.insert(steps.end(), then.begin(), then.end());
  steps.insert(steps.end(), {let_go("reassign"), let_go("episodes")});
  return steps;
}

// The card chosen while the reassignment is on its way: it waits for Night Shift's episodes.
WaitRow reassign_while_card_waits() {
  WaitRow row;
  row.name = "a reassign while a continue card waits";
  row.steps = reassigned_while({hold(episodes_rule, "episodes"), continue_card("Night Shift"), until_held("episodes")});
  row.plays = "The Long Hour S01E02";
  return row;
}

// The second show opened while the reassignment is on its way: its page waits for its episodes.
WaitRow reassign_while_episodes_come() {
  WaitRow row;
  row.name = "a reassign while the open show's episodes come";
  row.library = with_second_show;
  row.steps = reassigned_while({hold(episodes_rule, "episodes"), show(second_show), until_held("episodes")});
  row.shows = {std::string(second_show), "Episode 1"};
  return row;
}

// A film's fix answered while signed out (an expiry on another page); the
// same account signs in again, and the film's page shows its new cast.
WaitRow film_fix_while_signed_out() {
  WaitRow row;
  row.name = "a film's fix answered while signed out";
  row.steps = {film("Harbor Lights"), identify(im::FixMovie{}, app::IdentifyKind::movie, "Harbor Lights"),
               hold(fix_rule, "fix"), confirm_a_film, until_held("fix"), close_dialog, sign_in_expires,
               let_go("fix"), sign_in_again};
  row.look = go_to(app::page::movies);
  row.shows = {"Cast"};
  return row;
}

// A show's fix whose cast and episode refresh are refused with 401 as the
// sign-in expires; the same account signs in again on the show's page.
WaitRow show_fix_refused_by_expiry() {
  WaitRow row;
  row.name = "a show's fix whose refresh an expiry refuses";
  row.library = with_second_show;
  row.steps = {show(second_show), identify(im::FixShow{}, app::IdentifyKind::show, second_show),
               hold(fix_rule, "fix"), confirm(), until_held("fix"), close_dialog, refuse(credits_rule),
               refuse(refresh_rule), let_go("fix"), until_signed_out, sign_in_again};
  row.shows = {std::string(second_show) + " (Series)", "Episode 1"};
  return row;
}

// A music page's record refused with 401 by an expired token, which a list
// asked on another page then ends; the same account signs in again, and the
// page, back on Music, shows the record.
WaitRow music_record_refused_by_expiry(const char* name, const char* rule, Step open, std::vector<std::string> shows) {
  WaitRow row;
  row.name = name;
  row.steps = {refuse(rule), std::move(open), settled, sign_in_expires, sign_in_again};
  row.look = go_to(app::page::music);
  row.shows = std::move(shows);
  return row;
}
WaitRow album_refused_by_expiry() {
  return music_record_refused_by_expiry("an album's record an expiry refuses", album_rule, album("Tones"),
                                        {"Tones", "Signal Choir", "Rising"});
}
WaitRow artist_albums_refused_by_expiry() {
  return music_record_refused_by_expiry("an artist's albums an expiry refuses", artist_albums_rule,
                                        artist("Signal Choir"), {"Signal Choir", "Tones"});
}

// What the user is part way through, read by the title page shown, came
// again after the delete: it is loaded and no longer holds the title deleted.
Step continue_read_anew(std::string_view deleted) {
  return [=](Waiting& t) {
    settled(t);
    const auto* list = t.app().library.continue_watching.value();
    ASSERT_NE(list, nullptr) << "the continue list the page reads is not loaded";
    for (const auto& item : *list) EXPECT_NE(item.title, deleted) << "the continue list is the one before the delete";
  };
}

// A closing player's continue list, dropped by a delete of Harbor Lights
// answered while a title page that reads it is open: the film's Resume, the
// show's Continue.
WaitRow delete_before_continue_refresh_on(const char* name, Step open, std::vector<std::string> shows) {
  WaitRow row;
  row.name = name;
  row.steps = {admin_media, hold(delete_rule, "delete"), delete_film("Harbor Lights"), until_held("delete"),
               hold(continue_rule, "continue"), close_player, until_held("continue"), std::move(open),
               let_go("delete"), let_go("continue"), continue_read_anew("Harbor Lights")};
  row.shows = std::move(shows);
  return row;
}
// Harbor Lights' own page: once deleted, it is no longer one to resume.
WaitRow delete_before_continue_refresh_on_a_film() {
  WaitRow row = delete_before_continue_refresh_on(
      "a delete before a closing player's continue list on a film's page", film("Harbor Lights"),
      {"Harbor Lights", "Play"});
  row.gone = {"Resume"};
  return row;
}
WaitRow delete_before_continue_refresh_on_a_show() {
  return delete_before_continue_refresh_on("a delete before a closing player's continue list on a show's page",
                                           show("Night Shift"), {"Night Shift", "Continue"});
}

INSTANTIATE_TEST_SUITE_P(Sequences, Waiting,
                         ::testing::Values(delete_while_movies_load(), delete_while_movies_show(),
                                           fix_while_another_cast_comes(), card_while_episodes_come(),
                                           refresh_while_card_waits(), show_fix_while_card_waits(),
                                           album_fix_with_its_record_coming(), album_fix_with_its_artist_coming(),
                                           album_fix_before_albums_refresh(), delete_before_continue_refresh(),
                                           own_record_refused(), hit_while_its_list_comes(),
                                           hit_its_list_still_lacks(),
                                           reassign_while_card_waits(), reassign_while_episodes_come(),
                                           film_fix_while_signed_out(), show_fix_refused_by_expiry(),
                                           album_refused_by_expiry(), artist_albums_refused_by_expiry(),
                                           delete_before_continue_refresh_on_a_film(),
                                           delete_before_continue_refresh_on_a_show()),
                         wait_row_name);

}  // namespace waiting
}  // namespace late
