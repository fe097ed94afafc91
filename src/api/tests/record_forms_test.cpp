// Every record reads its object form and its array form to the same value,
// takes exactly the array lengths it allows, and is named in type errors.
// The keys below are written out by hand in the order the server uses for the
// array form, so a misspelt or misplaced key in a field table shows here.
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/json/codec.hpp"
#include "api/records/tables.hpp"

namespace record_forms_test {

using api::json::read_whole;
using Members = std::vector<std::pair<std::string, std::string>>;

// Takes only the first n members, so a shorter object can be set beside an array of the same
// length. The values are pasted as raw JSON, so strings bring their own quotes.
std::string object_of(const Members& m, std::size_t n) {
  std::string out = "{";
  for (std::size_t i = 0; i < n; ++i) out += fmt::format("{}\"{}\": {}", i ? ", " : "", m[i].first, m[i].second);
  return out + "}";
}

// Writes the keys last to first, to show that they are matched by name and not by place. It also
// puts no space after colons and commas, unlike object_of, so both spacings are read.
std::string reversed_object_of(const Members& m) {
  std::string out = "{";
  // The index is lowered inside the condition, so the body runs from size - 1 down to 0 without
  // the unsigned value wrapping. Index 0 is written last and gets no comma.
  for (std::size_t i = m.size(); i-- > 0;) out += fmt::format("\"{}\":{}{}", m[i].first, m[i].second, i ? "," : "");
  return out + "}";
}

// Drops the keys, so only the order of the members ties a value to its field. With n = 0 the
// result is "[]".
std::string array_of(const Members& m, std::size_t n) {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) out += fmt::format("{}{}", i ? "," : "", m[i].second);
  return out + "]";
}

// Stands in short_len for a record that reads from an array of any length up to its field count;
// check_forms then skips the too-short case.
constexpr std::size_t every_length = static_cast<std::size_t>(-1);

// Describes one record for check_forms. short_len and k can differ, because a field that may be
// absent is passed over and the first required one is reported. ForYouPick with 2 elements has no
// tmdb_id at position 2, which is allowed, so the error names title at position 3. Positions count
// from zero.
struct Forms {
  const char* name;
  // Distinct values matter: two swapped fields of the same type would go unnoticed if both held
  // the same number or text.
  Members members;     // every key of the array form in declaration order with a distinct, valid value
  std::size_t min_len; // shortest array form that reads
  std::size_t short_len;  // an array this long fails ...
  std::size_t k;          // ... naming this field position
};

// Reads the same members as object, array and reversed object and compares the results, then tries
// the shortest array, one that is too short, one that is too long, and two values of the wrong
// type. T needs an equality operator and an array_field_count, and f.name must be the exact name
// that the error texts use.
template <class T>
void check_forms(const Forms& f) {
  // One test checks several records, and a failed ASSERT here leaves only this helper, so the next
  // record is still checked. The trace tells which record a failure belongs to.
  SCOPED_TRACE(f.name);
  const std::size_t n = f.members.size();
  // Makes a field added to or removed from a record fail here until the handwritten list follows.
  ASSERT_EQ(n, api::json::array_field_count<T>);
  auto obj = read_whole<T>(object_of(f.members, n));
  ASSERT_TRUE(obj) << obj.error().display();
  auto arr = read_whole<T>(array_of(f.members, n));
  ASSERT_TRUE(arr) << arr.error().display();
  // The object ties values to names and the array ties them to positions, so equality shows that
  // the field order is the handwritten one. With movies, shows and total as 1, 2 and 3, a swap of
  // two of them would give different records.
  EXPECT_EQ(*arr, *obj);
  auto rev = read_whole<T>(reversed_object_of(f.members));
  ASSERT_TRUE(rev) << rev.error().display();
  EXPECT_EQ(*rev, *obj);

  // The shortest array reads like the object without the keys it leaves off.
  auto shortest = read_whole<T>(array_of(f.members, f.min_len));
  ASSERT_TRUE(shortest) << shortest.error().display();
  // Uses the same first min_len members under their keys, so a field left off the end of an array
  // must get the same value as a missing key.
  auto partial = read_whole<T>(object_of(f.members, f.min_len));
  ASSERT_TRUE(partial) << partial.error().display();
  EXPECT_EQ(*shortest, *partial);

  if (f.short_len != every_length) {
    const std::string too_short = array_of(f.members, f.short_len);
    auto bad = read_whole<T>(too_short);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().display(), fmt::format("invalid length {}, expected struct {} with {} elements at line 1 column {}",
                                                 f.k, f.name, n, too_short.size()));
  }

  std::string too_long = array_of(f.members, n);
  // Puts one more element before the closing bracket: LoginResponse's ["abc"] becomes ["abc",0].
  // The error column is then the length less one, here 8, which is the added 0 itself.
  too_long.insert(too_long.size() - 1, ",0");
  EXPECT_EQ(read_whole<T>(too_long).error().display(),
            fmt::format("trailing characters at line 1 column {}", too_long.size() - 1));

  // For a value of the wrong type the column is that of its last character: 4 for null, and 3 for
  // the quoted x below.
  EXPECT_EQ(read_whole<T>("null").error().display(),
            fmt::format("invalid type: null, expected struct {} at line 1 column 4", f.name));
  EXPECT_EQ(read_whole<T>("\"x\"").error().display(),
            fmt::format("invalid type: string \"x\", expected struct {} at line 1 column 3", f.name));
}

