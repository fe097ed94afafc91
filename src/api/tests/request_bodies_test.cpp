// Request bodies byte for byte: layout, key order, escaping, nulls and left-out keys.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/read_json.hpp"
#include "api/text.hpp"

namespace request_bodies_test {

// `got` is filled while the table is being built, so every writer has run before the first
// comparison. `what` serves only to label a failed row.
struct Golden {
  const char* what;
  std::string got;
  std::string want;
};

TEST(RequestBodies, GoldenTexts) {
  const Golden table[] = {
      {"sign-in", api::write_json(api::LoginRequest{"u", "p"}),
       "{\n  \"username\": \"u\",\n  \"password\": \"p\"\n}"},
      {"new user", api::write_json(api::RegisterRequest{"ann", " secret "}),
       "{\n  \"username\": \"ann\",\n  \"password\": \" secret \"\n}"},
      {"admin flag only", api::write_json(api::UpdateUserRequest{std::nullopt, std::nullopt, true}),
       "{\n  \"username\": null,\n  \"password\": null,\n  \"is_admin\": true\n}"},
      {"user update", api::write_json(api::UpdateUserRequest{"bob", "pw", false}),
       "{\n  \"username\": \"bob\",\n  \"password\": \"pw\",\n  \"is_admin\": false\n}"},
      {"bulk sync without languages", api::write_json(api::BulkSyncRequest{"tv", 2019, std::nullopt}),
       "{\n  \"media_type\": \"tv\",\n  \"year\": 2019\n}"},
      {"bulk sync with languages", api::write_json(api::BulkSyncRequest{"movie", 1900, "en,fr"}),
       "{\n  \"media_type\": \"movie\",\n  \"year\": 1900,\n  \"languages\": \"en,fr\"\n}"},
      {"word times", api::write_json(api::WordTimesBody{{{0, 250, 18446744073709551615u}, {}, {7}}, "manual-v1"}),
       "{\n  \"times\": [\n    [\n      0,\n      250,\n      18446744073709551615\n    ],\n    [],\n    [\n      7\n    ]\n  ],"
       "\n  \"source\": \"manual-v1\"\n}"},
      {"no word times", api::write_json(api::WordTimesBody{{}, "whisper-base-v3"}),
       "{\n  \"times\": [],\n  \"source\": \"whisper-base-v3\"\n}"},
      {"film match", api::write_json(api::TmdbMatchBody{603}), "{\n  \"tmdb_id\": 603\n}"},
      {"album match", api::write_json(api::MbidMatchBody{"b1a9c0e2-0000-4000-8000-000000000001"}),
       "{\n  \"mbid\": \"b1a9c0e2-0000-4000-8000-000000000001\"\n}"},
      {"reassign", api::write_json(api::ReassignEpisodeBody{1399, 1, 10}),
       "{\n  \"tmdb_id\": 1399,\n  \"season\": 1,\n  \"episode\": 10\n}"},
      {"refresh episodes", std::string(api::empty_object_body), "{}"},
      {"escapes", api::write_json(api::LoginRequest{"a\"b\\c\td\x01\x1f/\xC3\xA9\x7f\b\f\n\r", ""}),
       "{\n  \"username\": \"a\\\"b\\\\c\\td\\u0001\\u001f/\xC3\xA9\x7f\\b\\f\\n\\r\",\n  \"password\": \"\"\n}"},
  };
  // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run shows all rows that
  // differ.
  for (const Golden& g : table) EXPECT_EQ(g.got, g.want) << g.what;
}

// The user name is trimmed at both ends, while the password keeps its blanks byte for byte. A name
// made of blanks alone counts as missing and gives the same error text as an empty password.
TEST(RequestBodies, FormRules) {
  auto reg = api::register_request("  ann \t", "  pw  ");
  ASSERT_TRUE(reg);
  EXPECT_EQ(reg->username, "ann");
  EXPECT_EQ(reg->password, "  pw  ");
  EXPECT_EQ(api::register_request("   ", "pw").error().text(), "username and password are required");
  EXPECT_EQ(api::register_request("ann", "").error().text(), "username and password are required");
  // A no-break space is white space too.
  EXPECT_EQ(api::register_request("\xC2\xA0" "ann\xE3\x80\x80", "pw")->username, "ann");

  // 1899 and 2101 lie just outside the range; 2100 below is the last year accepted.
  EXPECT_EQ(api::bulk_sync_request("tv", 1899, "").error().text(), "year must be 1900–2100");
  EXPECT_EQ(api::bulk_sync_request("tv", 2101, "").error().text(), "year must be 1900–2100");
  // Blank languages turn into nullopt rather than an empty string. That is why the body written
  // from such a request, checked below, has no "languages" key at all.
  EXPECT_EQ(api::bulk_sync_request("tv", 2100, "   ")->languages, std::nullopt);
  EXPECT_EQ(api::bulk_sync_request("movie", 2000, " en, de ")->languages, "en, de");
  EXPECT_EQ(api::write_json(api::bulk_sync_request("tv", 2000, "  ").value()), "{\n  \"media_type\": \"tv\",\n  \"year\": 2000\n}");
}

// Writer and reader must undo each other: quote, backslash, tab, a control character, a slash and
// a four-byte emoji come back unchanged through a whole accounts record.
TEST(RequestBodies, WrittenStringsReadBack) {
  const std::string name = "quote\" back\\ tab\t ctl\x02 slash/ \xF0\x9F\x98\x80";
  auto text = api::write_json(api::AccountsFile{{{name, "http://h", "t"}}, std::nullopt});
  auto back = api::read_json<api::AccountsFile>(text);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(back->accounts.at(0).username, name);
}

// The refused cases are a lead byte without its continuation, an overlong slash (C0 AF), the
// surrogate U+D800 (ED A0 80), U+110000 just past the last code point (F4 90 80 80), the byte FF,
// and a continuation byte with no lead. Letting one through would break the check's promise of
// well-formed text.
TEST(TextHelpers, Utf8Validation) {
  const std::pair<std::string, bool> cases[] = {
      {"plain", true},           {"\xC3\xA9", true},      {"\xF0\x9F\x98\x80", true}, {"\xC3", false},
      {"\xC0\xAF", false},       {"\xED\xA0\x80", false}, {"\xF4\x90\x80\x80", false}, {"\xFF", false},
      {"a\x80", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(api::is_valid_utf8(text), ok) << text;
}

}  // namespace request_bodies_test
