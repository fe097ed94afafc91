// The client's records read what the stand-in media server really sends: each
// test starts the server on the demo library, signs in over HTTP, calls the
// endpoints and reads every reply with the record the client reads it with.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/read_json.hpp"
#include "devserver.hpp"
#include "encoding/url.hpp"
#include "http.hpp"
#include "zuvfe_test/prerequisite.hpp"

namespace server_replies_test {

using api::testkit::DevServer;
using api::testkit::DevServerOptions;
using api::testkit::http_request;
using api::testkit::sign_in;

// Counts bytes, not characters. The cut keeps failure messages short when a reply is large; the
// ellipsis shows that more followed.
std::string head_of(std::string_view body) {
  return std::string(body.substr(0, 300)) + (body.size() > 300 ? "…" : "");
}

// Stream extraction skips runs of white space, so double blanks do not add words and a blank line
// gives 0. The lyrics test holds this count against the number of word times in a line.
std::size_t word_count(std::string_view line) {
  std::istringstream in{std::string(line)};
  std::size_t n = 0;
  for (std::string w; in >> w;) ++n;
  return n;
}

// A newline at the very end adds no empty line: "a\nb\n" gives two lines, and an empty text gives
// none. Callers therefore have to check for an empty result before they take the first line.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The media address of a path in the server's media area: each segment
// form-encoded, the slashes kept.
std::string media_path(std::string_view path) {
  // The path is split before it is encoded, because encoding the whole would turn the slashes into
  // data too. In "movies/Up & Away/poster.avif" the middle segment becomes "Up+%26+Away" and the
  // others stay as they are.
  std::string out = "/media/";
  for (std::size_t start = 0;;) {
    auto slash = path.find('/', start);
    // For the last segment `slash` is npos, and npos - start is still at least as long as what
    // remains, so substr takes the rest of the path. The loop ends only after that segment has
    // been added.
    out += encoding::url::encode_query_component(path.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

// Gives a pointer into the list, or null when nothing matches. The pointer holds only while the
// list lives and is not changed, so the tests keep the reply in a local variable for as long as
// they use it.
template <class List, class Pred>
auto find_if(const List& list, Pred pred) -> const typename List::value_type* {
  auto it = std::find_if(list.begin(), list.end(), pred);
  return it == list.end() ? nullptr : &*it;
}

// Each test runs against a server started for it in SetUp. Requests go through call(), which adds
// the address and a token; read() builds on it and turns the body into a record, and get() is its
// short form for GET. TearDown then looks at what the server logged as errors before it lets go of
// it.
class ServerReplies : public ::testing::Test {
protected:
  // Signs in with the user and password from the same options the server was started with, so the
  // two cannot drift apart. The server is stored before the sign-in: if that fails, TearDown still
  // finds it, checks its errors and destroys it.
  void start(const DevServerOptions& options = {}) {
    if (auto missing = DevServer::missing_prerequisite(options)) ZUVFE_MISSING_PREREQUISITE() << *missing;
    auto s = DevServer::start(options);
    ASSERT_TRUE(s) << s.error().text();
    server_.emplace(std::move(*s));
    auto token = sign_in(server_->base_url(), options.admin_user, options.admin_password);
    ASSERT_TRUE(token) << token.error().text();
    admin_token_ = *token;
  }

  // Virtual, so a derived fixture can start the server with other options in place of the
  // defaults.
  void SetUp() override { start(); }

  void TearDown() override {
    // Empty when start() stopped before it had a server; then there are no errors to look at and
    // nothing to destroy.
    if (!server_) return;
    // Has to be read before the reset below, since the server object is gone after it.
    std::string errors = server_->errors();
    // "Traceback" opens a Python error report. With this check a test fails on an internal error
    // of the server even if all the replies it looked at were right.
    EXPECT_EQ(errors.find("Traceback"), std::string::npos) << "the server hit an internal error:\n" << errors;
    server_.reset();
  }

  // A token left out means the administrator's. An empty string is a value of its own and is
  // passed on as it is, which is how a test makes a call without signing in.
  base::Result<api::testkit::HttpReply> call(std::string_view method, const std::string& path,
                                             std::string_view body = {}, std::optional<std::string> token = {},
                                             const std::vector<std::string>& headers = {}) {
    return http_request(method, server_->base_url() + path, token.value_or(admin_token_), body, headers);
  }

  // The reply of one call read as T; any status but 200 or a reply that does
  // not read fails with the path, the status and the start of the body.
  template <class T>
  base::Result<T> read(std::string_view method, const std::string& path, std::string_view body = {},
                       std::optional<std::string> token = {}) {
    // The checks run from the outside in: transport, status, content type, then the JSON. An error
    // reply is thus reported with its status and not as a record that failed to read.
    auto reply = call(method, path, body, std::move(token));
    if (!reply) return base::fail(reply.error());
    if (reply->status != 200)
      return base::fail("{} {}: HTTP {}: {}", method, path, reply->status, head_of(reply->body));
    // Only the start is compared, so a charset parameter after the type is accepted.
    if (!reply->content_type.starts_with("application/json"))
      return base::fail("{} {}: content type \"{}\"", method, path, reply->content_type);
    auto value = api::read_json<T>(reply->body);
    if (!value) return base::fail("{} {}: {}: {}", method, path, value.error().display(), head_of(reply->body));
    return std::move(*value);
  }

  // The body stays empty, and a missing token is handed on as missing, so call() puts in the
  // administrator's.
  template <class T>
  base::Result<T> get(const std::string& path, std::optional<std::string> token = {}) {
    return read<T>("GET", path, {}, std::move(token));
  }

  // Looks at the status alone and leaves the body unread, so it suits replies that are meant to be
  // errors. If no reply came at all, the failure is recorded and 0 returned, which matches no
  // status a test expects.
  long status_of(std::string_view method, const std::string& path, std::optional<std::string> token = {}) {
    auto reply = call(method, path, {}, std::move(token));
    EXPECT_TRUE(reply) << reply.error().text();
    return reply ? reply->status : 0;
  }

  // Optional because the server comes to life in start() and not in the constructor, and has to be
  // destroyed in TearDown while its errors can still fail the test.
  std::optional<DevServer> server_;
  std::string admin_token_;
};

// --- films and series ---------------------------------------------------------------

TEST_F(ServerReplies, FilmAndSeriesListsReadAsTheirRecords) {
  // The size is asserted before the titles are compared, because the lines below index the list
  // directly. The title check also fixes the order those indexes rely on.
  auto movies = get<std::vector<api::MovieEntry>>("/api/movies");
  ASSERT_TRUE(movies) << movies.error().text();
  ASSERT_EQ(movies->size(), 3u);
  std::vector<std::string> titles;
  for (const auto& m : *movies) titles.push_back(m.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Amélie Street", "Harbor Lights", "Up & Away"}));

  const auto& harbor = (*movies)[1];
  EXPECT_EQ(harbor.year, 2019);
  EXPECT_EQ(harbor.director, "Mara Lindqvist");
  ASSERT_TRUE(harbor.rating);
  // 7.4 has no exact binary form, so the float is compared with a small tolerance instead of bit
  // for bit.
  EXPECT_FLOAT_EQ(*harbor.rating, 7.4f);
  EXPECT_EQ(harbor.duration_ms, 3008u) << "the clip's own length";
  EXPECT_EQ(harbor.genres, (std::vector<std::string>{"Drama", "Mystery"}));
  EXPECT_EQ(harbor.cast.size(), 3u);
  EXPECT_EQ(harbor.subtitles, (std::vector<std::string>{"Harbor Lights (2019).en.vtt"}));
  // Names come in the JSON as plain text, with the ampersand and the accent unencoded. Encoding is
  // the job of whoever builds an address from them, as media_path does.
  EXPECT_EQ((*movies)[2].folder_name, "Up & Away (2020)");
  EXPECT_EQ((*movies)[2].video_file, "Up & Away (2020).mp4");
  EXPECT_EQ((*movies)[0].video_file, "Amélie Street (2001).mkv");

  auto shows = get<std::vector<api::ShowEntry>>("/api/shows");
  ASSERT_TRUE(shows) << shows.error().text();
  ASSERT_EQ(shows->size(), 1u);
  const auto& show = shows->front();
  EXPECT_EQ(show.title, "Night Shift");
  EXPECT_EQ(show.tmdb_id, 900101u);
  EXPECT_EQ(show.genres, (std::vector<std::string>{"Drama", "Thriller"}));

  auto episodes = get<std::vector<api::EpisodeEntry>>(fmt::format("/api/shows/{}/episodes", show.id));
  ASSERT_TRUE(episodes) << episodes.error().text();
  ASSERT_EQ(episodes->size(), 3u);
  // Collecting the season and episode pairs checks the numbers and their order in one comparison:
  // by season first, then by episode.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> codes;
  for (const auto& e : *episodes) {
    EXPECT_EQ(e.show_id, show.id);
    codes.emplace_back(e.season, e.episode);
  }
  EXPECT_EQ(codes, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 1}, {1, 2}, {2, 1}}));
  EXPECT_EQ((*episodes)[0].title, "Clocking In");
  EXPECT_EQ((*episodes)[0].air_date, "2021-03-01");
  EXPECT_EQ((*episodes)[2].folder_path, "Night Shift/S02E01");
  EXPECT_EQ((*episodes)[2].video_file, "Night Shift S02E01.mkv");

  // A show that does not exist is an error reply, not an empty list.
  EXPECT_EQ(status_of("GET", "/api/shows/999999/episodes"), 404);
}

TEST_F(ServerReplies, ContinueWatchingNamesMoviesAndEpisodes) {
  auto items = get<std::vector<api::ContinueWatchingItem>>("/api/activity/continue-watching");
  ASSERT_TRUE(items) << items.error().text();
  ASSERT_EQ(items->size(), 2u);

  // Looked up by kind and not by position, so the test does not depend on which of the two was
  // played last.
  auto* episode = find_if(*items, [](const auto& i) { return i.media_type == "episode"; });
  ASSERT_NE(episode, nullptr);
  EXPECT_EQ(episode->title, "The Long Hour");
  EXPECT_EQ(episode->show_title, "Night Shift");
  EXPECT_EQ(episode->folder_name, "Night Shift");
  EXPECT_EQ(episode->season, 1);
  EXPECT_EQ(episode->episode, 2);
  EXPECT_TRUE(episode->show_id);
  EXPECT_EQ(episode->position_ms, 500);
  EXPECT_EQ(episode->duration_ms, 2000);
  // The server works out the share itself: 500 ms of 2000 ms is 25 percent.
  EXPECT_EQ(episode->progress_percent, 25);

  auto* movie = find_if(*items, [](const auto& i) { return i.media_type == "movie"; });
  ASSERT_NE(movie, nullptr);
  EXPECT_EQ(movie->title, "Harbor Lights");
  EXPECT_EQ(movie->folder_name, "Harbor Lights (2019)");
  // For a movie the show fields must be absent, not zero or empty; a client that tests for their
  // presence would otherwise take the movie for an episode.
  EXPECT_FALSE(movie->show_id);
  EXPECT_FALSE(movie->show_title);
  EXPECT_FALSE(movie->season);
  EXPECT_EQ(movie->progress_percent, 40);
  EXPECT_FALSE(movie->updated_at.empty());
}

// --- music ----------------------------------------------------------------------------

TEST_F(ServerReplies, MusicListsAndAlbumDetailReadAsTheirRecords) {
  auto artists = get<std::vector<api::ArtistEntry>>("/api/artists");
  ASSERT_TRUE(artists) << artists.error().text();
  ASSERT_EQ(artists->size(), 2u);
  auto* voices = find_if(*artists, [](const auto& a) { return a.name == "The Test Voices"; });
  ASSERT_NE(voices, nullptr);
  EXPECT_EQ(voices->album_count, 1);
  EXPECT_EQ(voices->mbid, "11111111-2222-4333-8444-000000000001");

  auto albums = get<std::vector<api::AlbumEntry>>("/api/albums");
  ASSERT_TRUE(albums) << albums.error().text();
  ASSERT_EQ(albums->size(), 2u);

  // The filter takes the artist's id as the artist list gave it. One album must come back, in line
  // with the album_count of 1 checked above, although the full list holds two.
  auto own = get<std::vector<api::AlbumEntry>>(fmt::format("/api/albums?artist={}", voices->id));
  ASSERT_TRUE(own) << own.error().text();
  ASSERT_EQ(own->size(), 1u);
  const auto& spoken = own->front();
  EXPECT_EQ(spoken.title, "Spoken Words");
  EXPECT_EQ(spoken.artist, "The Test Voices");
  EXPECT_EQ(spoken.artist_id, voices->id);
  EXPECT_EQ(spoken.year, 2022);
  EXPECT_EQ(spoken.track_count, 3);
  // The path is relative to the media area and has no leading slash; media_path puts "/media/" in
  // front when the file is fetched.
  EXPECT_EQ(spoken.cover, "music/The Test Voices/Spoken Words (2022)/cover.avif");

  auto detail = read<api::AlbumDetail>("GET", fmt::format("/api/albums/{}", spoken.id));
  ASSERT_TRUE(detail) << detail.error().text();
  // Compares the whole record, so the list and the detail call must agree on the album field by
  // field.
  EXPECT_EQ(detail->album, spoken);
  ASSERT_EQ(detail->tracks.size(), 3u);
  std::vector<std::string> titles;
  // The counter starts at 1 and moves on with each track, which demands numbers without gaps and
  // in list order: 1, 2, 3.
  for (std::uint32_t n = 1; const auto& t : detail->tracks) {
    titles.push_back(t.title);
    EXPECT_EQ(t.track_number, n++);
    EXPECT_EQ(t.album_id, spoken.id);
    EXPECT_TRUE(t.media_path.starts_with("music/The Test Voices/Spoken Words (2022)/")) << t.media_path;
    EXPECT_TRUE(t.media_path.ends_with(".ogg")) << t.media_path;
    // Durations come from the Opus files the bootstrap made: a few seconds each.
    ASSERT_TRUE(t.duration_ms);
    EXPECT_GT(*t.duration_ms, 1000u);
    EXPECT_LT(*t.duration_ms, 60000u);
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"First Light", "Counting Home", "Last Train"}));
}

