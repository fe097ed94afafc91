/*
 * Builds the path of each server call from its arguments, hands it to the shared request helpers
 * with the record type to read, and passes the record or the error straight back. Nothing is kept
 * between calls. Search text and links go through `encode` before they enter a query, while ids,
 * kinds and types are put in as given. Calls with no record to return reduce the reply to success
 * or error. Resetting word times is the one call that chains two requests, a delete and then a
 * fresh read of the lyrics.
 */
#include "api/session/calls.hpp"

#include <utility>

#include <fmt/format.h>

#include "encoding/url.hpp"

namespace api {

namespace {

// Makes free text fit to stand as one query value. Without it, the "&" in "Tom & Jerry" would end
// the value after "Tom " and start another parameter.
std::string encode(std::string_view text) { return encoding::url::encode_query_component(text); }

// Keeps only whether the request succeeded: the error is carried over unchanged and the reply text
// is discarded unread.
base::Result<void> drop_value(const base::Result<std::string>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace

// ---- library ----

base::Result<std::vector<MovieEntry>> fetch_movies(const ServerAuth& server) {
  return get_json<std::vector<MovieEntry>>(server, "/api/movies");
}
base::Result<std::vector<ShowEntry>> fetch_shows(const ServerAuth& server) {
  return get_json<std::vector<ShowEntry>>(server, "/api/shows");
}
base::Result<std::vector<EpisodeEntry>> fetch_episodes(const ServerAuth& server, RecordId show_id) {
  return get_json<std::vector<EpisodeEntry>>(server, fmt::format("/api/shows/{}/episodes", show_id));
}
base::Result<std::vector<AlbumEntry>> fetch_albums(const ServerAuth& server) {
  return get_json<std::vector<AlbumEntry>>(server, "/api/albums");
}
base::Result<AlbumDetail> fetch_album(const ServerAuth& server, RecordId album_id) {
  return get_json<AlbumDetail>(server, fmt::format("/api/albums/{}", album_id));
}
base::Result<std::vector<ArtistEntry>> fetch_artists(const ServerAuth& server) {
  return get_json<std::vector<ArtistEntry>>(server, "/api/artists");
}
base::Result<std::vector<AlbumEntry>> fetch_artist_albums(const ServerAuth& server, RecordId artist_id) {
  // The artist is a filter on the album list, so the reply has the same record type as
  // `fetch_albums`. Artist 7 gives "/api/albums?artist=7".
  return get_json<std::vector<AlbumEntry>>(server, fmt::format("/api/albums?artist={}", artist_id));
}
// The result has two layers: an error when the call fails, and an empty optional, which is still a
// success. Callers must check both before using the lyrics.
base::Result<std::optional<TrackLyrics>> fetch_lyrics(const ServerAuth& server, RecordId track_id) {
  return get_lyrics(server, fmt::format("/api/tracks/{}/lyrics", track_id));
}
base::Result<WordTimesTable> upload_word_times(const ServerAuth& server, RecordId track_id, WordTimesTable times) {
  // The body is built from `times` without moving it, because the same table is returned after the
  // send.
  WordTimesBody body{times, "manual-v1"};
  auto sent = send_word_times(server, fmt::format("/api/tracks/{}/word-times", track_id), body);
  if (!sent) return std::unexpected(sent.error());
  // This is the caller's own table, not one read back from the server, so any change the server
  // made while storing it would not show here.
  return times;
}
// The delete must succeed before the lyrics are read, or the old word times could come back as if
// they were current. When the delete works and the read fails, the caller gets an error although
// the stored times are already gone.
base::Result<std::optional<TrackLyrics>> reset_word_times(const ServerAuth& server, RecordId track_id) {
  auto deleted = send_no_reply(server, fmt::format("/api/tracks/{}/word-times", track_id));
  if (!deleted) return base::fail("word-times reset failed: {}", deleted.error().text());
  return fetch_lyrics(server, track_id);
}
base::Result<std::vector<ContinueWatchingItem>> fetch_continue_watching(const ServerAuth& server) {
  return get_json<std::vector<ContinueWatchingItem>>(server, "/api/activity/continue-watching");
}
base::Result<std::vector<CreditEntry>> fetch_credits(const ServerAuth& server, std::string_view media_type,
                                                     RecordId media_id) {
  // `media_type` is not encoded, so it must be a plain word. "movie" with id 7 gives
  // "/api/credits?media_type=movie&media_id=7".
  return get_json<std::vector<CreditEntry>>(
      server, fmt::format("/api/credits?media_type={}&media_id={}", media_type, media_id));
}
base::Result<PersonResult> search_cast(const ServerAuth& server, std::string_view name) {
  return get_json<PersonResult>(server, "/api/cast?name=" + encode(name));
}
base::Result<std::vector<LibrarySearchHit>> search_library(const ServerAuth& server, std::string_view query) {
  return get_json<std::vector<LibrarySearchHit>>(server, "/api/library/search?q=" + encode(query));
}

// ---- discover and statistics ----

std::string stats_path(std::string_view query) {
  // The query goes in whole, so the caller joins and encodes its pairs first: "a=1&b=2" gives
  // "/api/stats?a=1&b=2". Encoding it here would turn the separators into part of a value.
  return query.empty() ? std::string("/api/stats") : fmt::format("/api/stats?{}", query);
}
base::Result<ZuvStats> fetch_stats(const ServerAuth& server, std::string_view query) {
  return get_json<ZuvStats>(server, stats_path(query));
}
base::Result<ForYouResponse> fetch_for_you(const ServerAuth& server) {
  return get_json<ForYouResponse>(server, "/api/discover/for-you");
}
base::Result<DiscoverEntry> fetch_discover_title(const ServerAuth& server, std::string_view type,
                                                 std::uint32_t tmdb_id) {
  return get_json<DiscoverEntry>(server, fmt::format("/api/discover/title?type={}&tmdb_id={}", type, tmdb_id));
}
base::Result<DiscoverStats> fetch_library_stats(const ServerAuth& server) {
  return get_json<DiscoverStats>(server, "/api/discover/library-stats");
}
base::Result<MeResponse> fetch_me(const ServerAuth& server) { return get_json<MeResponse>(server, "/api/me"); }

// ---- matching and corrections ----

base::Result<std::vector<TmdbSearchResult>> search_tmdb(const ServerAuth& server, std::string_view query,
                                                        std::string_view type) {
  // Only the query is free text and gets encoded; `type` must already be fit for a query.
  return get_json<std::vector<TmdbSearchResult>>(
      server, fmt::format("/api/tmdb/search?query={}&type={}", encode(query), type));
}
base::Result<std::vector<MbSearchResult>> search_musicbrainz(const ServerAuth& server, std::string_view query) {
  return get_json<std::vector<MbSearchResult>>(server, "/api/musicbrainz/search?query=" + encode(query));
}
base::Result<MovieEntry> fix_movie_match(const ServerAuth& server, RecordId movie_id, std::uint32_t tmdb_id) {
  // The reply is read as the movie's entry, so the caller gets the record from the same request
  // without fetching the list again.
  return send_json<MovieEntry>(server, "POST", fmt::format("/api/movies/{}/fix-match", movie_id),
                               TmdbMatchBody{tmdb_id});
}
base::Result<ShowEntry> fix_show_match(const ServerAuth& server, RecordId show_id, std::uint32_t tmdb_id) {
  return send_json<ShowEntry>(server, "POST", fmt::format("/api/shows/{}/fix-match", show_id), TmdbMatchBody{tmdb_id});
}
base::Result<AlbumDetail> fix_album_match(const ServerAuth& server, RecordId album_id, std::string mbid) {
  return send_json<AlbumDetail>(server, "POST", fmt::format("/api/albums/{}/fix-match", album_id),
                                MbidMatchBody{std::move(mbid)});
}
base::Result<RefreshEpisodesResult> refresh_episodes(const ServerAuth& server, RecordId show_id) {
  // The body is a ready-made constant text rather than a record to serialise, so the request and
  // the decoding are two separate steps here. A failed request returns before the decoding, as
  // there is no reply text to read.
  auto text = detail::request_text(server, "POST", fmt::format("/api/shows/{}/refresh-episodes", show_id),
                                   std::string(empty_object_body));
  if (!text) return std::unexpected(text.error());
  return detail::decode_reply<RefreshEpisodesResult>(*text);
}
base::Result<ReassignResult> reassign_episode(const ServerAuth& server, RecordId movie_id, std::uint32_t tmdb_id,
                                              std::uint32_t season, std::uint32_t episode) {
  // The movie's id goes into the path and the target episode into the body. The body's values are
  // matched by position and all three are plain 32-bit numbers, so swapping season and episode
  // would still compile.
  return send_json<ReassignResult>(server, "POST", fmt::format("/api/movies/{}/reassign-episode", movie_id),
                                   ReassignEpisodeBody{tmdb_id, season, episode});
}

// ---- import lookups ----

base::Result<ImportPreview> resolve_import(const ServerAuth& server, std::string_view link) {
  // The link is itself an address that may carry a query. Unencoded, a link ending in "?a=1&b=2"
  // would lose "b=2" to this request's own parameters.
  return get_json<ImportPreview>(server, "/api/import/resolve?url=" + encode(link));
}
base::Result<std::vector<TitleSuggestion>> fetch_import_titles(const ServerAuth& server, std::string_view kind,
                                                               std::string_view query) {
  // `kind` is put in as given and must be a plain word; only the typed text is encoded.
  return get_json<std::vector<TitleSuggestion>>(server,
                                                fmt::format("/api/import/titles?kind={}&q={}", kind, encode(query)));
}

// ---- administration ----

base::Result<std::vector<UserEntry>> fetch_admin_users(const ServerAuth& server) {
  return get_json<std::vector<UserEntry>>(server, "/api/admin/users");
}
base::Result<void> register_user(const ServerAuth& server, std::string username, std::string password) {
  // The reply is read as a general JSON value and then dropped, since the caller needs only
  // success or the error. Name and password are moved into the request, not copied.
  auto r = send_json<JsonValue>(server, "POST", "/api/admin/register",
                                RegisterRequest{std::move(username), std::move(password)});
  if (!r) return std::unexpected(r.error());
  return {};
}
base::Result<void> update_user(const ServerAuth& server, RecordId user_id, const UpdateUserRequest& changes) {
  return drop_value(send_json_text(server, "PUT", fmt::format("/api/admin/users/{}", user_id), changes));
}
base::Result<void> delete_user(const ServerAuth& server, RecordId user_id) {
  return send_no_reply(server, fmt::format("/api/admin/users/{}", user_id));
}
base::Result<AdminMediaList> fetch_admin_media(const ServerAuth& server) {
  return get_json<AdminMediaList>(server, "/api/admin/media");
}
base::Result<void> delete_media(const ServerAuth& server, std::string_view kind, RecordId id) {
  // The path takes the plural by adding "s", so `kind` must be singular: "movie" with id 7 gives
  // "/api/admin/movies/7", while "movies" would give "moviess".
  return send_no_reply(server, fmt::format("/api/admin/{}s/{}", kind, id));
}
base::Result<void> reingest(const ServerAuth& server, RecordId movie_id) {
  return drop_value(post_expect_ok(server, fmt::format("/api/admin/movies/{}/reingest", movie_id), std::string()));
}

}  // namespace api
