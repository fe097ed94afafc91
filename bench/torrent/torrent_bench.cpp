// Costs on the download path: reading a large info dictionary, reading a
// tracker reply, verifying a piece and writing it across two files.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "torrent/info.hpp"
#include "torrent/output.hpp"
#include "torrent/tracker.hpp"

namespace {

// Encodes one bencode string: the byte count, a colon, then the raw bytes, so "disc 0" becomes
// "6:disc 0". The count comes from size(), so text holding NUL bytes, such as the peer list below,
// keeps its full length.
std::string bstr(const std::string& s) { return std::to_string(s.size()) + ":" + s; }

// A multi-file dictionary: `files` files, `pieces` piece digests of 256 KiB pieces.
std::string big_info(std::size_t files, std::size_t pieces) {
  // The total is a whole number of pieces, so the digest count written below agrees with the sum
  // of the file lengths.
  const std::uint64_t total = static_cast<std::uint64_t>(pieces) * 262144;
  std::string d = "d5:filesl";
  std::uint64_t left = total;
  for (std::size_t i = 0; i < files; ++i) {
    // The last file takes what the division left over. With 3 files and 8 pieces, 2097152 bytes
    // split into 699050, 699050 and 699052.
    std::uint64_t len = i + 1 == files ? left : total / files;
    left -= len;
    d += "d6:lengthi" + std::to_string(len) + "e4:pathl" + bstr("disc " + std::to_string(i % 7)) +
         bstr("track " + std::to_string(i) + ".flac") + "ee";
  }
  // Bencode wants dictionary keys in sorted order, here files, name, piece length, pieces. Each
  // digest is 20 filler bytes, which suits parsing but matches no real piece.
  d += "e4:name" + bstr("Collection") + "12:piece lengthi262144e6:pieces" + bstr(std::string(pieces * 20, 'h')) + "e";
  return d;
}

void BM_ReadInfoDict(benchmark::State& state) {
  const std::string info = big_info(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) {
    auto r = torrent::info::read_info_dict(torrent::as_bytes(info));
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  // The rate counts bytes of dictionary text, not of the payload it describes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * info.size()));
}
BENCHMARK(BM_ReadInfoDict)->Args({1, 1000})->Args({1000, 20000})->Args({10000, 200000});

void BM_TrackerReply(benchmark::State& state) {
  std::string peers;
  // Each peer takes six bytes in the compact form, four of address and two of port in network
  // order, so 80 peers give a 480-byte string. The braces build the string from single characters,
  // which keeps the NUL.
  for (int i = 0; i < 80; ++i) peers += std::string{'\x7f', '\0', static_cast<char>(i >> 8), static_cast<char>(i), '\x1a', '\xe1'};
  const std::string body = "d8:completei12e10:incompletei30e8:intervali1800e5:peers" + bstr(peers) + "e";
  for (auto _ : state) {
    auto r = torrent::tracker::parse_http_response(torrent::as_bytes(body));
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_TrackerReply);

void BM_VerifyPiece(benchmark::State& state) {
  torrent::Bytes piece(static_cast<std::size_t>(state.range(0)), 0x5a);
  for (auto _ : state) benchmark::DoNotOptimize(torrent::sha1(piece));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * piece.size()));
}
BENCHMARK(BM_VerifyPiece)->Arg(16384)->Arg(262144)->Arg(4194304);

void BM_WritePieceAcrossFiles(benchmark::State& state) {
  namespace fs = std::filesystem;
  auto dir = fs::temp_directory_path() / ("zuvfe-torrent-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // Piece 2 covers bytes 524288 to 786432 and the first file ends at 699050, so 174762 bytes
  // belong to the first file and 87382 to the second.
  const std::string info_text = big_info(3, 8);  // 2 MiB in three files; piece 2 spans a boundary
  auto info = torrent::info::read_info_dict(torrent::as_bytes(info_text));
  auto files = torrent::info::file_layout(*info, dir);
  torrent::Bytes piece(262144, 0x33);
  for (auto _ : state) {
    auto r = torrent::pieces::write_piece(*files, *info, 2, piece);
    if (!r) state.SkipWithError(r.error().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * piece.size()));
  files->clear();
  fs::remove_all(dir);
}
BENCHMARK(BM_WritePieceAcrossFiles);

}  // namespace

BENCHMARK_MAIN();