TEST_F(ServerReplies, LyricsOfEachKindOfTrack) {
  // Track ids by title, from the two albums' details.
  auto albums = get<std::vector<api::AlbumEntry>>("/api/albums");
  ASSERT_TRUE(albums) << albums.error().text();
  std::vector<api::TrackEntry> tracks;
  // The track list is put together from the details of all albums, since the cases below are
  // spread over more than one album.
  for (const auto& a : *albums) {
    auto detail = read<api::AlbumDetail>("GET", fmt::format("/api/albums/{}", a.id));
    ASSERT_TRUE(detail) << detail.error().text();
    tracks.insert(tracks.end(), detail->tracks.begin(), detail->tracks.end());
  }
  // A title that is not among the tracks gives -1 instead of following a null pointer. For the
  // rows that expect lyrics, the read that follows then reports the problem.
  auto id_of = [&](std::string_view title) {
    auto* t = find_if(tracks, [&](const auto& e) { return e.title == title; });
    return t ? t->id : api::RecordId{-1};
  };

  struct Case {
    const char* track;
    bool has_lyrics;
    const char* first_line;  // of `plain`
    bool instrumental;
    std::size_t word_time_lines;  // 0: no word times
  };
  // One row for each state a track can be in: lyrics with word times, lyrics without them,
  // instrumental with empty text, and no lyrics at all.
  const Case cases[] = {
      {"First Light", true, "first light on the water", false, 3},
      {"Counting Home", true, "one two three four", false, 0},
      {"Low Hum", true, "", true, 0},
      {"Rising", false, "", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.track);
    auto path = fmt::format("/api/tracks/{}/lyrics", id_of(c.track));
    if (!c.has_lyrics) {
      // No lyrics is a 404 that the client does not read.
      EXPECT_EQ(status_of("GET", path), 404);
      continue;
    }
    auto lyrics = get<api::TrackLyrics>(path);
    ASSERT_TRUE(lyrics) << lyrics.error().text();
    EXPECT_EQ(lyrics->instrumental, c.instrumental);
    auto plain = lines_of(lyrics->plain);
    // An instrumental track has empty text, so lines_of gives no lines and there is no front() to
    // take. The empty string then matches the row's `first_line`.
    EXPECT_EQ(plain.empty() ? "" : plain.front(), c.first_line);
    if (!c.instrumental) {
      // Every synced line carries a time tag and the text of the matching plain line.
      auto synced = lines_of(lyrics->synced);
      // Asserted and not just expected, because the loop uses the index of a synced line to reach
      // into the plain lines.
      ASSERT_EQ(synced.size(), plain.size());
      for (std::size_t i = 0; i < synced.size(); ++i) {
        EXPECT_TRUE(synced[i].starts_with("[")) << synced[i];
        EXPECT_TRUE(synced[i].ends_with(plain[i])) << synced[i];
      }
    }
    if (c.word_time_lines == 0) {
      EXPECT_FALSE(lyrics->word_times);
      continue;
    }
    ASSERT_TRUE(lyrics->word_times);
    ASSERT_EQ(lyrics->word_times->size(), c.word_time_lines);
    // Set once, outside the loop over the lines, so the times may not run backwards from the end
    // of one line to the start of the next either. Equal neighbours are allowed.
    std::uint64_t last = 0;
    for (std::size_t i = 0; i < plain.size(); ++i) {
      const auto& line = (*lyrics->word_times)[i];
      // One time for each word: "one two three four" would need four.
      EXPECT_EQ(line.size(), word_count(plain[i])) << plain[i];
      for (auto t : line) {
        EXPECT_GE(t, last);
        last = t;
      }
    }
  }
}

