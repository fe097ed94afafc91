// The laxer bencode reader used for extension payloads of the peer wire
// protocol: same recursion, its own limits and messages.
#include <limits>

#include "torrent/wire.hpp"

namespace torrent::wire {

namespace {

// Text of the first UTF-8 failure, as the standard library words it.
std::optional<std::string> utf8_error(ByteView s) {
  // The index counts from the start of the integer's text, after the 'i', not from the start of
  // the payload. For "i1\xe2\x82e" the text is three bytes and the bad sequence starts at index 1.
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Sequence seq = utf8_sequence(s, i);
    if (seq.length == 0) return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
    if (seq.valid < seq.length) {
      // Running out of text inside a sequence is "incomplete"; a wrong byte with text still left
      // is "invalid".
      if (i + seq.valid >= s.size()) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      return fmt::format("invalid utf-8 sequence of {} bytes from index {}", seq.valid, i);
    }
    i += seq.length;
  }
  return std::nullopt;
}

// Takes an optional sign and then decimal digits. Leading zeros and "-0" pass, so "+5" gives 5 and
// "007" gives 7.
base::Result<std::int64_t> parse_i64(std::string_view t) {
  if (t.empty()) return base::fail("cannot parse integer from empty string");
  bool neg = false;
  std::string_view d = t;
  if (d.front() == '+' || d.front() == '-') {
    neg = d.front() == '-';
    d.remove_prefix(1);
  }
  if (d.empty()) return base::fail("invalid digit found in string");
  std::int64_t acc = 0;
  for (char c : d) {
    if (c < '0' || c > '9') return base::fail("invalid digit found in string");
    int v = c - '0';
    if (neg) {
      // Negative values are built downwards, because the minimum has no positive counterpart. The
      // bound is tested before multiplying: with acc at -922337203685477580, a last digit of 8
      // reaches the minimum exactly and 9 is refused.
      if (acc < (std::numeric_limits<std::int64_t>::min() + v) / 10) return base::fail("number too small to fit in target type");
      acc = acc * 10 - v;
    } else {
      if (acc > (std::numeric_limits<std::int64_t>::max() - v) / 10) return base::fail("number too large to fit in target type");
      acc = acc * 10 + v;
    }
  }
  return acc;
}

}  // namespace

// Reads one value at `pos` and returns it with the position just after it. Lists and dictionaries
// call back in with depth + 1 and continue from the returned end. Bytes after the outermost value
// are left for the caller to judge.
base::Result<bencode::Decoded> read_bencode(ByteView in, std::size_t pos, std::size_t depth) {
  using bencode::Decoded;
  using bencode::Value;
  if (depth > 64) return base::fail("bencode too deeply nested");
  if (pos >= in.size()) return base::fail("empty bencode");
  std::uint8_t tag = in[pos];
  if (tag == 'd') {
    Value::Dict dict;
    std::size_t p = pos + 1;
    for (;;) {
      // When the input ends before the closing 'e', the nested read below reports "empty bencode",
      // so containers have no message of their own for it.
      if (p < in.size() && in[p] == 'e') return Decoded{Value(std::move(dict)), p + 1};
      auto key = read_bencode(in, p, depth + 1);
      if (!key) return std::unexpected(key.error());
      if (!key->value.as_bytes()) return base::fail("bencode dict key is not bytes");
      auto val = read_bencode(in, key->end, depth + 1);
      if (!val) return std::unexpected(val.error());
      // Entries are appended as they come, so input order and repeated keys survive.
      dict.emplace_back(std::move(std::get<Value::Bytes>(key->value.v)), std::move(val->value));
      p = val->end;
    }
  }
  if (tag == 'l') {
    Value::List list;
    std::size_t p = pos + 1;
    for (;;) {
      if (p < in.size() && in[p] == 'e') return Decoded{Value(std::move(list)), p + 1};
      auto el = read_bencode(in, p, depth + 1);
      if (!el) return std::unexpected(el.error());
      list.push_back(std::move(el->value));
      p = el->end;
    }
  }
  if (tag == 'i') {
    std::size_t e = pos + 1;
    while (e < in.size() && in[e] != 'e') ++e;
    if (e >= in.size()) return base::fail("unterminated bencode int");
    ByteView text = in.subspan(pos + 1, e - pos - 1);
    // Checked before the digits, so that a stray 0xff is reported as bad UTF-8 and not as an
    // invalid digit.
    if (auto err = utf8_error(text)) return base::fail("{}", *err);
    auto n = parse_i64(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
    if (!n) return std::unexpected(n.error());
    return Decoded{Value(*n), e + 1};
  }
  if (tag >= '0' && tag <= '9') {
    std::size_t i = pos;
    while (i < in.size() && in[i] != ':') {
      if (in[i] < '0' || in[i] > '9') return base::fail("bad bencode byte string length");
      ++i;
    }
    if (i >= in.size()) return base::fail("bad bencode byte string length");
    std::uint64_t n = 0;
    for (std::size_t k = pos; k < i; ++k) {
      std::uint64_t v = in[k] - '0';
      if (n > (std::numeric_limits<std::uint64_t>::max() - v) / 10) return base::fail("number too large to fit in target type");
      n = n * 10 + v;
    }
    std::size_t body = i + 1;
    // Keeps `body + n` from wrapping. With a 64-bit size, "18446744073709551615:" has body 21, and
    // the sum would wrap to 20 and pass the truncation check below.
    if (n > std::numeric_limits<std::size_t>::max() - body) return base::fail("bencode byte string too large");
    if (body + n > in.size()) return base::fail("truncated bencode byte string");
    return Decoded{Value(Value::Bytes(in.begin() + body, in.begin() + body + n)), body + n};
  }
  return base::fail("bad bencode tag");
}

}  // namespace torrent::wire
