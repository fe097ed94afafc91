/*
 * Pins down how Cursor and the UTF-8 text helpers behave, including the aborts on broken
 * preconditions. Most cursor tests build a cursor at position 0 with over(), run an operation, and
 * check its result together with the position, because a read that finds nothing must not move the
 * cursor. The table-driven cases print their input when an expectation fails.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parser/cursor.hpp"
#include "parser/text.hpp"

namespace {

using parser::Cursor;

Cursor over(std::string_view s, std::uint64_t base = 0) { return Cursor{s, 0, base}; }

TEST(Cursor, EndOfText) {
  auto c = over("ab");
  c.pos = 2;
  EXPECT_EQ(c.peek(), std::nullopt);
  EXPECT_EQ(c.bump(), std::nullopt);
  EXPECT_EQ(c.word(), std::nullopt);
  EXPECT_EQ(c.rest(), "");
  EXPECT_TRUE(c.rest_is_blank());
  EXPECT_EQ(c.eat_ident_start(), std::nullopt);
  EXPECT_EQ(c.take_ident_rest(), "");
  EXPECT_EQ(c.pos, 2u);
}

TEST(Cursor, PeekAndBumpDecodeCharacters) {
  // One character of each encoded length.
  auto c = over("a\u00e9\u20ac\U0001F600");
  // Each pair holds a character and the byte position after it: lengths 1, 2, 3 and 4 add up to 1,
  // 3, 6 and 10.
  const std::vector<std::pair<char32_t, std::uint64_t>> steps = {
      {U'a', 1}, {U'\u00e9', 3}, {U'\u20ac', 6}, {U'\U0001F600', 10}};
  for (const auto& [ch, after] : steps) {
    EXPECT_EQ(c.peek(), ch);
    EXPECT_EQ(c.bump(), ch);
    EXPECT_EQ(c.pos, after);
  }
  EXPECT_EQ(c.bump(), std::nullopt);
}

TEST(Cursor, EatMatchesExactBytes) {
  struct Case {
    std::string_view text, lit;
    bool eaten;
    std::uint64_t pos;
  };
  // "->" does not match "-->" because the comparison starts at the first unread byte. An empty
  // literal matches and moves nothing.
  const std::vector<Case> cases = {
      {"-->", "->", false, 0}, {"-->", "-->", true, 3}, {"->x", "->", true, 2},
      {"Table", "table", false, 0}, {"", "x", false, 0}, {"ab", "", true, 0},
  };
  for (const auto& k : cases) {
    auto c = over(k.text);
    EXPECT_EQ(c.starts_with(k.lit), k.eaten) << k.text << " / " << k.lit;
    // starts_with must leave the position alone, or the eat below would begin in the wrong place.
    EXPECT_EQ(c.pos, 0u);
    EXPECT_EQ(c.eat(k.lit), k.eaten) << k.text << " / " << k.lit;
    EXPECT_EQ(c.pos, k.pos) << k.text << " / " << k.lit;
  }
}

TEST(Cursor, WordsStopAtWhiteSpace) {
  // Three blanks and the two letters of PK put the cursor at 5 after the first word.
  auto c = over("  \tPK FK");
  EXPECT_EQ(c.word(), "PK");
  EXPECT_EQ(c.pos, 5u);  // before the space ahead of FK
  EXPECT_EQ(c.word(), "FK");
  EXPECT_EQ(c.word(), std::nullopt);

  // Only spaces and tabs are skipped first; other white space ends a word at once.
  auto d = over("\u00a0x");
  EXPECT_EQ(d.word(), std::nullopt);
  EXPECT_EQ(d.pos, 0u);
  auto e = over("int\u3000PK");
  EXPECT_EQ(e.word(), "int");
  EXPECT_EQ(e.rest(), "\u3000PK");
}

TEST(Cursor, SkipBlanksSkipsOnlySpacesAndTabs) {
  auto c = over(" \t \nx");
  c.skip_blanks();
  EXPECT_EQ(c.rest(), "\nx");
  EXPECT_FALSE(c.rest_is_blank());
  // Unlike skip_blanks, rest_is_blank accepts any Unicode white space, here a no-break space, an
  // em space and a newline, and it only looks.
  auto d = over(" \u00a0\u2003\n ");
  EXPECT_TRUE(d.rest_is_blank());
  EXPECT_EQ(d.pos, 0u);
}

TEST(Cursor, IdentifierStart) {
  struct Case {
    std::string_view text;
    std::optional<char32_t> got;
  };
  // Only ASCII letters and the underscore may start an identifier; U+0430 is a Cyrillic letter
  // that merely looks like a Latin a.
  const std::vector<Case> cases = {
      {"a1", U'a'}, {"Z", U'Z'}, {"_x", U'_'}, {"9a", std::nullopt}, {"-a", std::nullopt},
      {"\u00e9t\u00e9", std::nullopt}, {"\u0430", std::nullopt}, {" a", std::nullopt},
  };
  for (const auto& k : cases) {
    auto c = over(k.text);
    EXPECT_EQ(c.eat_ident_start(), k.got) << k.text;
    // An accepted start is ASCII and so takes exactly one byte.
    EXPECT_EQ(c.pos, k.got ? 1u : 0u) << k.text;
  }
}

TEST(Cursor, IdentifierRest) {
  struct Case {
    std::string_view text, taken;
  };
  // In "A-->B" the first '-' already begins the arrow, so only A is taken. In "a--b" no '>'
  // follows the dashes, so they belong to the name.
  const std::vector<Case> cases = {
      {"a-b_9", "a-b_9"},   {"a-b_9 c", "a-b_9"}, {"ab.c", "ab"},    {"x\u00e9", "x"},
      {"A->B", "A"},        {"A-->B", "A"},       {"a--b", "a--b"}, {"a-", "a-"},
      {"my-name->x", "my-name"},
  };
  for (const auto& k : cases) {
    auto c = over(k.text);
    EXPECT_EQ(c.take_ident_rest(), k.taken) << k.text;
    EXPECT_EQ(c.pos, k.taken.size()) << k.text;
  }
}

TEST(Cursor, IdentifierIsSliceFromItsStart) {
  auto c = over("  web-api rest");
  c.skip_blanks();
  // take_ident_rest leaves out the first character, so the whole name has to be cut from a saved
  // start, here bytes 2 to 9.
  const auto start = c.pos;
  ASSERT_TRUE(c.eat_ident_start());
  c.take_ident_rest();
  EXPECT_EQ(c.slice(start, c.pos), "web-api");
}

TEST(Cursor, SubsliceKnowsItsAbsoluteOffset) {
  const std::string_view line = "  b";
  const auto stmt = parser::trim(line);
  // The line starts at absolute offset 10 and trimming drops two blanks, giving a base of 12. This
  // works because trim returns a view into the line, not a copy.
  auto c = Cursor::subslice(line, stmt, 10);
  EXPECT_EQ(c.base, 12u);
  EXPECT_EQ(c.absolute(), 12u);
  c.bump();
  EXPECT_EQ(c.absolute(), 13u);
}

TEST(CursorDeathTest, BrokenCallerInvariantsAbort) {
  // Five bytes long, with é at bytes 3 and 4: end 9 is out of range, end 4 splits the é, and [2,
  // 1) runs backwards.
  const std::string_view whole = "abc\u00e9";
  EXPECT_DEATH(Cursor::subslice(whole.substr(1), whole, 0), "subslice must come from parent");
  auto c = over(whole);
  EXPECT_DEATH((void)c.slice(0, 9), "");
  EXPECT_DEATH((void)c.slice(0, 4), "");  // inside the two-byte é
  EXPECT_DEATH((void)c.slice(2, 1), "");
}

TEST(ParseErrorRecord, Display) {
  const parser::ParseError e{"identifier", "'9'", 17};
  EXPECT_EQ(e.display(), "parse error at pos 17: expected identifier, found '9'");
}

TEST(Text, TrimUsesUnicodeWhiteSpace) {
  EXPECT_EQ(parser::trim("\u3000\t a b\u00a0\u2029\n"), "a b");
  EXPECT_EQ(parser::trim_end("  x  "), "  x");
  EXPECT_EQ(parser::trim_start("  x  "), "x  ");
  EXPECT_EQ(parser::trim("\u200b"), "\u200b");  // zero width space is not white space
}

TEST(Text, CountsAndValidity) {
  EXPECT_EQ(parser::char_count("h\u00e9\u2026\U0001F600"), 4u);
  EXPECT_EQ(parser::take_chars("h\u00e9llo", 2), "h\u00e9");
  EXPECT_EQ(parser::take_chars("ab", 5), "ab");
  EXPECT_TRUE(parser::valid_utf8("ok \u00e9 \U0001F600"));
  // In order: a byte that can't start a character, a cut-off sequence, an overlong form, the
  // surrogate D800, a value of 0x110000 just past the last code point, and a stray continuation
  // byte.
  for (std::string_view bad : {"\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "a\x80"}) {
    EXPECT_FALSE(parser::valid_utf8(bad)) << testing::PrintToString(std::string(bad));
  }
}

}  // namespace