// This and the fragments below are objects placed inside larger records. array_of pastes them
// unchanged, so the array form of an outer record still holds its inner records as objects.
const std::string credit = R"({"person_name":"P","role":"actor","character":"C","billing_order":1,"profile_path":"/p.jpg","tmdb_person_id":9})";
const std::string facet = R"({"kind":"genre","label":"Drama","weight":0.5})";
// Leaves out the ids, year, rating, poster and artist, which a pick in object form may lack.
const std::string pick = R"({"kind":"movie","title":"T","reason":"R"})";
// The poster is left out here; a rewatch pick reads without it.
const std::string rewatch = R"({"kind":"show","local_id":4,"title":"S","times_watched":2,"days_since":30})";
const std::string track = R"({"id":1,"album_id":2,"title":"t","track_number":1,"disc_number":1,"mbid":"m","media_path":"a/b.opus"})";

// For the records in this test the array must be complete: min_len equals the field count, and an
// array one shorter fails naming the last position.
TEST(RecordForms, Library) {
  // The delay is negative on purpose, since subtitles can be shifted either way. Without it the
  // array has 12 elements and fails at position 12.
  check_forms<api::MovieEntry>({"MovieEntry",
                                {{"id", "1"},
                                 {"title", "\"Heat\""},
                                 {"year", "1995"},
                                 {"summary", "\"s\""},
                                 {"genres", "[\"Crime\"]"},
                                 {"director", "\"D\""},
                                 {"cast", "[\"A\",\"B\"]"},
                                 {"rating", "8.5"},
                                 {"duration_ms", "10200000"},
                                 {"folder_name", "\"Heat (1995)\""},
                                 {"video_file", "\"heat.mkv\""},
                                 {"subtitles", "[\"en.vtt\"]"},
                                 {"subtitle_delay_ms", "-250"}},
                                13, 12, 12});
  // The rating is written as a whole number here and as 8.5 for the movie, so both spellings of a
  // number are read.
  check_forms<api::ShowEntry>({"ShowEntry",
                               {{"id", "2"},
                                {"title", "\"Show\""},
                                {"folder_name", "\"show\""},
                                {"tmdb_id", "1399"},
                                {"summary", "\"s\""},
                                {"rating", "9"},
                                {"genres", "[\"Drama\"]"}},
                               7, 6, 6});
  check_forms<api::EpisodeEntry>({"EpisodeEntry",
                                  {{"id", "3"},
                                   {"show_id", "2"},
                                   {"title", "\"Pilot\""},
                                   {"season", "1"},
                                   {"episode", "2"},
                                   {"summary", "\"s\""},
                                   {"air_date", "\"2011-04-17\""},
                                   {"folder_path", "\"show/S01\""},
                                   {"video_file", "\"e.mkv\""},
                                   {"subtitles", "[]"},
                                   {"subtitle_delay_ms", "0"}},
                                  11, 10, 10});
  // The smallest record of this group: ["3"] would be the wrong type, so the value stays a bare 3,
  // and [3] alone fails at position 1, the list of failures.
  check_forms<api::RefreshEpisodesResult>(
      {"RefreshEpisodesResult", {{"updated", "3"}, {"failed", "[\"e4: timeout\"]"}}, 2, 1, 1});
  check_forms<api::ArtistEntry>({"ArtistEntry",
                                 {{"id", "5"}, {"name", "\"N\""}, {"mbid", "\"m\""}, {"folder_name", "\"f\""}, {"album_count", "3"}},
                                 5, 4, 4});
  check_forms<api::AlbumEntry>({"AlbumEntry",
                                {{"id", "6"},
                                 {"artist_id", "5"},
                                 {"artist", "\"A\""},
                                 {"title", "\"T\""},
                                 {"year", "1977"},
                                 {"genres", "[\"Rock\"]"},
                                 {"mbid", "\"m\""},
                                 {"folder_path", "\"A/T\""},
                                 {"cover", "\"https://img.example/c.jpg\""},
                                 {"track_count", "10"}},
                                10, 9, 9});
  check_forms<api::TrackEntry>({"TrackEntry",
                                {{"id", "7"},
                                 {"album_id", "6"},
                                 {"title", "\"t\""},
                                 {"track_number", "4"},
                                 {"disc_number", "2"},
                                 {"duration_ms", "215000"},
                                 {"mbid", "\"m\""},
                                 {"media_path", "\"A/T/04.opus\""}},
                                8, 7, 7});
}

