/*
 * Checks how a torrent's payload ends up on disk. The tests build a torrent, parse its info
 * dictionary, let file_layout create the output files under a temporary directory and hand pieces
 * to write_piece, then compare paths, sizes and contents. The layout has to come first, because
 * write_piece works on the file list it returns.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "test_support.hpp"
#include "torrent/output.hpp"

namespace output_test {

namespace {

namespace fs = std::filesystem;
using torrent::Bytes;

torrent::info::InfoDict dict_of(const tt::MadeTorrent& t) {
  auto r = torrent::info::read_info_dict(t.info);
  EXPECT_TRUE(r) << r.error().text();
  return *r;
}

// Writes every piece of the payload in the given order.
void write_all(std::vector<torrent::info::OutputFile>& files, const torrent::info::InfoDict& info,
               const Bytes& payload, const std::vector<std::uint32_t>& order) {
  for (auto i : order) {
    // With 50003 bytes in pieces of 16384, piece 3 starts at 49152 and piece_len gives the 851
    // bytes left.
    std::size_t off = static_cast<std::size_t>(i) * info.piece_length;
    std::size_t n = info.piece_len(i);
    auto r = torrent::pieces::write_piece(files, info, i, torrent::ByteView(payload).subspan(off, n));
    // A failed ASSERT leaves only this helper; the calling test carries on with its own checks.
    ASSERT_TRUE(r) << r.error().text();
  }
}

TEST(Output, LayoutAndWritesAcrossFileBoundaries) {
  tt::TempDir dir;
  // Piece 1 covers the last 3616 bytes of e1.mkv and the first 12768 of e2.mkv, passing over two
  // empty files. Piece 3 holds the last 848 bytes of e2.mkv and the whole of x.
  auto t = tt::make_torrent("Show", {{"s1/e1.mkv", tt::pattern(20000, 1)},
                                     {"s1/zero", {}},
                                     {"s1/also-zero", {}},
                                     {"s1/e2.mkv", tt::pattern(30000, 2)},
                                     {"x", tt::pattern(3, 3)}});
  auto info = dict_of(t);
  auto files = torrent::info::file_layout(info, dir.path());
  ASSERT_TRUE(files) << files.error().text();
  ASSERT_EQ(files->size(), 5u);
  EXPECT_EQ((*files)[0].path, dir.path() / "Show" / "s1" / "e1.mkv");
  // The empty files take no space in the payload, so e2.mkv starts right where e1.mkv ends.
  EXPECT_EQ((*files)[3].offset, 20000u);
  EXPECT_EQ(fs::file_size(dir.path() / "Show" / "s1" / "e2.mkv"), 30000u);  // full length before any piece
  // Out of order: the last (short) piece first.
  write_all(*files, info, t.payload, {3, 1, 0, 2});
  for (const auto& [p, c] : t.files) EXPECT_EQ(tt::read_file(dir.path() / "Show" / p), c) << p;
}

TEST(Output, SingleFileAndNameRules) {
  tt::TempDir dir;
  {
    // One byte more than a piece, so piece 1 is a single byte, and it is written first.
    auto t = tt::make_torrent("movie.mkv", {{"movie.mkv", tt::pattern(16385, 4)}}, 16384, true);
    auto info = dict_of(t);
    auto files = torrent::info::file_layout(info, dir.path());
    ASSERT_TRUE(files);
    EXPECT_EQ((*files)[0].path, dir.path() / "movie.mkv");
    write_all(*files, info, t.payload, {1, 0});
    EXPECT_EQ(tt::read_file(dir.path() / "movie.mkv"), t.payload);
  }
  {
    // A files list whose one entry differs from the name is a folder.
    auto t = tt::make_torrent("Show", {{"Show/a.mkv", tt::pattern(10, 5)}});
    auto files = torrent::info::file_layout(dict_of(t), dir.path());
    ASSERT_TRUE(files);
    EXPECT_EQ((*files)[0].path, dir.path() / "Show" / "Show" / "a.mkv");
  }
  {
    // An existing longer file is cut to the torrent's length.
    tt::write_file(dir.path() / "cut.bin", Bytes(5000, 7));
    auto t = tt::make_torrent("cut.bin", {{"cut.bin", tt::pattern(100, 6)}}, 16384, true);
    auto files = torrent::info::file_layout(dict_of(t), dir.path());
    ASSERT_TRUE(files);
    EXPECT_EQ(fs::file_size(dir.path() / "cut.bin"), 100u);
  }
  {
    // A relative destination is taken from the current directory at layout time.
    auto old = fs::current_path();
    fs::current_path(dir.path());
    auto t = tt::make_torrent("rel.bin", {{"rel.bin", tt::pattern(10, 6)}}, 16384, true);
    auto files = torrent::info::file_layout(dict_of(t), "sub");
    // The working directory belongs to the whole process, so it is restored before an assertion
    // can return early. The path check below then shows that the layout kept an absolute path.
    fs::current_path(old);
    ASSERT_TRUE(files);
    EXPECT_EQ((*files)[0].path, dir.path() / "sub" / "rel.bin");
  }
  // Names holding a separator never reach the layout (the reader refuses them); the layout
  // still replaces separators and NUL with '_'.
  torrent::info::InfoDict odd;
  odd.name = "x/y";
  odd.piece_length = 16384;
  // The entry equals the name, so this counts as a single file and yields x_y directly under the
  // destination, with no folder. Length 0 means no piece data is needed.
  odd.files = {{"x/y", 0}};
  auto files = torrent::info::file_layout(odd, dir.path());
  ASSERT_TRUE(files);
  EXPECT_EQ((*files)[0].path, dir.path() / "x_y");
}

TEST(Output, Errors) {
  tt::TempDir dir;
  // 20000 bytes make piece 0 of 16384 and piece 1 of 3616, so index 2 is the first out of range.
  auto t = tt::make_torrent("T", {{"a", tt::pattern(20000, 1)}});
  auto info = dict_of(t);
  auto files = torrent::info::file_layout(info, dir.path());
  ASSERT_TRUE(files);
  struct Case {
    std::uint32_t index;
    std::size_t len;
    std::string err;
  };
  // The last case shows that a full-sized buffer is refused for the short final piece; the length
  // must match exactly.
  const Case cases[] = {
      {2, 1, "piece index 2 out of range"},
      {0, 16383, "piece 0 has 16383 bytes, expected 16384"},
      {1, 16384, "piece 1 has 16384 bytes, expected 3616"},
  };
  for (const auto& c : cases) {
    auto r = torrent::pieces::write_piece(*files, info, c.index, Bytes(c.len, 0));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.err);
  }
  // Copied from the valid dictionary so that the empty name is the only difference.
  torrent::info::InfoDict empty_name = info;
  empty_name.name = "";
  auto e = torrent::info::file_layout(empty_name, dir.path());
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text(), "torrent name is empty");

  // A regular file where a directory is needed makes creation fail whatever the user's
  // permissions. The expected message names the torrent's folder below it, not the blocking file
  // itself.
  tt::write_file(dir.path() / "blocker", {1});
  auto blocked = torrent::info::file_layout(info, dir.path() / "blocker");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().text(),
            fmt::format("create directory {}: Not a directory", (dir.path() / "blocker" / "T").string()));
}

}  // namespace

}  // namespace output_test
