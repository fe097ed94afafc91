// The null-tolerant readers, the length rules and the error texts.
#include <gtest/gtest.h>

#include "innertube/download.hpp"
#include "innertube/json.hpp"
#include "innertube/streams.hpp"

namespace {

using innertube::Json;

// A parse failure is recorded but does not stop the test; the checks that follow then run on a
// null value.
Json parse(std::string_view text) {
  auto v = innertube::parse_json(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Json();
}

// "runs" outranks "simpleText", an empty run list falls back to it, and values that are no object
// at all read as empty text.
TEST(InnertubeReaders, TextOfAndRunsText) {
  Json two = parse(R"({"runs":[{"text":"a"},{"text":"b"}],"simpleText":"s"})");
  EXPECT_EQ(innertube::text_of(two), "a");
  EXPECT_EQ(innertube::runs_text(innertube::member(two, "runs")), "ab");
  EXPECT_EQ(innertube::text_of(parse(R"({"runs":[],"simpleText":"s"})")), "s");
  EXPECT_EQ(innertube::text_of(parse("12")), "");
  EXPECT_EQ(innertube::text_of(parse("null")), "");
  EXPECT_EQ(innertube::text_of(parse(R"({"other":1})")), "");
  // The second run has no "text" and the third has a number there; both are skipped without
  // breaking the join.
  EXPECT_EQ(innertube::runs_text(parse(R"([{"text":"x"},{"t":1},{"text":2},{"text":"y"}])")), "xy");
}

TEST(InnertubeReaders, LookupsNeverFail) {
  Json v = parse(R"({"a":[1,{"b":"c"}]})");
  EXPECT_EQ(innertube::member(innertube::element(innertube::member(v, "a"), 1), "b"), Json("c"));
  // The first lookup already misses, so the second one is asked of the shared null.
  EXPECT_EQ(innertube::member(innertube::member(v, "x"), "y"), Json());
  // A position asked of an object is a wrong kind, not an error.
  EXPECT_EQ(innertube::element(v, 0), Json());
  EXPECT_EQ(innertube::element(innertube::member(v, "a"), 5), Json());
}

// "a" is walked before "z" although it comes later in the text. Its first hit is the whole object
// {"k":2}, whose inner 2 is not collected on its own; then come 3 and, from "z", 1.
TEST(InnertubeReaders, CollectKeyWalksInKeyOrderAndStopsAtAHit) {
  Json v = parse(R"({"z":{"k":1},"a":[{"k":{"k":2}},{"m":{"k":3}}]})");
  std::vector<Json> got;
  for (const Json* j : innertube::collect_key(v, "k")) got.push_back(*j);
  EXPECT_EQ(got, (std::vector<Json>{parse(R"({"k":2})"), Json(3), Json(1)}));
}

TEST(InnertubeReaders, NumbersKeepTheirKind) {
  EXPECT_EQ(innertube::int_or_zero(parse("1500")), 1500);
  EXPECT_EQ(innertube::int_or_zero(parse("-7")), -7);
  // The fraction makes this a double, and doubles read as 0 even when their value is whole.
  EXPECT_EQ(innertube::int_or_zero(parse("1500.0")), 0);
  // One more than INT64_MAX: the parser keeps it as unsigned, and the reader gives 0 rather than a
  // negative number.
  EXPECT_EQ(innertube::int_or_zero(parse("9223372036854775808")), 0);
  EXPECT_EQ(innertube::int_or_zero(parse("\"12\"")), 0);
  // Covers an empty text, an unclosed object, a trailing comma, a leading zero, an unknown escape,
  // a missing colon, a second value and a cut-off literal.
  for (const char* bad : {"", "{", "[1,]", "01", "\"\\x\"", "{\"a\" 1}", "1 2", "nul"}) {
    EXPECT_FALSE(innertube::parse_json(bad)) << bad;
  }
  // One plain escape and one surrogate pair, which become two and four bytes of UTF-8.
  EXPECT_EQ(parse(R"("\u00e9\ud83d\ude00")"), Json("\xc3\xa9\xf0\x9f\x98\x80"));
}

TEST(InnertubeReaders, ContentLengthRule) {
  struct Case {
    const char* json;
    std::optional<std::uint64_t> want;
  };
  // The two twenty-digit lengths lie on either side of the 64-bit limit: the first is the greatest
  // value, the next overflows and gives none. A length sent as a JSON number is refused too, as
  // only text is read.
  const Case cases[] = {
      {R"({"contentLength":"123"})", 123},
      {R"({"contentLength":"+123"})", 123},
      {R"({"contentLength":"18446744073709551615"})", UINT64_MAX},
      {R"({"contentLength":"18446744073709551616"})", std::nullopt},
      {R"({"contentLength":"-1"})", std::nullopt},
      {R"({"contentLength":""})", std::nullopt},
      {R"({"contentLength":"+"})", std::nullopt},
      {R"({"contentLength":"12a"})", std::nullopt},
      {R"({"contentLength":123})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(innertube::streams::content_length_of(parse(c.json)), c.want) << c.json;
}

TEST(InnertubeReaders, ContentRangeTotal) {
  struct Case {
    std::optional<std::string> header;
    std::optional<std::uint64_t> want;
  };
  const Case cases[] = {
      {"bytes 0-9/100", 100},   {"bytes 0-9/+100", 100}, {"bytes */100", 100}, {"bytes 0-9/*", std::nullopt},
      {"bytes 0-9/", std::nullopt}, {"bytes 0-9/1x", std::nullopt}, {"bytes 0-9/\x01" "1", std::nullopt},
      {"bytes 0-9/99999999999999999999", std::nullopt}, {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(api::content_range_total(c.header), c.want) << c.header.value_or("<none>");
}

// Whole texts are compared, as other tests match the same wording in replies and log records.
TEST(InnertubeReaders, ErrorTexts) {
  EXPECT_EQ(innertube::Error::network("boom").text(), "network error: boom");
  EXPECT_EQ(innertube::Error::unexpected("player returned HTTP 204").text(),
            "unexpected InnerTube response: player returned HTTP 204");
  EXPECT_EQ(innertube::Error::not_playable("UNKNOWN").text(), "video is not playable: UNKNOWN");
  EXPECT_EQ(innertube::Error::http_status(403).text(), "stream download failed with HTTP 403");
  EXPECT_EQ(innertube::Error::too_large(536870912).text(), "stream exceeds the 536870912 byte limit");
  EXPECT_EQ(innertube::Error::io("No space left on device").text(), "io error: No space left on device");
}

// An address of the wrong kind gives no source, whereas a missing length would merely leave the
// length empty.
TEST(InnertubeReaders, StreamFromFormatNeedsATextUrl) {
  EXPECT_FALSE(innertube::streams::stream_from_format(parse(R"({"url":5})"), "ua"));
  auto s = innertube::streams::stream_from_format(parse(R"({"url":"http://h/x","contentLength":"9"})"), "ua");
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, (innertube::streams::StreamSource{9, "http://h/x", "ua"}));
}

}  // namespace