TEST(RecordForms, Discover) {
  check_forms<api::TasteFacet>({"TasteFacet", {{"kind", "\"genre\""}, {"label", "\"Drama\""}, {"weight", "0.75"}}, 3, 2, 2});
  // The array must reach the last field, reason, although earlier ones may be missing. That is why
  // the shortest array has 9 elements while one of 2 is reported at position 3 and not at 2.
  check_forms<api::ForYouPick>({"ForYouPick",
                                {{"kind", "\"movie\""},
                                 {"local_id", "12"},
                                 {"tmdb_id", "603"},
                                 {"title", "\"T\""},
                                 {"year", "1999"},
                                 {"rating", "8.7"},
                                 {"poster", "\"movies/T/poster.avif\""},
                                 {"artist", "\"A\""},
                                 {"reason", "\"because\""}},
                                9, 2, 3});
  // Three elements end after title. The poster at position 3 may be absent, so the error names
  // times_watched at position 4.
  check_forms<api::RewatchPick>({"RewatchPick",
                                 {{"kind", "\"movie\""},
                                  {"local_id", "4"},
                                  {"title", "\"T\""},
                                  {"poster", "\"p\""},
                                  {"times_watched", "3"},
                                  {"days_since", "40"}},
                                 6, 3, 4});
  // The lists have one, two or no entries, so empty lists and repeated identical picks are read as
  // well. All six lists must be present in an array, even when empty.
  check_forms<api::ForYouResponse>({"ForYouResponse",
                                    {{"facets", "[" + facet + "]"},
                                     {"new_movies", "[" + pick + "]"},
                                     {"new_shows", "[]"},
                                     {"new_music", "[" + pick + "," + pick + "]"},
                                     {"rewatch", "[" + rewatch + "]"},
                                     {"unwatched", "[]"}},
                                    6, 5, 5});
  // Only the total is required: [100] reads like an object with that single key, and "[]" fails at
  // position 0.
  check_forms<api::DiscoverStats>({"DiscoverStats",
                                   {{"total", "100"},
                                    {"by_language", R"([{"code":"en","movies":1,"shows":2,"total":3}])"},
                                    {"by_year", R"([{"year":"2020","count":4}])"}},
                                   1, 0, 0});
  check_forms<api::DiscoverLangStat>(
      {"DiscoverLangStat", {{"code", "\"fr\""}, {"movies", "1"}, {"shows", "2"}, {"total", "3"}}, 4, 3, 3});
  check_forms<api::DiscoverYearStat>({"DiscoverYearStat", {{"year", "\"1999\""}, {"count", "7"}}, 2, 1, 1});
  // The first eight of sixteen fields are required, up to release_date at position 7. The shortest
  // array stops there and must equal an object without genres, credits and the other later keys.
  check_forms<api::DiscoverEntry>({"DiscoverEntry",
                                   {{"tmdb_id", "603"},
                                    {"media_type", "\"movie\""},
                                    {"local_id", "12"},
                                    {"title", "\"T\""},
                                    {"poster_path", "\"/p.jpg\""},
                                    {"summary", "\"s\""},
                                    {"rating", "8.2"},
                                    {"release_date", "\"1999-03-31\""},
                                    {"genres", "[\"SF\"]"},
                                    {"director", "\"W\""},
                                    {"cast_list", "[\"K\"]"},
                                    {"duration_ms", "8160000"},
                                    {"original_language", "\"en\""},
                                    {"origin_country", "\"US\""},
                                    {"credits", "[" + credit + "]"},
                                    {"is_deep_synced", "true"}},
                                   8, 7, 7});
}

