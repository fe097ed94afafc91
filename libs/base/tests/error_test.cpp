/*
 * Checks how an Error's text is built up from its phrases and that a Result holds either its value
 * or the formatted failure.
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

namespace {

base::Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return base::fail("bad digit '{}'", c);
  return c - '0';
}

TEST(Error, CauseChainsReadAsPhraseColonCause) {
  auto e = base::Error::with_cause("upload failed", "connection refused");
  EXPECT_EQ(e.text(), "upload failed: connection refused");
  // Each context phrase goes in front of the text so far, so the outermost failure reads first.
  EXPECT_EQ(e.context("import failed").text(), "import failed: upload failed: connection refused");
  EXPECT_EQ(fmt::format("{}", e), "upload failed: connection refused");
}

TEST(Error, ExpectedCarriesValueOrError) {
  EXPECT_EQ(parse_digit('7').value(), 7);
  auto bad = parse_digit('x');
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "bad digit 'x'");
}

}  // namespace
