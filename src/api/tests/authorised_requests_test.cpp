// Authorised requests against the stand-in server: decoded replies, the error
// texts of every failure road, body limits, media addresses and proxies.
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/client/http.hpp"
#include "api/client/requests.hpp"
#include "client_fixture.hpp"
#include "slowlink.hpp"

namespace authorised_requests_test {

using api::testkit::ClientTest;

// Builds a JSON string literal for the fault scripts. Only quotes, backslashes and line breaks are
// escaped, so a body with other control characters would give invalid JSON.
std::string json_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// Sets an environment variable for one scope.
class ScopedEnv {
public:
  // A null `value` removes the variable for the scope. The old value is copied before the change,
  // because the pointer from getenv may not survive a setenv.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  // Objects on the same variable nest: they are destroyed in reverse order, so each puts back what
  // it found and the outermost restores the original.
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }
  // A copy would restore the variable a second time, possibly in the middle of another scope.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  // Kept as a pointer, so the name must outlive the object; the tests pass literals.
  const char* name_;
  // Empty when the variable was not set, in which case the destructor removes it.
  std::optional<std::string> old_;
};

// Control characters become one space each and are not merged, so "\r\n" leaves two spaces. This
// covers escape, delete and the eight-bit control U+009B, which keeps a server's text from
// steering a terminal.
TEST(ClipReplyText, TrimsJoinsLinesAndCutsAt200Characters) {
  // Exactly at the limit, so it passes whole. One more character gives 199 and an ellipsis, again
  // 200 in all.
  std::string two_hundred(200, 'a');
  // 201 characters of two bytes each, 402 bytes: the limit counts characters, so 199 of them stay
  // and none is split.
  std::string accented;
  for (int i = 0; i < 201; ++i) accented += "\u00e9";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  \n\t ", ""},
      {"  bad token\n", "bad token"},
      {"line one\nline two\r\nthree", "line one line two  three"},
      {"over\rwritten\tthen\x1b[2Jcleared\x7fnow", "over written then [2Jcleared now"},
      {"eight-bit \u009b2J csi", "eight-bit  2J csi"},
      {two_hundred, two_hundred},
      {two_hundred + "b", std::string(199, 'a') + "\u2026"},
      {accented, [] {
         std::string s;
         for (int i = 0; i < 199; ++i) s += "\u00e9";
         return s + "\u2026";
       }()},
  };
  for (const Case& c : cases) EXPECT_EQ(api::clip_reply_text(c.in), c.out) << c.in;
}

// Only the slashes pass as separators, and empty segments are kept. A space becomes "+", so a real
// plus must become "%2B" to stay distinct. The base address keeps its own path in front of
// "/media/".
TEST(MediaUrl, EncodesEachSegmentAndKeepsSlashes) {
  api::ServerAuth session{"http://h:1/base", "Bearer t"};
  struct Case {
    const char* path;
    const char* url;
  } cases[] = {
      {"movies/Up & Away/poster.avif", "http://h:1/base/media/movies/Up+%26+Away/poster.avif"},
      {"Am\u00e9lie 2001", "http://h:1/base/media/Am%C3%A9lie+2001"},
      {"a//b/", "http://h:1/base/media/a//b/"},
      {"", "http://h:1/base/media/"},
      {"x-y.z_~/a+b", "http://h:1/base/media/x-y.z_~/a%2Bb"},
  };
  for (const Case& c : cases) EXPECT_EQ(api::media_url(session, c.path), c.url) << c.path;
}

TEST(MediaPaths, ThumbnailOfAnEpisode) {
  api::EpisodeEntry episode;
  episode.folder_path = "A/S01E01";
  EXPECT_EQ(api::episode_thumb_path(episode), "shows/A/S01E01/thumb.avif");
}

