/*
 * Turns calls on a signed-in session into HTTP requests to the media server, and replies into
 * text, values or error texts. Session requests first check for a stored refusal, then get the
 * session's URL and header, and pass through one send step that caps the body and checks its
 * encoding. Status handling comes after that: some callers take any status as a result, others
 * turn those outside 2xx into errors. Downloads by full URL go around this path with a size cap of
 * their own. The remaining functions build media paths and image addresses and send nothing.
 */
#include "api/client/requests.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "api/client/http.hpp"
#include "api/text.hpp"
#include "encoding/url.hpp"

namespace api {
namespace {

constexpr std::string_view json_content_type = "Content-Type: application/json; charset=utf-8";

// Base and path are joined as they stand, so the path must bring its own leading "/" and any query
// already encoded.
http::Request authorised(const ServerAuth& session, std::string_view method, std::string_view path) {
  http::Request request;
  request.method = std::string(method);
  request.url = session.base_url + std::string(path);
  request.headers.push_back("Authorization: " + session.auth);
  return request;
}

// Sends and reads the reply text within 32 MiB, checking it is UTF-8. A reply
// with `unread_status` is given back with its body neither read nor checked.
base::Result<RawReply> send_and_read(http::Request request, long unread_status = 0, bool* cut = nullptr) {
  std::string body;
  bool skip = false;
  // The status is told before the first piece of the body, so the sink below knows in time whether
  // to drop it.
  request.on_status = [&](long status) { skip = unread_status != 0 && status == unread_status; };
  auto reply = http::perform(request, [&](std::string_view piece) {
    if (skip) return false;
    // The body never grows past the limit, so this cannot wrap. With 2 bytes of room, a piece of 5
    // adds 2 and stops the transfer; a piece of exactly 2 fits and reading goes on.
    std::size_t room = reply_body_limit - body.size();
    body.append(piece.substr(0, room));
    return piece.size() <= room;  // what follows the limit is not read
  });
  if (!reply) {
    // Written only on failure: a caller that reads the flag after a reply must have set it
    // beforehand.
    if (cut != nullptr) *cut = reply.error().went_out;
    if (reply.error().head_received) return base::fail("failed to read response: {}", reply.error().text);
    return base::fail("request failed: {}", reply.error().text);
  }
  if (unread_status != 0 && reply->status == unread_status) return RawReply{reply->status, {}};
  if (!is_valid_utf8(body)) return base::fail("failed to read response: stream did not contain valid UTF-8");
  return RawReply{reply->status, std::move(body)};
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// Gives back an unexpected rather than a Result, so that callers with different result types can
// all return it directly.
std::optional<std::unexpected<base::Error>> refused(const ServerAuth& session) {
  if (!session.refused) return std::nullopt;
  return std::unexpected(*session.refused);
}

}  // namespace

std::string clip_reply_text(std::string_view text) { return ellipsize(trim_white_space(text), 200); }

base::Result<std::string> read_body(const RawReply& reply) {
  if (is_success(reply.status)) return reply.text;
  std::string clipped = clip_reply_text(reply.text);
  // A body of nothing but white space is empty once trimmed, and the message then ends after the
  // status.
  if (clipped.empty()) return base::fail("HTTP {}", reply.status);
  return base::fail("HTTP {}: {}", reply.status, clipped);
}

namespace detail {
base::Result<std::string> request_text(const ServerAuth& session, std::string_view method, std::string_view path,
                                       const std::optional<std::string>& json_body) {
  if (auto why = refused(session)) return *why;
  http::Request request = authorised(session, method, path);
  if (json_body) {
    request.headers.emplace_back(json_content_type);
    // The body only points into the caller's string, which outlives the call; copying the request
    // below does not copy these bytes.
    request.body = *json_body;
  }
  auto reply = send_and_read(request);
  if (!reply) return std::unexpected(reply.error());
  return read_body(*reply);
}
}  // namespace detail

base::Result<std::optional<TrackLyrics>> get_lyrics(const ServerAuth& session, std::string_view path) {
  if (auto why = refused(session)) return *why;
  // Goes to the send step directly because `detail::request_text` would already have turned a 404
  // into an error.
  auto reply = send_and_read(authorised(session, "GET", path), 404);
  if (!reply) return std::unexpected(reply.error());
  if (reply->status == 404) return std::optional<TrackLyrics>{};
  auto text = read_body(*reply);
  if (!text) return std::unexpected(text.error());
  auto lyrics = detail::decode_reply<TrackLyrics>(*text);
  if (!lyrics) return std::unexpected(lyrics.error());
  return std::optional<TrackLyrics>(std::move(*lyrics));
}

base::Result<std::string> send_word_times(const ServerAuth& session, std::string_view path,
                                          const WordTimesBody& body) {
  return send_json_text(session, "PUT", path, body);
}

base::Result<void> send_no_reply(const ServerAuth& session, std::string_view path) {
  // The reply still passes the UTF-8 check, so a 2xx with a malformed body is reported as a
  // failure.
  auto text = detail::request_text(session, "DELETE", path, std::nullopt);
  if (!text) return std::unexpected(text.error());
  return {};
}

base::Result<RawReply> post_bytes(const ServerAuth& session, std::string_view path, std::string_view bytes,
                                  bool* cut) {
  if (auto why = refused(session)) return *why;
  http::Request request = authorised(session, "POST", path);
  // Sent from the caller's memory: an upload's chunk goes out of the buffer it was read into.
  request.body = http::BodyBytes::borrowed(bytes);
  return send_and_read(std::move(request), 0, cut);
}

base::Result<std::string> post_expect_ok(const ServerAuth& session, std::string_view path, std::string bytes) {
  // `bytes` is this function's own copy and lives until the send returns, as the borrowed view
  // needs.
  auto reply = post_bytes(session, path, bytes);
  if (!reply) return std::unexpected(reply.error());
  if (is_success(reply->status)) return std::move(reply->text);
  return base::fail("HTTP {}: {}", reply->status, clip_reply_text(reply->text));
}

base::Result<std::vector<std::uint8_t>> get_bytes_limited(const std::string& url,
                                                          const std::optional<std::string>& auth,
                                                          std::size_t cap) {
  http::Request request;
  request.url = url;
  if (auth) request.headers.push_back("Authorization: " + *auth);
  // One byte over the cap tells a full file from one too long: with a cap of 1000, a body of 1000
  // passes, while 1001 bytes kept means there was too much.
  auto reply = http::perform_collect(request, cap + 1);
  if (!reply) {
    if (reply.error().head_received) return base::fail("failed to read body: {}", reply.error().text);
    return base::fail("request failed: {}", reply.error().text);
  }
  // Tested before the size, so a long error page is reported by its status and not as a file too
  // large.
  if (!is_success(reply->head.status)) return base::fail("HTTP {}", reply->head.status);
  if (reply->body.size() > cap) return base::fail("file exceeds {} bytes", cap);
  return std::vector<std::uint8_t>(reply->body.begin(), reply->body.end());
}

// Splits before encoding so that the separators themselves stay out of the encoder. "a//b" gives
// "a", "" and "b"; "a/" ends with an empty segment, and an empty path gives a single empty one.
std::vector<std::string> encode_path_segments(std::string_view path) {
  std::vector<std::string> segments;
  while (true) {
    std::size_t slash = path.find('/');
    segments.push_back(encoding::url::encode_query_component(path.substr(0, slash)));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

std::string media_url(const ServerAuth& session, std::string_view media_path) {
  std::string url = session.base_url + "/media/";
  // A flag, not a test for empty text, decides on the separator, so empty segments keep their
  // slashes: "a//b" ends in "/media/a//b".
  bool first = true;
  for (const std::string& segment : encode_path_segments(media_path)) {
    if (!first) url += '/';
    url += segment;
    first = false;
  }
  return url;
}

// These paths are relative and not yet encoded, the form `media_url` takes; encoding names here
// would encode them twice there.
std::string movie_poster_path(const MovieEntry& movie) { return fmt::format("movies/{}/poster.avif", movie.folder_name); }
std::string show_poster_path(const ShowEntry& show) { return fmt::format("shows/{}/poster.avif", show.folder_name); }
std::string episode_thumb_path(const EpisodeEntry& episode) {
  return fmt::format("shows/{}/thumb.avif", episode.folder_path);
}
std::string movie_video_path(const MovieEntry& movie) {
  return fmt::format("movies/{}/{}", movie.folder_name, movie.video_file);
}

std::string tmdb_image_url(std::string_view image_service_base, PosterWidth width, std::string_view poster_path) {
  std::string_view folder = width == PosterWidth::w92 ? "/t/p/w92" : width == PosterWidth::w185 ? "/t/p/w185" : "/t/p/w342";
  return fmt::format("{}{}{}", image_service_base, folder, poster_path);
}

// The two results differ in kind: a filed title gives a relative library path, the fallback an
// address built on the image service's base. A media type other than "tv" counts as a film.
std::optional<std::string> person_title_poster(const PersonTitle& title, std::string_view image_service_base) {
  if (title.folder_name) {
    return fmt::format("{}/{}/poster.avif", title.media_type == "tv" ? "shows" : "movies", *title.folder_name);
  }
  if (title.poster_path) return tmdb_image_url(image_service_base, PosterWidth::w342, *title.poster_path);
  return std::nullopt;
}

}  // namespace api