TEST_F(ServerReplies, SavedWordTimesComeBackWithTheLyricsUntilReset) {
  auto albums = get<std::vector<api::AlbumEntry>>("/api/albums");
  ASSERT_TRUE(albums) << albums.error().text();
  // Spoken Words is the album that holds Counting Home, a track with lyrics but no word times of
  // its own. Word times seen after the PUT therefore come from the PUT, and the DELETE has to
  // bring back their absence.
  auto* spoken = find_if(*albums, [](const auto& a) { return a.title == "Spoken Words"; });
  ASSERT_NE(spoken, nullptr);
  auto detail = read<api::AlbumDetail>("GET", fmt::format("/api/albums/{}", spoken->id));
  ASSERT_TRUE(detail) << detail.error().text();
  auto* counting = find_if(detail->tracks, [](const auto& t) { return t.title == "Counting Home"; });
  ASSERT_NE(counting, nullptr);
  auto path = fmt::format("/api/tracks/{}/word-times", counting->id);
  auto lyrics_path = fmt::format("/api/tracks/{}/lyrics", counting->id);

  // Values past 2^53 and an empty line survive the trip through the server.
  api::WordTimesTable times = {{500, 900, 1400, 1900}, {}, {2940, 18446744073709551615ull}};
  auto put = call("PUT", path, api::write_json(api::WordTimesBody{times, "manual-v1"}));
  ASSERT_TRUE(put) << put.error().text();
  ASSERT_EQ(put->status, 200) << put->body;

  auto saved = get<api::TrackLyrics>(lyrics_path);
  ASSERT_TRUE(saved) << saved.error().text();
  // The optional is compared with a plain table, so it has to be present and equal; a missing
  // value fails here as well.
  EXPECT_EQ(saved->word_times, times);
  EXPECT_TRUE(saved->plain.starts_with("one two three four"));

  auto del = call("DELETE", path);
  ASSERT_TRUE(del) << del.error().text();
  ASSERT_EQ(del->status, 200) << del->body;
  auto reset = get<api::TrackLyrics>(lyrics_path);
  ASSERT_TRUE(reset) << reset.error().text();
  EXPECT_FALSE(reset->word_times);
  // The reset may take away nothing but the word times; the text must be the same before and
  // after.
  EXPECT_EQ(reset->plain, saved->plain);
}

// The files the client fetches are named by folder and file fields of the
// records; each of them must lead to a file the server serves in ranges.
TEST_F(ServerReplies, MediaPathsFromTheRecordsLeadToFiles) {
  auto movies = get<std::vector<api::MovieEntry>>("/api/movies");
  auto shows = get<std::vector<api::ShowEntry>>("/api/shows");
  auto albums = get<std::vector<api::AlbumEntry>>("/api/albums");
  auto watching = get<std::vector<api::ContinueWatchingItem>>("/api/activity/continue-watching");
  ASSERT_TRUE(movies && shows && albums && watching);

  // Picks the first WebVTT file among the subtitles. Without one it gives an empty name, and the
  // path built from it ends in the folder's slash instead of naming a file.
  auto first_vtt = [](const std::vector<std::string>& subtitles) {
    auto it = std::find_if(subtitles.begin(), subtitles.end(), [](const auto& s) { return s.ends_with(".vtt"); });
    return it == subtitles.end() ? std::string() : *it;
  };
  std::vector<std::string> paths;
  for (const auto& m : *movies) {
    paths.push_back(fmt::format("movies/{}/poster.avif", m.folder_name));
    paths.push_back(fmt::format("movies/{}/{}", m.folder_name, m.video_file));
    paths.push_back(fmt::format("movies/{}/{}", m.folder_name, first_vtt(m.subtitles)));
  }
  for (const auto& s : *shows) {
    paths.push_back(fmt::format("shows/{}/poster.avif", s.folder_name));
    auto episodes = get<std::vector<api::EpisodeEntry>>(fmt::format("/api/shows/{}/episodes", s.id));
    ASSERT_TRUE(episodes) << episodes.error().text();
    for (const auto& e : *episodes) {
      // An episode's folder_path already includes the show's folder, as in "Night Shift/S02E01",
      // so the show's own name is not added again.
      paths.push_back(fmt::format("shows/{}/thumb.avif", e.folder_path));
      paths.push_back(fmt::format("shows/{}/{}", e.folder_path, e.video_file));
      paths.push_back(fmt::format("shows/{}/{}", e.folder_path, first_vtt(e.subtitles)));
    }
  }
  for (const auto& a : *albums) {
    ASSERT_TRUE(a.cover);
    // Covers and track paths already start at the media area with "music/", while the film and
    // show paths above have to be put together from folder and file.
    paths.push_back(*a.cover);
    auto detail = read<api::AlbumDetail>("GET", fmt::format("/api/albums/{}", a.id));
    ASSERT_TRUE(detail) << detail.error().text();
    for (const auto& t : detail->tracks) paths.push_back(t.media_path);
  }
  for (const auto& w : *watching) {
    ASSERT_TRUE(w.folder_name);
    // A continue-watching entry for an episode carries the show's folder, so its picture is the
    // poster of the show and not the thumb of the episode.
    paths.push_back(fmt::format("{}/{}/poster.avif", w.media_type == "movie" ? "movies" : "shows", *w.folder_name));
  }
  // Three files for each of 3 films, one show poster, three files for each of 3 episodes, 2
  // covers, 5 tracks and 2 continue-watching posters: 9 + 1 + 9 + 2 + 5 + 2 = 28. Without this
  // count an empty list would let the loop below pass with nothing fetched.
  ASSERT_EQ(paths.size(), 3u * 3 + 1 + 3 * 3 + 2 + 5 + 2);

  for (const auto& p : paths) {
    SCOPED_TRACE(p);
    // Asks for the first byte only, so no whole video is transferred. Status 206 with a body of
    // one byte shows that the server honours ranges; a 200 would mean it sent the file from the
    // start regardless.
    auto reply = call("GET", media_path(p), {}, {}, {"Range: bytes=0-0"});
    ASSERT_TRUE(reply) << reply.error().text();
    EXPECT_EQ(reply->status, 206) << media_path(p);
    EXPECT_TRUE(reply->content_range.starts_with("bytes 0-0/")) << reply->content_range;
    EXPECT_EQ(reply->body.size(), 1u);
  }
}