// A title with a folder takes its poster from the library even when it has a poster path too. Only
// the exact type "tv" leads to shows/; "TV" falls to movies/. Without a folder the image service's
// w342 size is used, and with neither there is no poster.
TEST(MediaPaths, PostersOfFilmographyRows) {
  const std::string service = "http://img.test";
  EXPECT_EQ(api::tmdb_image_url(service, api::PosterWidth::w92, "/abc.jpg"), "http://img.test/t/p/w92/abc.jpg");
  EXPECT_EQ(api::tmdb_image_url(service, api::PosterWidth::w185, "/abc.jpg"), "http://img.test/t/p/w185/abc.jpg");
  struct Case {
    const char* media_type;
    std::optional<std::string> folder, poster;
    std::optional<std::string> want;
  } cases[] = {
      {"tv", "Night Shift", "/p.jpg", "shows/Night Shift/poster.avif"},
      {"TV", "Night Shift", std::nullopt, "movies/Night Shift/poster.avif"},
      {"movie", std::nullopt, "/p.jpg", "http://img.test/t/p/w342/p.jpg"},
      {"movie", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    api::PersonTitle title;
    title.media_type = c.media_type;
    title.folder_name = c.folder;
    title.poster_path = c.poster;
    EXPECT_EQ(api::person_title_poster(title, service), c.want) << c.media_type;
  }
}

TEST(Proxy, EnvironmentIsReadInEitherCase) {
  // All eight names are fixed, set or removed, so that the proxy settings of the machine running
  // the test cannot change the answers.
  ScopedEnv a("http_proxy", nullptr), b("HTTP_PROXY", "http://upper:1"), c("https_proxy", "http://lower-s:2"),
      d("HTTPS_PROXY", "http://upper-s:3"), e("all_proxy", nullptr), f("ALL_PROXY", "socks5://all:4"),
      g("no_proxy", nullptr), h("NO_PROXY", "localhost,.lan");
  // The lower-case name is not set, so the upper-case one is used.
  EXPECT_EQ(api::http::proxy_for("http://x/").proxy, "http://upper:1");
  EXPECT_EQ(api::http::proxy_for("https://x/").proxy, "http://lower-s:2");  // lower case wins
  EXPECT_EQ(api::http::proxy_for("https://x/").no_proxy, "localhost,.lan");
  // Now neither spelling of the http variable is set, and the lookup falls back to the proxy meant
  // for all schemes.
  ScopedEnv i("HTTP_PROXY", nullptr);
  EXPECT_EQ(api::http::proxy_for("http://x/").proxy, "socks5://all:4");
}

using AuthorisedRequests = ClientTest;

TEST_F(AuthorisedRequests, ListRepliesDecodeIntoRecords) {
  auto movies = api::get_json<std::vector<api::MovieEntry>>(session_, "/api/movies");
  ASSERT_TRUE(movies) << movies.error().text();
  EXPECT_EQ(movies->size(), 3u);
  auto me = api::get_json<api::MeResponse>(session_, "/api/me");
  ASSERT_TRUE(me) << me.error().text();
}

// The two calls differ only when nothing is left of the body after trimming: the GET form then
// drops the colon, the POST form keeps "HTTP 500: " with its trailing space. Texts over 200
// characters are clipped as in clip_reply_text, so 250 z's leave 199 and an ellipsis.
TEST_F(AuthorisedRequests, ErrorStatusesBecomeClippedTexts) {
  std::string long_body(250, 'z');
  struct Case {
    int status;
    std::string body;
    std::string get_text;   // read_body's form
    std::string post_text;  // post_expect_ok's form
  } cases[] = {
      {500, "", "HTTP 500", "HTTP 500: "},
      {500, "  \n ", "HTTP 500", "HTTP 500: "},
      {401, "invalid token\n", "HTTP 401: invalid token", "HTTP 401: invalid token"},
      {403, "not\nallowed", "HTTP 403: not allowed", "HTTP 403: not allowed"},
      {502, long_body, "HTTP 502: " + std::string(199, 'z') + "\u2026", "HTTP 502: " + std::string(199, 'z') + "\u2026"},
      {404, std::string(200, 'q'), "HTTP 404: " + std::string(200, 'q'), "HTTP 404: " + std::string(200, 'q')},
  };
  for (const Case& c : cases) {
    // Doubled braces are fmt's escape for literal ones. {0} and {1} are each used twice, so the
    // GET and the POST meet the same status and body.
    fault(fmt::format(R"([{{"method":"GET","path":"/api/movies","status":{0},"body":{1}}},
                          {{"method":"POST","path":"/api/admin/movies/1/reingest","status":{0},"body":{1}}}])",
                      c.status, json_text(c.body)));
    auto movies = api::get_json<std::vector<api::MovieEntry>>(session_, "/api/movies");
    ASSERT_FALSE(movies);
    EXPECT_EQ(movies.error().text(), c.get_text);
    auto posted = api::post_expect_ok(session_, "/api/admin/movies/1/reingest", "");
    ASSERT_FALSE(posted);
    EXPECT_EQ(posted.error().text(), c.post_text);
  }
}

