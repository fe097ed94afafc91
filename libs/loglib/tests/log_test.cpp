/*
 * Checks the path of a record from its parts to the finished line: level names, payload keys taken
 * from expressions, thread labels, payload building and the JSON text. Most cases pass a fixed
 * time to write_log_record_at so that whole lines can be compared; only one reads the real clock.
 * The performance payload is tested as a plain Json value, without a record around it.
 */
#include "loglib/log.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/thread.hpp"
#include "loglib/perf.hpp"

namespace loglib {
namespace log_test {

using std::chrono::milliseconds;
using std::chrono::system_clock;

TEST(ParseLogLevel, AcceptsOnlyTheFiveNamesInAnyAsciiCase) {
  struct Case {
    const char* text;
    std::optional<LogLevel> level;
  };
  // The match is exact apart from ASCII case: surrounding spaces, longer words and numbers give no
  // level.
  const Case cases[] = {
      {"trace", LogLevel::trace}, {"debug", LogLevel::debug}, {"info", LogLevel::info},
      {"warn", LogLevel::warn},   {"error", LogLevel::error}, {"DEBUG", LogLevel::debug},
      {"Warn", LogLevel::warn},   {"WARN", LogLevel::warn},   {"eRRoR", LogLevel::error},
      {"", std::nullopt},         {"warning", std::nullopt},  {" info", std::nullopt},
      {"info ", std::nullopt},    {"2", std::nullopt},        {"verbose", std::nullopt},
      {"ınfo", std::nullopt},  // dotless i is not folded
  };
  for (const Case& c : cases) EXPECT_EQ(parse_log_level(c.text), c.level) << c.text;
}

TEST(LevelName, LowerCaseNamesInSeverityOrder) {
  EXPECT_EQ(level_name(LogLevel::trace), "trace");
  EXPECT_EQ(level_name(LogLevel::debug), "debug");
  EXPECT_EQ(level_name(LogLevel::info), "info");
  EXPECT_EQ(level_name(LogLevel::warn), "warn");
  EXPECT_EQ(level_name(LogLevel::error), "error");
  // The enumerators themselves must grow with severity, so that levels can be compared directly.
  EXPECT_LT(LogLevel::trace, LogLevel::debug);
  EXPECT_LT(LogLevel::warn, LogLevel::error);
}

TEST(CleanPayloadKey, KeepsNamesAndCollapsesEverythingElse) {
  struct Case {
    const char* expr;
    const char* key;
  };
  // A run of other characters turns into one underscore, and only between kept text: "a + b" gives
  // "a_b", while "()" gives nothing. In "v[i].name" each bracket is a run of its own and the dot
  // is kept, hence "v_i_.name".
  const Case cases[] = {
      {"&error.to_string()", "error.to_string"},
      {"  & error.to_string()  ", "error.to_string"},
      {"\"quoted literal\"", "quoted_literal"},
      {"\"", ""},  // a lone quotation mark is not a quoted literal
      {"a + b", "a_b"},
      {"count * 2 - offset", "count_2_offset"},
      {"snake_case__name", "snake_case__name"},  // copied underscores are kept
      {"a_ + b", "a_b"},                         // no run after a copied '_'
      {"()", ""},
      {"", ""},
      {"&", ""},
      {"grüße.länge", "grüße.länge"},
      {"größe + 名前", "größe_名前"},
      {"x²", "x²"},  // numeric characters outside ASCII count as digits
      {"a\u00a0+\u3000b", "a_b"},
      {"&\u2003spaced\u2003", "spaced"},  // Unicode white space is trimmed
      {"v[i].name", "v_i_.name"},
  };
  for (const Case& c : cases) EXPECT_EQ(clean_payload_key(c.expr), c.key) << c.expr;
}

TEST(FunctionName, LastSegmentOfThePath) {
  EXPECT_EQ(function_name("innertube::streams::resolve_streams"), "resolve_streams");
  EXPECT_EQ(function_name("resolve_streams"), "resolve_streams");
  // A single colon already separates, so the name is what follows the last colon; a path ending in
  // one gives an empty name.
  EXPECT_EQ(function_name("a:b"), "b");
  EXPECT_EQ(function_name("ends::"), "");
}

TEST(ThreadLabel, NameOrNumberThenNumber) {
  std::string unnamed;
  std::uint64_t unnamed_number = 0;
  // The label and the number are both read inside the new thread, since they describe the calling
  // thread. join comes before the comparison, so the captured variables are complete by then.
  std::thread([&] {
    unnamed = thread_label();
    unnamed_number = base::current_thread_number();
  }).join();
  // Without a name the number stands in for it, so thread 7 is labelled "7#7".
  EXPECT_EQ(unnamed, std::to_string(unnamed_number) + "#" + std::to_string(unnamed_number));

  std::string named;
  std::uint64_t named_number = 0;
  base::spawn_named("loglib-writer", [&] {
    named = thread_label();
    named_number = base::current_thread_number();
  })->join();
  EXPECT_EQ(named, "loglib-writer#" + std::to_string(named_number));
  // The first thread has already ended here, so this also expects that its number is not handed
  // out again.
  EXPECT_NE(named_number, unnamed_number);
}

TEST(WriteLogRecord, SevenKeysInOrderWithPayloadLast) {
  // title is set before client, yet the expected line has client first: the payload sorts its
  // keys, while the record keeps its own fixed order.
  Json payload = Json::object();
  payload.set("title", "Ünïcode \"T\"");
  payload.set("client", "web");
  const auto t = system_clock::time_point(milliseconds(1'700'000'000'123));
  const std::string line = write_log_record_at(t, LogLevel::info, "main#1", "innertube::streams",
                                               "resolve_streams", "YouTube streams resolved",
                                               payload);
  EXPECT_EQ(line,
            R"({"timestamp":1700000000123,"level":"info","thread":"main#1",)"
            R"("module":"innertube::streams","function":"resolve_streams",)"
            R"("message":"YouTube streams resolved",)"
            R"("payload":{"client":"web","title":"Ünïcode \"T\""}})");
}

