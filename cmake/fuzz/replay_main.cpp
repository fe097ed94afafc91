// Drives a fuzz entry point without libFuzzer: every file of the corpus folders
// given on the command line, then a fixed stream of pseudo-random and mutated
// inputs. Keeps fuzz targets compiling and crash-free in the ordinary test build.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  std::vector<std::vector<std::uint8_t>> seeds;
  long runs = 2000;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("-runs=", 0) == 0) {
      runs = std::strtol(a.c_str() + 6, nullptr, 10);
      continue;
    }
    // A missing or renamed corpus folder would leave only random inputs, which
    // rarely get past a parser's first check: that is a failure, not a pass.
    std::error_code ec;
    if (!std::filesystem::is_directory(a, ec)) {
      std::fprintf(stderr, "no corpus folder at %s\n", a.c_str());
      return 1;
    }
    const std::size_t before = seeds.size();
    for (auto& e : std::filesystem::directory_iterator(a)) {
      if (!e.is_regular_file()) continue;
      std::ifstream f(e.path(), std::ios::binary);
      seeds.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    if (seeds.size() == before) {
      std::fprintf(stderr, "the corpus folder %s holds no seeds\n", a.c_str());
      return 1;
    }
  }
  if (seeds.empty()) {
    std::fprintf(stderr, "no corpus folder given\n");
    return 1;
  }
  for (auto& s : seeds) LLVMFuzzerTestOneInput(s.data(), s.size());
  std::mt19937_64 rng(12345);
  std::vector<std::uint8_t> buf;
  for (long r = 0; r < runs; ++r) {
    if (!seeds.empty() && (r & 1)) {
      buf = seeds[rng() % seeds.size()];
      int flips = 1 + static_cast<int>(rng() % 8);
      for (int k = 0; k < flips && !buf.empty(); ++k) {
        std::size_t at = rng() % buf.size();
        switch (rng() % 3) {
          case 0: buf[at] = static_cast<std::uint8_t>(rng()); break;
          case 1: buf.erase(buf.begin() + static_cast<std::ptrdiff_t>(at)); break;
          default: buf.insert(buf.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(rng())); break;
        }
      }
    } else {
      buf.resize(rng() % 512);
      for (auto& b : buf) b = static_cast<std::uint8_t>(rng());
    }
    LLVMFuzzerTestOneInput(buf.data(), buf.size());
  }
  std::printf("replayed %zu seeds and %ld generated inputs\n", seeds.size(), runs);
  return 0;
}