// The header is well formed but its token is not valid, so the refusal comes from the server. Only
// the status is compared, as the rest of the text is the server's.
TEST_F(AuthorisedRequests, MissingTokenGivesTheExpiryText) {
  api::ServerAuth stale{session_.base_url, "Bearer not-a-token"};
  auto shows = api::get_json<std::vector<api::ShowEntry>>(stale, "/api/shows");
  ASSERT_FALSE(shows);
  EXPECT_TRUE(shows.error().text().starts_with("HTTP 401")) << shows.error().text();
}

// get_lyrics has three outcomes: an error, lyrics, or success without a value, which is what a 404
// means there. For get_json the same status is an error like any other.
TEST_F(AuthorisedRequests, LyricsNotFoundIsNoValueOtherNotFoundIsAnError) {
  fault(R"([{"method":"GET","path":"/api/tracks/1/lyrics","status":404,"body":"none"},
            {"method":"GET","path":"/api/albums/1","status":404,"body":""}])");
  auto lyrics = api::get_lyrics(session_, "/api/tracks/1/lyrics");
  ASSERT_TRUE(lyrics) << lyrics.error().text();
  EXPECT_FALSE(lyrics->has_value());
  auto album = api::get_json<api::AlbumDetail>(session_, "/api/albums/1");
  ASSERT_FALSE(album);
  EXPECT_EQ(album.error().text(), "HTTP 404");
}

TEST_F(AuthorisedRequests, LyricsNotFoundBodyIsNotRead) {
  // Not UTF-8: reading it would fail the request.
  fault(R"({"method":"GET","path":"/api/tracks/2/lyrics","status":404,"body_b64":"/w=="})");
  // Success here shows that the status is judged before the body is touched.
  auto lyrics = api::get_lyrics(session_, "/api/tracks/2/lyrics");
  ASSERT_TRUE(lyrics) << lyrics.error().text();
  EXPECT_FALSE(lyrics->has_value());
}

// A line break in a header value would end the header and let the rest of the token pass as
// further headers or a second request. All three forms, CR LF, LF alone and CR alone, must be
// refused.
TEST_F(AuthorisedRequests, LineBreaksInTheTokenFailBeforeSending) {
  // Empties the server's log, so the searches at the end see only what this test sent.
  ASSERT_TRUE(api::testkit::http_request("DELETE", server_->base_url() + "/__control/log", admin_token_));
  for (const char* tail : {"\r\nX-Injected: 1", "\nGET /api/me HTTP/1.1", "\r"}) {
    api::ServerAuth split{session_.base_url, session_.auth + tail};
    auto me = api::get_json<api::MeResponse>(split, "/api/me");
    ASSERT_FALSE(me);
    EXPECT_EQ(me.error().text(), "request failed: invalid value for Authorization");
    auto posted = api::post_bytes(split, "/api/uploads/chunk?filename=x.mkv&offset=0", "abc");
    ASSERT_FALSE(posted);
    EXPECT_EQ(posted.error().text(), "request failed: invalid value for Authorization");
  }
  // The error text alone would not prove that nothing went out; the log shows that neither path
  // ever reached the server.
  auto log = api::testkit::http_request("GET", server_->base_url() + "/__control/log", admin_token_);
  ASSERT_TRUE(log);
  EXPECT_EQ(log->body.find("/api/me"), std::string::npos) << log->body;
  EXPECT_EQ(log->body.find("/api/uploads"), std::string::npos) << log->body;
}