// A payload may be a bare value instead of an object. The tab and newline must come out escaped,
// which keeps a record on one physical line.
TEST(WriteLogRecord, SingleValuePayloadAndEscapedTexts) {
  const auto t = system_clock::time_point(milliseconds(5));
  EXPECT_EQ(write_log_record_at(t, LogLevel::warn, "t\t1", "m", "f", "line\nbreak",
                                Json("grammar failed: \\x")),
            R"({"timestamp":5,"level":"warn","thread":"t\t1","module":"m","function":"f",)"
            R"("message":"line\nbreak","payload":"grammar failed: \\x"})");
}

TEST(WriteLogRecord, TimestampIsFloorOfWholeMilliseconds) {
  struct Case {
    std::chrono::nanoseconds since_epoch;
    const char* timestamp;
  };
  // The negative cases tell floor from truncation: -1 ns must give -1 and -1000001 ns must give
  // -2, where truncation would give 0 and -1.
  const Case cases[] = {
      {std::chrono::nanoseconds(1'700'000'000'123'000'000), "1700000000123"},
      {std::chrono::nanoseconds(1'700'000'000'123'999'999), "1700000000123"},  // same ms
      {std::chrono::nanoseconds(0), "0"},
      {std::chrono::nanoseconds(-1), "-1"},  // before the epoch: floor, not truncation
      {std::chrono::nanoseconds(-1'000'000), "-1"},
      {std::chrono::nanoseconds(-1'000'001), "-2"},
  };
  for (const Case& c : cases) {
    const auto t = system_clock::time_point(
        std::chrono::duration_cast<system_clock::duration>(c.since_epoch));
    const std::string line =
        write_log_record_at(t, LogLevel::info, "x", "m", "f", "msg", Json::object());
    // The timestamp is the first key, so everything up to the first comma is compared.
    EXPECT_EQ(line.substr(0, line.find(',')), std::string("{\"timestamp\":") + c.timestamp);
  }
}