TEST(RecordForms, ImportsAndMatchLookups) {
  // Sets all eight keys, so the nested suggestion is compared in full when the preview's forms are
  // set side by side.
  const std::string suggest =
      R"({"kind":"episode","title":"S","year":2020,"artist":"a","album":"b","show":"S","season":2,"episode":5})";
  // An array with only the source fails at position 2, the title, because video_id at position 1
  // may be absent. Three elements are enough, and everything from channel on can be left off.
  check_forms<api::ImportPreview>({"ImportPreview",
                                   {{"source", "\"site\""},
                                    {"video_id", "\"abc123\""},
                                    {"title", "\"T\""},
                                    {"channel", "\"C\""},
                                    {"description", "\"D\""},
                                    {"thumbnail", "\"https://i.example/t.jpg\""},
                                    {"duration", "\"3:32\""},
                                    {"suggest", suggest}},
                                   3, 1, 2});
  // Even the first field may be absent here: "[]" passes over kind at position 0 and fails at
  // position 1, the title. An array must still hold an element for kind, since title can only be
  // reached as the second one.
  check_forms<api::YouTubeSuggest>({"YouTubeSuggest",
                                    {{"kind", "\"music\""},
                                     {"title", "\"T\""},
                                     {"year", "2001"},
                                     {"artist", "\"A\""},
                                     {"album", "\"B\""},
                                     {"show", "\"S\""},
                                     {"season", "1"},
                                     {"episode", "9"}},
                                    2, 0, 1});
  // The year can be left off the end, so two elements are enough; the label alone fails at
  // position 1.
  check_forms<api::TitleSuggestion>({"TitleSuggestion", {{"label", "\"L (1999)\""}, {"value", "\"L\""}, {"year", "1999"}}, 2, 1, 1});
  // Four elements end after poster_path. The overview at position 4 may be absent, so the error
  // names media_type at position 5, and only a full array of six reads.
  check_forms<api::TmdbSearchResult>({"TmdbSearchResult",
                                      {{"tmdb_id", "1399"},
                                       {"title", "\"T\""},
                                       {"year", "\"2011\""},
                                       {"poster_path", "\"/p.jpg\""},
                                       {"overview", "\"o\""},
                                       {"media_type", "\"tv\""}},
                                      6, 4, 5});
  // The first four fields are needed; kind and cover_url at the end can be left off. Three
  // elements fail at position 3, the year.
  check_forms<api::MbSearchResult>({"MbSearchResult",
                                    {{"mbid", "\"m\""},
                                     {"title", "\"T\""},
                                     {"artist", "\"A\""},
                                     {"year", "1985"},
                                     {"kind", "\"EP\""},
                                     {"cover_url", "\"https://c.example/c.jpg\""}},
                                    4, 3, 3});
  check_forms<api::ReassignResult>({"ReassignResult",
                                    {{"show_id", "2"},
                                     {"show_title", "\"S\""},
                                     {"season", "1"},
                                     {"episode", "3"},
                                     {"episode_title", "\"E\""}},
                                    5, 4, 4});
}