// An empty body is not JSON, so get_json fails with a shape error that names the position.
// send_no_reply accepts it, and send_word_times returns the reply as plain text, here "".
TEST_F(AuthorisedRequests, EmptySuccessFailsDecodingButNotTextReplies) {
  fault(R"([{"method":"GET","path":"/api/me","status":200,"body":""},
            {"method":"DELETE","path":"/api/tracks/5/word-times","status":200,"body":""},
            {"method":"PUT","path":"/api/tracks/5/word-times","status":200,"body":""}])");
  auto me = api::get_json<api::MeResponse>(session_, "/api/me");
  ASSERT_FALSE(me);
  EXPECT_TRUE(me.error().text().starts_with("unexpected response shape: ")) << me.error().text();
  EXPECT_NE(me.error().text().find("line 1"), std::string::npos) << me.error().text();
  EXPECT_TRUE(api::send_no_reply(session_, "/api/tracks/5/word-times"));
  auto put = api::send_word_times(session_, "/api/tracks/5/word-times", api::WordTimesBody{{{1, 2}}, "manual-v1"});
  ASSERT_TRUE(put) << put.error().text();
  EXPECT_EQ(*put, "");
}

TEST_F(AuthorisedRequests, JsonBodiesAreSentWithTheJsonContentType) {
  auto log_start = api::testkit::http_request("DELETE", server_->base_url() + "/__control/log", admin_token_);
  // The content type is searched for in the whole log, so requests from before this point must not
  // be in it.
  ASSERT_TRUE(log_start);
  auto put = api::send_word_times(session_, "/api/tracks/1/word-times", api::WordTimesBody{{{10, 20}}, "manual-v1"});
  ASSERT_TRUE(put) << put.error().text();
  auto posted = api::post_bytes(session_, "/api/uploads/chunk?filename=x.mkv&offset=0", "abc");
  ASSERT_TRUE(posted) << posted.error().text();
  auto log = api::testkit::http_request("GET", server_->base_url() + "/__control/log", admin_token_);
  ASSERT_TRUE(log);
  EXPECT_NE(log->body.find("application/json; charset=utf-8"), std::string::npos) << log->body;
  // The raw chunk goes out without any content type.
  auto chunk_at = log->body.find("/api/uploads/chunk");
  ASSERT_NE(chunk_at, std::string::npos);
  // Cuts the log from the chunk's path to the next closing brace, so that the JSON type of the PUT
  // before it cannot affect the checks.
  auto entry_end = log->body.find('}', chunk_at);
  std::string entry = log->body.substr(chunk_at, entry_end - chunk_at);
  EXPECT_EQ(entry.find("octet"), std::string::npos) << entry;
  EXPECT_EQ(entry.find("x-www-form"), std::string::npos) << entry;
}

// 32 MiB are 33,554,432 bytes, fewer than the 34,000,000 of padding. The cut loses the end of the
// JSON, so the failure is one of decoding, not a "request failed" text.
TEST_F(AuthorisedRequests, ReplyBodiesAreCutAt32MiB) {
  client_cuts_replies_ = true;
  fault(R"({"method":"GET","path":"/api/me","json":"pad","pad_size":34000000})");
  auto me = api::get_json<api::MeResponse>(session_, "/api/me");
  ASSERT_FALSE(me);
  EXPECT_TRUE(me.error().text().starts_with("unexpected response shape: ")) << me.error().text().substr(0, 200);
}

// A connection dropped without a reply and an address where nothing listens both give the "request
// failed: " prefix, which tells them from the "HTTP <status>" errors of a server that did answer.
TEST_F(AuthorisedRequests, NoReplyIsARequestFailure) {
  fault(R"({"method":"GET","path":"/api/movies","drop":true,"times":-1})");
  auto movies = api::get_json<std::vector<api::MovieEntry>>(session_, "/api/movies");
  ASSERT_FALSE(movies);
  EXPECT_TRUE(movies.error().text().starts_with("request failed: ")) << movies.error().text();
  api::ServerAuth nowhere{"http://127.0.0.1:1", session_.auth};
  auto none = api::get_json<api::MeResponse>(nowhere, "/api/me");
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().text().starts_with("request failed: ")) << none.error().text();
}

