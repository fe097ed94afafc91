/*
 * Feeds hand-built info dictionaries to read_info_dict and compares either the exact error text or
 * the resulting fields. Small helpers write the bencoded strings with their lengths, so a case can
 * vary one entry while the others stay valid. The cases cover unsafe and colliding file paths,
 * limits on sizes and counts, and the agreement between total length and number of piece hashes.
 * Where an input breaks two rules, the expected message also fixes which check comes first.
 */
#include <gtest/gtest.h>

#include <string>

#include "torrent/info.hpp"

namespace info_test {

namespace {

using torrent::as_bytes;

// Writes a bencoded byte string: "abc" becomes "3:abc".
std::string bstr(const std::string& s) { return std::to_string(s.size()) + ":" + s; }

// An info dictionary with the given entries between "d" and "e".
std::string dict(const std::string& body) { return "d" + body + "e"; }

// Makes the value of "pieces" for n pieces at 20 bytes a hash: hashes(2) is "40:" and 40 filler
// bytes. The filler stands in for real digests, as no file data is checked here.
std::string hashes(std::size_t n) { return bstr(std::string(n * 20, 'h')); }

std::string err_of(const std::string& bytes) {
  auto r = torrent::info::read_info_dict(as_bytes(bytes));
  return r ? std::string("<ok>") : r.error().text();
}

TEST(InfoDict, Errors) {
  // 16384 is the smallest piece length accepted, so one hash covers any total from 1 to 16384
  // bytes.
  const std::string pl = "12:piece lengthi16384e";
  const std::string one = "6:pieces" + hashes(1);
  struct Case {
    std::string bytes, err;
  };
  // The numbers sit just past each limit. Piece lengths 16383 and 33554433 are one outside the
  // range. A total of 16385 needs 2 pieces, and 65537, which is 4 * 16384 + 1, needs 5. Two files
  // of 2^63 - 1 bytes add up to 2^64 - 2, so the third file's 2 bytes overflow by the smallest
  // amount. The name with a zero byte is built with an explicit length, since the literal would
  // otherwise end there. Paths are quoted in messages, which doubles a backslash.
  const Case cases[] = {
      {"i1e", "info value is not a dict"},
      {"d4:name1:a", "unterminated bencode dict"},
      {dict("6:lengthi1e") + "x", "1 trailing bytes"},
      {dict(pl + one + "6:lengthi1e"), "missing or invalid name"},
      {dict("4:namei1e" + pl + one + "6:lengthi1e"), "missing or invalid name"},
      {dict("4:name2:.." + pl + one + "6:lengthi1e"), "unsafe path component \"..\""},
      {dict("4:name1:." + pl + one + "6:lengthi1e"), "unsafe path component \".\""},
      {dict("4:name3:a/b" + pl + one + "6:lengthi1e"), "unsafe path component \"a/b\""},
      {dict("4:name3:a\\b" + pl + one + "6:lengthi1e"), "unsafe path component \"a\\\\b\""},
      {dict("4:name0:" + pl + one + "6:lengthi1e"), "unsafe path component \"\""},
      {dict("4:name" + bstr(std::string("a\0b", 3)) + pl + one + "6:lengthi1e"), "unsafe path component \"a\\0b\""},
      {dict("4:name1:a" + one + "6:lengthi1e"), "missing or invalid piece length"},
      {dict("4:name1:a12:piece length1:x" + one + "6:lengthi1e"), "missing or invalid piece length"},
      {dict("4:name1:a12:piece lengthi16383e" + one + "6:lengthi1e"), "piece length outside 16 KiB..=32 MiB"},
      {dict("4:name1:a12:piece lengthi33554433e" + one + "6:lengthi1e"), "piece length outside 16 KiB..=32 MiB"},
      {dict("4:name1:a12:piece lengthi-1e" + one + "6:lengthi1e"), "piece length outside 16 KiB..=32 MiB"},
      {dict("4:name1:a" + pl + "6:lengthi1e"), "missing or invalid pieces"},
      {dict("4:name1:a" + pl + "6:pieces" + bstr(std::string(25, 'h')) + "6:lengthi1e"),
       "pieces length is not a multiple of 20"},
      {dict("4:name1:a" + pl + one + "6:length1:x"), "length is not an int"},
      {dict("4:name1:a" + pl + one + "6:lengthi-1e"), "length is negative"},
      {dict("4:name1:a" + pl + one), "missing length or files"},
      {dict("4:name1:a" + pl + one + "5:filesde"), "missing length or files"},
      {dict("4:name1:a" + pl + one + "5:filesli1ee"), "file entry is not a dict"},
      {dict("4:name1:a" + pl + one + "5:filesldee"), "file length missing"},
      {dict("4:name1:a" + pl + one + "5:filesld6:length1:xee"), "file length is not an int"},
      {dict("4:name1:a" + pl + one + "5:filesld6:lengthi-5eee"), "file length is negative"},
      {dict("4:name1:a" + pl + one + "5:filesld6:lengthi1eee"), "file path missing"},
      {dict("4:name1:a" + pl + one + "5:filesld6:lengthi1e4:path1:xee"), "file path missing"},
      {dict("4:name1:a" + pl + one + "5:filesld6:lengthi1e4:pathleee"), "file path is empty"},
      {dict("4:name1:a" + pl + one + "5:filesld6:lengthi1e4:pathli1eeee"), "file path component is not bytes"},
      {dict("4:name1:a" + pl + one + "5:filesld6:lengthi1e4:pathl1:x0:eee"), "unsafe path component \"\""},
      {dict("4:name1:a" + pl + one + "5:filesld6:lengthi1e4:pathl3:a\\beee"), "unsafe path component \"a\\\\b\""},
      {dict("4:name1:a" + pl + one + "5:filesld6:lengthi1e4:pathl2:..1:xeee"), "unsafe path component \"..\""},
      {dict("4:name1:a" + pl + "6:pieces" + hashes(1) +
            "5:filesld6:lengthi9223372036854775807e4:pathl1:xeed6:lengthi9223372036854775807e4:pathl1:yeed"
            "6:lengthi2e4:pathl1:zeee"),
       "total file length overflows u64"},
      {dict("4:name1:a" + pl + "6:pieces" + hashes(1) + "6:lengthi16385e"), "piece count mismatch: got 1, expected 2"},
      {dict("4:name1:a" + pl + "6:pieces" + hashes(3) + "6:lengthi65537e"), "piece count mismatch: got 3, expected 5"},
      {dict("4:name1:a" + pl + "6:pieces0:6:lengthi1e"), "piece count mismatch: got 0, expected 1"},
  };
  // Only the printed input is shortened; the whole of it is parsed.
  for (const auto& c : cases) EXPECT_EQ(err_of(c.bytes), c.err) << c.bytes.substr(0, 120);
}

TEST(InfoDict, CollidingFilePathsFailToLoad) {
  // Leaves the "files" list open; the "e" added after the entries closes it. With one byte per
  // file, the single hash is enough for every case.
  const std::string head = "4:name1:t12:piece lengthi16384e6:pieces" + hashes(1) + "5:filesl";
  auto entry = [](const std::string& path_list) { return "d6:lengthi1e4:pathl" + path_list + "ee"; };
  struct Case {
    std::string files, err;
  };
  // Two files may not share a path, and a file may not also be a directory of another, whichever
  // comes first. The message names the path that is used twice: "a" for "a" with "a/b". The last
  // case must load: files may share a directory, "a-x" merely starts with the same letter, and
  // "b/a" repeats a name elsewhere.
  const Case cases[] = {
      {entry("1:a1:b") + entry("1:a1:b"), "colliding file path \"a/b\""},
      {entry("1:a") + entry("1:a1:b"), "colliding file path \"a\""},
      {entry("1:a1:b1:c") + entry("1:a1:b"), "colliding file path \"a/b\""},
      {entry("1:a1:b") + entry("1:a1:c") + entry("3:a-x") + entry("1:b1:a"), "<ok>"},
  };
  for (const auto& c : cases) EXPECT_EQ(err_of(dict(head + c.files + "e")), c.err) << c.files;
}

TEST(InfoDict, TooManyPiecesAndFiles) {
  // Exactly at the limit: 1,000,000 pieces of 16384 bytes make 16,384,000,000 bytes, so the piece
  // count matches too.
  std::string ok = dict("4:name1:a12:piece lengthi16384e6:pieces" + hashes(1'000'000) + "6:lengthi16384000000e");
  auto r = torrent::info::read_info_dict(as_bytes(ok));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->piece_hashes.size(), 1'000'000u);
  // One byte of content does not fit this many hashes either, so the message shows that the limit
  // is checked before the count is compared.
  EXPECT_EQ(err_of(dict("4:name1:a12:piece lengthi16384e6:pieces" + hashes(1'000'001) + "6:lengthi1e")),
            "too many pieces");
  std::string files;
  // All entries have the same path, yet the limit must be reported and not the collision. Zero
  // lengths agree with the empty "pieces".
  for (int i = 0; i < 10'001; ++i) files += "d6:lengthi0e4:pathl1:xee";
  EXPECT_EQ(err_of(dict("4:name1:a12:piece lengthi16384e6:pieces0:5:filesl" + files + "e")), "too many files");
}

TEST(InfoDict, Accepted) {
  // An empty file needs no pieces at all, but it is still listed as a file.
  auto empty = torrent::info::read_info_dict(as_bytes(dict("4:name1:a12:piece lengthi16384e6:pieces0:6:lengthi0e")));
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_EQ(empty->name, "a");
  EXPECT_EQ(empty->total_length, 0u);
  EXPECT_TRUE(empty->piece_hashes.empty());
  ASSERT_EQ(empty->files.size(), 1u);
  EXPECT_EQ(empty->files[0].path, "a");

  // Both ends of the range pass, and 100000 shows that a piece length need not be a power of two.
  for (const char* len : {"16384", "33554432", "100000"}) {
    auto r = torrent::info::read_info_dict(
        as_bytes(dict(std::string("4:name1:a12:piece lengthi") + len + "e6:pieces" + hashes(1) + "6:lengthi1e")));
    ASSERT_TRUE(r) << len;
    EXPECT_EQ(r->piece_length, std::stoul(len));
  }

  // "length" wins over "files"; unknown keys are ignored; invalid UTF-8 in the name is replaced
  auto single = torrent::info::read_info_dict(as_bytes(
      dict("4:name2:\xffz12:piece lengthi16384e6:pieces" + hashes(2) +
           "7:privatei1e6:lengthi16385e5:filesld6:lengthi1e4:pathl1:xeee")));
  ASSERT_TRUE(single) << single.error().text();
  EXPECT_EQ(single->name, "\xEF\xBF\xBDz");
  ASSERT_EQ(single->files.size(), 1u);
  EXPECT_EQ(single->files[0].length, 16385u);
  // 16385 bytes are one full piece and a last piece of 1 byte. An index past the end gives 0, even
  // one so large that its product with the piece length would not fit 32 bits.
  EXPECT_EQ(single->piece_len(0), 16384u);
  EXPECT_EQ(single->piece_len(1), 1u);
  EXPECT_EQ(single->piece_len(2), 0u);
  EXPECT_EQ(single->piece_len(4000000000u), 0u);

  auto multi = torrent::info::read_info_dict(as_bytes(
      dict("4:name4:Show12:piece lengthi16384e6:pieces" + hashes(1) +
           "5:filesld6:lengthi3e4:pathl2:s12:c:eed6:lengthi0e4:pathl1:eeed6:lengthi5e4:pathl2:s16:e2.mkveee")));
  ASSERT_TRUE(multi) << multi.error().text();
  ASSERT_EQ(multi->files.size(), 3u);
  // Path components are joined with '/', without the torrent's name in front. A colon is allowed
  // in a component.
  EXPECT_EQ(multi->files[0].path, "s1/c:");
  EXPECT_EQ(multi->files[2].path, "s1/e2.mkv");
  // The zero-length file counts as a file but adds nothing: 3 + 0 + 5.
  EXPECT_EQ(multi->total_length, 8u);

  // An empty list is accepted, unlike a missing "files" or one of another type.
  auto no_files = torrent::info::read_info_dict(as_bytes(dict("4:name1:a12:piece lengthi16384e6:pieces0:5:filesle")));
  ASSERT_TRUE(no_files);
  EXPECT_TRUE(no_files->files.empty());
}

TEST(InfoDict, Helpers) {
  // The length of 7 keeps the zero byte and the 'w' after it in the string. Both separators and
  // the zero byte become underscores.
  EXPECT_EQ(torrent::info::sanitize_component(std::string("x/y\\z\0w", 7)), "x_y_z_w");
  EXPECT_EQ(torrent::info::debug_quote("a\"b\n\x01"), "\"a\\\"b\\n\\u{1}\"");
  EXPECT_TRUE(torrent::info::check_component("c:"));
  // Only "." and ".." have a special meaning as path components; three dots are an ordinary name.
  EXPECT_TRUE(torrent::info::check_component("..."));
}

}  // namespace

}  // namespace info_test