TEST(RecordForms, Statistics) {
  const std::string library = R"({"movies":1,"shows":2,"episodes":3,"artists":4,"albums":5,"tracks":6,"movie_ms":7,"music_ms":8})";
  const std::string activity = R"({"watch_ms":1,"listen_ms":2,"plays":3,"active_days":4})";
  // The two totals are required and the two lists can be left off. The totals appear as objects
  // inside the array, so the order of their own fields is checked by the separate calls below.
  check_forms<api::ZuvStats>({"ZuvStats",
                              {{"library", library},
                               {"activity", activity},
                               {"top_artists", R"([{"name":"A","plays":3,"listen_ms":600000}])"},
                               {"recent_days", R"([{"day":"2026-12-01","watch_ms":1,"listen_ms":2}])"}},
                              2, 1, 1});
  // Eight numbers in a row, each different, because fields of the same kind are the easiest to
  // swap without any type error.
  check_forms<api::LibraryTotals>({"LibraryTotals",
                                   {{"movies", "1"},
                                    {"shows", "2"},
                                    {"episodes", "3"},
                                    {"artists", "4"},
                                    {"albums", "5"},
                                    {"tracks", "6"},
                                    {"movie_ms", "7"},
                                    {"music_ms", "8"}},
                                   8, 7, 7});
  check_forms<api::ActivityTotals>(
      {"ActivityTotals", {{"watch_ms", "1"}, {"listen_ms", "2"}, {"plays", "3"}, {"active_days", "4"}}, 4, 3, 3});
  check_forms<api::ArtistListen>({"ArtistListen", {{"name", "\"A\""}, {"plays", "2"}, {"listen_ms", "3"}}, 3, 2, 2});
  check_forms<api::DayActivity>({"DayActivity", {{"day", "\"2026-12-01\""}, {"watch_ms", "2"}, {"listen_ms", "3"}}, 3, 2, 2});
}

TEST(RecordForms, PeopleSearchAdministration) {
  check_forms<api::MeResponse>({"MeResponse", {{"username", "\"u\""}, {"is_admin", "true"}}, 2, 1, 1});
  check_forms<api::UserEntry>({"UserEntry",
                               {{"id", "1"},
                                {"username", "\"u\""},
                                {"created_at", "\"2026-01-01\""},
                                {"last_login", "\"2026-02-01\""},
                                {"is_admin", "true"}},
                               5, 4, 4});
  // Gives all five keys, as the entry's own check below shows that the array form cannot do
  // without its last one, type.
  const std::string media = R"({"id":1,"title":"T","year":2000,"folder_name":"f","type":"movie"})";
  // One filled and one empty list, so that swapping movies and shows would change the result.
  check_forms<api::AdminMediaList>({"AdminMediaList", {{"movies", "[" + media + "]"}, {"shows", "[]"}}, 2, 1, 1});
  check_forms<api::AdminMediaEntry>({"AdminMediaEntry",
                                     {{"id", "1"}, {"title", "\"T\""}, {"year", "2000"}, {"folder_name", "\"f\""}, {"type", "\"movie\""}},
                                     5, 4, 4});
  // Only the artist can be left off. Five elements stop before poster_path and fail at position 5.
  check_forms<api::LibrarySearchHit>({"LibrarySearchHit",
                                      {{"media_type", "\"music\""},
                                       {"kind", "\"album\""},
                                       {"id", "6"},
                                       {"title", "\"T\""},
                                       {"release_date", "\"1977\""},
                                       {"poster_path", "\"c.jpg\""},
                                       {"artist", "\"A\""}},
                                      6, 5, 5});
  // Carries the six required keys and leaves out poster_path, folder_name and rating, which the
  // check of PersonTitle below shows to be optional.
  const std::string title = R"({"id":1,"title":"T","year":"1999","media_type":"movie","role":"actor","character":"N"})";
  check_forms<api::PersonResult>(
      {"PersonResult", {{"name", "\"P\""}, {"profile_path", "\"/p.jpg\""}, {"titles", "[" + title + "]"}}, 3, 2, 2});
  check_forms<api::PersonTitle>({"PersonTitle",
                                 {{"id", "1"},
                                  {"title", "\"T\""},
                                  {"year", "\"1999\""},
                                  {"media_type", "\"tv\""},
                                  {"role", "\"actor\""},
                                  {"character", "\"N\""},
                                  {"poster_path", "\"/p.jpg\""},
                                  {"folder_name", "\"T\""},
                                  {"rating", "7.5"}},
                                 6, 5, 5});
  // The required part ends with billing_order at position 3; its value 0 is a valid place and must
  // be read like any other number. The profile path and the person id can be left off.
  check_forms<api::CreditEntry>({"CreditEntry",
                                 {{"person_name", "\"P\""},
                                  {"role", "\"actor\""},
                                  {"character", "\"N\""},
                                  {"billing_order", "0"},
                                  {"profile_path", "\"/p.jpg\""},
                                  {"tmdb_person_id", "6384"}},
                                 4, 3, 3});
}

