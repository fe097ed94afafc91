/*
 * Turns bencode bytes into a tree of values and back, and holds the UTF-8 checks used on its byte
 * strings. The recursive decoder chooses by the first byte and returns each value with the
 * position just after it, which is where the enclosing list or dictionary goes on reading.
 * Encoding walks the tree and appends to one buffer, keeping dictionary entries in stored order. A
 * single classifier of UTF-8 sequences serves both the validity test and the lossy conversion, so
 * they agree on what is well formed.
 */
#include "torrent/bencode.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace torrent::bencode {

// The result points into this value's own storage, so it must not be used after the value is
// changed or destroyed. A missing key and a value that is not a dictionary both give nullptr.
const Value* Value::get(ByteView key) const {
  const Dict* d = as_dict();
  if (!d) return nullptr;
  for (const auto& [k, val] : *d) {
    if (k.size() == key.size() && std::equal(k.begin(), k.end(), key.begin())) return &val;
  }
  return nullptr;
}

// The view borrows the stored bytes, so it lasts only as long as they do.
std::optional<std::string_view> Value::as_str() const {
  const Bytes* b = as_bytes();
  if (!b || !is_valid_utf8(*b)) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(b->data()), b->size());
}

bool is_valid_utf8(ByteView s) {
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Sequence seq = utf8_sequence(s, i);
    if (!seq.whole()) return false;
    i += seq.length;
  }
  return true;
}

namespace {

base::Result<Decoded> decode_int(ByteView in, std::size_t pos) {
  std::size_t start = pos + 1;
  std::size_t e = start;
  while (e < in.size() && in[e] != 'e') ++e;
  if (e >= in.size()) return base::fail("unterminated bencode int");
  std::string_view text(reinterpret_cast<const char*>(in.data()) + start, e - start);
  if (text.empty()) return base::fail("empty bencode int");
  bool neg = text.front() == '-';
  std::string_view digits = neg ? text.substr(1) : text;
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return base::fail("invalid bencode int");
  // Each number has one accepted spelling: "0" passes, "00" and "-07" do not.
  if (digits.size() >= 2 && digits.front() == '0') return base::fail("bencode int has leading zero");
  // The single digit of "-0" passes the leading-zero test, so it needs its own check.
  if (text == "-0") return base::fail("bencode int has negative zero");
  // Accumulate as a negative number so that the smallest value fits.
  std::int64_t acc = 0;
  constexpr std::int64_t lo = std::numeric_limits<std::int64_t>::min();
  for (char c : digits) {
    int d = c - '0';
    // The first test keeps acc * 10 from overflowing, the second keeps the subtraction in range.
    // From -922337203685477580 a further digit 8 gives exactly the minimum and passes, while 9
    // fails.
    if (acc < lo / 10 || acc * 10 < lo + d) return base::fail("bencode int out of range");
    acc = acc * 10 - d;
  }
  if (!neg) {
    // 9223372036854775808 without a sign gets this far, but the minimum has no positive
    // counterpart and negating it would overflow.
    if (acc == lo) return base::fail("bencode int out of range");
    acc = -acc;
  }
  return Decoded{Value(acc), e + 1};
}

base::Result<Decoded> decode_bytes(ByteView in, std::size_t pos) {
  std::size_t i = pos;
  std::uint64_t n = 0;
  bool overflow = false;
  while (i < in.size() && in[i] >= '0' && in[i] <= '9') {
    std::uint64_t d = in[i] - '0';
    // After an overflow the loop still consumes the remaining digits, so a missing colon is
    // reported ahead of the overflow.
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
    else n = n * 10 + d;
    ++i;
  }
  if (i >= in.size() || in[i] != ':') return base::fail("invalid bencode byte string length");
  if (overflow) return base::fail("bencode byte string length overflows usize");
  std::size_t body = i + 1;
  if (n > std::numeric_limits<std::size_t>::max() - body)
    return base::fail("bencode byte string length overflows usize");
  // Compared with what is left instead of adding first, before any bytes are copied. For "5:abc"
  // the body starts at 2, three bytes remain, and 5 is refused.
  if (n > in.size() - body) return base::fail("bencode byte string length exceeds remaining input");
  return Decoded{Value(Bytes(in.begin() + body, in.begin() + body + n)), body + n};
}

}  // namespace

