/*
 * Checks how magnet links are parsed: which links are refused and with what text, the forms an
 * info hash may take, and what happens to repeated, empty or unknown parameters. Most links are
 * built around one hash, held both as hex text and as bytes, so a parsed result can be compared
 * directly. The last test covers the escaping and hex helpers that turn hashes and parameters into
 * text and back.
 */
#include <gtest/gtest.h>

#include "torrent/magnet.hpp"

namespace magnet_test {

namespace {

using torrent::magnet::parse;

const std::string hex40 = "0123456789abcdef0123456789abcdef01234567";
const torrent::InfoHash hash40 = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23,
                                  0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67};

std::string err_of(const std::string& link) {
  auto r = parse(link);
  return r ? std::string("<ok>") : r.error().text();
}

TEST(Magnet, Errors) {
  struct Case {
    std::string link, err;
  };
  // The scheme and the key "xt" must be lower case. Hashes are tried one digit short, one too long
  // and with a character outside the alphabet: 'g' in hex, '1' in base32. A malformed btih
  // outranks an unsupported btmh in the message. A bad escape fails the link in any parameter,
  // even in a key or before a good hash, and the hex error has the same text wherever it occurs.
  const Case cases[] = {
      {"MAGNET:?xt=urn:btih:" + hex40, "not a magnet link"},
      {"magnet:xt=urn:btih:" + hex40, "not a magnet link"},
      {"magnet", "not a magnet link"},
      {"magnet:?", "missing btih infohash"},
      {"magnet:?XT=urn:btih:" + hex40, "missing btih infohash"},
      {"magnet:?xt=urn:sha1:" + hex40, "missing btih infohash"},
      {"magnet:?xt=urn:bt", "missing btih infohash"},
      {"magnet:?xt=urn:btih:" + hex40.substr(1), "malformed btih infohash"},
      {"magnet:?xt=urn:btih:" + hex40 + "0", "malformed btih infohash"},
      {"magnet:?xt=urn:btih:", "malformed btih infohash"},
      {"magnet:?xt=urn:btih:" + std::string(39, '0') + "g", "malformed btih infohash"},
      {"magnet:?xt=urn:btih:" + std::string(31, 'A') + "1", "malformed btih infohash"},
      {"magnet:?xt=urn:btmh:1220abcd", "BitTorrent v2 btmh links are unsupported"},
      {"magnet:?xt=urn:btmh:1220abcd&xt=urn:btih:xyz", "malformed btih infohash"},
      {"magnet:?xt=urn:btih:" + hex40 + "&dn=%4", "truncated percent escape"},
      {"magnet:?xt=urn:btih:" + hex40 + "&dn=a%4", "truncated percent escape"},
      {"magnet:?xt=urn:btih:" + hex40 + "&dn=%zz", "invalid hex btih"},
      {"magnet:?dn=%ff&xt=urn:btih:" + hex40, "percent-decoded value is not utf-8"},
      {"magnet:?%zz=1&xt=urn:btih:" + hex40, "invalid hex btih"},
  };
  for (const auto& c : cases) EXPECT_EQ(err_of(c.link), c.err) << c.link;
}

TEST(Magnet, InfoHashForms) {
  std::string upper = hex40;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  // Unlike the scheme and the key, the "urn:btih:" prefix and the hex digits may be in either
  // case.
  auto a = parse("magnet:?xt=URN:BTIH:" + upper);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->info_hash, hash40);

  // base32 of the same 20 bytes, in both cases
  const std::string b32 = "AERUKZ4JVPG66AJDIVTYTK6N54ASGRLH";
  auto up = parse("magnet:?xt=urn:btih:" + b32);
  std::string lower = b32;
  for (char& c : lower) c = static_cast<char>(std::tolower(c));
  auto low = parse("magnet:?xt=urn:btih:" + lower);
  ASSERT_TRUE(up);
  ASSERT_TRUE(low);
  EXPECT_EQ(up->info_hash, hash40);
  EXPECT_EQ(low->info_hash, hash40);

  // a valid topic followed by a malformed one keeps the valid one; two valid ones give the second
  auto kept = parse("magnet:?xt=urn:btih:" + hex40 + "&xt=urn:btih:zz");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->info_hash, hash40);
  auto second = parse("magnet:?xt=urn:btih:" + std::string(40, '0') + "&xt=urn:btih:" + hex40);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->info_hash, hash40);
  // A btmh topic is an error only when no btih stands beside it.
  EXPECT_TRUE(parse("magnet:?xt=urn:btmh:1220ab&xt=urn:btih:" + hex40));
  // an escaped key is decoded before it is compared
  auto escaped = parse("magnet:?%78t=urn:btih:" + hex40);
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->info_hash, hash40);
}

TEST(Magnet, NameAndTrackers) {
  // Empty parts between '&' signs are skipped, the last "dn" wins, and "x.pe" has no effect on the
  // trackers. An empty "tr" is kept as an empty string, so code that uses the list must expect
  // one.
  auto m = parse("magnet:?&xt=urn:btih:" + hex40 +
                 "&&dn=First&dn=My+Movie&tr=http%3A%2F%2Ft%2Fa&tr=&tr=udp://x:1&x.pe=1.2.3.4:5&");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->display_name, std::optional<std::string>("My Movie"));
  EXPECT_EQ(m->trackers, (std::vector<std::string>{"http://t/a", "", "udp://x:1"}));
  auto bare = parse("magnet:?xt=urn:btih:" + hex40);
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->display_name);
  EXPECT_TRUE(bare->trackers.empty());
}

TEST(Magnet, IdentifierTexts) {
  const std::uint8_t two[] = {0x41, 0xff};
  // Every byte is escaped, even the letter 'A' (0x41), with upper-case digits; hex_lower uses
  // lower case.
  EXPECT_EQ(torrent::url_escape_bytes(two), "%41%FF");
  EXPECT_EQ(torrent::hex_lower(hash40), hex40);
  EXPECT_EQ(*torrent::magnet::decode_component(""), "");
  // An escaped plus stays a plus while a bare one becomes a space, so the two must not be decoded
  // in separate passes that confuse them.
  EXPECT_EQ(*torrent::magnet::decode_component("a%2Bb+c%c3%a9"), "a+b c\xc3\xa9");
}

}  // namespace

}  // namespace magnet_test
