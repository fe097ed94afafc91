// Stream download throughput from the stand-in video site on loopback, beside
// the curl program fetching the same stream: whole in one request, and in the
// same 1 MiB ranges over one connection. The import's own road (ranges plus a
// progress event per whole percent) is measured too. The stream and the
// outputs live in the temporary folder (TMPDIR): on a disk the closing sync
// of our download counts, which the curl program does not do.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "app/events.hpp"
#include "app/video_site_import.hpp"
#include "innertube/download.hpp"
#include "interleaved_main.hpp"
#include "testkit/process.hpp"

namespace {

namespace fs = std::filesystem;
constexpr std::size_t stream_size = 64u << 20;

struct Site {
  fs::path dir;
  std::optional<testkit::Child> child;
  std::string url;

  Site() {
    std::string pattern = (fs::temp_directory_path() / "innertube-bench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    std::mt19937 rng(7);
    std::string data(stream_size, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    std::ofstream(dir / "stream.webm", std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    auto c = testkit::Child::spawn({"/usr/bin/python3", std::string(ZUVFE_SOURCE_DIR) + "/tools/videosite/videosite.py",
                                    "--port", "0", "--media-dir", dir.string()});
    if (!c) return;
    child.emplace(std::move(*c));
    for (int i = 0; i < 1000; ++i) {
      std::string out = child->out();
      if (auto p = out.find("port "); p != std::string::npos && out.find('\n', p) != std::string::npos) {
        url = fmt::format("http://127.0.0.1:{}/videoplayback?file=stream.webm", std::stoi(out.substr(p + 5)));
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~Site() {
    child.reset();
    fs::remove_all(dir);
  }
};

Site& site() {
  static Site s;
  return s;
}

void BM_DownloadToFile(benchmark::State& state) {
  if (site().url.empty()) return state.SkipWithError("the stand-in video site did not start");
  fs::path out = site().dir / "out.webm";
  for (auto _ : state) {
    fs::remove(out);
    auto r = api::download_to_file({stream_size, site().url, "bench"}, out, UINT64_MAX, {});
    if (!r) return state.SkipWithError(r.error().text().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream_size));
}
BENCHMARK(BM_DownloadToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0)->Repetitions(5)->ReportAggregatesOnly(true);

// The import job's download: the same ranges, with its progress events
// posted into an event channel the way the application receives them.
void BM_ImportDownloadStream(benchmark::State& state) {
  if (site().url.empty()) return state.SkipWithError("the stand-in video site did not start");
  fs::path out = site().dir / "import.webm";
  app::Jobs jobs(1'000'000);
  std::size_t posted = 0;
  for (auto _ : state) {
    fs::remove(out);
    innertube::streams::ResolvedStreams streams;
    streams.audio = innertube::streams::StreamSource{stream_size, site().url, "bench"};
    auto r = app::imports::download_stream(&jobs, "bench", streams, true, out, stream_size, 0, UINT64_MAX, false);
    if (!r) return state.SkipWithError(r.error().text().c_str());
    while (jobs.take()) ++posted;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream_size));
  state.counters["events"] = benchmark::Counter(static_cast<double>(posted) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ImportDownloadStream)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_CurlProgram(benchmark::State& state) {
  if (site().url.empty()) return state.SkipWithError("the stand-in video site did not start");
  auto curl = testkit::tool("curl");
  if (!curl) return state.SkipWithError(curl.error().text().c_str());
  fs::path out = site().dir / "curl.webm";
  for (auto _ : state) {
    auto r = testkit::run({*curl, "-s", "-f", "-o", out.string(), site().url}, std::chrono::seconds(120));
    if (!r || r->status != 0) return state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream_size));
}
BENCHMARK(BM_CurlProgram)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0)->Repetitions(5)->ReportAggregatesOnly(true);

// curl asking for the same 1 MiB ranges, one after another over one
// connection ("--next"), each range into its own file.
void BM_CurlProgramRanged(benchmark::State& state) {
  if (site().url.empty()) return state.SkipWithError("the stand-in video site did not start");
  auto curl = testkit::tool("curl");
  if (!curl) return state.SkipWithError(curl.error().text().c_str());
  fs::path dir = site().dir / "curl-ranges";
  std::vector<std::string> args = {*curl};
  for (std::size_t start = 0, i = 0; start < stream_size; start += api::range_size, ++i) {
    if (i > 0) args.push_back("--next");
    args.insert(args.end(), {"-s", "-f", "-r", fmt::format("{}-{}", start, start + api::range_size - 1), "-o",
                             (dir / fmt::format("{:03}", i)).string(), site().url});
  }
  for (auto _ : state) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto r = testkit::run(args, std::chrono::seconds(120));
    if (!r || r->status != 0) return state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream_size));
}
BENCHMARK(BM_CurlProgramRanged)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

// The four rows are compared with each other.
int main(int argc, char** argv) { return bench_support::interleaved_main(argc, argv); }