// Image references in lookups and suggestions: media paths, poster-service
// paths and absolute addresses, the last two fetched without a token.
TEST_F(ServerReplies, ImageReferencesLeadToImages) {
  // The token is kept beside the address because the three kinds of reference differ in it:
  // library files need the administrator's, the other two are fetched with an empty one.
  std::vector<std::pair<std::string, std::string>> images;  // address, token
  for (const char* id : {"zuvDemo0001", "zuvDemo0002", "zuvDemo0003"}) {
    auto preview = get<api::ImportPreview>(fmt::format("/api/import/resolve?url=https%3A%2F%2Fyoutu.be%2F{}", id));
    ASSERT_TRUE(preview) << preview.error().text();
    ASSERT_TRUE(preview->thumbnail);
    images.emplace_back(server_->base_url() + media_path(*preview->thumbnail), admin_token_);
  }
  auto found = get<std::vector<api::TmdbSearchResult>>("/api/tmdb/search?query=harbor&type=multi");
  ASSERT_TRUE(found && !found->empty());
  for (const auto& r : *found) {
    ASSERT_TRUE(r.poster_path) << r.title;
    // Nothing is put between the size part and the path, so the path has to bring its own leading
    // slash.
    images.emplace_back(server_->base_url() + "/t/p/w92" + *r.poster_path, "");
  }
  auto for_you = get<api::ForYouResponse>("/api/discover/for-you");
  ASSERT_TRUE(for_you && !for_you->new_movies.empty());
  ASSERT_TRUE(for_you->new_movies.front().poster);
  const auto& absolute = *for_you->new_movies.front().poster;
  // This kind already names its host, so it is used as it stands; putting the server's address in
  // front would break it.
  ASSERT_TRUE(absolute.starts_with("http://")) << absolute;
  images.emplace_back(absolute, "");

  for (const auto& [address, token] : images) {
    SCOPED_TRACE(address);
    // Calls http_request directly, because call() would put the server's address in front of what
    // is already a full address.
    auto reply = http_request("GET", address, token);
    ASSERT_TRUE(reply) << reply.error().text();
    EXPECT_EQ(reply->status, 200);
    // A library title's own poster, or a picture the image service made for a title outside it.
    EXPECT_TRUE(reply->content_type == "image/avif" || reply->content_type == "image/png") << reply->content_type;
    // A lower bound that rules out an empty or nearly empty body sent under an image type.
    EXPECT_GT(reply->body.size(), 100u);
  }
}

// --- people and search ----------------------------------------------------------------

TEST_F(ServerReplies, CreditsAndPeople) {
  auto movies = get<std::vector<api::MovieEntry>>("/api/movies");
  ASSERT_TRUE(movies) << movies.error().text();
  auto* harbor = find_if(*movies, [](const auto& m) { return m.title == "Harbor Lights"; });
  ASSERT_NE(harbor, nullptr);

  auto credits = get<std::vector<api::CreditEntry>>(fmt::format("/api/credits?media_type=movie&media_id={}", harbor->id));
  ASSERT_TRUE(credits) << credits.error().text();
  // The director plus the three cast members seen in the film's own record. The director comes
  // first and has no character.
  ASSERT_EQ(credits->size(), 4u);
  EXPECT_EQ((*credits)[0].role, "director");
  EXPECT_EQ((*credits)[0].person_name, "Mara Lindqvist");
  EXPECT_FALSE((*credits)[0].character);
  EXPECT_EQ((*credits)[1].person_name, "Tomas Okafor");
  EXPECT_EQ((*credits)[1].character, "Keeper");
  EXPECT_EQ((*credits)[1].billing_order, 1u);
  EXPECT_EQ((*credits)[1].profile_path, "/person1.avif");
  // Zero would be a number that was not filled in, and a person could not be looked up by it.
  for (const auto& c : *credits) EXPECT_NE(c.tmdb_person_id, 0u) << c.person_name;

  auto shows = get<std::vector<api::ShowEntry>>("/api/shows");
  ASSERT_TRUE(shows && !shows->empty());
  auto tv = get<std::vector<api::CreditEntry>>(fmt::format("/api/credits?media_type=tv&media_id={}", shows->front().id));
  ASSERT_TRUE(tv) << tv.error().text();
  ASSERT_EQ(tv->size(), 2u);
  EXPECT_EQ((*tv)[0].character, "Dr. Reyes");

  // A name with a blank, sent the way the client encodes it.
  auto person = get<api::PersonResult>("/api/cast?name=Tomas+Okafor");
  ASSERT_TRUE(person) << person.error().text();
  EXPECT_EQ(person->name, "Tomas Okafor");
  EXPECT_EQ(person->profile_path, "/person1.avif");
  ASSERT_EQ(person->titles.size(), 2u);
  // A set, because the order of a person's titles is left open. The size asserted above makes sure
  // that a repeated title does not vanish in it unnoticed.
  std::set<std::string> roles;
  for (const auto& t : person->titles) {
    EXPECT_EQ(t.media_type, "movie");
    EXPECT_EQ(t.year.size(), 4u) << t.year;
    ASSERT_TRUE(t.folder_name);
    // Title and character are joined, so a right character listed under the wrong film fails too.
    roles.insert(t.title + " as " + t.character);
  }
  EXPECT_EQ(roles, (std::set<std::string>{"Harbor Lights as Keeper", "Amélie Street as Postman"}));
}

