/*
 * Binds each record to its JSON keys by pairing key strings with pointers to members, so the
 * generic codec can find a field by key and read or write it without code for each record. The
 * builder chosen for an entry settles how that one key is treated. AlbumDetail is the exception:
 * two records share its object, so it has a reader of its own, which still goes through the
 * AlbumEntry table. A specialisation must be visible before the codec first uses it, so code that
 * reads or writes these records includes this header first.
 */
#pragma once
// The JSON key table of every record, in declaration order.
#include <tuple>

#include "api/accounts/records.hpp"
#include "api/json/codec.hpp"
#include "api/records/bodies.hpp"
#include "api/records/discover.hpp"
#include "api/records/imports.hpp"
#include "api/records/library.hpp"
#include "api/records/lyrics.hpp"
#include "api/records/people.hpp"
#include "api/records/stats.hpp"

namespace api::json {

// ---- library ---------------------------------------------------------------

template <>
struct Fields<MovieEntry> {
  using R = MovieEntry;
  // A string of its own, so renaming the C++ struct does not change it.
  static constexpr std::string_view name = "MovieEntry";
  // The strings are the wire contract and the pointers are the C++ side: a member can be renamed
  // freely, while a changed string changes the JSON. The tuple keeps each entry's own member type,
  // which lets the codec for that type be picked at compile time.
  static constexpr auto list = std::tuple{
      field("id", &R::id),
      field("title", &R::title),
      field("year", &R::year),
      field("summary", &R::summary),
      field("genres", &R::genres),
      field("director", &R::director),
      field("cast", &R::cast),
      field("rating", &R::rating),
      field("duration_ms", &R::duration_ms),
      field("folder_name", &R::folder_name),
      field("video_file", &R::video_file),
      field("subtitles", &R::subtitles),
      field("subtitle_delay_ms", &R::subtitle_delay_ms),
  };
};

// The last three members are optional yet use plain field, where other tables give optional
// members field_tail. The builder is chosen for each key and does not follow from the member's
// type, so check both when adding an entry.
template <>
struct Fields<ShowEntry> {
  using R = ShowEntry;
  static constexpr std::string_view name = "ShowEntry";
  static constexpr auto list = std::tuple{
      field("id", &R::id),
      field("title", &R::title),
      field("folder_name", &R::folder_name),
      field("tmdb_id", &R::tmdb_id),
      field("summary", &R::summary),
      field("rating", &R::rating),
      field("genres", &R::genres),
  };
};

// The record is defined in ::state. Specialising Fields here gives it JSON keys without touching
// that type.
template <>
struct Fields<EpisodeEntry> {
  using R = EpisodeEntry;
  static constexpr std::string_view name = "EpisodeEntry";
  static constexpr auto list = std::tuple{
      field("id", &R::id),
      field("show_id", &R::show_id),
      field("title", &R::title),
      field("season", &R::season),
      field("episode", &R::episode),
      field("summary", &R::summary),
      field("air_date", &R::air_date),
      field("folder_path", &R::folder_path),
      field("video_file", &R::video_file),
      field("subtitles", &R::subtitles),
      field("subtitle_delay_ms", &R::subtitle_delay_ms),
  };
};

template <>
struct Fields<RefreshEpisodesResult> {
  using R = RefreshEpisodesResult;
  static constexpr std::string_view name = "RefreshEpisodesResult";
  // The third argument replaces the type name that goes with the member, so the codec is handed
  // "usize" for this count.
  static constexpr auto list = std::tuple{
      field_named("updated", &R::updated, "usize"),
      field("failed", &R::failed),
  };
};

template <>
struct Fields<ArtistEntry> {
  using R = ArtistEntry;
  static constexpr std::string_view name = "ArtistEntry";
  // R::name is the artist's member, while the name constant above belongs to the table; the R
  // prefix keeps the two apart.
  static constexpr auto list = std::tuple{
      field("id", &R::id),
      field("name", &R::name),
      field("mbid", &R::mbid),
      field("folder_name", &R::folder_name),
      field("album_count", &R::album_count),
  };
};

// Codec<AlbumDetail> below also reads through this table and uses an entry's position as a bit
// number: "id" is bit 0 and "track_count" is bit 9. The list must therefore stay within 64
// entries, and none may use the key "tracks", which that reader takes for itself.
template <>
struct Fields<AlbumEntry> {
  using R = AlbumEntry;
  static constexpr std::string_view name = "AlbumEntry";
  static constexpr auto list = std::tuple{
      field("id", &R::id),
      field("artist_id", &R::artist_id),
      field("artist", &R::artist),
      field("title", &R::title),
      field("year", &R::year),
      field("genres", &R::genres),
      field("mbid", &R::mbid),
      field("folder_path", &R::folder_path),
      field("cover", &R::cover),
      field("track_count", &R::track_count),
  };
};

// This table and the one for AlbumEntry have to stand above Codec<AlbumDetail>. Its read is an
// ordinary function body, not a template, so it uses both at the point where it is written, and a
// specialisation declared after its first use is an error.
template <>
struct Fields<TrackEntry> {
  using R = TrackEntry;
  static constexpr std::string_view name = "TrackEntry";
  static constexpr auto list = std::tuple{
      field("id", &R::id),
      field("album_id", &R::album_id),
      field("title", &R::title),
      field("track_number", &R::track_number),
      field("disc_number", &R::disc_number),
      field("duration_ms", &R::duration_ms),
      field("mbid", &R::mbid),
      field("media_path", &R::media_path),
  };
};

// An album detail is one object holding the album's keys beside "tracks". The
// track list is read where it stands; every other member is kept as a parsed
// value and only read as the album once the object has closed, so syntax faults
// anywhere in the object, and a missing "tracks", win over the album's faults.
template <>
struct Codec<AlbumDetail> {
  // The text reported when the value is not an object, for instance null or an array. The unnamed
  // argument lets callers pass a type name, which this codec ignores.
  static std::string expectation(std::string_view = {}) { return "struct AlbumDetail"; }

