// UTF-8 as every layer walks it: what each byte sequence decodes to, the
// unit a replacement stands for, checking and trimming a text, and the byte
// walks that find characters by their first bytes.
#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

namespace u = base::utf8;

TEST(Utf8, EachByteThatStartsNoCharacterDecodesAsOneReplacement) {
  // In the fourth case C3 wants a continuation byte and meets '(', so it alone is replaced and '('
  // survives. The three surrogate bytes and the two overlong ones then give one replacement each,
  // seven characters in all.
  struct Case {
    std::string_view text;
    std::vector<char32_t> chars;
  } cases[] = {
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {'a', 0xE9, 0x20AC, 0x1F600}},
      {"\xEF\xBF\xBD", {0xFFFD}},
      {"\xF4\x8F\xBF\xBF", {0x10FFFF}},
      {"\xC3(\xED\xA0\x80\xC0\xAF", {0xFFFD, '(', 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},  // cut, surrogate, overlong
      {"\xE0\x80\xAF", {0xFFFD, 0xFFFD, 0xFFFD}},
      {"\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},  // above U+10FFFF
      {"\xF8\x88\x80\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
      {"\xFF" "b\x80", {0xFFFD, 'b', 0xFFFD}},
      {"\xE2\x82", {0xFFFD, 0xFFFD}},
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(u::decode(c.text), c.chars) << c.text;
    // Ties the functions together: encoding the decoded characters must equal replacing the bad
    // bytes in place, and a text is valid exactly when that replacing changes nothing.
    EXPECT_EQ(u::encode(c.chars.data(), c.chars.size()), u::replace_invalid(c.text)) << c.text;
    EXPECT_EQ(u::valid(c.text), u::replace_invalid(c.text) == c.text) << c.text;
  }
  std::size_t len = 0;
  // The second argument is a byte offset, and len receives the bytes used: 1 for a byte that
  // starts no character, 3 for the euro sign.
  EXPECT_EQ(u::decode_at("x\xC0\xAF", 1, len), U'\uFFFD') << "an overlong slash is no slash";
  EXPECT_EQ(len, 1u);
  EXPECT_EQ(u::decode_at("x\xE2\x82\xAC", 1, len), U'\u20AC');
  EXPECT_EQ(len, 3u);
}

TEST(Utf8, AStepReplacesTheLongestStartOfAWellFormedSequence) {
  // A step covers more than decode replaces at once: E2 82 at the end is one step of 2 bytes here
  // but two replacements there. It is cut short only if the text ends while the sequence could
  // still be completed, so E2 82 followed by '(' is not. After ED, E0, F0 or F4 the second byte
  // has a narrower range, and one outside it leaves a step of length 1.
  struct Case {
    std::string_view text;
    std::size_t length;
    bool valid, cut_short;
  } cases[] = {
      {"\xE2\x82\xAC", 3, true, false},  {"\xE2\x82(", 2, false, false}, {"\xE2\x82", 2, false, true},
      {"\xF0\x9F\x98", 3, false, true},  {"\xED\xA0\x80", 1, false, false}, {"\xE0\x9F\x80", 1, false, false},
      {"\xF0\x8F\x80\x80", 1, false, false}, {"\xF4\x90\x80\x80", 1, false, false}, {"\xC1\xBF", 1, false, false},
      {"\x80", 1, false, false},         {"\xFF", 1, false, false},         {"\xC3", 1, false, true},
  };
  for (const Case& c : cases) {
    const u::Step st = u::step_at(c.text, 0);
    EXPECT_EQ(st.length, c.length) << c.text;
    EXPECT_EQ(st.valid, c.valid) << c.text;
    EXPECT_EQ(st.cut_short, c.cut_short) << c.text;
    // The table holds no code points, so only the replacement character of a bad step is checked.
    if (!c.valid) {
      EXPECT_EQ(st.code_point, U'\uFFFD') << c.text;
    }
  }
}

TEST(Utf8, ValidTextsAndWhiteSpace) {
  const std::pair<std::string_view, bool> cases[] = {
      {"plain", true},      {"\xC3\xA9", true},      {"\xF0\x9F\x98\x80", true}, {"\xC3", false},
      {"\xC0\xAF", false},  {"\xED\xA0\x80", false}, {"\xF4\x90\x80\x80", false}, {"\xFF", false},
      {"a\x80", false},     {"", true},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(u::valid(text), ok) << text;

  // The no-break space C2 A0 and the ideographic space E3 80 80 are trimmed along with the ASCII
  // ones.
  EXPECT_EQ(u::trim("\xC2\xA0 \tann\xE3\x80\x80\n"), "ann");
  EXPECT_EQ(u::trim(" \xE2\x80\x8B "), "\xE2\x80\x8B") << "a zero-width space is no white space";
  EXPECT_EQ(u::trim("\xC0\xA0x\xC0\xA0"), "\xC0\xA0x\xC0\xA0") << "an overlong space is no space";
  EXPECT_EQ(u::trim_start("  a "), "a ");
  EXPECT_EQ(u::trim_end("  a "), "  a");
  EXPECT_EQ(u::trim(" \t "), "");
}

TEST(Utf8, ByteWalksFindCharactersByTheirFirstBytes) {
  // Seven bytes, with characters starting at offsets 0, 1, 3 and 6.
  const std::string_view s = "a\xC3\xA9\xE2\x82\xAC!";  // a é € !
  EXPECT_EQ(u::count(s), 4u);
  EXPECT_EQ(u::count("\x80\x80"), 0u) << "stray continuation bytes start nothing";
  EXPECT_EQ(u::count(""), 0u);
  // One entry for each offset from 0 to 7. The end of the text counts as a boundary, which is why
  // the loop includes s.size().
  const bool starts[] = {true, true, false, true, false, false, true, true};
  for (std::size_t i = 0; i <= s.size(); ++i) EXPECT_EQ(u::is_boundary(s, i), starts[i]) << i;
  EXPECT_EQ(u::next_boundary(s, 0), 1u);
  EXPECT_EQ(u::next_boundary(s, 1), 3u);
  // From inside a character the walk goes on to the next start, just as it does from its first
  // byte. At the end it stays where it is.
  EXPECT_EQ(u::next_boundary(s, 2), 3u);
  EXPECT_EQ(u::next_boundary(s, 3), 6u);
  EXPECT_EQ(u::next_boundary(s, 6), 7u);
  EXPECT_EQ(u::next_boundary(s, 7), 7u);
  EXPECT_EQ(u::char_start(s, 5), 3u);
  EXPECT_EQ(u::char_start(s, 2), 1u);
  // Byte 4 is itself in the middle of the euro sign, so with a floor the result need not be the
  // start of a character.
  EXPECT_EQ(u::char_start(s, 5, 4), 4u) << "not before the floor";
  EXPECT_EQ(u::char_start(s, 7), 7u);
}

}  // namespace
