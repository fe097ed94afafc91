/*
 * Checks two bencode readers against tables of inputs with their exact error texts: the strict one
 * behind decode_all, decode_prefix and decode, and the laxer one of the peer wire protocol. Both
 * return a value with its end position, and decode_all also refuses trailing bytes. The encoder is
 * tested by round trip, and the replacement of invalid UTF-8 by direct examples. A change of
 * wording in either reader fails here, since errors are compared as whole strings.
 */
#include <gtest/gtest.h>

#include <string>

#include "torrent/bencode.hpp"
#include "torrent/wire.hpp"

namespace bencode_test {

namespace {

using torrent::as_bytes;
using torrent::bencode::Value;

// Success becomes "<ok>", so an input that is wrongly accepted shows up as a plain text mismatch.
std::string err_of(std::string_view in) {
  auto r = torrent::bencode::decode_all(as_bytes(in));
  return r ? std::string("<ok>") : r.error().text();
}

TEST(Bencode, DecodeErrors) {
  struct Case {
    std::string in, err;
  };
  // Truncation is worded by what was expected next: "d1:ai1e" lacks a key or the closing 'e' and
  // is an unterminated dict, while "d1:a" lacks a value and is empty input. The length
  // 18446744073709551615 still fits 64 bits, yet must give the same overflow error as the longer
  // one. The literal with \xff is split because a following 'e' would be read as another hex digit
  // of the escape.
  const Case cases[] = {
      {"i-0e", "bencode int has negative zero"},
      {"i00e", "bencode int has leading zero"},
      {"i-01e", "bencode int has leading zero"},
      {"i01e", "bencode int has leading zero"},
      {"ie", "empty bencode int"},
      {"i-e", "invalid bencode int"},
      {"i+5e", "invalid bencode int"},
      {"i1x2e", "invalid bencode int"},
      {"i9223372036854775808e", "bencode int out of range"},
      {"i-9223372036854775809e", "bencode int out of range"},
      {"i99999999999999999999999e", "bencode int out of range"},
      {"i12", "unterminated bencode int"},
      {"", "empty bencode input"},
      {"5:abc", "bencode byte string length exceeds remaining input"},
      {"3abc", "invalid bencode byte string length"},
      {"12", "invalid bencode byte string length"},
      {"99999999999999999999999:a", "bencode byte string length overflows usize"},
      {"18446744073709551615:a", "bencode byte string length overflows usize"},
      {"l", "unterminated bencode list"},
      {"li1e", "unterminated bencode list"},
      {"d", "unterminated bencode dict"},
      {"d1:ai1e", "unterminated bencode dict"},
      {"d1:a", "empty bencode input"},
      {"di1ei2ee", "bencode dict key is not bytes"},
      {"d1:a i1ee", "invalid bencode tag byte 0x20"},
      {"z", "invalid bencode tag byte 0x7a"},
      {"li1e\xff" "e", "invalid bencode tag byte 0xff"},
      {"i1ei2e", "3 trailing bytes"},
      {"0:x", "1 trailing bytes"},
  };
  for (const auto& c : cases) EXPECT_EQ(err_of(c.in), c.err) << "input " << c.in;
}

TEST(Bencode, DecodeValues) {
  EXPECT_EQ(*torrent::bencode::decode_all(as_bytes("i0e")), Value(Value::Int{0}));
  EXPECT_EQ(*torrent::bencode::decode_all(as_bytes("i-42e")), Value(Value::Int{-42}));
  // Both ends of the 64-bit range must decode; the error table holds the values one step outside.
  EXPECT_EQ(*torrent::bencode::decode_all(as_bytes("i-9223372036854775808e")),
            Value(Value::Int{std::numeric_limits<std::int64_t>::min()}));
  EXPECT_EQ(*torrent::bencode::decode_all(as_bytes("i9223372036854775807e")),
            Value(Value::Int{std::numeric_limits<std::int64_t>::max()}));
  EXPECT_EQ(*torrent::bencode::decode_all(as_bytes("0:")), Value(Value::Bytes{}));
  // The ban on leading zeros covers integers only; a string length may have them.
  EXPECT_EQ(*torrent::bencode::decode_all(as_bytes("03:abc")), Value(torrent::to_bytes("abc")));

  // Unsorted and repeated keys are accepted, and all three entries stay in input order.
  auto d = torrent::bencode::decode_all(as_bytes("d1:bi1e1:ai2e1:bi3ee"));
  ASSERT_TRUE(d);
  ASSERT_EQ(d->as_dict()->size(), 3u);
  EXPECT_EQ((*d->as_dict())[0].first, torrent::to_bytes("b"));
  EXPECT_EQ((*d->as_dict())[1].first, torrent::to_bytes("a"));
  EXPECT_EQ(*d->get("b")->as_int(), 1);  // the first of the repeated keys
  EXPECT_EQ(*d->get("a")->as_int(), 2);
  EXPECT_EQ(d->get("c"), nullptr);
  // Asking a value that is not a dictionary for a key gives null, the same as a missing key.
  EXPECT_EQ(Value(Value::Int{3}).get("a"), nullptr);

  auto prefix = torrent::bencode::decode_prefix(as_bytes("i1ei2e"));
  ASSERT_TRUE(prefix);
  EXPECT_EQ(*prefix->value.as_int(), 1);
  // "i1e" takes up bytes 0 to 2, so the next value starts at 3.
  EXPECT_EQ(prefix->end, 3u);

  // as_str gives text only for byte strings that are valid UTF-8; other bytes and other kinds of
  // value give nothing.
  EXPECT_EQ(Value(torrent::to_bytes("h\xc3\xa9")).as_str(), std::optional<std::string_view>("h\xc3\xa9"));
  EXPECT_EQ(Value(torrent::to_bytes("\xff")).as_str(), std::nullopt);
  EXPECT_EQ(Value(Value::Int{1}).as_str(), std::nullopt);
}

TEST(Bencode, NestingLimit) {
  auto nested = [](int n) { return std::string(n, 'l') + std::string(n, 'e'); };
  // The outermost list is level 0, so 33 lists use levels 0 to 32 and the 34th would be level 33.
  EXPECT_TRUE(torrent::bencode::decode_all(as_bytes(nested(33))));
  EXPECT_EQ(err_of(nested(34)), "bencode nesting exceeds 32 levels");
  // Dictionary values count as a level as well.
  std::string dicts;
  // Each round opens a dictionary whose value is the next one. The 33 dictionaries fill levels 0
  // to 32, which puts the integer at level 33.
  for (int i = 0; i < 33; ++i) dicts += "d1:k";
  dicts += "i1e" + std::string(33, 'e');
  EXPECT_EQ(err_of(dicts), "bencode nesting exceeds 32 levels");
  // A deep hostile input fails without exhausting the stack.
  EXPECT_EQ(err_of(std::string(100000, 'l')), "bencode nesting exceeds 32 levels");
  // The third argument is the starting level, so a call that begins at 33 fails before reading any
  // list.
  auto deep = torrent::bencode::decode(as_bytes("le"), 0, 33);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().text(), "bencode nesting exceeds 32 levels");
}

TEST(Bencode, EncodeRoundTripKeepsKeyOrder) {
  // The first input has "b" before "a": an encoder that sorted its keys would change the bytes.
  for (std::string_view in : {"d1:bi1e1:ai2ee", "li-3e0:l4:spamee", "d0:de1:xli0eee"}) {
    auto v = torrent::bencode::decode_all(as_bytes(in));
    ASSERT_TRUE(v) << in;
    auto out = torrent::bencode::encode(*v);
    EXPECT_EQ(std::string(out.begin(), out.end()), in);
  }
}

TEST(WireBencode, LaxerReader) {
  struct Case {
    std::string in;
    std::string err;  // empty: succeeds
    std::int64_t value = 0;
  };
  // The first three inputs are ones the strict reader refuses. "l", "d1:a" and "" share one
  // message, since in each the reader is asked for a value at the end of the input. Twenty nines
  // exceed the largest 64-bit length, so the digits themselves overflow.
  const Case cases[] = {
      {"i+5e", "", 5},
      {"i-0e", "", 0},
      {"i007e", "", 7},
      {"ie", "cannot parse integer from empty string"},
      {"i-e", "invalid digit found in string"},
      {"i+e", "invalid digit found in string"},
      {"i1.5e", "invalid digit found in string"},
      {"i9223372036854775808e", "number too large to fit in target type"},
      {"i-9223372036854775809e", "number too small to fit in target type"},
      {"i\xff" "e", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"i1\xe2\x82" "e", "incomplete utf-8 byte sequence from index 1"},
      {"i12", "unterminated bencode int"},
      {"l", "empty bencode"},
      {"d1:a", "empty bencode"},
      {"", "empty bencode"},
      {"4:ab", "truncated bencode byte string"},
      {"4x:ab", "bad bencode byte string length"},
      {"12", "bad bencode byte string length"},
      {"99999999999999999999:", "number too large to fit in target type"},
      {"x", "bad bencode tag"},
      {"di1ei1ee", "bencode dict key is not bytes"},
  };
  for (const auto& c : cases) {
    auto r = torrent::wire::read_bencode(as_bytes(c.in), 0, 0);
    if (c.err.empty()) {
      ASSERT_TRUE(r) << c.in << ": " << r.error().text();
      EXPECT_EQ(*r->value.as_int(), c.value) << c.in;
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().text(), c.err) << c.in;
    }
  }
  // Trailing bytes are the caller's business: the end position says where the value stopped.
  auto r = torrent::wire::read_bencode(as_bytes("d1:ai1ee!!"), 0, 0);
  ASSERT_TRUE(r);
  // "d1:ai1ee" is 8 bytes long, so the end points at the first '!'.
  EXPECT_EQ(r->end, 8u);
  auto nested = [](int n) { return std::string(n, 'l') + std::string(n, 'e'); };
  // The limit here is 64 with the outermost list at 0, so 65 lists pass and the 66th fails.
  EXPECT_TRUE(torrent::wire::read_bencode(as_bytes(nested(65)), 0, 0));
  auto too_deep = torrent::wire::read_bencode(as_bytes(nested(66)), 0, 0);
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().text(), "bencode too deeply nested");
}

TEST(Bencode, LossyUtf8ReplacesEachBadSequence) {
  // A cut-off but well-begun sequence yields one replacement character. "\xc0\x80" yields two,
  // because 0xc0 can begin no sequence and 0x80 is then a stray continuation byte.
  EXPECT_EQ(torrent::lossy_utf8(as_bytes("a\xff" "b")), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(torrent::lossy_utf8(as_bytes("\xe2\x82")), "\xEF\xBF\xBD");
  EXPECT_EQ(torrent::lossy_utf8(as_bytes("\xe2\x82\xac")), "\xe2\x82\xac");
  EXPECT_EQ(torrent::lossy_utf8(as_bytes("\xc0\x80")), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace

}  // namespace bencode_test
