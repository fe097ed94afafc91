#pragma once
// Authorised requests to the media server: build the URL from the session's
// base address, send with its "Authorization" value, test the status, read
// the body within its limit and decode it. Every failure is one short text
// with a fixed prefix, which pages show unchanged.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "api/read_json.hpp"

namespace api {

// What a request needs of the signed-in session: the base address without a
// trailing "/" and the whole "Authorization" value ("Bearer <token>").
struct ServerAuth {
  std::string base_url;
  std::string auth;
  // Set for a call that could not be given a thread: the requests below fail
  // at once with this, unchanged, and send nothing.
  std::optional<base::Error> refused = std::nullopt;
};

inline constexpr std::size_t reply_body_limit = 33'554'432;

// Trims, turns line feeds into spaces and cuts to 200 characters ("…" last).
std::string clip_reply_text(std::string_view text);

// A status and the reply text read within the 32 MiB limit.
struct RawReply {
  long status = 0;
  std::string text;
};

// The text of a 2xx reply; else "HTTP {status}: {clipped}" or "HTTP {status}".
base::Result<std::string> read_body(const RawReply& reply);

// GET base+path and decode the reply as T.
template <class T>
base::Result<T> get_json(const ServerAuth& session, std::string_view path);

// The lyrics request: a 404 is no lyrics, not an error.
base::Result<std::optional<TrackLyrics>> get_lyrics(const ServerAuth& session, std::string_view path);

// PUT or POST a JSON body; `send_json_text` returns the reply text undecoded.
template <class T, class B>
base::Result<T> send_json(const ServerAuth& session, std::string_view method, std::string_view path, const B& body);
template <class B>
base::Result<std::string> send_json_text(const ServerAuth& session, std::string_view method, std::string_view path,
                                         const B& body);
base::Result<std::string> send_word_times(const ServerAuth& session, std::string_view path, const WordTimesBody& body);

// DELETE; the reply text is read for its status and dropped.
base::Result<void> send_no_reply(const ServerAuth& session, std::string_view path);

// POST raw bytes without a content type; any status is returned. It goes out
// once, on a connection of its own: a drop is the request's error. `cut`, when
// given, is set when the connection failed after some of the request had gone
// out on it (not for one refused or never made), so that what reached the
// server is not known.
base::Result<RawReply> post_bytes(const ServerAuth& session, std::string_view path, std::string_view bytes,
                                  bool* cut = nullptr);
// The same; a status outside 2xx gives "HTTP {status}: {clipped}" (always with ": ").
base::Result<std::string> post_expect_ok(const ServerAuth& session, std::string_view path, std::string bytes);

// GET a URL as given, "Authorization" only when `auth` has a value; at most `cap` bytes.
base::Result<std::vector<std::uint8_t>> get_bytes_limited(const std::string& url,
                                                          const std::optional<std::string>& auth,
                                                          std::size_t cap);

// Segments of a media path, each form-encoded; empty segments are kept.
std::vector<std::string> encode_path_segments(std::string_view path);
// base + "/media/" + the encoded path.
std::string media_url(const ServerAuth& session, std::string_view media_path);

std::string movie_poster_path(const MovieEntry& movie);
std::string show_poster_path(const ShowEntry& show);
std::string episode_thumb_path(const EpisodeEntry& episode);
std::string movie_video_path(const MovieEntry& movie);

// Poster widths of the film database's image service.
enum class PosterWidth { w92, w185, w342 };
// The image service's base address (the `image_service_base` setting), the
// width folder, then the poster path, which carries its own leading "/".
std::string tmdb_image_url(std::string_view image_service_base, PosterWidth width, std::string_view poster_path);
// The library poster of a filmography row when it is filed, else the image
// service's poster at width w342; no value with neither.
std::optional<std::string> person_title_poster(const PersonTitle& title, std::string_view image_service_base);

namespace detail {
// Sends method base+path with the session's header and an optional JSON body
// text; returns the 2xx reply text or the error text of the failure.
base::Result<std::string> request_text(const ServerAuth& session, std::string_view method, std::string_view path,
                                       const std::optional<std::string>& json_body);
template <class T>
base::Result<T> decode_reply(const std::string& text) {
  auto value = read_json<T>(text);
  if (!value) return base::fail("unexpected response shape: {}", value.error().display());
  return std::move(*value);
}
}  // namespace detail

template <class T>
base::Result<T> get_json(const ServerAuth& session, std::string_view path) {
  auto text = detail::request_text(session, "GET", path, std::nullopt);
  if (!text) return std::unexpected(text.error());
  return detail::decode_reply<T>(*text);
}

template <class B>
base::Result<std::string> send_json_text(const ServerAuth& session, std::string_view method, std::string_view path,
                                         const B& body) {
  return detail::request_text(session, method, path, write_json(body));
}

template <class T, class B>
base::Result<T> send_json(const ServerAuth& session, std::string_view method, std::string_view path, const B& body) {
  auto text = send_json_text(session, method, path, body);
  if (!text) return std::unexpected(text.error());
  return detail::decode_reply<T>(*text);
}

}  // namespace api