// The cap is inclusive: 1000 bytes pass and 1001 fail. An empty reply is a success with no bytes,
// not an error.
TEST_F(AuthorisedRequests, ByteFetchHonoursItsCap) {
  client_cuts_replies_ = true;
  const std::string url = server_->base_url() + "/t/p/w92/anything.jpg";
  struct Case {
    int size;
    std::string error;
  } cases[] = {{1000, ""}, {1001, "file exceeds 1000 bytes"}, {0, ""}};
  for (const Case& c : cases) {
    fault(fmt::format(R"({{"path_prefix":"/t/p/","status":200,"body_size":{}}})", c.size));
    auto bytes = api::get_bytes_limited(url, std::nullopt, 1000);
    if (c.error.empty()) {
      ASSERT_TRUE(bytes) << bytes.error().text();
      EXPECT_EQ(bytes->size(), static_cast<std::size_t>(c.size));
    } else {
      ASSERT_FALSE(bytes);
      EXPECT_EQ(bytes.error().text(), c.error);
    }
  }
  // The body "gone" does not appear in the error, unlike with get_json, which would add it after a
  // colon.
  fault(R"({"path_prefix":"/t/p/","status":404,"body":"gone"})");
  auto missing = api::get_bytes_limited(url, std::nullopt, 1000);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "HTTP 404");
}

// Each poster is fetched twice from the same address, with the token and without. The second must
// be refused, which shows that the first succeeded because of its header.
TEST_F(AuthorisedRequests, MediaAddressesServeTheFiles) {
  auto movies = api::get_json<std::vector<api::MovieEntry>>(session_, "/api/movies");
  ASSERT_TRUE(movies) << movies.error().text();
  bool saw_ampersand = false;
  for (const api::MovieEntry& movie : *movies) {
    saw_ampersand |= movie.folder_name.find('&') != std::string::npos;
    std::string url = api::media_url(session_, api::movie_poster_path(movie));
    // 8 << 20 is 8 MiB, 8,388,608 bytes.
    auto bytes = api::get_bytes_limited(url, session_.auth, 8 << 20);
    ASSERT_TRUE(bytes) << url << ": " << bytes.error().text();
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), media_bytes(url));
    auto anonymous = api::get_bytes_limited(url, std::nullopt, 8 << 20);
    ASSERT_FALSE(anonymous);
    EXPECT_EQ(anonymous.error().text(), "HTTP 401");
  }
  // Makes sure the loop met a folder name with "&"; otherwise the escaping in media_url would not
  // have been tried against the server.
  EXPECT_TRUE(saw_ampersand);
}

TEST_F(AuthorisedRequests, ProxyFromUpperCaseVariablesIsUsed) {
  // Nothing listens on port 1: a request through that proxy cannot get a reply.
  ScopedEnv lower("http_proxy", nullptr), upper("HTTP_PROXY", "http://127.0.0.1:1"), lower_no("no_proxy", nullptr),
      upper_no("NO_PROXY", nullptr), all("all_proxy", nullptr), all_upper("ALL_PROXY", nullptr);
  auto through_proxy = api::get_json<api::MeResponse>(session_, "/api/me");
  ASSERT_FALSE(through_proxy);
  EXPECT_TRUE(through_proxy.error().text().starts_with("request failed: ")) << through_proxy.error().text();
  // HTTP_PROXY still names the dead port, so a success now can only come from the bypass. At the
  // end of the scope this object goes before `upper_no`, which then restores the original value.
  ScopedEnv bypass("NO_PROXY", "127.0.0.1");
  auto direct = api::get_json<api::MeResponse>(session_, "/api/me");
  EXPECT_TRUE(direct) << direct.error().text();
}

}  // namespace authorised_requests_test

