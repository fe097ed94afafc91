/*
 * Checks the JSON text the logging library writes: string escaping, key order and the form of
 * numbers. The cases compare complete output, so a change in spacing or number format fails them.
 */
#include "loglib/json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace loglib {
namespace json_test {

TEST(LogJsonString, EscapesQuotesBackslashAndControlsOnly) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\dir", R"("C:\\dir")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x0b", R"("\u000b")"},
      {"\x7f", "\"\x7f\""},                     // DEL is not a control below U+0020
      {"/", R"("/")"},                          // solidus stays
      {"été ✓ 😀", "\"été ✓ 😀\""},             // non-ASCII written as UTF-8
      {"a\xff" "b", "\"a\xEF\xBF\xBD" "b\""},  // a stray byte becomes U+FFFD
  };
  for (const Case& c : cases) {
    std::string out;
    append_json_string(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(LogJsonValue, ObjectKeysComeOutInByteOrderAndLaterDuplicateWins) {
  Json obj = Json::object();
  obj.set("title", "first");
  obj.set("client", "web");
  obj.set("Zeta", 1);
  obj.set("\xc3\xa9", 2);  // bytes above 0x7f sort after ASCII
  // Replaces the value of the first "title" instead of adding a second key.
  obj.set("title", "second");
  EXPECT_EQ(obj.dump(), R"({"Zeta":1,"client":"web","title":"second","é":2})");
}

TEST(LogJsonValue, ScalarsAndNesting) {
  struct Case {
    Json value;
    std::string out;
  };
  // Doubles stay recognisable as such: 2.0 keeps its fraction and -0.0 its sign. JSON has no NaN
  // or infinity, so both become null. The two integer limits would lose digits if they passed
  // through a double.
  const Case cases[] = {
      {Json(nullptr), "null"},
      {Json(true), "true"},
      {Json(-42), "-42"},
      {Json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {Json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {Json(1.5), "1.5"},
      {Json(2.0), "2.0"},
      {Json(0.1), "0.1"},
      {Json(-0.0), "-0.0"},
      {Json(std::numeric_limits<double>::quiet_NaN()), "null"},
      {Json(std::numeric_limits<double>::infinity()), "null"},
      {Json(Json::Array{Json(1), Json("a"), Json(Json::Object{})}), R"([1,"a",{}])"},
      {Json::object().set("a", Json::array().push(1).push(2)), R"({"a":[1,2]})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value.dump(), c.out);
}

}  // namespace json_test
}  // namespace loglib
