// The common reading rules: accepted text, number and string forms, error
// texts with their line and column, nesting, and how records match keys.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/json/codec.hpp"
#include "api/read_json.hpp"
#include "api/records/tables.hpp"

namespace json_reader_test {

using api::json::read_whole;

// Reduces a read to one string the tables can compare: "ok" for a value, or the error's display
// text with its message, line and column. The value itself is dropped, so tests that care about
// the contents call read_whole directly.
template <class T>
std::string outcome(std::string_view text) {
  auto r = read_whole<T>(text);
  return r ? "ok" : r.error().display();
}

// One table row: the text to read and the exact outcome() expected. Both are C strings, so a text
// ends at its first NUL byte.
struct Case {
  const char* text;
  const char* want;
};

// Malformed text, read as a list of unsigned 32-bit integers or strings.
TEST(JsonReader, MalformedTextMessagesAndPositions) {
  // Lines count from 1, and columns count the bytes taken on the current line, so empty text fails
  // at column 0. A wrong byte is reported at its own column: in "[1,2,]" the bracket is the sixth
  // byte. Text that stops early is reported at its last byte, as "[1" at column 2.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   \n ", "EOF while parsing a value at line 2 column 1"},
      {"[] x", "trailing characters at line 1 column 4"},
      {"[][]", "trailing characters at line 1 column 3"},
      {"\xEF\xBB\xBF[]", "expected value at line 1 column 1"},
      {"\xC2\xA0[]", "expected value at line 1 column 1"},
      {"[1,2,]", "trailing comma at line 1 column 6"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[01]", "invalid number at line 1 column 3"},
      {"[-]", "invalid number at line 1 column 3"},
      {"[-", "invalid number at line 1 column 2"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"[1.e5]", "invalid number at line 1 column 4"},
      {"[1e]", "invalid number at line 1 column 4"},
      {"[1e+]", "invalid number at line 1 column 5"},
      {"[+1]", "expected value at line 1 column 2"},
      {"[.5]", "expected value at line 1 column 2"},
      {"[NaN]", "expected value at line 1 column 2"},
      {"[Infinity]", "expected value at line 1 column 2"},
      {"[nul]", "expected ident at line 1 column 5"},
      {"[nu", "EOF while parsing a value at line 1 column 3"},
      {"[1x]", "expected `,` or `]` at line 1 column 3"},
      {"[1e400]", "number out of range at line 1 column 6"},
      {"[\n  1,\n  x]", "expected value at line 3 column 3"},
      // Columns count bytes: the two-byte letter moves the fault one column on.
      {"[\"\xC3\xA9\", x]", "invalid type: string \"\xC3\xA9\", expected u32 at line 1 column 5"},
  };
  // The element type matters only for the last row, where the string is refused at its closing
  // quote, byte 5, before the stray x is reached. "[1e400]" fails as out of range, not as a wrong
  // type, because the number is converted before the type is checked.
  for (const Case& c : cases) {
    EXPECT_EQ(outcome<std::vector<std::uint32_t>>(c.text), c.want) << c.text;
  }
}

TEST(JsonReader, StringForms) {
  const Case bad[] = {
      {"[\"abc", "EOF while parsing a string at line 1 column 5"},
      {"[\"a\\", "EOF while parsing a string at line 1 column 4"},
      {"[\"a\\x\"]", "invalid escape at line 1 column 5"},
      {"[\"\\u12G4\"]", "invalid escape at line 1 column 7"},
      {"[\"a\tb\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
      {"[\"\\udc00\"]", "lone leading surrogate in hex escape at line 1 column 8"},
      {"[\"\\ud800\\u0041\"]", "lone leading surrogate in hex escape at line 1 column 14"},
      {"[\"\\ud800\"]", "unexpected end of hex escape at line 1 column 9"},
      {"[\"\\ud800\\n\"]", "unexpected end of hex escape at line 1 column 10"},
  };
  for (const Case& c : bad) EXPECT_EQ(outcome<std::vector<std::string>>(c.text), c.want) << c.text;

  // A raw literal, so the backslashes reach the reader as JSON escapes. Hex digits work in either
  // case, and a surrogate pair becomes one code point: 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600,
  // which is the four UTF-8 bytes F0 9F 98 80 expected below.
  auto good = read_whole<std::vector<std::string>>(
      R"(["a\tb", "\"\\\/\b\f\n\r", "\u00e9\u00E9", "\ud83d\ude00", "plain é"])");
  ASSERT_TRUE(good) << good.error().display();
  EXPECT_EQ(*good, (std::vector<std::string>{"a\tb", "\"\\/\b\f\n\r", "\xC3\xA9\xC3\xA9", "\xF0\x9F\x98\x80",
                                             "plain \xC3\xA9"}));
}

TEST(JsonReader, IntegerTypesTakeOnlyIntegersInRange) {
  // A number is first classed by its form and then checked against the wanted type. 4294967296 is
  // an integer too large for u32, so it is an invalid value; 2^64 fits no 64-bit integer, becomes
  // a double and is an invalid type. A fraction or an exponent also makes a double, even for 3.0
  // and 3e0. Scalars are reported at their last byte, but lists and maps at the byte before their
  // bracket, as the type is refused before the bracket is taken.
  const Case u32[] = {
      {"[4294967295]", "ok"},
      {"[4294967296]", "invalid value: integer `4294967296`, expected u32 at line 1 column 11"},
      {"[18446744073709551616]",
       "invalid type: floating point `1.8446744073709552e19`, expected u32 at line 1 column 21"},
      {"[-1]", "invalid value: integer `-1`, expected u32 at line 1 column 3"},
      {"[3.0]", "invalid type: floating point `3.0`, expected u32 at line 1 column 4"},
      {"[3e0]", "invalid type: floating point `3.0`, expected u32 at line 1 column 4"},
      {"[\"3\"]", "invalid type: string \"3\", expected u32 at line 1 column 4"},
      {"[true]", "invalid type: boolean `true`, expected u32 at line 1 column 5"},
      {"[null]", "invalid type: null, expected u32 at line 1 column 5"},
      {"[[1]]", "invalid type: sequence, expected u32 at line 1 column 1"},
      {"[{}]", "invalid type: map, expected u32 at line 1 column 1"},
  };
  for (const Case& c : u32) EXPECT_EQ(outcome<std::vector<std::uint32_t>>(c.text), c.want) << c.text;

  // 2^63 still fits an unsigned 64-bit integer, so it is reported as an integer out of range,
  // while one below the i64 minimum falls back to a double and loses digits in the message. "-0"
  // counts as a double because an integer can't keep its sign.
  const Case i64[] = {
      {"[-9223372036854775808]", "ok"},
      {"[9223372036854775808]", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 20"},
      {"[-9223372036854775809]",
       "invalid type: floating point `-9.223372036854776e18`, expected i64 at line 1 column 21"},
      {"[-0]", "invalid type: floating point `-0.0`, expected i64 at line 1 column 3"},
      {"[1e21]", "invalid type: floating point `1e21`, expected i64 at line 1 column 5"},
      {"[0.0001]", "invalid type: floating point `0.0001`, expected i64 at line 1 column 7"},
      {"[1.5e-7]", "invalid type: floating point `1.5e-7`, expected i64 at line 1 column 7"},
  };
  for (const Case& c : i64) EXPECT_EQ(outcome<std::vector<std::int64_t>>(c.text), c.want) << c.text;

  EXPECT_EQ(read_whole<std::vector<std::int64_t>>("[0, -3]").value(), (std::vector<std::int64_t>{0, -3}));
  EXPECT_EQ(outcome<std::vector<std::uint16_t>>("[65536]"),
            "invalid value: integer `65536`, expected u16 at line 1 column 6");
  // The largest u64 must come through exactly; a detour through double would round it up to 2^64.
  EXPECT_EQ(read_whole<std::vector<std::uint64_t>>("[18446744073709551615]").value().at(0),
            std::numeric_limits<std::uint64_t>::max());
}

TEST(JsonReader, FloatTypeTakesEveryNumberForm) {
  // Values beyond the float range are not errors here: 1e39 fits a double but becomes infinity as
  // a float, and 1e-400 becomes zero. 16777217 is 2^24 + 1, halfway between two floats, and rounds
  // to the even one, 16777216.
  auto v = read_whole<std::vector<float>>("[7, -2, 0.5, 1e39, -1e39, 1e-400, 3.4028235e38, 16777217]");
  ASSERT_TRUE(v) << v.error().display();
  EXPECT_EQ((*v)[0], 7.0f);
  EXPECT_EQ((*v)[1], -2.0f);
  EXPECT_EQ((*v)[2], 0.5f);
  EXPECT_EQ((*v)[3], std::numeric_limits<float>::infinity());
  EXPECT_EQ((*v)[4], -std::numeric_limits<float>::infinity());
  EXPECT_EQ((*v)[5], 0.0f);
  EXPECT_EQ((*v)[6], std::numeric_limits<float>::max());
  EXPECT_EQ((*v)[7], 16777216.0f);
  // Numbers in quotes are not converted, even for the type that takes every number form.
  EXPECT_EQ(outcome<std::vector<float>>("[\"7\"]"), "invalid type: string \"7\", expected f32 at line 1 column 4");
}

TEST(JsonReader, NestingLimitCountsFromTheTop) {
  // nested(3) gives "[[[]]]": n lists, each inside the one before.
  auto nested = [](int n) { return std::string(static_cast<std::size_t>(n), '[') + std::string(static_cast<std::size_t>(n), ']'); };
  EXPECT_TRUE(read_whole<api::JsonValue>(nested(127)));
  // The limit allows 127 open levels, and the error points at the 128th opening bracket.
  EXPECT_EQ(outcome<api::JsonValue>(nested(128)), "recursion limit exceeded at line 1 column 128");
  // A list's own bracket counts: a list of 126-deep values is 127 levels.
  EXPECT_EQ(outcome<std::vector<api::JsonValue>>("[" + nested(127) + "]"),
            "recursion limit exceeded at line 1 column 128");
}

TEST(JsonReader, AnyValueKeepsNumberFormsAndOrdersMembers) {
  // "b" appears twice with values of different kinds, so the check below can tell which one was
  // kept.
  auto v = read_whole<api::JsonValue>(R"({"b": [1, -1, 1.5, 18446744073709551616], "a": null, "b": true, "c": "x"})");
  ASSERT_TRUE(v) << v.error().display();
  const auto& obj = std::get<api::JsonObject>(v->v);
  std::vector<std::string> keys;
  for (const auto& [k, _] : obj) keys.push_back(k);
  // Members come out sorted by key, not in the order of the text, and a repeated key gives one
  // member.
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(obj.at("b").v, api::JsonValue{true}.v);  // the later value replaces the earlier

  // The list under the first "b" was replaced above, so the same numbers are read again on their
  // own.
  auto n = read_whole<api::JsonValue>("[1, -1, 1.5, 18446744073709551616]").value();
  const auto& items = std::get<api::JsonArray>(n.v);
  // std::get throws if the variant holds another alternative, so these lines check the stored form
  // as well as the value: unsigned for 1, signed for -1, double for a fraction or for an integer
  // past 64 bits.
  EXPECT_EQ(std::get<std::uint64_t>(items[0].v), 1u);
  EXPECT_EQ(std::get<std::int64_t>(items[1].v), -1);
  EXPECT_EQ(std::get<double>(items[2].v), 1.5);
  EXPECT_EQ(std::get<double>(items[3].v), 18446744073709551616.0);
}

// Key matching and the object and array forms, on a two-field record.
TEST(JsonReader, RecordKeysAndForms) {
  using api::MeResponse;
  // 300 levels are far past the limit of 127 that applies to values which are kept.
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  // Keys match by exact case after escapes are decoded, so "Username" is an unknown key and the
  // real field is missing, which shows only at the closing brace. A duplicate is refused once its
  // key is read: the second "username" ends at byte 26. Unknown values are not converted, which is
  // why 1e400 passes there. The array form takes the fields by position and needs exactly two.
  const Case cases[] = {
      {R"({"username":"a","is_admin":true})", "ok"},
      {R"(  {"is_admin" : false , "username" : "a"}  )", "ok"},
      {R"({"username":"a","is_admin":true,"extra":{"x":[1,{"y":null}]}})", "ok"},
      {R"({"username":"a","is_admin":true,"extra":[1e400, -0, 1.5e-400]})", "ok"},
      {R"({"user\u006eame":"a","is_admin":true})", "ok"},
      {R"({"username":"a","is_admin":true,"extra":[1,2})", "expected `,` or `]` at line 1 column 45"},
      {R"({"username":"a","is_admin":true,"extra":[1,2)", "EOF while parsing a list at line 1 column 44"},
      {R"({"Username":"a","is_admin":true})", "missing field `username` at line 1 column 32"},
      {R"({"username":"a","username":"a","is_admin":true})", "duplicate field `username` at line 1 column 26"},
      {R"({"is_admin":true})", "missing field `username` at line 1 column 17"},
      {R"({"username":null,"is_admin":true})", "invalid type: null, expected a string at line 1 column 16"},
      {R"({"username":"a","is_admin":1})", "invalid type: integer `1`, expected a boolean at line 1 column 28"},
      {R"({"username":"a","is_admin":"true"})", "invalid type: string \"true\", expected a boolean at line 1 column 33"},
      {R"({"username":"a",})", "trailing comma at line 1 column 17"},
      {R"({"username":"a" "is_admin":true})", "expected `,` or `}` at line 1 column 17"},
      {R"({"username" "a"})", "expected `:` at line 1 column 13"},
      {R"({username:"a"})", "key must be a string at line 1 column 2"},
      {R"({"username":"a")", "EOF while parsing an object at line 1 column 15"},
      {R"(["a",true])", "ok"},
      {R"(["a"])", "invalid length 1, expected struct MeResponse with 2 elements at line 1 column 5"},
      {R"([])", "invalid length 0, expected struct MeResponse with 2 elements at line 1 column 2"},
      {R"(["a",true,1])", "trailing characters at line 1 column 11"},
      {R"(["a",true,])", "trailing comma at line 1 column 11"},
      {R"(["a",true)", "EOF while parsing a list at line 1 column 9"},
      {"null", "invalid type: null, expected struct MeResponse at line 1 column 4"},
      {"\"me\"", "invalid type: string \"me\", expected struct MeResponse at line 1 column 4"},
      {"7", "invalid type: integer `7`, expected struct MeResponse at line 1 column 1"},
      {R"({"username":"a","is_admin":true} {})", "trailing characters at line 1 column 34"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome<MeResponse>(c.text), c.want) << c.text;

  // An undeclared value is only checked for syntax; its depth is not counted.
  EXPECT_EQ(outcome<MeResponse>(R"({"username":"a","is_admin":true,"deep":)" + deep + "}"), "ok");
  // The array form must fill the fields in order, with escapes decoded as in the object form.
  auto me = read_whole<MeResponse>(R"(["a\"b",false])").value();
  EXPECT_EQ(me.username, "a\"b");
  EXPECT_FALSE(me.is_admin);
}

TEST(JsonReader, ListFailsAsAWholeOnOneBadElement) {
  // Column 50 is the closing brace of the second record, where its missing field shows. The good
  // first record is not returned.
  EXPECT_EQ(outcome<std::vector<api::MeResponse>>(R"([{"username":"a","is_admin":true},{"username":"b"}])"),
            "missing field `is_admin` at line 1 column 50");
  // The type is refused before the brace is taken, so the column is 0. Whitespace after a complete
  // value, as in the next line, is accepted.
  EXPECT_EQ(outcome<std::vector<api::MeResponse>>("{}"), "invalid type: map, expected a sequence at line 1 column 0");
  EXPECT_EQ(read_whole<std::vector<api::MeResponse>>("[]\n").value().size(), 0u);
}

TEST(JsonReader, ErrorDisplayAndBaseError) {
  auto r = api::read_json<api::MeResponse>("{\n\"username\": 5}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "invalid type: integer `5`, expected a string");
  EXPECT_EQ(r.error().line, 2u);
  EXPECT_EQ(r.error().column, 13u);
  EXPECT_EQ(r.error().to_error().text(), "invalid type: integer `5`, expected a string at line 2 column 13");
}

TEST(JsonReader, FloatsInMessagesUseTheShortestRoundTripForm) {
  // The digits are the fewest that read back as the same double. Whole numbers keep a ".0",
  // negative zero keeps its sign, and exponents carry no plus sign. The rows on both sides of each
  // switch to exponent form matter most: 1e15 is written out but 1e16 is not, and 0.00001 is but
  // 1e-7 is not.
  const std::pair<double, const char*> cases[] = {
      {3.0, "3.0"},       {-0.0, "-0.0"},  {1e21, "1e21"},           {18446744073709551616.0, "1.8446744073709552e19"},
      {0.1, "0.1"},       {1e16, "1e16"}, {1e15, "1000000000000000.0"}, {123.456, "123.456"},
      {0.00001, "0.00001"}, {1e-7, "1e-7"},  {0.0001, "0.0001"}, {-2.5e-10, "-2.5e-10"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(api::json::format_float(v), want) << want;
}

}  // namespace json_reader_test
