// The upload pump against the stand-in server on loopback: a 200 MB file sent
// as the application sends it (a session worker, 8 MiB chunks, a progress
// event per chunk, then the completion), beside the curl program sending the
// same 8 MiB chunks over one connection and completing the same way. The
// server files each upload as the same movie, replacing the last one.
// Prints the medians in MB/s and their ratio.
#include <benchmark/benchmark.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include <fmt/format.h>

#include "api/client/upload.hpp"
#include "app/session.hpp"
#include "app/events.hpp"
#include "devserver.hpp"
#include "http.hpp"
#include "interleaved_main.hpp"
#include "testkit/process.hpp"

namespace {

namespace fs = std::filesystem;
constexpr std::size_t file_size = 200'000'000;
const std::string upload_name = "Pumped (2024).mkv";

struct Setup {
  std::optional<testkit::TempDir> dir;
  std::optional<api::testkit::DevServer> server;
  std::string token;
  fs::path file;
  std::vector<fs::path> pieces;  // the file cut into the client's chunks, for curl
  std::string error;

  Setup() {
    auto d = testkit::TempDir::create("zuvfe-upload-bench");
    if (!d) {
      error = d.error().text();
      return;
    }
    dir.emplace(std::move(*d));
    api::testkit::DevServerOptions options;
    options.demo = false;
    auto s = api::testkit::DevServer::start(options);
    if (!s) {
      error = s.error().text();
      return;
    }
    server.emplace(std::move(*s));
    auto t = api::testkit::sign_in(server->base_url(), options.admin_user, options.admin_password);
    if (!t) {
      error = t.error().text();
      return;
    }
    token = *t;
    std::mt19937_64 rng(200);
    std::string data(file_size, '\0');
    for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
      const std::uint64_t v = rng();
      std::memcpy(data.data() + i, &v, 8);
    }
    file = fs::path(dir->path()) / "source.mkv";
    std::ofstream(file, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    for (std::size_t at = 0, i = 0; at < data.size(); at += api::upload_chunk_size, ++i) {
      pieces.push_back(fs::path(dir->path()) / fmt::format("piece-{:03}", i));
      const std::size_t n = std::min(api::upload_chunk_size, data.size() - at);
      std::ofstream(pieces.back(), std::ios::binary).write(data.data() + at, static_cast<std::streamsize>(n));
    }
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

std::string encoded_name() {
  std::string out;
  for (char c : upload_name) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-') out += c;
    else out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
  }
  return out;
}

void BM_UploadPump(benchmark::State& state) {
  Setup& s = setup();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  app::Jobs jobs;
  auto session = app::Session::for_account(jobs, api::Account{"admin", s.server->base_url(), s.token});
  std::size_t progress_events = 0;
  for (auto _ : state) {
    // Dropping the handle would cancel the upload: hold it until the upload is done.
    const auto job = session.spawn_upload({.path = s.file.string(), .filename = upload_name, .force = true});
    while (true) {
      auto e = jobs.take_for(std::chrono::minutes(5));
      if (!e) return state.SkipWithError("the upload posted nothing for five minutes");
      if (std::holds_alternative<app::AppEvent::UploadProgress>(e->value)) ++progress_events;
      if (auto* done = std::get_if<app::AppEvent::UploadDone>(&e->value)) {
        if (!done->outcome) return state.SkipWithError(done->outcome.error().text().c_str());
        break;
      }
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_size));
  state.counters["events"] =
      benchmark::Counter(static_cast<double>(progress_events) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_UploadPump)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(7);

// The same chunks and completion with one curl process over one connection.
void BM_CurlChunks(benchmark::State& state) {
  Setup& s = setup();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  auto curl = testkit::tool("curl");
  if (!curl) return state.SkipWithError("curl is needed");
  const std::string base = s.server->base_url() + "/api/uploads/";
  const std::string auth = "Authorization: Bearer " + s.token;
  std::vector<std::string> args = {*curl};
  std::uint64_t offset = 0;
  for (const fs::path& piece : s.pieces) {
    if (offset > 0) args.push_back("--next");
    args.insert(args.end(), {"-s", "-f", "-o", "/dev/null", "-H", auth, "-H", "Expect:", "-X", "POST", "-T",
                             piece.string(), fmt::format("{}chunk?filename={}&offset={}", base, encoded_name(), offset)});
    offset += fs::file_size(piece);
  }
  args.insert(args.end(), {"--next", "-s", "-f", "-o", "/dev/null", "-H", auth, "-X", "POST", "-d", "",
                           fmt::format("{}complete?filename={}&force=1", base, encoded_name())});
  for (auto _ : state) {
    auto r = testkit::run(args, std::chrono::seconds(300));
    if (!r || r->status != 0) {
      const std::string why = r ? "curl failed: " + r->err : "curl did not run";
      return state.SkipWithError(why.c_str());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_size));
}
BENCHMARK(BM_CurlChunks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(7);

// The console table, then the medians in MB/s and their ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.aggregate_name != "median") continue;
      auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) medians_[run.run_name.function_name] = it->second.value / 1e6;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto ours = medians_.find("BM_UploadPump");
    const auto curl = medians_.find("BM_CurlChunks");
    if (ours == medians_.end() || curl == medians_.end()) return;
    std::printf("upload of %zu bytes, medians: ours %.1f MB/s, curl %.1f MB/s, ours/curl %.2f\n", file_size,
                ours->second, curl->second, ours->second / curl->second);
  }

private:
  std::map<std::string, double> medians_;
};

}  // namespace

// The two rows are compared with each other; the medians' ratio is printed last.
int main(int argc, char** argv) {
  RatioReporter reporter;
  return bench_support::interleaved_main(argc, argv, &reporter);
}