namespace authorised_requests_test {

// A body views bytes its caller keeps until the request returns: nothing that
// is gone by then becomes one. A view comes in only through `borrowed`.
template <class T>
concept BorrowedBody = requires(T&& bytes) { api::http::BodyBytes::borrowed(std::forward<T>(bytes)); };
// A named string converts without any ceremony, as its owner can be expected to outlive the call.
static_assert(std::is_convertible_v<const std::string&, api::http::BodyBytes>);
// A temporary dies at the end of its full expression, and a body stored in a request would then
// view freed memory.
static_assert(!std::is_constructible_v<api::http::BodyBytes, std::string&&>);
// A function that returns `const std::string`, or a const string moved from.
static_assert(!std::is_constructible_v<api::http::BodyBytes, const std::string>);
// A const rvalue would also bind to const std::string&, so refusing only std::string&& would let
// it in through that conversion.
static_assert(!std::is_constructible_v<api::http::BodyBytes, const std::string&&>);
static_assert(!std::is_convertible_v<const std::string&&, api::http::BodyBytes>);
// A view or a bare pointer does not show who owns the bytes, so the caller has to say so by
// calling `borrowed`.
static_assert(!std::is_constructible_v<api::http::BodyBytes, std::string_view>);
static_assert(!std::is_constructible_v<api::http::BodyBytes, const char*>);
// Assigning to an optional body is a separate way in: optional builds its value from whatever can
// construct it, so a temporary must be stopped there too.
static_assert(!std::is_assignable_v<std::optional<api::http::BodyBytes>&, std::string&&>);
static_assert(!std::is_assignable_v<std::optional<api::http::BodyBytes>&, const std::string&&>);
static_assert(BorrowedBody<std::string_view> && BorrowedBody<const std::string&>);
// Even the explicit way in refuses temporaries; it vouches for views and for strings that live
// elsewhere.
static_assert(!BorrowedBody<std::string&&> && !BorrowedBody<const std::string&&>);

using Transport = api::testkit::ClientTest;

// The server waits 3 s and the limit is 1 s, so the client has to give up by itself. The request
// goes straight to the transport, so the header is written out by hand and the error has no
// "request failed: " prefix.
TEST_F(Transport, ALateReplyHeadEndsTheRequest) {
  client_cuts_replies_ = true;
  fault(R"({"method":"GET","path":"/api/me","delay_ms":3000})");
  api::http::Request request;
  request.url = server_->base_url() + "/api/me";
  request.headers.push_back("Authorization: " + session_.auth);
  request.head_timeout_s = 1;
  auto reply = api::http::perform_collect(request, 1000);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().text, "no reply head within 1 seconds");
  // Lets a caller tell a server that never answered from a reply that broke off after its head.
  EXPECT_FALSE(reply.error().head_received);
}

// The reply-head limit counts from the moment the whole request was written,
// whatever the line: a server that thinks for 15 s is waited for, one that
// thinks for 75 s is given up on after a minute, with the limit's own text.
using SlowReplyHead = api::testkit::ClientTest;

// The 15 s reply lies within the 60 s limit and the 75 s one beyond it. The test really waits for
// both, about 15 + 60 = 75 seconds in all.
TEST_F(SlowReplyHead, AReplyWithinAMinuteArrivesAndALaterOneEndsTheRequest) {
  auto link = api::testkit::SlowLink::start({server_->port(), 150'000, 0, std::nullopt});
  ASSERT_TRUE(link) << link.error().text();
  // Same token, but the address of the slow link instead of the server's, so every request below
  // crosses it.
  const api::ServerAuth slow{link->base_url(), session_.auth};
  fault(R"({"method":"GET","path":"/api/me","delay_ms":15000})");
  auto me = api::get_json<api::MeResponse>(slow, "/api/me");
  ASSERT_TRUE(me) << me.error().text();
  EXPECT_EQ(me->username, "admin");

  fault(R"({"method":"GET","path":"/api/me","delay_ms":75000})");
  auto late = api::get_json<api::MeResponse>(slow, "/api/me");
  ASSERT_FALSE(late);
  // The transport's own text with the prefix that get_json puts before failures without a reply;
  // 60 is the limit in force when the caller sets none.
  EXPECT_EQ(late.error().text(), "request failed: no reply head within 60 seconds");
}

}  // namespace authorised_requests_test