TEST(WriteLogRecord, UsesTheClockNow) {
  // Both bounds are floored to milliseconds like the timestamp itself; an unrounded lower bound
  // could lie above a timestamp from the same millisecond.
  const auto before = std::chrono::floor<milliseconds>(system_clock::now()).time_since_epoch();
  const std::string line = write_log_record(LogLevel::error, "x", "m", "f", "msg", Json(nullptr));
  const auto after = std::chrono::floor<milliseconds>(system_clock::now()).time_since_epoch();
  std::smatch m;
  // The match results refer into line, which therefore has to be a named string that outlives m.
  ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(\{"timestamp":(\d+),"level":"error",.*)")));
  const long long ts = std::stoll(m[1]);
  EXPECT_GE(ts, before.count());
  EXPECT_LE(ts, after.count());
}

// A value whose conversion can fail.
struct Unserialisable {};
// Declared in the same namespace as its argument type, because the library's templates can find it
// only by argument-dependent lookup.
base::Result<Json> to_log_json(const Unserialisable&) {
  return base::fail("key must be a string");
}
struct Point {
  int x, y;
};
// Returns a plain Json where the overload above returns a Result; entry has to accept both kinds
// of conversion.
Json to_log_json(const Point& p) { return Json::object().set("x", p.x).set("y", p.y); }

TEST(Payload, EntriesBuildAnObjectAndAFailedValueReplacesTheLine) {
  const std::vector<int> ids = {3, 1};
  const std::optional<std::string> missing;
  // title is given twice to show that the later entry wins, and the empty optional becomes null
  // instead of being left out. 0.25 is exact in binary, so the float prints without extra digits.
  auto ok = make_payload(entry("title", std::string("T")), entry("client", "web"),
                         entry("ids", ids), entry("none", missing), entry("at", Point{1, 2}),
                         entry("ok", true), entry("ratio", 0.25f), entry("title", "later"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->dump(),
            R"({"at":{"x":1,"y":2},"client":"web","ids":[3,1],"none":null,"ok":true,)"
            R"("ratio":0.25,"title":"later"})");

  auto bad = make_payload(entry("fine", 1), entry("broken", Unserialisable{}));
  EXPECT_FALSE(bad);
  // The replacement line is plain text and not JSON: it keeps only the message, and the valid
  // entry "fine" is lost with the rest.
  EXPECT_EQ(write_log_record(LogLevel::info, "x", "m", "f", "grammar load failed", bad),
            "error serializing log entry: grammar load failed");

  // The key comes from the source text of the argument. The "::", the opening parenthesis with its
  // quote, the space and the colon with its space each become one underscore, and the closing
  // characters are dropped.
  auto error_text = make_payload(LOGLIB_FIELD(base::Error("request failed: timeout")));
  ASSERT_TRUE(error_text);
  EXPECT_EQ(error_text->dump(), R"({"base_Error_request_failed_timeout":"request failed: timeout"})");

  EXPECT_EQ(make_payload()->dump(), "{}");
  // whole makes the value itself the payload, with no key around it.
  EXPECT_EQ(make_payload(whole(std::string("just text")))->dump(), R"("just text")");
}

TEST(PerfSpanPayload, KeysInByteOrderAndBothUnits) {
  // 1500 microseconds appear as 1.5 in milliseconds and as the integer 1500. The memory fields are
  // present as null, so the set of keys does not depend on whether they were measured.
  const Json p = perf_span_payload(std::chrono::microseconds(1500), "libs/synhl/src/highlight", 666,
                                   "top_level_node_line_ranges");
  EXPECT_EQ(p.dump(),
            R"({"elapsed_ms":1.5,"elapsed_us":1500,"file":"libs/synhl/src/highlight","line":666,)"
            R"("rss_bytes":null,"rss_delta_bytes":null,"span":"top_level_node_line_ranges"})");
}

TEST(PerfSpanPayload, FractionalMillisecondsAndTruncatedMicroseconds) {
  struct Case {
    std::chrono::nanoseconds elapsed;
    const char* ms;
    const char* us;
  };
  // Milliseconds keep the nanoseconds as a fraction, while microseconds are cut to whole numbers:
  // 3000001999 ns gives 3000.001999 ms and 3000001 us, dropping the last 999 ns.
  const Case cases[] = {
      {std::chrono::nanoseconds(0), "0.0", "0"},
      {std::chrono::nanoseconds(999), "0.000999", "0"},
      {std::chrono::nanoseconds(2'000'000'000), "2000.0", "2000000"},
      {std::chrono::nanoseconds(3'000'001'999), "3000.001999", "3000001"},
  };
  for (const Case& c : cases) {
    const std::string s = perf_span_payload(c.elapsed, "f", 1, "s").dump();
    // The comma is part of the searched text, so a longer number that merely begins with the
    // expected digits does not match.
    EXPECT_NE(s.find(std::string("\"elapsed_ms\":") + c.ms + ","), std::string::npos) << s;
    EXPECT_NE(s.find(std::string("\"elapsed_us\":") + c.us + ","), std::string::npos) << s;
  }
}

}  // namespace log_test
}  // namespace loglib
