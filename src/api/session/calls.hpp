#pragma once
// The signed-in session's server calls: each sends one authorised request and
// returns the record it reads, or the error. They wait on the network, so the
// program runs them as background jobs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client/requests.hpp"

namespace api {

// Library.
base::Result<std::vector<MovieEntry>> fetch_movies(const ServerAuth& server);
base::Result<std::vector<ShowEntry>> fetch_shows(const ServerAuth& server);
base::Result<std::vector<EpisodeEntry>> fetch_episodes(const ServerAuth& server, RecordId show_id);
base::Result<std::vector<AlbumEntry>> fetch_albums(const ServerAuth& server);
base::Result<AlbumDetail> fetch_album(const ServerAuth& server, RecordId album_id);
base::Result<std::vector<ArtistEntry>> fetch_artists(const ServerAuth& server);
base::Result<std::vector<AlbumEntry>> fetch_artist_albums(const ServerAuth& server, RecordId artist_id);
base::Result<std::optional<TrackLyrics>> fetch_lyrics(const ServerAuth& server, RecordId track_id);
// Stores the table as the track's hand-made word times; returns it once stored.
base::Result<WordTimesTable> upload_word_times(const ServerAuth& server, RecordId track_id, WordTimesTable times);
// Deletes the track's stored word times and returns its lyrics as they are then.
base::Result<std::optional<TrackLyrics>> reset_word_times(const ServerAuth& server, RecordId track_id);
base::Result<std::vector<ContinueWatchingItem>> fetch_continue_watching(const ServerAuth& server);
base::Result<std::vector<CreditEntry>> fetch_credits(const ServerAuth& server, std::string_view media_type,
                                                     RecordId media_id);
base::Result<PersonResult> search_cast(const ServerAuth& server, std::string_view name);
base::Result<std::vector<LibrarySearchHit>> search_library(const ServerAuth& server, std::string_view query);

// Discover and statistics.
// The path of a statistics request: "/api/stats?{query}", or "/api/stats" for an empty query.
std::string stats_path(std::string_view query);
base::Result<ZuvStats> fetch_stats(const ServerAuth& server, std::string_view query);
base::Result<ForYouResponse> fetch_for_you(const ServerAuth& server);
base::Result<DiscoverEntry> fetch_discover_title(const ServerAuth& server, std::string_view type,
                                                 std::uint32_t tmdb_id);
base::Result<DiscoverStats> fetch_library_stats(const ServerAuth& server);
base::Result<MeResponse> fetch_me(const ServerAuth& server);

// Matching and corrections.
base::Result<std::vector<TmdbSearchResult>> search_tmdb(const ServerAuth& server, std::string_view query,
                                                        std::string_view type);
base::Result<std::vector<MbSearchResult>> search_musicbrainz(const ServerAuth& server, std::string_view query);
base::Result<MovieEntry> fix_movie_match(const ServerAuth& server, RecordId movie_id, std::uint32_t tmdb_id);
base::Result<ShowEntry> fix_show_match(const ServerAuth& server, RecordId show_id, std::uint32_t tmdb_id);
base::Result<AlbumDetail> fix_album_match(const ServerAuth& server, RecordId album_id, std::string mbid);
base::Result<RefreshEpisodesResult> refresh_episodes(const ServerAuth& server, RecordId show_id);
base::Result<ReassignResult> reassign_episode(const ServerAuth& server, RecordId movie_id, std::uint32_t tmdb_id,
                                              std::uint32_t season, std::uint32_t episode);

// Import lookups.
base::Result<ImportPreview> resolve_import(const ServerAuth& server, std::string_view link);
base::Result<std::vector<TitleSuggestion>> fetch_import_titles(const ServerAuth& server, std::string_view kind,
                                                               std::string_view query);

// Administration.
base::Result<std::vector<UserEntry>> fetch_admin_users(const ServerAuth& server);
base::Result<void> register_user(const ServerAuth& server, std::string username, std::string password);
base::Result<void> update_user(const ServerAuth& server, RecordId user_id, const UpdateUserRequest& changes);
base::Result<void> delete_user(const ServerAuth& server, RecordId user_id);
base::Result<AdminMediaList> fetch_admin_media(const ServerAuth& server);
// Deletes the record: `kind` is "movie", "show" or "album".
base::Result<void> delete_media(const ServerAuth& server, std::string_view kind, RecordId id);
base::Result<void> reingest(const ServerAuth& server, RecordId movie_id);

}  // namespace api