TEST(RecordForms, LyricsProgressAndLocalFiles) {
  // No field is required, so "[]" reads like "{}" and there is no array too short to test. The k
  // of 0 is then not used. The word times include an empty inner list, which must be read as a
  // line without words.
  check_forms<api::TrackLyrics>({"TrackLyrics",
                                 {{"plain", "\"la\""},
                                  {"synced", "\"[00:01.00] la\""},
                                  {"instrumental", "true"},
                                  {"word_times", "[[1000,1500],[]]"}},
                                 0, every_length, 0});
  // All twelve fields are needed in an array, the last being updated_at at position 11. The
  // numbers differ from one another except for season and progress_percent, which are both 1.
  check_forms<api::ContinueWatchingItem>({"ContinueWatchingItem",
                                          {{"media_type", "\"episode\""},
                                           {"media_id", "3"},
                                           {"title", "\"Pilot\""},
                                           {"folder_name", "\"show\""},
                                           {"show_id", "2"},
                                           {"show_title", "\"Show\""},
                                           {"season", "1"},
                                           {"episode", "2"},
                                           {"position_ms", "60000"},
                                           {"duration_ms", "3600000"},
                                           {"progress_percent", "1"},
                                           {"updated_at", "\"2026-12-01T10:00:00Z\""}},
                                          12, 11, 11});
  check_forms<api::WordTimesCache>({"WordTimesCache", {{"source", "\"whisper-base-v3\""}, {"times", "[[0,250]]"}}, 2, 1, 1});
  // The last two fields, error and encoded, can be left off. Four elements stop after sent, so the
  // error names total at position 4.
  check_forms<api::PendingUpload>({"PendingUpload",
                                   {{"path", "\"/tmp/a.mkv\""},
                                    {"filename", "\"a.mkv\""},
                                    {"force", "true"},
                                    {"sent", "1024"},
                                    {"total", "4096"},
                                    {"error", "\"connection reset\""},
                                    {"encoded", "true"}},
                                   5, 4, 4});
  // The nested account is an object in both outer forms; its own array form is checked on the next
  // line.
  check_forms<api::AccountsFile>(
      {"AccountsFile",
       {{"accounts", R"([{"username":"u","url":"http://h:8080","jwt_token":"t"}])"}, {"active", "\"u@http://h:8080\""}},
       2, 1, 1});
  check_forms<api::Account>({"Account", {{"username", "\"u\""}, {"url", "\"http://h\""}, {"jwt_token", "\"t\""}}, 3, 2, 2});
  // With a single field, the shortest array is also the full one, and the only shorter array is
  // "[]", which fails at position 0, column 2.
  check_forms<api::LoginResponse>({"LoginResponse", {{"token", "\"abc\""}}, 1, 0, 0});
}

}  // namespace record_forms_test
