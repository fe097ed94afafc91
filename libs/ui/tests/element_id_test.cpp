// Identifiers against an independent SipHash-1-3: Python's hash() of bytes
// with PYTHONHASHSEED=0 is SipHash-1-3 with both keys zero when
// sys.hash_info.algorithm says "siphash13" (checked before comparing).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "ui/element/element.hpp"
#include "ui/element/id.hpp"

namespace element_id_test {

namespace {

using ui::element::key_id;

std::string hex(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

std::string u64le(std::uint64_t v) {
  std::string s;
  for (int i = 0; i < 8; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// Asks python3 for the hash of each byte string. The first line it prints is
// the algorithm behind hash(), which is only the reference when it is
// SipHash-1-3 (Python 3.11 and later); `algorithm` is empty when python3 did not run.
struct Reference {
  std::string algorithm;
  std::vector<std::uint64_t> hashes;
};

Reference python_hashes(const std::vector<std::string>& inputs) {
  std::string cmd =
      "PYTHONHASHSEED=0 /usr/bin/python3 -c 'import sys\n"
      "print(sys.hash_info.algorithm)\n"
      "for a in sys.argv[1:]: print(hash(bytes.fromhex(a[1:])) & (2**64-1))'";
  for (const auto& in : inputs) cmd += " x" + hex(in);
  Reference out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char line[64];
  if (std::fgets(line, sizeof line, p) != nullptr) {
    out.algorithm = line;
    while (!out.algorithm.empty() && out.algorithm.back() == '\n') out.algorithm.pop_back();
  }
  while (std::fgets(line, sizeof line, p) != nullptr) out.hashes.push_back(std::strtoull(line, nullptr, 10));
  pclose(p);
  return out;
}

// Stops the test (with the reason) unless python3 gave SipHash-1-3 values.
#define ASSERT_SIPHASH13_REFERENCE(ref, count)                                                        \
  do {                                                                                                \
    ASSERT_FALSE((ref).algorithm.empty()) << "/usr/bin/python3 is needed for the reference values";  \
    ASSERT_EQ((ref).algorithm, "siphash13")                                                           \
        << "python3's hash() is " << (ref).algorithm << ", not SipHash-1-3: no reference to compare with"; \
    ASSERT_EQ((ref).hashes.size(), (count));                                                          \
  } while (false)

TEST(ElementId, MatchesReferenceSipHashForKeyShapes) {
  const std::string ff = "\xff";
  struct Case {
    std::uint64_t got;
    std::string bytes;  // what the key must feed
  };
  const std::string owned = "owned";
  std::vector<Case> cases = {
      {key_id("login-url"), "login-url" + ff},
      {key_id("toast-x", std::uint64_t{7}), "toast-x" + ff + u64le(7)},
      {key_id(std::uint64_t{42}), u64le(42)},
      {key_id("ab", "c"), "ab" + ff + "c" + ff},
      {key_id("a", "bc"), "a" + ff + "bc" + ff},
      {key_id("", std::uint64_t{0}), ff + u64le(0)},
      {key_id(std::pair{"row", std::uint64_t{3}}, "cell"), "row" + ff + u64le(3) + "cell" + ff},
      {key_id(std::tuple{"m", "n"}, owned), "m" + ff + "n" + ff + "owned" + ff},
      {key_id("grid", std::uint64_t{1} << 40, std::uint64_t{9}), "grid" + ff + u64le(1ull << 40) + u64le(9)},
      {key_id("mp-toggle"), "mp-toggle" + ff},
      // Long enough to cross several 8-byte words, with a multi-byte character.
      {key_id("palette-modal", "réglages", std::uint64_t{123456789}),
       "palette-modal" + ff + "réglages" + ff + u64le(123456789)},
  };
  std::vector<std::string> inputs;
  for (const auto& c : cases) inputs.push_back(c.bytes);
  const auto ref = python_hashes(inputs);
  ASSERT_SIPHASH13_REFERENCE(ref, cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].got, ref.hashes[i]) << "case " << i;
  EXPECT_NE(cases[3].got, cases[4].got);
}

// Words and short writes meet the pending bytes at every offset: an integer
// after strings of 0 to 7 bytes (plus the terminator), and one byte string
// fed in uneven pieces.
TEST(ElementId, EveryTailOffsetMatchesReference) {
  const std::string ff = "\xff";
  std::vector<std::uint64_t> got;
  std::vector<std::string> inputs;
  const std::string text = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (std::size_t n = 0; n < 8; ++n) {
    const std::string s = text.substr(0, n);
    const std::uint64_t v = 0x0102030405060708ULL * (n + 1);
    got.push_back(key_id(s, v, "z"));
    inputs.push_back(s + ff + u64le(v) + "z" + ff);
  }
  for (const std::vector<std::size_t>& pieces :
       std::vector<std::vector<std::size_t>>{{36}, {3, 13, 1, 9, 10}, {7, 1, 8, 20}, {1, 1, 1, 1, 1, 1, 1, 1, 28}}) {
    ui::element::SipHasher13 h;
    std::size_t at = 0;
    for (std::size_t len : pieces) {
      h.write(std::string_view(text).substr(at, len));
      at += len;
    }
    h.write_u32(0xA1B2C3D4u);
    h.write_u16(0xE5F6u);
    got.push_back(h.finish());
    inputs.push_back(text + "\xd4\xc3\xb2\xa1\xf6\xe5");
  }
  const auto ref = python_hashes(inputs);
  ASSERT_SIPHASH13_REFERENCE(ref, got.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], ref.hashes[i]) << "case " << i;
}

TEST(ElementId, OwnedAndBorrowedStringsAgreeAndLastIdWins) {
  ui::FrameArena arena;
  std::string owned = "login-url";
  EXPECT_EQ(key_id(owned), key_id(std::string_view("login-url")));
  auto e = ui::Element<int>::text(arena, "x").id("first").id("login-url");
  EXPECT_EQ(e.id(), key_id("login-url"));
}

}  // namespace

}  // namespace element_id_test
