/*
 * Drives DiagramReader over short byte strings and checks what it returns, where it stops and how
 * its errors read. The first tests cover reading by line: breaks, blank lines and invalid UTF-8.
 * The later ones cover the byte operations, first through a table with a fresh reader per row,
 * then as one sequence of calls on a shared reader, where the order matters.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "libdiag/reader.hpp"

namespace reader_test {

namespace {

using libdiag::DiagramReader;

// Folds success and failure into one string: "ok@4" is a success that left the reader at byte 4.
// On failure the text shows the position stored in the error, not where the reader stands.
std::string outcome(const libdiag::ParseResult<void>& r, const DiagramReader& rd) {
  if (!r) return r.error().display();
  return "ok@" + std::to_string(rd.pos);
}

// Both \r\n and a lone \r end a line here. Entries read text@start>next, where next lies past the
// break: a starts at 0 and its two-byte break makes the next line start at 3.
TEST(DiagramReader, LinesEndAtAnyLineBreak) {
  DiagramReader r{"a\r\nb\rc\n\nd", 0};
  std::vector<std::string> got;
  while (!r.at_end()) {
    auto line = r.next_line();
    // ASSERT leaves the test on an error, so the result is not dereferenced without a value and
    // the loop cannot spin on a line that fails.
    ASSERT_TRUE(line);
    got.push_back(std::string(line->text) + "@" + std::to_string(line->start) + ">" + std::to_string(line->next));
    r.consume(*line);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"a@0>3", "b@3>5", "c@5>7", "@7>8", "d@8>9"}));
}

// The reader stops at the start of the statement's line, byte 13, and not at its first visible
// character, byte 14. The quoted # does not make that line a comment.
TEST(DiagramReader, SkipBlankLinesStopsAtAStatement) {
  DiagramReader r{"\n  # c\n\t// d\n \"#\"", 0};
  ASSERT_TRUE(r.skip_blank_lines());
  EXPECT_EQ(r.pos, 13u);
  DiagramReader e{"\n\n", 0};
  ASSERT_TRUE(e.skip_blank_lines());
  EXPECT_TRUE(e.at_end());
}

// The byte 0xC3 opens a two-byte sequence that "(" cannot complete. It sits at byte 6, but the
// error gives byte 3, the start of the line.
TEST(DiagramReader, InvalidUtf8FailsAtTheLineStart) {
  DiagramReader r{"ok\n  x\xc3(", 3};
  const auto line = r.next_line();
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error(), (libdiag::ParseError{"utf-8 text", "invalid bytes", 3}));
}

TEST(DiagramReader, ByteOperationErrors) {
  struct Case {
    std::string src;
    std::uint64_t pos;
    std::function<libdiag::ParseResult<void>(DiagramReader&)> op;
    std::string want;
  };
  // Adapts an operation that returns a value to the common void result, keeping the error and
  // dropping the value, so that all rows fit one std::function type.
  auto v = [](auto f) {
    return [f](DiagramReader& r) -> libdiag::ParseResult<void> {
      auto x = f(r);
      if (!x) return std::unexpected(x.error());
      return {};
    };
  };
  // white_space1 runs across line breaks while space_or_tab1 stops before them, and line_break
  // refuses the lone \r that next_line accepts. Integers cover the signed 64-bit range at both
  // ends. For "-x" the error names the x but gives the position of the minus sign. text_slice(0,
  // 2) fails because byte 2 falls inside the two-byte é.
  const std::vector<Case> cases = {
      {"", 0, v([](DiagramReader& r) { return r.peek_byte(); }),
       "parse error at pos 0: expected character, found end of input"},
      {"x", 0, v([](DiagramReader& r) { return r.peek_byte(); }), "ok@0"},
      {" \t\r\nx", 0, [](DiagramReader& r) { return r.white_space1(); }, "ok@4"},
      {"ab", 1, [](DiagramReader& r) { return r.white_space1(); },
       "parse error at pos 1: expected whitespace, found 'b'"},
      {"ab", 2, [](DiagramReader& r) { return r.white_space1(); },
       "parse error at pos 2: expected whitespace, found end of input"},
      {" \t\nx", 0, [](DiagramReader& r) { return r.space_or_tab1(); }, "ok@2"},
      {"\nx", 0, [](DiagramReader& r) { return r.space_or_tab1(); },
       "parse error at pos 0: expected space or tab, found '\n'"},
      {"\r\nx", 0, [](DiagramReader& r) { return r.line_break(); }, "ok@2"},
      {"\nx", 0, [](DiagramReader& r) { return r.line_break(); }, "ok@1"},
      {"\rx", 0, [](DiagramReader& r) { return r.line_break(); },
       "parse error at pos 0: expected newline, found '\r'"},
      {"a_9-b", 0, v([](DiagramReader& r) { return r.identifier(); }), "ok@3"},
      {"_a", 0, v([](DiagramReader& r) { return r.identifier(); }),
       "parse error at pos 0: expected identifier, found '_'"},
      {"\xe9", 0, v([](DiagramReader& r) { return r.identifier(); }),
       "parse error at pos 0: expected identifier, found '\u00e9'"},
      {"-12x", 0, v([](DiagramReader& r) { return r.integer(); }), "ok@3"},
      {"-x", 0, v([](DiagramReader& r) { return r.integer(); }), "parse error at pos 0: expected digit, found 'x'"},
      {" -", 1, v([](DiagramReader& r) { return r.integer(); }),
       "parse error at pos 1: expected digit, found end of input"},
      {"9223372036854775807", 0, v([](DiagramReader& r) { return r.integer(); }), "ok@19"},
      {"-9223372036854775808", 0, v([](DiagramReader& r) { return r.integer(); }), "ok@20"},
      {"9223372036854775808", 0, v([](DiagramReader& r) { return r.integer(); }),
       "parse error at pos 0: expected valid integer, found '9223372036854775808'"},
      {"->x", 0, [](DiagramReader& r) { return r.literal("->"); }, "ok@2"},
      {"-x", 0, [](DiagramReader& r) { return r.literal("->"); },
       "parse error at pos 0: expected '->', found '-x'"},
      {"ab", 2, [](DiagramReader& r) { return r.literal("->"); },
       "parse error at pos 2: expected '->', found end of input"},
      {"x\u00e9", 0, v([](DiagramReader& r) { return r.text_slice(0, 2); }),
       "parse error at pos 0: expected valid range, found start=0, end=2"},
      {"ab", 0, v([](DiagramReader& r) { return r.text_slice(2, 1); }),
       "parse error at pos 2: expected valid range, found start=2, end=1"},
      {"ab", 0, v([](DiagramReader& r) { return r.text_slice(0, 3); }),
       "parse error at pos 0: expected valid range, found start=0, end=3"},
      {"", 0, v([](DiagramReader& r) { return r.next_is_white_space(); }),
       "parse error at pos 0: expected character, found end of input"},
  };
  for (const auto& k : cases) {
    DiagramReader r{k.src, k.pos};
    const auto res = k.op(r);
    EXPECT_EQ(outcome(res, r), k.want) << testing::PrintToString(k.src);
  }
}

// The calls build on each other's position. The integer ends at byte 3, and next_is_white_space
// only looks, so " rest" can still be matched there.
TEST(DiagramReader, ValuesOfByteOperations) {
  DiagramReader r{"-42 rest  \r\nnext\rlast", 0};
  const auto n = r.integer();
  ASSERT_TRUE(n);
  EXPECT_EQ(n->value, -42);
  EXPECT_EQ(n->start, 0u);
  EXPECT_EQ(n->end, 3u);
  EXPECT_EQ(r.next_is_white_space(), true);
  EXPECT_TRUE(r.starts_with(" rest"));
  // The result is trimmed at both ends and the \r\n is consumed, which puts the reader at byte 12.
  EXPECT_EQ(r.rest_of_line(), "rest");
  EXPECT_EQ(r.pos, 12u);
  EXPECT_EQ(r.rest_of_line(), "next");
  EXPECT_EQ(r.pos, 16u);  // a lone carriage return is not consumed
  r.skip_white_space();
  EXPECT_EQ(r.identifier(), "last");
  // With the input used up, even an empty prefix does not match, unlike
  // std::string_view::starts_with.
  EXPECT_FALSE(r.starts_with(""));
}

}  // namespace

}  // namespace reader_test
