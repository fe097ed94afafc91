// What absent keys, nulls, defaults and out-of-range values do in each record,
// and the album detail's own reading order.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/json/codec.hpp"
#include "api/read_json.hpp"
#include "api/records/tables.hpp"

namespace record_rules_test {

using api::json::read_whole;

// Reduces a read to one comparable string. The record itself is dropped, so an "ok" row proves
// only that the text was accepted, not what landed in the fields, and a failing row checks the
// wording but not the position of the error.
template <class T>
std::string message(std::string_view text) {
  auto r = read_whole<T>(text);
  return r ? "ok" : r.error().message;
}

// One row of a message table. The text doubles as the failure label, which is how a broken row is
// found in the test output.
struct Case {
  std::string text;
  std::string want;  // "ok" or the error message
};

// T appears in no argument, so each caller must name it. EXPECT_EQ rather than an ASSERT lets the
// remaining rows run after one fails.
template <class T>
void expect_messages(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(message<T>(c.text), c.want) << c.text;
}

// A movie with every required key; `extra` is spliced in before the closing brace.
std::string movie(const std::string& extra = "", const std::string& skip = "") {
  // The values are raw JSON text, so string values carry their own quotes and a row can put in a
  // value of the wrong type.
  const std::vector<std::pair<std::string, std::string>> members = {
      {"id", "1"},          {"title", "\"T\""},    {"year", "1999"},        {"summary", "\"s\""},
      {"genres", "[]"},     {"cast", "[]"},        {"folder_name", "\"f\""}, {"video_file", "\"v.mkv\""},
      {"subtitles", "[]"},  {"subtitle_delay_ms", "0"}};
  std::string out = "{";
  for (const auto& [k, v] : members) {
    // To give a key another value, skip it here and pass the replacement in `extra`. Passing it in
    // `extra` without skipping puts the key in twice, which is how the duplicate `id` row is made.
    if (k == skip) continue;
    // `out` starts as "{", so a size above 1 means a member has already been written and a comma
    // is due. This holds whichever key is skipped, the first one included.
    out += (out.size() > 1 ? "," : "") + ("\"" + k + "\":" + v);
  }
  if (!extra.empty()) out += (out.size() > 1 ? "," : "") + extra;
  return out + "}";
}

// Absent and null must give the same record for the optional keys, while a required key can be
// neither left out nor null.
TEST(LibraryRecords, MovieOptionalAndRequiredKeys) {
  auto plain = read_whole<api::MovieEntry>(movie()).value();
  // The three optionals are joined with ||, so a single one holding a value fails the check.
  EXPECT_FALSE(plain.director || plain.rating || plain.duration_ms);
  auto nulls = read_whole<api::MovieEntry>(movie(R"("director":null,"rating":null,"duration_ms":null)")).value();
  EXPECT_EQ(nulls, plain);
  auto full = read_whole<api::MovieEntry>(movie(R"("director":"D","rating":7,"duration_ms":5400000)")).value();
  EXPECT_EQ(full.director, "D");
  // A float field takes the integer 7. The reverse does not hold: the table below refuses 1999.0
  // for an integer field although its value is whole.
  EXPECT_EQ(full.rating, 7.0f);
  EXPECT_EQ(full.duration_ms, 5400000u);

  // "Invalid value" means the right kind of number but out of range: u16 ends at 65535, so 65536
  // is one too many. "Invalid type" means the wrong kind of JSON value. The last row shows that
  // key names are case sensitive: `Title` does not count as a second `title` but is passed over
  // like any unknown key, nested content included.
  expect_messages<api::MovieEntry>({
      {movie("", "subtitles"), "missing field `subtitles`"},
      {movie("", "title"), "missing field `title`"},
      {movie(R"("genres":null)", "genres"), "invalid type: null, expected a sequence"},
      {movie(R"("year":65536)", "year"), "invalid value: integer `65536`, expected u16"},
      {movie(R"("year":1999.0)", "year"), "invalid type: floating point `1999.0`, expected u16"},
      {movie(R"("year":"1999")", "year"), "invalid type: string \"1999\", expected u16"},
      {movie(R"("id":"1")", "id"), "invalid type: string \"1\", expected i64"},
      {movie(R"("id":1)", ""), "duplicate field `id`"},
      {movie(R"("Title":"x","extra":{"a":[1,2,{"b":null}]})"), "ok"},
  });
}

TEST(LibraryRecords, ShowGenresAndEpisodeCounts) {
  // The closing brace is left off so that each check can append further keys and close the object
  // itself.
  const std::string base = R"({"id":1,"title":"S","folder_name":"f","tmdb_id":7)";
  EXPECT_EQ(read_whole<api::ShowEntry>(base + "}").value().genres, std::nullopt);
  EXPECT_EQ(read_whole<api::ShowEntry>(base + R"(,"genres":null})").value().genres, std::nullopt);
  // An empty list stays distinct from an absent or null one: here the optional holds a vector with
  // no elements, where the two lines above give nullopt. Code that uses `genres` can tell the two
  // apart.
  EXPECT_EQ(read_whole<api::ShowEntry>(base + R"(,"genres":[]})").value().genres, std::vector<std::string>{});
  // Repeating a key is an error even when both values agree, so there is no first-wins or
  // last-wins rule to rely on.
  EXPECT_EQ(message<api::ShowEntry>(base + R"(,"tmdb_id":7})"), "duplicate field `tmdb_id`");

  // -1 is an integer outside the range, hence "invalid value", while 1.5 is not an integer at all,
  // hence "invalid type".
  EXPECT_EQ(message<api::RefreshEpisodesResult>(R"({"updated":-1,"failed":[]})"),
            "invalid value: integer `-1`, expected usize");
  EXPECT_EQ(message<api::RefreshEpisodesResult>(R"({"updated":1.5,"failed":[]})"),
            "invalid type: floating point `1.5`, expected usize");
  EXPECT_EQ(read_whole<std::vector<api::MovieEntry>>("[]").value().size(), 0u);
}

TEST(LibraryRecords, AlbumYearAndArrayForm) {
  // The array form carries values by position, in the order the fields are declared. Reordering
  // the fields of AlbumEntry would therefore change what this text means, while the object form
  // would read as before.
  const std::string values = R"(1,2,"A","T",null,["Rock"],"m","A/T",null,10)";
  auto arr = read_whole<api::AlbumEntry>("[" + values + "]").value();
  // The object gives `year` as null and leaves `cover` out, where the array spells both as null.
  // Equality with the array form shows that all of these read alike.
  auto obj = read_whole<api::AlbumEntry>(
                 R"({"id":1,"artist_id":2,"artist":"A","title":"T","year":null,"genres":["Rock"],"mbid":"m","folder_path":"A/T","track_count":10})")
                 .value();
  EXPECT_EQ(arr, obj);
  EXPECT_EQ(obj.year, std::nullopt);
  EXPECT_EQ(obj.cover, std::nullopt);
}

// Members without the surrounding braces, so tests can place them before or after other keys, or
// wrap them in brackets to build a wrong shape.
const std::string album_keys =
    R"("id":6,"artist_id":5,"artist":"A","title":"T","year":1977,"genres":["Rock"],"mbid":"m","folder_path":"A/T","cover":"https://c.example/x.jpg","track_count":2)";
// The two entries use different forms on purpose: the first is an object without `duration_ms`,
// the second an array with 215000 in sixth place. One list may mix both.
const std::string tracks =
    R"("tracks":[{"id":1,"album_id":6,"title":"one","track_number":1,"disc_number":1,"mbid":"a","media_path":"A/T/1.opus"},)"
    R"([2,6,"two",2,1,215000,"b","A/T/2.opus"]])";

// The album's keys are not nested under a key of their own. They sit in the same object as
// `tracks` and are gathered into `d->album`, and unknown keys between them are ignored.
TEST(AlbumDetail, ReadsAlbumKeysBesideTracks) {
  auto d = api::read_json<api::AlbumDetail>("{" + album_keys + "," + tracks + R"(,"extra":{"deep":[1,2]}})");
  // ASSERT stops the test here on a failed read, because the lines below dereference the result.
  ASSERT_TRUE(d) << d.error().display();
  EXPECT_EQ(d->album.id, 6);
  EXPECT_EQ(d->album.year, 1977);
  EXPECT_EQ(d->album.cover, "https://c.example/x.jpg");
  // The size must be certain before the elements are indexed, so this too ends the test when it
  // fails.
  ASSERT_EQ(d->tracks.size(), 2u);
  EXPECT_EQ(d->tracks[0].title, "one");
  EXPECT_EQ(d->tracks[0].duration_ms, std::nullopt);
  EXPECT_EQ(d->tracks[1].duration_ms, 215000u);
  EXPECT_EQ(d->tracks[1].media_path, "A/T/2.opus");

  // Tracks first, album keys after: same record.
  auto swapped = api::read_json<api::AlbumDetail>("{" + tracks + "," + album_keys + "}");
  ASSERT_TRUE(swapped) << swapped.error().display();
  // Key order must not matter, although the album part and the tracks are read at different
  // moments.
  EXPECT_EQ(*swapped, *d);
}

// When a text has several faults, the one reported depends on the reading order. These rows fix
// that order, so a change in how AlbumDetail is read shows up here even if valid texts still read
// the same.
TEST(AlbumDetail, FaultOrder) {
  const std::string no_id =
      R"("artist_id":5,"artist":"A","title":"T","genres":[],"mbid":"m","folder_path":"A/T","track_count":2)";
  // The array form is refused outright, unlike for AlbumEntry. With both `id` and `tracks`
  // missing, `tracks` is named, since the album part comes last. In the range row, 1e400 exceeds
  // what a double can hold. In the depth rows the outer object counts as a level: 126 brackets
  // make 127 levels and pass, 127 brackets make 128 and fail.
  const std::vector<Case> cases = {
      {"[" + album_keys + "]", "invalid type: sequence, expected struct AlbumDetail"},
      {"[]", "invalid type: sequence, expected struct AlbumDetail"},
      {"null", "invalid type: null, expected struct AlbumDetail"},
      {"{" + no_id + "}", "missing field `tracks`"},
      {"{" + no_id + "," + tracks + "}", "missing field `id`"},
      {"{" + no_id + R"(,"tracks":[])" + "}", "missing field `id`"},
      {"{" + album_keys + R"(,"id":6,"tracks":[]})", "duplicate field `id`"},
      {"{" + album_keys + R"(,"tracks":[],"tracks":[]})", "duplicate field `tracks`"},
      // The album part is read last: a syntax fault later in the object wins over a bad "id".
      {R"({"id":"six",)" + no_id + R"(,"tracks":[],"extra":[1,})", "expected value"},
      {R"({"id":"six",)" + no_id + R"(,"tracks":[]})", "invalid type: string \"six\", expected i64"},
      // A fault inside the track list is reported where it stands.
      {R"({"id":"six",)" + no_id + R"(,"tracks":[{"id":1}]})", "missing field `album_id`"},
      // Undeclared values are parsed in full here: range and depth count.
      {"{" + album_keys + R"(,"tracks":[],"extra":[1e400]})", "number out of range"},
      {"{" + album_keys + R"(,"tracks":[],"extra":)" + std::string(127, '[') + std::string(127, ']') + "}",
       "recursion limit exceeded"},
      {"{" + album_keys + R"(,"tracks":[],"extra":)" + std::string(126, '[') + std::string(126, ']') + "}", "ok"},
  };
  // The shared helper goes through read_whole, while these rows must go through read_json, so the
  // loop is written out here.
  for (const Case& c : cases) {
    auto r = api::read_json<api::AlbumDetail>(c.text);
    EXPECT_EQ(r ? "ok" : r.error().message, c.want) << c.text;
  }
  // Album faults surface after the closing brace.
  const std::string text = R"({"id":"six",)" + no_id + R"(,"tracks":[]})";
  // The text is a single line, so the column of its last character equals its size. The bad value
  // stands near the start, yet the error points at the closing brace.
  EXPECT_EQ(api::read_json<api::AlbumDetail>(text).error().column, text.size());
}

// All six lists of ForYouResponse must be present, even when empty. The lists of DiscoverStats may
// be left out, but null is refused for both records.
TEST(DiscoverRecords, ForYouAndStats) {
  const std::string six_empty = R"({"facets":[],"new_movies":[],"new_shows":[],"new_music":[],"rewatch":[],"unwatched":[]})";
  // Six empty lists equal a default-built response, so reading adds nothing of its own.
  EXPECT_EQ(read_whole<api::ForYouResponse>(six_empty).value(), api::ForYouResponse{});
  expect_messages<api::ForYouResponse>({
      {R"({"facets":[],"new_movies":[],"new_shows":[],"new_music":[],"rewatch":[]})", "missing field `unwatched`"},
      {R"({"facets":[],"new_movies":[],"new_shows":[],"new_music":[],"rewatch":null,"unwatched":[]})",
       "invalid type: null, expected a sequence"},
      {R"({"facets":[{"kind":"k","label":"l","weight":"1"}],"new_movies":[],"new_shows":[],"new_music":[],"rewatch":[],"unwatched":[]})",
       "invalid type: string \"1\", expected f32"},
  });

  auto pick = read_whole<api::ForYouPick>(R"({"kind":"movie","title":"T","reason":"R"})").value();
  // The positions follow the declared fields: `kind` first, `title` fourth, `reason` ninth, and
  // the {} between them are the keys left out.
  EXPECT_EQ(pick, (api::ForYouPick{"movie", {}, {}, "T", {}, {}, {}, {}, "R"}));
  // The number in "invalid length" is not the size of the array but the zero-based index of the
  // first field that could not be filled. ["movie",1] fills indexes 0 and 1, index 2 falls back to
  // its default, and index 3, `title`, has none, so the message says 3.
  expect_messages<api::ForYouPick>({
      {R"({"kind":"movie","title":"T","reason":"R","year":70000})", "invalid value: integer `70000`, expected u16"},
      {R"({"kind":"movie","title":"T","reason":"R","local_id":null})", "ok"},
      {R"(["movie",1])", "invalid length 3, expected struct ForYouPick with 9 elements"},
  });
  EXPECT_EQ(read_whole<api::ForYouPick>(R"({"kind":"movie","title":"T","reason":"R","rating":7})").value().rating, 7.0f);

  // `local_id` is required here, while ForYouPick accepts it as null or absent.
  expect_messages<api::RewatchPick>({
      {R"({"kind":"movie","local_id":1,"title":"T","times_watched":1,"days_since":2})", "ok"},
      {R"({"kind":"movie","title":"T","times_watched":1,"days_since":2})", "missing field `local_id`"},
  });

  auto stats = read_whole<api::DiscoverStats>(R"({"total":5})").value();
  EXPECT_EQ(stats, (api::DiscoverStats{5, {}, {}}));
  // `year` is text in these counts, unlike the numeric year of a MovieEntry, so an unquoted 2020
  // is refused.
  expect_messages<api::DiscoverStats>({
      {R"({"total":5,"by_year":null})", "invalid type: null, expected a sequence"},
      {R"({"total":5,"by_year":[{"year":2020,"count":1}]})", "invalid type: integer `2020`, expected a string"},
      {R"({"total":5,"by_year":[{"year":"2020","count":1}]})", "ok"},
  });
}

TEST(DiscoverRecords, DiscoverEntryDefaults) {
  auto e = read_whole<api::DiscoverEntry>(R"({"tmdb_id":603,"media_type":"movie","title":"T","summary":"s"})").value();
  // The expected record starts from the defaults and sets just the four keys given in the text, so
  // the comparison also covers every other compared field.
  api::DiscoverEntry want;
  want.tmdb_id = 603;
  want.media_type = "movie";
  want.title = "T";
  want.summary = "s";
  EXPECT_EQ(e, want);
  // Equality with `want` shows only that untouched fields keep their defaults. This line and the
  // next pin what some of those defaults are.
  EXPECT_FALSE(e.is_deep_synced);
  EXPECT_TRUE(e.original_language.empty() && e.origin_country.empty() && e.credits.empty());

  // Null is fine for an optional such as `director`, but not for a list or a boolean that merely
  // has a default. The array rows show a difference between the forms: the eighth field can be
  // absent from an object, yet in an array it needs its place, even if only as null. Seven
  // elements therefore fail at index 7.
  expect_messages<api::DiscoverEntry>({
      {R"({"tmdb_id":603,"media_type":"movie","title":"T","summary":"s","director":null})", "ok"},
      {R"({"tmdb_id":603,"media_type":"movie","title":"T","summary":"s","genres":null})",
       "invalid type: null, expected a sequence"},
      {R"({"tmdb_id":603,"media_type":"movie","title":"T","summary":"s","is_deep_synced":null})",
       "invalid type: null, expected a boolean"},
      {R"({"tmdb_id":-1,"media_type":"movie","title":"T","summary":"s"})", "invalid value: integer `-1`, expected u32"},
      {R"([603,"movie",null,"T",null,"s",null,null])", "ok"},
      {R"([603,"movie",null,"T",null,"s",null])", "invalid length 7, expected struct DiscoverEntry with 16 elements"},
      {R"({"tmdb_id":603,"media_type":"movie","title":"T","summary":"s","credits":[{"person_name":"P"}]})",
       "missing field `role`"},
  });
}

TEST(ImportRecords, PreviewAndSuggestion) {
  auto p = read_whole<api::ImportPreview>(R"({"source":"site","title":"T"})").value();
  EXPECT_EQ(p, (api::ImportPreview{"site", {}, "T", {}, {}, {}, {}, {}}));
  // A null `suggest` gives the same record as none at all.
  EXPECT_EQ(read_whole<api::ImportPreview>(R"({"source":"site","title":"T","suggest":null})").value(), p);
  auto s = read_whole<api::ImportPreview>(R"({"source":"site","title":"T","suggest":{"title":""},"duration":"3:32"})").value();
  ASSERT_TRUE(s.suggest);
  // An empty title counts as present. Only a missing key is an error, so code that needs text must
  // test for emptiness itself.
  EXPECT_EQ(s.suggest->title, "");
  EXPECT_EQ(s.suggest->kind, std::nullopt);
  EXPECT_EQ(s.duration, "3:32");

  // Faults inside `suggest` surface with the inner record's own message and no path, so "missing
  // field `title`" can come from either level. 2.0 is refused for `season` because it is written
  // as a floating point number.
  expect_messages<api::ImportPreview>({
      {R"({"source":"site"})", "missing field `title`"},
      {R"({"source":"site","title":"T","duration":212})", "invalid type: integer `212`, expected a string"},
      {R"({"source":"site","title":"T","suggest":{"kind":"music"}})", "missing field `title`"},
      {R"({"source":"site","title":"T","suggest":{"title":"x","season":70000}})",
       "invalid value: integer `70000`, expected u16"},
      {R"({"source":"site","title":"T","suggest":{"title":"x","season":2.0}})",
       "invalid type: floating point `2.0`, expected u16"},
      {R"({"source":"site","title":"T","suggest":"movie"})", "invalid type: string \"movie\", expected struct YouTubeSuggest"},
      {R"(["site"])", "invalid length 2, expected struct ImportPreview with 8 elements"},
  });
  // Index 0 has a default, so the empty array gets past it and fails at index 1, which gives the 1
  // in the message.
  EXPECT_EQ(message<api::YouTubeSuggest>("[]"), "invalid length 1, expected struct YouTubeSuggest with 8 elements");
}

TEST(ImportRecords, SearchResults) {
  // A single bad entry fails the whole list here, in contrast to the lenient list read tested
  // further down.
  expect_messages<std::vector<api::TitleSuggestion>>({
      {R"([{"label":"a","value":"b"},["c","d"]])", "ok"},
      {R"([{"label":"a","value":"b"},{"label":"c"}])", "missing field `value`"},
  });
  // Leaving out `overview` gives an empty string, but an explicit null is refused. The
  // four-element array gets past index 4 by its default and stops at index 5, although the object
  // form may omit that field.
  expect_messages<std::vector<api::TmdbSearchResult>>({
      {R"([{"tmdb_id":1,"title":"T","year":1999}])", "invalid type: integer `1999`, expected a string"},
      {R"([{"tmdb_id":1,"title":"T","year":"1999"}])", "ok"},
      {R"([{"tmdb_id":1,"title":"T","overview":null}])", "invalid type: null, expected a string"},
      {R"([{"tmdb_id":-5,"title":"T"}])", "invalid value: integer `-5`, expected u32"},
      {R"([[1,"T",null,null]])", "invalid length 5, expected struct TmdbSearchResult with 6 elements"},
  });
  auto t = read_whole<api::TmdbSearchResult>(R"({"tmdb_id":1,"title":"T"})").value();
  EXPECT_EQ(t.overview, "");
  EXPECT_EQ(t.year, std::nullopt);

  auto mb = read_whole<api::MbSearchResult>(R"({"mbid":"m","title":"T","artist":"A"})").value();
  // The last two fields are plain strings that default to empty, not optionals, which is why a
  // null `cover_url` fails below.
  EXPECT_EQ(mb, (api::MbSearchResult{"m", "T", "A", {}, "", ""}));
  expect_messages<api::MbSearchResult>({
      {R"({"mbid":"m","title":"T","artist":"A","cover_url":null})", "invalid type: null, expected a string"},
      {R"({"mbid":"m","title":"T"})", "missing field `artist`"},
  });
  expect_messages<api::ReassignResult>({
      {R"({"show_id":1,"show_title":"S","season":1,"episode":2})", "missing field `episode_title`"},
      {R"({"show_id":12.0,"show_title":"S","season":1,"episode":2,"episode_title":"E"})",
       "invalid type: floating point `12.0`, expected i64"},
  });
}

TEST(StatisticsRecords, TotalsAndLists) {
  // Both inner objects are complete, so each row below breaks only the part it is about.
  const std::string library = R"({"movies":1,"shows":2,"episodes":3,"artists":4,"albums":5,"tracks":6,"movie_ms":7,"music_ms":8})";
  const std::string activity = R"({"watch_ms":1,"listen_ms":2,"plays":-3,"active_days":4})";
  auto s = read_whole<api::ZuvStats>(R"({"library":)" + library + R"(,"activity":)" + activity + "}").value();
  EXPECT_TRUE(s.top_artists.empty() && s.recent_days.empty());
  // Counts are signed here, and a negative one is read as it stands rather than refused.
  EXPECT_EQ(s.activity.plays, -3);
  EXPECT_EQ(s.library.music_ms, 8);
  // The two lists at the end have defaults, so an array of two elements is enough and equals the
  // object without them.
  auto two = read_whole<api::ZuvStats>("[" + library + "," + activity + "]").value();
  EXPECT_EQ(two, s);

  // With both inner records missing, `library` is the one named. 9223372036854775808 is one above
  // the largest i64 and is still reported as an integer. An exponent makes a number floating point
  // whatever its value: 1.2e1 is refused and shown as 12.0.
  expect_messages<api::ZuvStats>({
      {R"({"library":)" + library + R"(,"activity":)" + activity + R"(,"top_artists":null})",
       "invalid type: null, expected a sequence"},
      {R"({"library":)" + library + R"(,"top_artists":[]})", "missing field `activity`"},
      {R"({"top_artists":[]})", "missing field `library`"},
      {"[" + library + "]", "invalid length 1, expected struct ZuvStats with 4 elements"},
      {R"({"library":{"movies":1,"shows":2,"episodes":3,"artists":4,"albums":5,"tracks":6,"movie_ms":7},"activity":)" +
           activity + "}",
       "missing field `music_ms`"},
      {R"({"library":)" + library + R"(,"activity":{"watch_ms":3600000.0,"listen_ms":2,"plays":3,"active_days":4}})",
       "invalid type: floating point `3600000.0`, expected i64"},
      {R"({"library":)" + library + R"(,"activity":{"watch_ms":1,"listen_ms":9223372036854775808,"plays":3,"active_days":4}})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"library":)" + library + R"(,"activity":{"watch_ms":1,"listen_ms":2,"plays":1.2e1,"active_days":4}})",
       "invalid type: floating point `12.0`, expected i64"},
      {R"({"library":)" + library + R"(,"activity":)" + activity + R"(,"recent_days":[{"day":20261201,"watch_ms":1,"listen_ms":2}]})",
       "invalid type: integer `20261201`, expected a string"},
      {R"({"library":)" + library + R"(,"activity":)" + activity + R"(,"top_artists":[{"name":"A","plays":1,"listen_ms":2,"image":"x.jpg"}]})",
       "ok"},
  });
}

TEST(PeopleRecords, OptionalAndDefaultKeys) {
  // `last_login` may be null or absent, while `created_at` must be there and must be text.
  expect_messages<api::UserEntry>({
      {R"({"id":1,"username":"u","created_at":"c","last_login":null,"is_admin":false})", "ok"},
      {R"({"id":1,"username":"u","created_at":"c","is_admin":false})", "ok"},
      {R"({"id":1,"username":"u","created_at":null,"is_admin":false})", "invalid type: null, expected a string"},
      {R"({"id":1,"username":"u","is_admin":false})", "missing field `created_at`"},
      {R"({"id":1,"username":"u","created_at":"c"})", "missing field `is_admin`"},
  });
  // Booleans are strict: neither 1 nor the string "true" is converted.
  expect_messages<api::MeResponse>({
      {R"({"username":"u","is_admin":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"username":"u","is_admin":"true"})", "invalid type: string \"true\", expected a boolean"},
  });
  // The year may be left out, but once present it must fit u16, so both ends of the range are
  // tried.
  expect_messages<api::AdminMediaEntry>({
      {R"({"id":1,"title":"T","folder_name":"f","type":"movie"})", "ok"},
      {R"({"id":1,"title":"T","year":-1,"folder_name":"f","type":"movie"})", "invalid value: integer `-1`, expected u16"},
      {R"({"id":1,"title":"T","year":70000,"folder_name":"f","type":"movie"})", "invalid value: integer `70000`, expected u16"},
  });
  EXPECT_EQ(read_whole<api::AdminMediaEntry>(R"({"id":1,"title":"T","year":2024,"folder_name":"f","type":"movie"})").value().year, 2024);
  expect_messages<api::AdminMediaList>({
      {R"({"movies":[]})", "missing field `shows`"},
      {R"({"movies":[],"shows":[]})", "ok"},
  });
  // `poster_path` is left out so that each row can supply its own value.
  const std::string hit = R"("media_type":"music","kind":"album","id":6,"title":"T","release_date":"1977")";
  EXPECT_EQ(read_whole<api::LibrarySearchHit>("{" + hit + R"(,"poster_path":""})").value().artist, "");
  expect_messages<api::LibrarySearchHit>({
      {"{" + hit + R"(,"poster_path":"p","artist":null})", "invalid type: null, expected a string"},
      {"{" + hit + R"(,"poster_path":null})", "invalid type: null, expected a string"},
  });
  expect_messages<api::PersonResult>({
      {R"({"name":"P","titles":[]})", "ok"},
      {R"({"name":"P"})", "missing field `titles`"},
      {R"({"name":"P","titles":[{"id":1,"title":"T","year":1999,"media_type":"movie","role":"r","character":""}]})",
       "invalid type: integer `1999`, expected a string"},
  });
  // The year is text in this record, and the empty string is accepted for it.
  auto title = read_whole<api::PersonTitle>(
                   R"({"id":1,"title":"T","year":"","media_type":"movie","role":"r","character":"","rating":7})")
                   .value();
  EXPECT_EQ(title.rating, 7.0f);
  EXPECT_FALSE(title.poster_path || title.folder_name);

  auto c = read_whole<api::CreditEntry>(R"({"person_name":"P","role":"actor","billing_order":3})").value();
  EXPECT_EQ(c, (api::CreditEntry{"P", "actor", {}, 3, {}, 0}));
  // Four elements suffice because the last two fields have defaults. With three, `billing_order`
  // at index 3 is missing and the read fails.
  EXPECT_EQ(read_whole<api::CreditEntry>(R"(["P","actor","N",3])").value(), (api::CreditEntry{"P", "actor", "N", 3, {}, 0}));
  expect_messages<api::CreditEntry>({
      {R"({"person_name":"P","role":"actor","billing_order":3,"tmdb_person_id":null})", "invalid type: null, expected u32"},
      {R"({"person_name":"P","role":"actor","billing_order":-1})", "invalid value: integer `-1`, expected u32"},
      {R"(["P","actor","N"])", "invalid length 3, expected struct CreditEntry with 6 elements"},
  });
}

// Every key of TrackLyrics can be left out, so both an empty object and an empty array give the
// default record.
TEST(LyricsRecords, DefaultsAndWordTimes) {
  EXPECT_EQ(read_whole<api::TrackLyrics>("{}").value(), api::TrackLyrics{});
  EXPECT_EQ(read_whole<api::TrackLyrics>("[]").value(), api::TrackLyrics{});
  EXPECT_EQ(read_whole<api::TrackLyrics>(R"(["la"])").value().plain, "la");
  auto wt = read_whole<api::TrackLyrics>(R"({"word_times":[[1000,1850],[]]})").value();
  // An inner list may be empty and keeps its place in the table, so later rows do not shift.
  EXPECT_EQ(wt.word_times, (api::WordTimesTable{{1000, 1850}, {}}));
  // An empty table is a value of its own, while null on the next line gives nullopt.
  EXPECT_EQ(read_whole<api::TrackLyrics>(R"({"word_times":[]})").value().word_times, api::WordTimesTable{});
  EXPECT_EQ(read_whole<api::TrackLyrics>(R"({"word_times":null})").value().word_times, std::nullopt);
  // The times must be whole and not negative. Too many array elements are reported differently
  // from too few: after the four fields are filled, the fifth element counts as trailing
  // characters.
  expect_messages<api::TrackLyrics>({
      {R"({"plain":null})", "invalid type: null, expected a string"},
      {R"({"instrumental":null})", "invalid type: null, expected a boolean"},
      {R"({"word_times":[[1850.5]]})", "invalid type: floating point `1850.5`, expected u64"},
      {R"({"word_times":[[-1]]})", "invalid value: integer `-1`, expected u64"},
      {R"(["a","b",false,null,1])", "trailing characters"},
  });
}

TEST(LyricsRecords, ContinueWatching) {
  const std::string head = R"("media_type":"episode","media_id":3,"title":"Pilot","position_ms":1,"duration_ms":2)";
  auto item = read_whole<api::ContinueWatchingItem>(
                  "{" + head + R"(,"season":null,"episode":3,"progress_percent":42,"updated_at":"u"})")
                  .value();
  EXPECT_EQ(item.season, std::nullopt);
  EXPECT_EQ(item.episode, 3);
  EXPECT_FALSE(item.folder_name || item.show_id || item.show_title);
  // Progress is a whole number, so 42.5 is an error and is not rounded.
  expect_messages<std::vector<api::ContinueWatchingItem>>({
      {"[{" + head + R"(,"progress_percent":42.5,"updated_at":"u"}])", "invalid type: floating point `42.5`, expected i64"},
      {"[{" + head + R"(,"progress_percent":42}])", "missing field `updated_at`"},
  });
}

TEST(LocalRecords, WordTimesFileAndUploadQueue) {
  auto w = read_whole<api::WordTimesCache>(R"({"times":[[5]],"source":"whisper-base-v3"})").value();
  // The text names `times` first, but the record declares `source` first. Keys are matched by
  // name, so the order does not matter in the object form.
  EXPECT_EQ(w, (api::WordTimesCache{"whisper-base-v3", {{5}}}));
  EXPECT_EQ(message<api::WordTimesCache>(R"({"times":[[5]]})"), "missing field `source`");

  // `total` is left out here so that rows can place other keys before it or omit it altogether.
  const std::string e = R"("path":"/a.mkv","filename":"a.mkv","force":false,"sent":0)";
  auto u = read_whole<api::PendingUpload>("{" + e + R"(,"total":9})").value();
  EXPECT_EQ(u, (api::PendingUpload{"/a.mkv", "a.mkv", false, 0, 9, {}, false}));
  EXPECT_EQ(read_whole<api::PendingUpload>("{" + e + R"(,"total":9,"error":null})").value(), u);
  EXPECT_EQ(read_whole<api::PendingUpload>(R"(["/a.mkv","a.mkv",false,0,9])").value(), u);
  // The end of the chunk on its way is a key of the object form only.
  u.sending_to = 8388608;
  EXPECT_EQ(read_whole<api::PendingUpload>("{" + e + R"(,"total":9,"sending_to":8388608})").value(), u);
  // A value that is no count (a hand edit) reads as absent, and the entry stays.
  u.sending_to.reset();
  // 18446744073709551616 is 2 to the power of 64, one above the largest u64. `total` comes after
  // the odd value in each text, so the reader must consume that value completely, nested lists and
  // objects included, to reach it.
  for (const char* odd : {"-1", R"("8388608")", "18446744073709551616", "1.2e7", "true", "[8388608]", R"({"a":[1]})",
                          "null"}) {
    auto read = read_whole<api::PendingUpload>("{" + e + R"(,"sending_to":)" + odd + R"(,"total":9})");
    EXPECT_TRUE(read && *read == u) << odd << (read ? "" : ": " + read.error().message);
  }
  // The leniency covers `sending_to` alone: a `sent` of -1 still fails the entry. The array form
  // has seven places, so an eighth element is trailing text and not a way to pass `sending_to`.
  expect_messages<api::PendingUpload>({
      {R"(["/a.mkv","a.mkv",false,0,9,null,false,8388608])", "trailing characters"},
      // Text that is no JSON is still no record.
      {"{" + e + R"(,"total":9,"sending_to":12x})", "expected `,` or `}`"},
      {"{" + e + R"(,"total":9,"encoded":null})", "invalid type: null, expected a boolean"},
      {R"({"path":"/a.mkv","filename":"a.mkv","force":false,"sent":-1,"total":9})", "invalid value: integer `-1`, expected u64"},
      {R"(["/a.mkv","a.mkv",false,0])", "invalid length 4, expected struct PendingUpload with 7 elements"},
  });
  EXPECT_EQ(api::read_json<std::vector<api::PendingUpload>>("[]").value().size(), 0u);
  // The second entry lacks `total`, and the strict read then gives no list at all, losing the good
  // first entry too.
  auto whole = api::read_json<std::vector<api::PendingUpload>>("[{" + e + R"(,"total":9},{)" + e + "}]");
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().message, "missing field `total`");
}