  // Works in two passes: the loop reads the object to its end, then the held members are read as
  // the album. For {"id":"x"} the result is the missing "tracks" and not the bad id, since the
  // second pass is never reached. The output is filled along the way, so after a false return it
  // may hold tracks or part of an album and should not be used.
  static bool read(Reader& r, AlbumDetail& out, std::string_view = {}) {
    r.skip_ws();
    if (r.eof() || r.peek() != '{') return r.mismatch(expectation());
    if (!r.enter()) return false;
    // Keeps the members in document order, so the second pass reports the first album fault as the
    // text has it. Unknown keys are held too, as their values have to be parsed anyway to get past
    // them.
    std::vector<std::pair<std::string, JsonValue>> held;
    bool have_tracks = false;
    // Declared outside the loop because next_member is handed the same flag on each turn; nothing
    // else here touches it.
    bool first = true;
    while (true) {
      std::string_view key;
      // A negative step is a failure, zero is the end of the object, and otherwise the key has
      // been set.
      const int step = r.next_member(first, key);
      if (step < 0) return false;
      if (step == 0) break;
      if (key == "tracks") {
        // Checked before the colon and the value, so a second list is refused without being read
        // and the first is not overwritten.
        if (have_tracks) return r.fail("duplicate field `tracks`");
        have_tracks = true;
        // A fault inside a track ends the read at once, before later members are looked at.
        if (!r.colon() || !Codec<std::vector<TrackEntry>>::read(r, out.tracks)) return false;
        continue;
      }
      // The key is only a view, while the held list outlives this turn of the loop. It is copied
      // before the reader moves on to the value.
      std::string k(key);
      if (!r.colon()) return false;
      JsonValue v;
      if (!r.value(v)) return false;
      held.emplace_back(std::move(k), std::move(v));
    }
    // Comes after the loop because "tracks" may stand anywhere in the object, and before the
    // second pass so that it wins over album faults. An empty object ends here.
    if (!have_tracks) return r.fail("missing field `tracks`");

    // One bit for each AlbumEntry field already read, numbered by its place in the table. It
    // serves both the duplicate check and the search for absent fields.
    std::uint64_t seen = 0;
    for (const auto& [key, v] : held) {
      const int index = find_field<AlbumEntry>(key);
      // Unknown keys are skipped before the duplicate check, so even a repeated unknown key is
      // accepted.
      if (index < 0) continue;
      // The one is made 64 bits wide before the shift, so positions beyond the range of an int
      // work as well. For "year", at index 4, the bit is 16.
      const std::uint64_t bit = std::uint64_t{1} << index;
      // With "year" given twice, seen already holds 16 the second time, so the read fails instead
      // of letting the later value win.
      if (seen & bit) return r.fail(fmt::format("duplicate field `{}`", key));
      seen |= bit;
      // The index is known only at run time, but each field has its own C++ type. The visitor
      // calls the lambda with the matching entry, and the lambda is compiled once for each entry
      // type, so M is the type of the member being filled.
      const bool ok = visit_field<AlbumEntry>(static_cast<std::size_t>(index), [&](const auto& f, std::size_t) {
        using M = typename std::remove_cvref_t<decltype(f)>::member_type;
        // Reads from the held value, not from the text, which the reader has already passed. The
        // entry's type name goes along, so a name set in the table is kept here too.
        return Codec<M>::from_value(r, v, out.album.*f.member, f.type_name);
      });
      if (!ok) return false;
    }
    // Leaves the fields that never appeared to the AlbumEntry codec, so they are judged by the
    // same rules as an album read alone. The shift binds before the mask: with only "id" and
    // "title" read, seen is 1 + 8 = 9, so index 3 gives 1 and index 2 gives 0.
    return Codec<AlbumEntry>::absent_fields(r, out.album, [&](std::size_t i) { return (seen >> i & 1) != 0; });
  }
};

// ---- discover --------------------------------------------------------------

template <>
struct Fields<TasteFacet> {
  using R = TasteFacet;
  static constexpr std::string_view name = "TasteFacet";
  static constexpr auto list = std::tuple{
      field("kind", &R::kind),
      field("label", &R::label),
      field("weight", &R::weight),
  };
};

// Both ids are optional in the table, so a pick can be written or read with either, and the reader
// of a pick has to check which one it holds.
template <>
struct Fields<ForYouPick> {
  using R = ForYouPick;
  static constexpr std::string_view name = "ForYouPick";
  static constexpr auto list = std::tuple{
      field("kind", &R::kind),
      field_tail("local_id", &R::local_id),
      field_tail("tmdb_id", &R::tmdb_id),
      field("title", &R::title),
      field_tail("year", &R::year),
      field_tail("rating", &R::rating),
      field_tail("poster", &R::poster),
      field_tail("artist", &R::artist),
      field("reason", &R::reason),
  };
};

// Unlike ForYouPick, local_id uses plain field here, so the two tables cannot be merged although
// several keys agree.
template <>
struct Fields<RewatchPick> {
  using R = RewatchPick;
  static constexpr std::string_view name = "RewatchPick";
  static constexpr auto list = std::tuple{
      field("kind", &R::kind),
      field("local_id", &R::local_id),
      field("title", &R::title),
      field_tail("poster", &R::poster),
      field("times_watched", &R::times_watched),
      field("days_since", &R::days_since),
  };
};

// Only the outer keys are named here; the facets and rewatch entries go through the tables above.
template <>
struct Fields<ForYouResponse> {
  using R = ForYouResponse;
  static constexpr std::string_view name = "ForYouResponse";
  static constexpr auto list = std::tuple{
      field("facets", &R::facets),
      field("new_movies", &R::new_movies),
      field("new_shows", &R::new_shows),
      field("new_music", &R::new_music),
      field("rewatch", &R::rewatch),
      field("unwatched", &R::unwatched),
  };
};

template <>
struct Fields<DiscoverLangStat> {
  using R = DiscoverLangStat;
  static constexpr std::string_view name = "DiscoverLangStat";
  static constexpr auto list = std::tuple{
      field("code", &R::code),
      field("movies", &R::movies),
      field("shows", &R::shows),
      field("total", &R::total),
  };
};

// The year is bound as a string, so a JSON number does not match the member's type.
template <>
struct Fields<DiscoverYearStat> {
  using R = DiscoverYearStat;
  static constexpr std::string_view name = "DiscoverYearStat";
  static constexpr auto list = std::tuple{
      field("year", &R::year),
      field("count", &R::count),
  };
};

// The two lists use field_default while total uses plain field, so the keys are not treated alike.
template <>
struct Fields<DiscoverStats> {
  using R = DiscoverStats;
  static constexpr std::string_view name = "DiscoverStats";
  static constexpr auto list = std::tuple{
      field("total", &R::total),
      field_default("by_language", &R::by_language),
      field_default("by_year", &R::by_year),
  };
};

// Mixes three builders, and optional members are split between two of them: poster_path, rating
// and release_date use plain field, while local_id, director and duration_ms use field_tail. Keep
// each key's builder when moving entries. The credits go through the CreditEntry table, which
// stands further down with the people records.
template <>
struct Fields<DiscoverEntry> {
  using R = DiscoverEntry;
  static constexpr std::string_view name = "DiscoverEntry";
  static constexpr auto list = std::tuple{
      field("tmdb_id", &R::tmdb_id),
      field("media_type", &R::media_type),
      field_tail("local_id", &R::local_id),
      field("title", &R::title),
      field("poster_path", &R::poster_path),
      field("summary", &R::summary),
      field("rating", &R::rating),
      field("release_date", &R::release_date),
      field_default("genres", &R::genres),
      field_tail("director", &R::director),
      field_default("cast_list", &R::cast_list),
      field_tail("duration_ms", &R::duration_ms),
      field_default("original_language", &R::original_language),
      field_default("origin_country", &R::origin_country),
      field_default("credits", &R::credits),
      field_default("is_deep_synced", &R::is_deep_synced),
  };
};

// ---- imports and match lookups -------------------------------------------------

template <>
struct Fields<YouTubeSuggest> {
  using R = YouTubeSuggest;
  static constexpr std::string_view name = "YouTubeSuggest";
  // Everything but the title is optional and uses field_tail.
  static constexpr auto list = std::tuple{
      field_tail("kind", &R::kind),
      field("title", &R::title),
      field_tail("year", &R::year),
      field_tail("artist", &R::artist),
      field_tail("album", &R::album),
      field_tail("show", &R::show),
      field_tail("season", &R::season),
      field_tail("episode", &R::episode),
  };
};

// The "suggest" value is an object of its own, read through the YouTubeSuggest table above and not
// merged into this one.
template <>
struct Fields<ImportPreview> {
  using R = ImportPreview;
  static constexpr std::string_view name = "ImportPreview";
  static constexpr auto list = std::tuple{
      field("source", &R::source),
      field_tail("video_id", &R::video_id),
      field("title", &R::title),
      field_tail("channel", &R::channel),
      field_tail("description", &R::description),
      field_tail("thumbnail", &R::thumbnail),
      field_tail("duration", &R::duration),
      field_tail("suggest", &R::suggest),
  };
};

template <>
struct Fields<TitleSuggestion> {
  using R = TitleSuggestion;
  static constexpr std::string_view name = "TitleSuggestion";
  static constexpr auto list = std::tuple{
      field("label", &R::label),
      field("value", &R::value),
      field_tail("year", &R::year),
  };
};

// Here year and poster_path use plain field and only overview uses field_default.
template <>
struct Fields<TmdbSearchResult> {
  using R = TmdbSearchResult;
  static constexpr std::string_view name = "TmdbSearchResult";
  static constexpr auto list = std::tuple{
      field("tmdb_id", &R::tmdb_id),
      field("title", &R::title),
      field("year", &R::year),
      field("poster_path", &R::poster_path),
      field_default("overview", &R::overview),
      field("media_type", &R::media_type),
  };
};

// The identifier is the "mbid" string, where a TmdbSearchResult has "tmdb_id", so the two kinds of
// result need separate tables.
template <>
struct Fields<MbSearchResult> {
  using R = MbSearchResult;
  static constexpr std::string_view name = "MbSearchResult";
  static constexpr auto list = std::tuple{
      field("mbid", &R::mbid),
      field("title", &R::title),
      field("artist", &R::artist),
      field("year", &R::year),
      field_default("kind", &R::kind),
      field_default("cover_url", &R::cover_url),
  };
};

// The key "show_id" holds a RecordId, not the "tmdb_id" that ReassignEpisodeBody sends.
template <>
struct Fields<ReassignResult> {
  using R = ReassignResult;
  static constexpr std::string_view name = "ReassignResult";
  static constexpr auto list = std::tuple{
      field("show_id", &R::show_id),
      field("show_title", &R::show_title),
      field("season", &R::season),
      field("episode", &R::episode),
      field("episode_title", &R::episode_title),
  };
};

// ---- statistics --------------------------------------------------------------

template <>
struct Fields<LibraryTotals> {
  using R = LibraryTotals;
  static constexpr std::string_view name = "LibraryTotals";
  // The six counts and the two millisecond totals share one C++ type, so swapping two pointers
  // would still compile; match each key to its member by eye.
  static constexpr auto list = std::tuple{
      field("movies", &R::movies),
      field("shows", &R::shows),
      field("episodes", &R::episodes),
      field("artists", &R::artists),
      field("albums", &R::albums),
      field("tracks", &R::tracks),
      field("movie_ms", &R::movie_ms),
      field("music_ms", &R::music_ms),
  };
};

template <>
struct Fields<ActivityTotals> {
  using R = ActivityTotals;
  static constexpr std::string_view name = "ActivityTotals";
  static constexpr auto list = std::tuple{
      field("watch_ms", &R::watch_ms),
      field("listen_ms", &R::listen_ms),
      field("plays", &R::plays),
      field("active_days", &R::active_days),
  };
};

// The key "listen_ms" also occurs in the tables on either side. Keys are looked up within one
// record's table, so they do not clash.
template <>
struct Fields<ArtistListen> {
  using R = ArtistListen;
  static constexpr std::string_view name = "ArtistListen";
  static constexpr auto list = std::tuple{
      field("name", &R::name),
      field("plays", &R::plays),
      field("listen_ms", &R::listen_ms),
  };
};

template <>
struct Fields<DayActivity> {
  using R = DayActivity;
  static constexpr std::string_view name = "DayActivity";
  static constexpr auto list = std::tuple{
      field("day", &R::day),
      field("watch_ms", &R::watch_ms),
      field("listen_ms", &R::listen_ms),
  };
};

// "library" and "activity" are nested objects with tables of their own, unlike AlbumDetail, whose
// album keys lie flat beside the list. That is why this record needs no reader of its own.
template <>
struct Fields<ZuvStats> {
  using R = ZuvStats;
  static constexpr std::string_view name = "ZuvStats";
  static constexpr auto list = std::tuple{
      field("library", &R::library),
      field("activity", &R::activity),
      field_default("top_artists", &R::top_artists),
      field_default("recent_days", &R::recent_days),
  };
};

// ---- people, search, administration ------------------------------------------

template <>
struct Fields<MeResponse> {
  using R = MeResponse;
  static constexpr std::string_view name = "MeResponse";
  // Shares both keys with UserEntry, but as a separate type it does not ask for an id or a
  // creation time.
  static constexpr auto list = std::tuple{
      field("username", &R::username),
      field("is_admin", &R::is_admin),
  };
};

template <>
struct Fields<UserEntry> {
  using R = UserEntry;
  static constexpr std::string_view name = "UserEntry";
  static constexpr auto list = std::tuple{
      field("id", &R::id),
      field("username", &R::username),
      field("created_at", &R::created_at),
      field("last_login", &R::last_login),
      field("is_admin", &R::is_admin),
  };
};

// The key is "type" here, while PersonTitle and ContinueWatchingItem use "media_type"; the
// spellings are not interchangeable.
template <>
struct Fields<AdminMediaEntry> {
  using R = AdminMediaEntry;
  static constexpr std::string_view name = "AdminMediaEntry";
  static constexpr auto list = std::tuple{
      field("id", &R::id),
      field("title", &R::title),
      field("year", &R::year),
      field("folder_name", &R::folder_name),
      field("type", &R::type),
  };
};

// Both keys lead to lists of AdminMediaEntry, so a change to that table affects the two alike.
template <>
struct Fields<AdminMediaList> {
  using R = AdminMediaList;
  static constexpr std::string_view name = "AdminMediaList";
  static constexpr auto list = std::tuple{
      field("movies", &R::movies),
      field("shows", &R::shows),
  };
};

// Carries "media_type" and "kind" as separate keys, so neither can stand in for the other.
template <>
struct Fields<LibrarySearchHit> {
  using R = LibrarySearchHit;
  static constexpr std::string_view name = "LibrarySearchHit";
  static constexpr auto list = std::tuple{
      field("media_type", &R::media_type),
      field("kind", &R::kind),
      field("id", &R::id),
      field("title", &R::title),
      field("release_date", &R::release_date),
      field("poster_path", &R::poster_path),
      field_default("artist", &R::artist),
  };
};

template <>
struct Fields<PersonTitle> {
  using R = PersonTitle;
  static constexpr std::string_view name = "PersonTitle";
  static constexpr auto list = std::tuple{
      field("id", &R::id),
      field("title", &R::title),
      field("year", &R::year),
      field("media_type", &R::media_type),
      field("role", &R::role),
      field("character", &R::character),
      field_tail("poster_path", &R::poster_path),
      field_tail("folder_name", &R::folder_name),
      field_tail("rating", &R::rating),
  };
};

// Here profile_path uses plain field, while the same key in CreditEntry below uses field_tail.
template <>
struct Fields<PersonResult> {
  using R = PersonResult;
  static constexpr std::string_view name = "PersonResult";
  static constexpr auto list = std::tuple{
      field("name", &R::name),
      field("profile_path", &R::profile_path),
      field("titles", &R::titles),
  };
};

// Also used for the credits inside a DiscoverEntry, so a change here alters those replies as well.
template <>
struct Fields<CreditEntry> {
  using R = CreditEntry;
  static constexpr std::string_view name = "CreditEntry";
  static constexpr auto list = std::tuple{
      field("person_name", &R::person_name),
      field("role", &R::role),
      field("character", &R::character),
      field("billing_order", &R::billing_order),
      field_tail("profile_path", &R::profile_path),
      field_default("tmdb_person_id", &R::tmdb_person_id),
  };
};

// ---- lyrics, progress, local files ---------------------------------------------

template <>
struct Fields<TrackLyrics> {
  using R = TrackLyrics;
  static constexpr std::string_view name = "TrackLyrics";
  // No key here uses plain field, unlike the other tables.
  static constexpr auto list = std::tuple{
      field_default("plain", &R::plain),
      field_default("synced", &R::synced),
      field_default("instrumental", &R::instrumental),
      field_tail("word_times", &R::word_times),
  };
};

// The five optional members from folder_name to episode use plain field, so they are treated like
// the required ones and not like the field_tail keys elsewhere.
template <>
struct Fields<ContinueWatchingItem> {
  using R = ContinueWatchingItem;
  static constexpr std::string_view name = "ContinueWatchingItem";
  static constexpr auto list = std::tuple{
      field("media_type", &R::media_type),
      field("media_id", &R::media_id),
      field("title", &R::title),
      field("folder_name", &R::folder_name),
      field("show_id", &R::show_id),
      field("show_title", &R::show_title),
      field("season", &R::season),
      field("episode", &R::episode),
      field("position_ms", &R::position_ms),
      field("duration_ms", &R::duration_ms),
      field("progress_percent", &R::progress_percent),
      field("updated_at", &R::updated_at),
  };
};

// The source comes before the times here, while WordTimesBody has them the other way round. Since
// this record also has an array form, where values have no keys, the order must not be changed to
// match.
template <>
struct Fields<WordTimesCache> {
  using R = WordTimesCache;
  static constexpr std::string_view name = "WordTimesCache";
  static constexpr auto list = std::tuple{
      field("source", &R::source),
      field("times", &R::times),
      // Older files lack it, and the array form does not hold it.
      field_object_only("server", &R::server),
  };
};

// Nested as the "account" value of a PendingUpload, so these two keys sit in an object of their
// own within the queue entry.
template <>
struct Fields<UploadAccount> {
  using R = UploadAccount;
  static constexpr std::string_view name = "UploadAccount";
  static constexpr auto list = std::tuple{
      field("server", &R::server),
      field("user", &R::user),
  };
};

// The first seven keys make up the array form, and the two object-only keys follow them. Adding or
// moving a key among the seven would shift the places of values in arrays already written.
template <>
struct Fields<PendingUpload> {
  using R = PendingUpload;
  static constexpr std::string_view name = "PendingUpload";
  static constexpr auto list = std::tuple{
      field("path", &R::path),
      field("filename", &R::filename),
      field("force", &R::force),
      field("sent", &R::sent),
      field("total", &R::total),
      // Queue files have never held "error": null.
      field_tail_omit_none("error", &R::error),
      field_default("encoded", &R::encoded),
      // A key older files lack and the array form does not hold; an entry
      // without a chunk on its way is written as before, and one whose value
      // is no count keeps the entry.
      field_object_only("sending_to", &R::sending_to),
      // Another such key: an entry whose account does not read is kept, as
      // one written before entries named theirs.
      field_object_only("account", &R::account),
  };
};

// ---- accounts --------------------------------------------------------------------

template <>
struct Fields<Account> {
  using R = Account;
  static constexpr std::string_view name = "Account";
  // The token's key is "jwt_token" here but "token" in LoginResponse, so a sign-in reply cannot be
  // read directly as an Account.
  static constexpr auto list = std::tuple{
      field("username", &R::username),
      field("url", &R::url),
      field("jwt_token", &R::jwt_token),
  };
};

// The elements of "accounts" go through the Account table above; "active" is a key of the file and
// not of an account.
template <>
struct Fields<AccountsFile> {
  using R = AccountsFile;
  static constexpr std::string_view name = "AccountsFile";
  static constexpr auto list = std::tuple{
      field("accounts", &R::accounts),
      field("active", &R::active),
  };
};

template <>
struct Fields<LoginResponse> {
  using R = LoginResponse;
  static constexpr std::string_view name = "LoginResponse";
  static constexpr auto list = std::tuple{
      field("token", &R::token),
  };
};

// ---- request bodies (written only) ------------------------------------------------

template <>
struct Fields<LoginRequest> {
  using R = LoginRequest;
  static constexpr std::string_view name = "LoginRequest";
  // Has the same keys as RegisterRequest below. The codec is picked by type, so each body needs
  // its own table even where the JSON agrees.
  static constexpr auto list = std::tuple{
      field("username", &R::username),
      field("password", &R::password),
  };
};

// Bound to the values that register_request has already checked; the table itself does not look
// for an empty name or password.
template <>
struct Fields<RegisterRequest> {
  using R = RegisterRequest;
  static constexpr std::string_view name = "RegisterRequest";
  static constexpr auto list = std::tuple{
      field("username", &R::username),
      field("password", &R::password),
  };
};

// All three members are optional, yet they use plain field and not the field_omit_none that
// BulkSyncRequest has for its languages.
template <>
struct Fields<UpdateUserRequest> {
  using R = UpdateUserRequest;
  static constexpr std::string_view name = "UpdateUserRequest";
  static constexpr auto list = std::tuple{
      field("username", &R::username),
      field("password", &R::password),
      field("is_admin", &R::is_admin),
  };
};

// When bulk_sync_request is given only blanks for the languages, the member stays empty and its
// key is left out: the body is then {"media_type":"movie","year":1999} for a media type of "movie"
// and the year 1999.
template <>
struct Fields<BulkSyncRequest> {
  using R = BulkSyncRequest;
  static constexpr std::string_view name = "BulkSyncRequest";
  static constexpr auto list = std::tuple{
      field("media_type", &R::media_type),
      field("year", &R::year),
      field_omit_none("languages", &R::languages),
  };
};

// The times come first here and go through the codec for WordTimesTable.
template <>
struct Fields<WordTimesBody> {
  using R = WordTimesBody;
  static constexpr std::string_view name = "WordTimesBody";
  static constexpr auto list = std::tuple{
      field("times", &R::times),
      field("source", &R::source),
  };
};

// The id is 0 until it is set, and the table does not tell that apart from a chosen id, so fill it
// in before writing.
template <>
struct Fields<TmdbMatchBody> {
  using R = TmdbMatchBody;
  static constexpr std::string_view name = "TmdbMatchBody";
  static constexpr auto list = std::tuple{
      field("tmdb_id", &R::tmdb_id),
  };
};

// The id is a string here, so it cannot share a table with the numeric TmdbMatchBody.
template <>
struct Fields<MbidMatchBody> {
  using R = MbidMatchBody;
  static constexpr std::string_view name = "MbidMatchBody";
  static constexpr auto list = std::tuple{
      field("mbid", &R::mbid),
  };
};

// All three numbers start at 0 and use plain field, so a member that was never set looks the same
// as one set to 0.
template <>
struct Fields<ReassignEpisodeBody> {
  using R = ReassignEpisodeBody;
  static constexpr std::string_view name = "ReassignEpisodeBody";
  static constexpr auto list = std::tuple{
      field("tmdb_id", &R::tmdb_id),
      field("season", &R::season),
      field("episode", &R::episode),
  };
};

}  // namespace api::json