base::Result<Decoded> decode(ByteView in, std::size_t pos, std::size_t depth) {
  // Bounds the recursion, since the input decides how deep it goes. The outermost value has depth
  // 0, so a value at depth 32 is still read and one at 33 is refused.
  if (depth > max_depth) return base::fail("bencode nesting exceeds 32 levels");
  if (pos >= in.size()) return base::fail("empty bencode input");
  std::uint8_t tag = in[pos];
  if (tag == 'd') {
    Value::Dict dict;
    std::size_t p = pos + 1;
    for (;;) {
      if (p >= in.size()) return base::fail("unterminated bencode dict");
      if (in[p] == 'e') return Decoded{Value(std::move(dict)), p + 1};
      // Keys go through the general decoder, so their type is known only afterwards; "di1e" fails
      // at the check for bytes. Neither key order nor repetition is checked.
      auto key = decode(in, p, depth + 1);
      if (!key) return std::unexpected(key.error());
      if (!key->value.as_bytes()) return base::fail("bencode dict key is not bytes");
      auto val = decode(in, key->end, depth + 1);
      if (!val) return std::unexpected(val.error());
      dict.emplace_back(std::move(std::get<Bytes>(key->value.v)), std::move(val->value));
      p = val->end;
    }
  }
  if (tag == 'l') {
    Value::List list;
    std::size_t p = pos + 1;
    for (;;) {
      if (p >= in.size()) return base::fail("unterminated bencode list");
      if (in[p] == 'e') return Decoded{Value(std::move(list)), p + 1};
      auto el = decode(in, p, depth + 1);
      if (!el) return std::unexpected(el.error());
      list.push_back(std::move(el->value));
      p = el->end;
    }
  }
  if (tag == 'i') return decode_int(in, pos);
  // The digit is already part of the length, so decode_bytes starts at `pos` itself, whereas
  // decode_int skips its tag.
  if (tag >= '0' && tag <= '9') return decode_bytes(in, pos);
  return base::fail("invalid bencode tag byte 0x{:02x}", tag);
}

base::Result<Decoded> decode_prefix(ByteView input) { return decode(input, 0, 0); }

base::Result<Value> decode_all(ByteView input) {
  auto d = decode(input, 0, 0);
  if (!d) return std::unexpected(d.error());
  // For "i1ei2e" the first value ends at 3 of 6, giving "3 trailing bytes".
  if (d->end != input.size()) return base::fail("{} trailing bytes", input.size() - d->end);
  return std::move(d->value);
}

namespace {
void encode_into(const Value& v, torrent::Bytes& out) {
  auto put = [&](std::string_view s) { out.insert(out.end(), s.begin(), s.end()); };
  auto put_bytes = [&](const torrent::Bytes& b) {
    put(fmt::format("{}:", b.size()));
    out.insert(out.end(), b.begin(), b.end());
  };
  if (auto i = v.as_int()) {
    put(fmt::format("i{}e", *i));
  } else if (auto b = v.as_bytes()) {
    put_bytes(*b);
  } else if (auto l = v.as_list()) {
    out.push_back('l');
    for (const auto& e : *l) encode_into(e, out);
    out.push_back('e');
  } else if (auto d = v.as_dict()) {
    out.push_back('d');
    // Entries are not sorted here. Code that builds a dictionary for others to read must add its
    // keys in the sorted order bencode requires.
    for (const auto& [k, e] : *d) {
      put_bytes(k);
      encode_into(e, out);
    }
    out.push_back('e');
  }
}
}  // namespace

torrent::Bytes encode(const Value& value) {
  torrent::Bytes out;
  encode_into(value, out);
  return out;
}

}  // namespace torrent::bencode

namespace torrent {

// `at` must be inside `s`, since the lead byte is read unchecked.
Utf8Sequence utf8_sequence(ByteView s, std::size_t at) {
  const std::uint8_t c = s[at];
  if (c < 0x80) return {1, 1};
  std::size_t n = 0;
  std::uint8_t lo = 0x80, hi = 0xbf;  // the second byte's range
  // 0xc0 and 0xc1 could only start overlong forms, so they fall through with n still 0.
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3;
    // These four lead bytes narrow the second byte's range to exclude overlong forms, surrogates
    // and values past U+10FFFF. ED A0 80 would be U+D800, but A0 is above 9F, so the result is
    // length 3 with 1 valid byte.
    if (c == 0xe0) lo = 0xa0;
    if (c == 0xed) hi = 0x9f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4;
    if (c == 0xf0) lo = 0x90;
    if (c == 0xf4) hi = 0x8f;
  }
  if (n == 0) return {0, 1};
  std::size_t k = 1;
  // Stops at the end of input as well as at a bad byte, so a lone E2 82 gives length 3 with 2
  // valid.
  while (k < n && at + k < s.size()) {
    const std::uint8_t b = s[at + k];
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xbf)) break;
    ++k;
  }
  return {n, k};
}

std::string lossy_utf8(ByteView s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    // The longest valid prefix of a broken sequence is one U+FFFD.
    const Utf8Sequence seq = utf8_sequence(s, i);
    if (seq.whole()) out.append(reinterpret_cast<const char*>(s.data() + i), seq.length);
    else out += "\xEF\xBF\xBD";
    // At least one byte is always valid, so the loop advances even on garbage. E2 82 41 becomes
    // one U+FFFD and then "A", as the 41 is looked at afresh.
    i += seq.valid;
  }
  return out;
}

}  // namespace torrent
