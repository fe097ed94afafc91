/*
 * Table-driven checks of how URL text is encoded, decoded and recognised. In these rows the two
 * encoders differ in the space alone, + against %20. One decoder has to undo both, so it reads +
 * as a space and a literal plus must travel as %2B. A failed decode returns an error whose text is
 * compared word for word, and the last table fixes which strings count as a URL.
 */
#include "encoding/url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace encoding::url {
namespace {

// The input is a std::string because one row holds a zero byte, where a C string would end; the
// expected texts contain none.
struct EncodeCase {
  std::string in;
  const char* form;       // encode_query_component
  const char* component;  // percent_encode
};

TEST(UrlEncode, FormAndComponentEncodingByByte) {
  const EncodeCase cases[] = {
      {"", "", ""},
      {"a b", "a+b", "a%20b"},
      {"a+b", "a%2Bb", "a%2Bb"},
      {"100%", "100%25", "100%25"},
      {"x/y?z=1&w", "x%2Fy%3Fz%3D1%26w", "x%2Fy%3Fz%3D1%26w"},
      {"#frag", "%23frag", "%23frag"},
      {"é", "%C3%A9", "%C3%A9"},
      {"😀", "%F0%9F%98%80", "%F0%9F%98%80"},
      {"-._~", "-._~", "-._~"},
      {"AZaz09", "AZaz09", "AZaz09"},
      {"\n", "%0A", "%0A"},
      {std::string("\0\x7f", 2), "%00%7F", "%00%7F"},
      {"Star Wars: Episode IV", "Star+Wars%3A+Episode+IV", "Star%20Wars%3A%20Episode%20IV"},
  };
  for (const EncodeCase& c : cases) {
    EXPECT_EQ(encode_query_component(c.in), c.form) << c.in;
    EXPECT_EQ(percent_encode(c.in), c.component) << c.in;
  }
}

// The plus in "a b+c" is the telling sample: form encoding gives a+b%2Bc, so the decoder can turn
// + into a space and still restore the real plus.
TEST(UrlEncode, DecodingInvertsBothEncodings) {
  const std::string samples[] = {"", "a b+c", "x/y?z=1&w", "é😀 ~%", "100% sure"};
  for (const std::string& s : samples) {
    EXPECT_EQ(percent_decode(encode_query_component(s)), s);
    EXPECT_EQ(percent_decode(percent_encode(s)), s);
  }
}

TEST(UrlDecode, PlusEscapesAndPassThrough) {
  struct Case {
    const char* in;
    // A std::string because the %00 row decodes to one zero byte, which a const char* would
    // compare as empty text.
    std::string out;
  };
  const Case cases[] = {
      {"a+b%20c", "a b c"}, {"%41%62", "Ab"},    {"%2b", "+"},  {"%2B", "+"},
      {"%C3%A9", "é"},      {"%c3%a9", "é"},     {"é+x", "é x"}, {"", ""},
      {"%25", "%"},         {"plain", "plain"},  {"%00", std::string(1, '\0')},
  };
  for (const Case& c : cases) {
    auto r = percent_decode(c.in);
    // Stops the test on failure, as the next line dereferences the result.
    ASSERT_TRUE(r) << c.in << ": " << r.error().text();
    EXPECT_EQ(*r, c.out) << c.in;
  }
}

// One bad escape fails the call even after good text, as in "ok%2". Input that ends inside a
// character is "incomplete", as with %F0%9F%98; a wrong byte there is "invalid", so %F0%9F
// followed by x reports 2 bytes.
TEST(UrlDecode, ErrorsAreWholeCallFailures) {
  struct Case {
    const char* in;
    const char* error;
  };
  const Case cases[] = {
      {"%", "Invalid percent encoding"},
      {"%4", "Invalid percent encoding"},
      {"%zz", "Invalid percent encoding"},
      {"%4g", "Invalid percent encoding"},
      {"abc%", "Invalid percent encoding"},
      {"ok%2", "Invalid percent encoding"},
      {"%E9", "incomplete utf-8 byte sequence from index 0"},
      {"%E9x", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ab%C3", "incomplete utf-8 byte sequence from index 2"},
      {"%F0%9F%98", "incomplete utf-8 byte sequence from index 0"},
      {"%F0%9Fx", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"%E2%82%28", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"%E0%80%80", "invalid utf-8 sequence of 1 bytes from index 0"},  // overlong
      {"%ED%A0%80", "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
      {"%FF", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"x%80", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"é%FF", "invalid utf-8 sequence of 1 bytes from index 2"},  // index in the decoded bytes
  };
  for (const Case& c : cases) {
    auto r = percent_decode(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().text(), c.error) << c.in;
  }
}

TEST(UrlShape, SchemeSeparatorAndRest) {
  struct Case {
    const char* in;
    bool url;
  };
  const Case cases[] = {
      {"https://example.org/a?b=c", true},
      {"  a+b.c-d://x  ", true},
      {"\u3000http://x\u00a0", true},  // Unicode white space is trimmed
      {"a://", false},
      {"://x", false},
      {"1a://x", false},
      {"a b://x", false},
      {"a_b://x", false},
      {"a://x y", false},
      {"a://x\u2003y", false},
      {"a://b://c", true},
      {"mailto:someone", false},
      {"", false},
      {"é://x", false},
      {"a://é", true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_url(c.in), c.url) << c.in;
}

}  // namespace
}  // namespace encoding::url