TEST(LocalRecords, LenientQueueReadKeepsGoodEntries) {
  const std::string a = R"({"path":"/a","filename":"a","force":false,"sent":0,"total":1})";
  const std::string b_without_total = R"({"path":"/b","filename":"b","force":false,"sent":0})";
  const std::string c = R"({"path":"/c","filename":"c","force":true,"sent":1,"total":2,"encoded":true})";
  const std::string d_negative = R"({"path":"/d","filename":"d","force":false,"sent":-1,"total":2})";
  // Entries that are valid JSON but not valid records are dropped one by one: b lacks `total` and
  // d has a negative `sent`. The good ones, a and c, keep their order.
  auto q = api::read_json_list_lenient<api::PendingUpload>("[" + a + "," + b_without_total + "," + c + "," + d_negative + "]");
  ASSERT_TRUE(q) << q.error().display();
  ASSERT_EQ(q->size(), 2u);
  EXPECT_EQ((*q)[0].filename, "a");
  EXPECT_EQ((*q)[1].filename, "c");
  EXPECT_TRUE((*q)[1].encoded);

  // Leniency stops at the list itself. Broken or empty text, another JSON type and anything after
  // the closing bracket all fail the whole read, so a caller can tell an unreadable file from an
  // empty queue.
  for (const char* not_a_list : {"garbage", "{}", "[1,", "", "[] []"}) {
    EXPECT_FALSE(api::read_json_list_lenient<api::PendingUpload>(not_a_list)) << not_a_list;
  }
  EXPECT_EQ(api::read_json_list_lenient<api::PendingUpload>("[]").value().size(), 0u);
}

TEST(AccountRecords, StoreFileShape) {
  // Unknown keys are ignored both in the file and inside an account, but an account without
  // `jwt_token` fails the whole file rather than being dropped.
  expect_messages<api::AccountsFile>({
      {R"({"accounts":[]})", "ok"},
      {R"({"accounts":[],"active":null})", "ok"},
      {R"({"active":"u@h"})", "missing field `accounts`"},
      {R"({"accounts":null})", "invalid type: null, expected a sequence"},
      {R"({"accounts":[{"username":"u","url":"h"}]})", "missing field `jwt_token`"},
      {R"({"accounts":[{"username":"u","url":"h","jwt_token":"t","x":1}],"y":[]})", "ok"},
  });
  // An empty token reads without error, while null does not, so a successful read does not mean
  // the token has any content.
  EXPECT_EQ(api::read_json<api::LoginResponse>(R"({"token":""})").value().token, "");
  EXPECT_EQ(api::read_json<api::LoginResponse>(R"({"token":null})").error().message, "invalid type: null, expected a string");
}

}  // namespace record_rules_test