TEST_F(ServerReplies, LibrarySearchFindsEachKindOfTitle) {
  // The expected hits are complete and in order, so an extra hit fails a row just as a missing one
  // does. "voices" appears only in the artist's name, which shows that albums are found by artist
  // as well as by title.
  struct Case {
    const char* query;  // as the client encodes it
    std::vector<std::string> hits;  // "kind:title"
    const char* artist;             // of the first hit
  };
  const Case cases[] = {
      {"night", {"show:Night Shift"}, ""},
      {"up+%26+away", {"movie:Up & Away"}, ""},
      {"Am%C3%A9lie", {"movie:Amélie Street"}, ""},
      {"voices", {"album:Spoken Words"}, "The Test Voices"},
      {"no+such+title", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    // A search without hits is a normal reply with an empty list, unlike a track without lyrics,
    // which answers 404.
    auto hits = get<std::vector<api::LibrarySearchHit>>(fmt::format("/api/library/search?q={}", c.query));
    ASSERT_TRUE(hits) << hits.error().text();
    std::vector<std::string> got;
    for (const auto& h : *hits) {
      got.push_back(h.kind + ":" + h.title);
      EXPECT_FALSE(h.poster_path.empty()) << h.title;
    }
    EXPECT_EQ(got, c.hits);
    // The row without hits has no first element to look at. Films and shows carry an empty artist.
    if (!hits->empty()) {
      EXPECT_EQ(hits->front().artist, c.artist);
    }
  }
}

// --- statistics and discover ------------------------------------------------------------

TEST_F(ServerReplies, StatisticsForEachPeriodAndKind) {
  // The two flags are checked in both directions: a kind filter must leave the other kind's time
  // at zero, so `type=movie` has to give no listen time and no top artists.
  struct Case {
    const char* query;
    std::size_t days;  // recent days listed; 0: whatever the history spans
    bool watched;      // watch time expected
    bool listened;     // listen time and top artists expected
  };
  const Case cases[] = {
      {"", 0, true, true},
      {"days=7", 7, true, true},
      {"days=14", 14, true, true},
      {"days=30", 30, true, true},
      {"days=90", 90, true, true},
      {"type=movie", 0, true, false},
      {"days=14&type=track", 14, false, true},
      {"days=7&type=episode", 7, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    // Tests the first character of the query: the empty one gets the bare path, without a question
    // mark at its end.
    auto stats = get<api::ZuvStats>(*c.query ? fmt::format("/api/stats?{}", c.query) : "/api/stats");
    ASSERT_TRUE(stats) << stats.error().text();
    // The library totals must be the same for every row, since the period and kind filters touch
    // the activity alone. The music length is copied from the reply, so that field matches itself
    // here and is checked by a lower bound on the next line. The film lengths add up to 9016 ms.
    EXPECT_EQ(stats->library, (api::LibraryTotals{.movies = 3,
                                                  .shows = 1,
                                                  .episodes = 3,
                                                  .artists = 2,
                                                  .albums = 2,
                                                  .tracks = 5,
                                                  .movie_ms = 3008 + 2000 + 4008,  // the clips' own lengths
                                                  .music_ms = stats->library.music_ms}));
    EXPECT_GT(stats->library.music_ms, 10000);
    EXPECT_EQ(stats->activity.watch_ms > 0, c.watched);
    EXPECT_EQ(stats->activity.listen_ms > 0, c.listened);
    EXPECT_EQ(!stats->top_artists.empty(), c.listened);
    EXPECT_GT(stats->activity.plays, 0);
    // With 0 the number of days is left open, and the list is checked only through the order and
    // the sums below.
    if (c.days) {
      EXPECT_EQ(stats->recent_days.size(), c.days);
    }
    std::int64_t watch = 0, listen = 0;
    std::string previous;
    for (const auto& d : stats->recent_days) {
      EXPECT_EQ(d.day.size(), 10u) << d.day;
      // `previous` starts empty, so the first day passes. After that each day must be strictly
      // later as text, which rules out repeated days as well as a wrong order.
      EXPECT_GT(d.day, previous);
      previous = d.day;
      watch += d.watch_ms;
      listen += d.listen_ms;
    }
    // The days listed have to account for the whole total. Playback that is counted in the total
    // but falls outside the listed days shows up here.
    EXPECT_EQ(watch, stats->activity.watch_ms);
    EXPECT_EQ(listen, stats->activity.listen_ms);
  }
}

TEST_F(ServerReplies, DiscoverRepliesReadAsTheirRecords) {
  auto me = get<api::MeResponse>("/api/me");
  ASSERT_TRUE(me) << me.error().text();
  EXPECT_EQ(*me, (api::MeResponse{"admin", true}));

  auto for_you = get<api::ForYouResponse>("/api/discover/for-you");
  ASSERT_TRUE(for_you) << for_you.error().text();
  EXPECT_FALSE(for_you->facets.empty());
  EXPECT_FALSE(for_you->new_movies.empty());
  EXPECT_FALSE(for_you->new_shows.empty());
  EXPECT_FALSE(for_you->new_music.empty());
  // Harbor Lights was watched through twice and is also partly played in the continue-watching
  // list; the one does not keep it out of the other.
  auto* rewatch = find_if(for_you->rewatch, [](const auto& r) { return r.title == "Harbor Lights"; });
  ASSERT_NE(rewatch, nullptr);
  EXPECT_EQ(rewatch->times_watched, 2u);
  EXPECT_EQ(rewatch->poster, "movies/Harbor Lights (2019)/poster.avif");
  // Up & Away was never played.
  EXPECT_NE(find_if(for_you->unwatched, [](const auto& p) { return p.title == "Up & Away"; }), nullptr);
  for (const auto& p : for_you->new_movies) {
    // New titles are ones the library lacks, so they have no local id. The outside id must be
    // there, since it is the only way to look the title up.
    EXPECT_FALSE(p.local_id) << p.title;
    EXPECT_TRUE(p.tmdb_id) << p.title;
  }
  for (const auto& p : for_you->new_music) EXPECT_TRUE(p.artist) << p.title;

  struct Case {
    std::string type;
    std::uint32_t tmdb_id;
    const char* title;  // empty: any
    bool local;
    std::size_t credits;
  };
  // The third row takes its id from the suggestions just read, because it is not a fixed title of
  // the demo library. Its title is left empty and not compared. It stands for a title outside the
  // library, without a local id or credits.
  const std::vector<Case> cases = {
      {"movie", 900001, "Harbor Lights", true, 4},
      {"tv", 900101, "Night Shift", true, 2},
      {"movie", for_you->new_movies.front().tmdb_id.value_or(0), "", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmdb_id);
    auto entry = get<api::DiscoverEntry>(fmt::format("/api/discover/title?type={}&tmdb_id={}", c.type, c.tmdb_id));
    ASSERT_TRUE(entry) << entry.error().text();
    EXPECT_EQ(entry->tmdb_id, c.tmdb_id);
    EXPECT_EQ(entry->media_type, c.type);
    if (*c.title) {
      EXPECT_EQ(entry->title, c.title);
    }
    // Checks only whether a local id is present, as the tables hold no ids of the demo library.
    EXPECT_EQ(entry->local_id.has_value(), c.local);
    EXPECT_EQ(entry->credits.size(), c.credits);
    EXPECT_FALSE(entry->summary.empty());
    EXPECT_FALSE(entry->original_language.empty());
  }
  // The largest 32-bit unsigned number still fits the type of the id, so the server has to answer
  // that the title is unknown and not that the number is malformed.
  EXPECT_EQ(status_of("GET", "/api/discover/title?type=movie&tmdb_id=4294967295"), 404);

  auto library = get<api::DiscoverStats>("/api/discover/library-stats");
  ASSERT_TRUE(library) << library.error().text();
  EXPECT_GT(library->total, 0);
  // The languages must divide the library without overlap or remainder: their totals add up to the
  // overall one, and each is itself the sum of its movies and shows.
  std::int64_t by_language = 0;
  for (const auto& l : library->by_language) {
    EXPECT_EQ(l.total, l.movies + l.shows) << l.code;
    by_language += l.total;
  }
  EXPECT_EQ(by_language, library->total);
  ASSERT_FALSE(library->by_year.empty());
  for (const auto& y : library->by_year) EXPECT_EQ(y.year.size(), 4u) << y.year;
}

// A pick in the library names a movie or show of the lists; a pick outside it
// names a title that the discover call answers for.
TEST_F(ServerReplies, ForYouPicksLeadToTheirTitles) {
  auto for_you = get<api::ForYouResponse>("/api/discover/for-you");
  auto movies = get<std::vector<api::MovieEntry>>("/api/movies");
  auto shows = get<std::vector<api::ShowEntry>>("/api/shows");
  ASSERT_TRUE(for_you && movies && shows);
  // Uses the words of the suggestions, "movie" and "show". Any other kind gives false, so a pick
  // of an unexpected kind fails instead of being skipped.
  auto in_library = [&](const std::string& kind, api::RecordId id) {
    if (kind == "movie") return find_if(*movies, [&](const auto& m) { return m.id == id; }) != nullptr;
    if (kind == "show") return find_if(*shows, [&](const auto& s) { return s.id == id; }) != nullptr;
    return false;
  };

  std::size_t outside = 0;
  // Walks over pointers, so the three rows share one loop without being copied.
  for (const auto* row : {&for_you->new_movies, &for_you->new_shows, &for_you->unwatched}) {
    for (const auto& p : *row) {
      SCOPED_TRACE(p.title);
      ASSERT_TRUE(p.kind == "movie" || p.kind == "show") << p.kind;
      // A pick with a local id is settled by the library lists. The rest of the loop body is for
      // titles outside the library and needs the outside id instead.
      if (p.local_id) {
        EXPECT_TRUE(in_library(p.kind, *p.local_id));
        continue;
      }
      ASSERT_TRUE(p.tmdb_id);
      ++outside;
      // The suggestions say "show" where the discover call expects "tv", so the kind is translated
      // here.
      auto entry = get<api::DiscoverEntry>(fmt::format("/api/discover/title?type={}&tmdb_id={}",
                                                       p.kind == "movie" ? "movie" : "tv", *p.tmdb_id));
      ASSERT_TRUE(entry) << entry.error().text();
      EXPECT_EQ(entry->title, p.title);
      EXPECT_FALSE(entry->local_id);
      ASSERT_TRUE(entry->release_date);
      // The date begins with the year: a date starting "2019-" gives 2019, which must equal the
      // year shown on the pick.
      EXPECT_EQ(p.year, std::stoi(entry->release_date->substr(0, 4)));
    }
  }
  // Without this, the checks on titles outside the library could pass without having run once.
  EXPECT_GT(outside, 0u);
  for (const auto& p : for_you->new_music) {
    EXPECT_EQ(p.kind, "album") << p.title;
    EXPECT_TRUE(p.artist) << p.title;
  }
  // A rewatch entry is something already played from the library, so its local id is taken without
  // a check for presence.
  for (const auto& r : for_you->rewatch) EXPECT_TRUE(in_library(r.kind, r.local_id)) << r.title;
}

// --- lookups, imports and corrections -----------------------------------------------------

TEST_F(ServerReplies, MatchLookupsAndImportLookups) {
  auto multi = get<std::vector<api::TmdbSearchResult>>("/api/tmdb/search?query=harbor&type=multi");
  ASSERT_TRUE(multi) << multi.error().text();
  // Found by id and not by position, because a search may list other titles before it.
  auto* harbor = find_if(*multi, [](const auto& r) { return r.tmdb_id == 900001; });
  ASSERT_NE(harbor, nullptr);
  EXPECT_EQ(harbor->title, "Harbor Lights");
  EXPECT_EQ(harbor->year, "2019");
  EXPECT_EQ(harbor->media_type, "movie");
  EXPECT_FALSE(harbor->overview.empty());

  auto tv = get<std::vector<api::TmdbSearchResult>>("/api/tmdb/search?query=night&type=tv");
  ASSERT_TRUE(tv) << tv.error().text();
  ASSERT_FALSE(tv->empty());
  // The type in the query must act as a filter; a film among these results would be offered as a
  // match for a show.
  for (const auto& r : *tv) EXPECT_EQ(r.media_type, "tv") << r.title;

  auto releases = get<std::vector<api::MbSearchResult>>("/api/musicbrainz/search?query=tones");
  ASSERT_TRUE(releases) << releases.error().text();
  auto* tones = find_if(*releases, [](const auto& r) { return r.title == "Tones"; });
  ASSERT_NE(tones, nullptr);
  EXPECT_EQ(tones->artist, "Signal Choir");
  EXPECT_EQ(tones->mbid, "11111111-2222-4333-8444-000000000102");
  EXPECT_EQ(tones->year, 2018);

  // The suggestion is compared as a whole, so fields that do not belong to the kind must be
  // absent: a movie has no season, a song no show.
  struct Resolve {
    const char* link;  // encoded as the client sends it
    const char* title;
    api::YouTubeSuggest suggest;
  };
  // One link for each kind of suggestion, in three forms of address. "Night Shift S02E02 -
  // Handover" is taken apart into show, season 2, episode 2 and title. The film's year and the
  // song's album are not in the video titles, yet the suggestion has to fill them in.
  const Resolve links[] = {
      {"https%3A%2F%2Fwww.youtube.com%2Fwatch%3Fv%3DzuvDemo0001", "Harbor Lights - Official Trailer",
       {"movie", "Harbor Lights", 2019, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {"https%3A%2F%2Fyoutu.be%2FzuvDemo0003", "Night Shift S02E02 - Handover",
       {"episode", "Handover", std::nullopt, std::nullopt, std::nullopt, "Night Shift", 2, 2}},
      {"https%3A%2F%2Fmusic.youtube.com%2Fwatch%3Fv%3DzuvDemo0002", "The Test Voices - First Light (Lyric Video)",
       {"music", "First Light", std::nullopt, "The Test Voices", "Spoken Words", std::nullopt, std::nullopt,
        std::nullopt}},
  };
  for (const auto& l : links) {
    SCOPED_TRACE(l.link);
    auto preview = get<api::ImportPreview>(fmt::format("/api/import/resolve?url={}", l.link));
    ASSERT_TRUE(preview) << preview.error().text();
    EXPECT_EQ(preview->source, "youtube");
    EXPECT_EQ(preview->title, l.title);
    EXPECT_TRUE(preview->thumbnail);
    EXPECT_TRUE(preview->duration);
    EXPECT_EQ(preview->suggest, l.suggest);
  }
  // A link to another site is the caller's mistake, so the answer is 400 and not an empty preview.
  EXPECT_EQ(status_of("GET", "/api/import/resolve?url=https%3A%2F%2Fexample.com%2F"), 400);

  // The label is for display and has the year in brackets; the value is the bare title that goes
  // into the form. An artist has no year, so label and value are the same.
  struct Titles {
    const char* query;
    const char* label;
    const char* value;
    std::optional<std::uint16_t> year;
  };
  const Titles titles[] = {
      {"kind=movie&q=harbor+li", "Harbor Lights (2019)", "Harbor Lights", 2019},
      {"kind=show&q=night", "Night Shift (2021)", "Night Shift", 2021},
      {"kind=artist&q=voices", "The Test Voices", "The Test Voices", std::nullopt},
      {"kind=album&q=tones", "Tones (2018)", "Tones", 2018},
  };
  for (const auto& t : titles) {
    SCOPED_TRACE(t.query);
    auto got = get<std::vector<api::TitleSuggestion>>(fmt::format("/api/import/titles?{}", t.query));
    ASSERT_TRUE(got) << got.error().text();
    ASSERT_FALSE(got->empty());
    // Only the first suggestion is compared, which leaves room for weaker matches after it.
    EXPECT_EQ(got->front(), (api::TitleSuggestion{t.label, t.value, t.year}));
  }
}

TEST_F(ServerReplies, CorrectionsReplyWithTheUpdatedRecords) {
  auto movies = get<std::vector<api::MovieEntry>>("/api/movies");
  auto shows = get<std::vector<api::ShowEntry>>("/api/shows");
  auto albums = get<std::vector<api::AlbumEntry>>("/api/albums");
  ASSERT_TRUE(movies && shows && albums);
  // These pointers lead into the lists read above. The lists stay as they are while the server's
  // data changes, so the old values can be compared with the replies.
  auto* harbor = find_if(*movies, [](const auto& m) { return m.title == "Harbor Lights"; });
  auto* away = find_if(*movies, [](const auto& m) { return m.title == "Up & Away"; });
  auto* tones = find_if(*albums, [](const auto& a) { return a.title == "Tones"; });
  ASSERT_TRUE(harbor && away && tones && !shows->empty());
  const auto& show = shows->front();

  // Matches the film to the id it already has: the reply must be the same entry, with its id and
  // folder kept. A fix changes what a title is matched to, not which files it stands for.
  auto movie = read<api::MovieEntry>("POST", fmt::format("/api/movies/{}/fix-match", harbor->id),
                                     api::write_json(api::TmdbMatchBody{900001}));
  ASSERT_TRUE(movie) << movie.error().text();
  EXPECT_EQ(movie->id, harbor->id);
  EXPECT_EQ(movie->title, "Harbor Lights");
  EXPECT_EQ(movie->folder_name, harbor->folder_name);

  auto fixed_show = read<api::ShowEntry>("POST", fmt::format("/api/shows/{}/fix-match", show.id),
                                         api::write_json(api::TmdbMatchBody{900101}));
  ASSERT_TRUE(fixed_show) << fixed_show.error().text();
  EXPECT_EQ(fixed_show->id, show.id);
  EXPECT_EQ(fixed_show->tmdb_id, 900101u);

  // An album fix answers with the full detail, tracks included, where films and shows answer with
  // their plain entry.
  auto album = read<api::AlbumDetail>("POST", fmt::format("/api/albums/{}/fix-match", tones->id),
                                      api::write_json(api::MbidMatchBody{tones->mbid}));
  ASSERT_TRUE(album) << album.error().text();
  EXPECT_EQ(album->album.title, "Tones");
  EXPECT_EQ(album->tracks.size(), 2u);

  // Has to come before the reassignment below, which adds a fourth episode; here the show still
  // has its three. The call takes no settings but is sent an empty JSON object as its body.
  auto refreshed = read<api::RefreshEpisodesResult>("POST", fmt::format("/api/shows/{}/refresh-episodes", show.id),
                                                    api::empty_object_body);
  ASSERT_TRUE(refreshed) << refreshed.error().text();
  EXPECT_EQ(*refreshed, (api::RefreshEpisodesResult{3, {}}));

  // Kept for last because it takes the film out of the movie list. Season 2 episode 2 is free in
  // the demo show. The body names the show by its outside id, while the reply gives the local one.
  auto moved = read<api::ReassignResult>("POST", fmt::format("/api/movies/{}/reassign-episode", away->id),
                                         api::write_json(api::ReassignEpisodeBody{900101, 2, 2}));
  ASSERT_TRUE(moved) << moved.error().text();
  EXPECT_EQ(*moved, (api::ReassignResult{show.id, "Night Shift", 2, 2, "Up & Away"}));
  auto episodes = get<std::vector<api::EpisodeEntry>>(fmt::format("/api/shows/{}/episodes", show.id));
  ASSERT_TRUE(episodes) << episodes.error().text();
  // The title has moved and was not copied: the episodes go from three to four and the films from
  // three to two.
  EXPECT_EQ(episodes->size(), 4u);
  auto after = get<std::vector<api::MovieEntry>>("/api/movies");
  ASSERT_TRUE(after) << after.error().text();
  EXPECT_EQ(after->size(), 2u);
}

// --- administration ---------------------------------------------------------------------

TEST_F(ServerReplies, AdministrationIsForAdministratorsOnly) {
  auto users = get<std::vector<api::UserEntry>>("/api/admin/users");
  ASSERT_TRUE(users) << users.error().text();
  ASSERT_EQ(users->size(), 1u);
  EXPECT_EQ(users->front().username, "admin");
  EXPECT_TRUE(users->front().is_admin);
  // Present because start() has already signed in as this user.
  EXPECT_TRUE(users->front().last_login);

  auto media = get<api::AdminMediaList>("/api/admin/media");
  ASSERT_TRUE(media) << media.error().text();
  ASSERT_EQ(media->movies.size(), 3u);
  ASSERT_EQ(media->shows.size(), 1u);
  for (const auto& m : media->movies) EXPECT_EQ(m.type, "movie") << m.title;
  // The id is taken from the reply itself, so this line compares the other fields and leaves the
  // id open.
  EXPECT_EQ(media->shows.front(), (api::AdminMediaEntry{media->shows.front().id, "Night Shift", 2021, "Night Shift", "show"}));

  auto made = call("POST", "/api/admin/register", api::write_json(api::RegisterRequest{"viewer", "viewer-pass"}));
  ASSERT_TRUE(made) << made.error().text();
  // Integer division keeps the first digit, so 200 and 201 both pass as 2.
  ASSERT_EQ(made->status / 100, 2) << made->body;
  // The reply has no record of its own on the client side; it only has to be well-formed JSON.
  ASSERT_TRUE(api::read_json<api::JsonValue>(made->body)) << made->body;
  // Signing in over HTTP shows that the new account works, and it gives the token for the calls
  // that must be refused.
  auto viewer = sign_in(server_->base_url(), "viewer", "viewer-pass");
  ASSERT_TRUE(viewer) << viewer.error().text();

  auto me = get<api::MeResponse>("/api/me", *viewer);
  ASSERT_TRUE(me) << me.error().text();
  EXPECT_EQ(*me, (api::MeResponse{"viewer", false}));
  // The library itself is open to every signed-in user.
  auto movies = get<std::vector<api::MovieEntry>>("/api/movies", *viewer);
  ASSERT_TRUE(movies) << movies.error().text();
  EXPECT_EQ(movies->size(), 3u);

  struct Refused {
    const char* method;
    const char* path;
  };
  // Reading, creating and deleting are all tried. The two DELETE rows name a user and a film by
  // id, so the refusal has to come before anything is carried out; the lists read afterwards show
  // whether it did.
  const Refused refused[] = {
      {"GET", "/api/admin/users"},
      {"GET", "/api/admin/media"},
      {"POST", "/api/admin/register"},
      {"DELETE", "/api/admin/users/1"},
      {"DELETE", "/api/admin/movies/1"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(fmt::format("{} {}", r.method, r.path));
    // 403 says the user is known but not allowed. That is different from the 401 further down,
    // where the server does not know who is calling.
    EXPECT_EQ(status_of(r.method, r.path, *viewer), 403);
  }
  // Nothing was deleted by the refused calls.
  auto after = get<api::AdminMediaList>("/api/admin/media");
  ASSERT_TRUE(after) << after.error().text();
  EXPECT_EQ(after->movies.size(), 3u);

  auto listed = get<std::vector<api::UserEntry>>("/api/admin/users");
  ASSERT_TRUE(listed) << listed.error().text();
  // The administrator and the new viewer. It also shows that the refused DELETE on a user and the
  // refused registration changed nothing.
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ(listed->back().username, "viewer");
  EXPECT_FALSE(listed->back().is_admin);

  // Without a token, or with one the server never gave out, every call is refused.
  EXPECT_EQ(status_of("GET", "/api/movies", std::string()), 401);
  EXPECT_EQ(status_of("GET", "/api/movies", std::string("not-a-token")), 401);
}

// --- bent replies ---------------------------------------------------------------------

// Reads two reply bodies as T: the server's plain reply and a bent one.
using Comparison = base::Result<bool> (*)(std::string_view plain, std::string_view bent);

// There are three outcomes: an error when one of the bodies does not read, false when both read
// but differ, true when they are equal. A failure of the plain body is marked as such, so it
// cannot be mistaken for the effect of the bending. The error of the bent body is passed on as it
// is, since the tests search its text.
template <class T>
base::Result<bool> same_reading(std::string_view plain, std::string_view bent) {
  auto a = api::read_json<T>(plain);
  if (!a) return base::fail("plain reply: {}", a.error().display());
  auto b = api::read_json<T>(bent);
  if (!b) return base::fail("{}", b.error().display());
  return *a == *b;
}

// The record type is hidden behind the function pointer, so endpoints with different records fit
// into one list. `first_key` is the key that the duplicate error has to name; for a list it is the
// first key of the entries.
struct Endpoint {
  std::string path;  // with its query
  Comparison compare;
  // False for the album detail alone, which is read only from an object.
  bool takes_array_form = true;
  std::string first_key;  // of the first record the reply holds at its top level
};

class BentReplies : public ServerReplies {
protected:
  // Every endpoint that answers with a record, with ids from the demo library.
  std::vector<Endpoint> endpoints() {
    auto shows = get<std::vector<api::ShowEntry>>("/api/shows");
    auto albums = get<std::vector<api::AlbumEntry>>("/api/albums");
    auto movies = get<std::vector<api::MovieEntry>>("/api/movies");
    // ASSERT cannot be used here, as it returns without a value and this function has one to
    // return. The failure is recorded with EXPECT, and the early return keeps front() away from
    // empty lists.
    EXPECT_TRUE(shows && albums && movies && !shows->empty() && !albums->empty() && !movies->empty());
    if (!shows || !albums || !movies || shows->empty() || albums->empty() || movies->empty()) return {};
    // Fetched for the id of a track, which the lyrics endpoint in the list needs.
    auto detail = read<api::AlbumDetail>("GET", fmt::format("/api/albums/{}", albums->front().id));
    EXPECT_TRUE(detail && !detail->tracks.empty());
    if (!detail || detail->tracks.empty()) return {};
    auto album = albums->front();
    return {
        {"/api/movies", same_reading<std::vector<api::MovieEntry>>, true, "id"},
        {"/api/shows", same_reading<std::vector<api::ShowEntry>>, true, "id"},
        {fmt::format("/api/shows/{}/episodes", shows->front().id), same_reading<std::vector<api::EpisodeEntry>>,
         true, "id"},
        {"/api/artists", same_reading<std::vector<api::ArtistEntry>>, true, "id"},
        {"/api/albums", same_reading<std::vector<api::AlbumEntry>>, true, "id"},
        {fmt::format("/api/albums?artist={}", album.artist_id), same_reading<std::vector<api::AlbumEntry>>, true,
         "id"},
        {fmt::format("/api/albums/{}", album.id), same_reading<api::AlbumDetail>, false, "id"},
        {fmt::format("/api/tracks/{}/lyrics", detail->tracks.front().id), same_reading<api::TrackLyrics>, true,
         "plain"},
        {"/api/activity/continue-watching", same_reading<std::vector<api::ContinueWatchingItem>>, true,
         "media_type"},
        {fmt::format("/api/credits?media_type=movie&media_id={}", movies->front().id),
         same_reading<std::vector<api::CreditEntry>>, true, "person_name"},
        {"/api/cast?name=Tomas+Okafor", same_reading<api::PersonResult>, true, "name"},
        {"/api/library/search?q=a", same_reading<std::vector<api::LibrarySearchHit>>, true, "media_type"},
        {"/api/stats?days=14&type=track", same_reading<api::ZuvStats>, true, "library"},
        {"/api/discover/for-you", same_reading<api::ForYouResponse>, true, "facets"},
        {"/api/discover/title?type=movie&tmdb_id=900001", same_reading<api::DiscoverEntry>, true, "tmdb_id"},
        {"/api/discover/library-stats", same_reading<api::DiscoverStats>, true, "total"},
        {"/api/me", same_reading<api::MeResponse>, true, "username"},
        {"/api/tmdb/search?query=the&type=multi", same_reading<std::vector<api::TmdbSearchResult>>, true,
         "tmdb_id"},
        {"/api/musicbrainz/search?query=a", same_reading<std::vector<api::MbSearchResult>>, true, "mbid"},
        {"/api/import/resolve?url=https%3A%2F%2Fyoutu.be%2FzuvDemo0003", same_reading<api::ImportPreview>, true,
         "source"},
        {"/api/import/titles?kind=movie&q=the", same_reading<std::vector<api::TitleSuggestion>>, true, "label"},
        {"/api/admin/users", same_reading<std::vector<api::UserEntry>>, true, "id"},
        {"/api/admin/media", same_reading<api::AdminMediaList>, true, "movies"},
    };
  }

  // The body of one call, with the next reply on its path bent by `mutation`.
  base::Result<std::string> bent_body(const std::string& path_and_query, std::string_view mutation) {
    // The rule goes by the path alone, so the query is cut off: "/api/stats?days=14&type=track"
    // becomes "/api/stats". Without a question mark, find gives npos and the whole string is kept.
    std::string path = path_and_query.substr(0, path_and_query.find('?'));
    // The doubled braces are fmt's way of writing single ones. Path and mutation go into the JSON
    // text without escaping, so they must not contain quotes or backslashes.
    auto rule = api::testkit::add_fault(server_->base_url(), admin_token_,
                                        fmt::format(R"({{"path": "{}", "json": "{}"}})", path, mutation));
    if (!rule) return base::fail(rule.error());
    auto reply = call("GET", path_and_query);
    // A rule that did not fire must not bend the next call.
    auto cleared = api::testkit::clear_faults(server_->base_url(), admin_token_);
    if (!cleared) return base::fail(cleared.error());
    // A failed reply is reported only after the rules have been cleared. Returning earlier would
    // leave a rule behind to bend a later call on the same path.
    if (!reply) return base::fail(reply.error());
    if (reply->status != 200) return base::fail("HTTP {}: {}", reply->status, head_of(reply->body));
    return std::move(reply->body);
  }

  // Returns the raw text, not a record, because the tests compare it with the bent text before
  // either is read.
  base::Result<std::string> plain_body(const std::string& path_and_query) {
    auto reply = call("GET", path_and_query);
    if (!reply) return base::fail(reply.error());
    if (reply->status != 200) return base::fail("HTTP {}: {}", reply->status, head_of(reply->body));
    return std::move(reply->body);
  }
};

// The array form lists the values in declaration order, so the server's and
// the client's orders of every record must agree for these to read alike.
TEST_F(BentReplies, ArrayFormAndUnknownKeysReadLikeTheObjectForm) {
  auto list = endpoints();
  // Guards against the empty list that endpoints() returns when its own lookups fail, which would
  // let the loop pass without a check.
  ASSERT_GE(list.size(), 20u);
  for (const auto& e : list) {
    SCOPED_TRACE(e.path);
    auto plain = plain_body(e.path);
    ASSERT_TRUE(plain) << plain.error().text();
    ASSERT_NE(*plain, "[]") << "an empty list proves nothing here";

    auto extra = bent_body(e.path, "extra_keys");
    ASSERT_TRUE(extra) << extra.error().text();
    // If the bodies are equal, the rule did not fire and the comparison below would prove nothing.
    EXPECT_NE(*extra, *plain);
    auto same = e.compare(*plain, *extra);
    ASSERT_TRUE(same) << same.error().text();
    // `same` tells whether both bodies could be read, `*same` whether the records are equal. Both
    // have to be checked, the first before the second.
    EXPECT_TRUE(*same) << "unknown keys changed the record";

    auto array = bent_body(e.path, "array_form");
    ASSERT_TRUE(array) << array.error().text();
    auto alike = e.compare(*plain, *array);
    if (e.takes_array_form) {
      ASSERT_TRUE(alike) << alike.error().text() << "\n" << head_of(*array);
      EXPECT_TRUE(*alike) << "the array form read to other values: " << head_of(*array);
    } else {
      // Looks at the result and not at the bool inside it: the reading itself has to fail here. A
      // reading that works but gives other values would be caught by this line too.
      EXPECT_FALSE(alike) << "a record that is read only as an object took the array form";
    }
  }
}

TEST_F(BentReplies, RepeatedKeyFailsTheWholeReply) {
  for (const auto& e : endpoints()) {
    SCOPED_TRACE(e.path);
    auto plain = plain_body(e.path);
    ASSERT_TRUE(plain) << plain.error().text();
    auto twice = bent_body(e.path, "duplicate_key");
    ASSERT_TRUE(twice) << twice.error().text();
    auto read = e.compare(*plain, *twice);
    // A repeated key has to stop the reading and must not be settled by taking the first or last
    // value. The error has to name the key, which shows that it was this repetition that failed.
    ASSERT_FALSE(read) << "a repeated key was accepted: " << head_of(*twice);
    EXPECT_NE(read.error().text().find(fmt::format("duplicate field `{}`", e.first_key)), std::string::npos)
        << read.error().text();
  }
}

// Whole numbers sent as floats fail; a skipped value is only checked for its
// syntax, except in an album detail, which parses the unknown values it holds.
TEST_F(BentReplies, FloatIntegersHugeNumbersAndDeepValues) {
  auto albums = get<std::vector<api::AlbumEntry>>("/api/albums");
  ASSERT_TRUE(albums && !albums->empty());
  const std::string album = fmt::format("/api/albums/{}", albums->front().id);
  struct Case {
    std::string path;
    const char* mutation;
    Comparison compare;
    std::vector<std::string> error;  // parts of the error text; empty: reads like the plain reply
  };
  // The expected type in a message is that of the field that was hit: i64 for local ids, u32 for
  // the outside id, u16 for a year. The huge number and the deep value run against both sorts of
  // reader: the ordinary ones pass over them, while the album detail fails with the message
  // listed.
  const std::vector<Case> cases = {
      {"/api/movies", "float_ints", same_reading<std::vector<api::MovieEntry>>,
       {"invalid type: floating point", "expected i64"}},
      {album, "float_ints", same_reading<api::AlbumDetail>, {"invalid type: floating point", "expected i64"}},
      {"/api/discover/title?type=tv&tmdb_id=900101", "float_ints", same_reading<api::DiscoverEntry>,
       {"invalid type: floating point", "expected u32"}},
      {"/api/import/titles?kind=album&q=tones", "float_ints", same_reading<std::vector<api::TitleSuggestion>>,
       {"invalid type: floating point", "expected u16"}},
      {"/api/movies", "huge_number", same_reading<std::vector<api::MovieEntry>>, {}},
      {"/api/me", "huge_number", same_reading<api::MeResponse>, {}},
      {album, "huge_number", same_reading<api::AlbumDetail>, {"number out of range"}},
      {"/api/movies", "deep", same_reading<std::vector<api::MovieEntry>>, {}},
      {"/api/discover/for-you", "deep", same_reading<api::ForYouResponse>, {}},
      {album, "deep", same_reading<api::AlbumDetail>, {"recursion limit exceeded"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.mutation, c.path));
    auto plain = plain_body(c.path);
    ASSERT_TRUE(plain) << plain.error().text();
    auto bent = bent_body(c.path, c.mutation);
    ASSERT_TRUE(bent) << bent.error().text();
    // Makes sure the mutation took effect, above all for the rows that expect an equal reading and
    // would otherwise pass without testing anything.
    ASSERT_NE(*bent, *plain);
    auto read = c.compare(*plain, *bent);
    if (c.error.empty()) {
      ASSERT_TRUE(read) << read.error().text();
      EXPECT_TRUE(*read);
      continue;
    }
    ASSERT_FALSE(read) << head_of(*bent);
    // Parts of the text are searched for instead of the whole, so the position given in the
    // message is left open.
    for (const auto& part : c.error) EXPECT_NE(read.error().text().find(part), std::string::npos) << read.error().text();
  }
}

// --- a large library --------------------------------------------------------------------

class LargeLibraryReplies : public ServerReplies {
protected:
  // Replaces the base class's SetUp, so the demo library is not started first. Sign-in, call
  // helpers and TearDown work as they do for the small library.
  void SetUp() override { start({.demo = false, .synthetic = 10000, .picture_seed = {}, .extra_args = {}}); }
};

TEST_F(LargeLibraryReplies, TenThousandMoviesReadInOneList) {
  auto movies = get<std::vector<api::MovieEntry>>("/api/movies");
  ASSERT_TRUE(movies) << movies.error().text();
  ASSERT_EQ(movies->size(), 10000u);
  // A set drops repeats, so 10000 entries in it mean that no id was given out twice.
  std::set<api::RecordId> ids;
  for (const auto& m : *movies) ids.insert(m.id);
  EXPECT_EQ(ids.size(), 10000u);
  // The numbers are padded to five digits, so sorting by title also sorts by number, and the first
  // and last entries are known: 00001 and 10000.
  EXPECT_EQ(movies->front().title, "Synthetic Movie 00001");
  EXPECT_EQ(movies->back().title, "Synthetic Movie 10000");
  EXPECT_EQ(movies->back().folder_name, "Synthetic Movie 10000");
  EXPECT_EQ(movies->back().cast.size(), 3u);

  auto stats = get<api::ZuvStats>("/api/stats");
  ASSERT_TRUE(stats) << stats.error().text();
  // The statistics count the films on their own, so this holds that count against the length of
  // the list.
  EXPECT_EQ(stats->library.movies, 10000);
}

}  // namespace server_replies_test
