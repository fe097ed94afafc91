// Reading a 32 MiB server file through a range stream (cold: every chunk
// fetched, with background fetches ahead; warm: chunks already in the list)
// beside one plain GET of the whole file through the same transport.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/client/http.hpp"
#include "api/client/requests.hpp"
#include "api/range/range.hpp"
#include "devserver.hpp"
#include "http.hpp"

namespace {

// Times three ways of reading the same 32 MiB file from a development server. Before any benchmark
// is registered, main has prepare start the server, sign in, upload a generated file and leave the
// session and media path in globals that the benchmarks read. The two range-stream benchmarks
// drain a reader with read_through and then let its background fetches finish, while the third
// collects one whole reply for comparison.
constexpr std::size_t file_size = 32u << 20;
std::optional<api::testkit::DevServer> server;
api::ServerAuth session;
std::string media_path;

bool prepare() {
  if (auto missing = api::testkit::DevServer::missing_prerequisite()) {
    std::fprintf(stderr, "skipped: %s\n", missing->c_str());
    return false;
  }
  auto s = api::testkit::DevServer::start();
  if (!s) {
    std::fprintf(stderr, "%s\n", s.error().c_str());
    return false;
  }
  server.emplace(std::move(*s));
  auto token = api::testkit::sign_in(server->base_url(), "admin", "admin-pass");
  if (!token) return false;
  session = {server->base_url(), "Bearer " + *token};
  std::string bytes(file_size, '\0');
  // Keeps bits 24 to 31 of the product, a repeatable spread of byte values: i = 0 gives 0x00, 1
  // gives 0x9E and 2 gives 0x3C.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 2654435761u >> 24);
  // Four posts, at offsets 0, 8, 16 and 24 MiB; the completing call is made only after each has
  // returned 200.
  for (std::size_t off = 0; off < bytes.size(); off += 8u << 20) {
    auto r = api::post_bytes(session, fmt::format("/api/uploads/chunk?filename=Bench+Reel+%282020%29.mkv&offset={}", off),
                             std::string_view(bytes).substr(off, 8u << 20));
    if (!r || r->status != 200) return false;
  }
  if (!api::post_expect_ok(session, "/api/uploads/complete?filename=Bench+Reel+%282020%29.mkv", "")) return false;
  auto movies = api::get_json<std::vector<api::MovieEntry>>(session, "/api/movies");
  if (!movies) return false;
  for (const auto& m : *movies) {
    // Compares with the decoded form of the name sent in the query. Without a match media_path
    // stays empty and prepare fails.
    if (m.video_file == "Bench Reel (2020).mkv") media_path = api::movie_video_path(m);
  }
  return !media_path.empty();
}

void wait_idle(const api::range::RangeReader& reader) {
  while (true) {
    {
      // The lock ends with this inner block, so the sleep below does not keep the mutex from the
      // fetches being waited for.
      std::lock_guard lock(reader.in_flight()->mutex);
      if (reader.in_flight()->indices.empty()) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void read_through(api::range::RangeReader& reader, benchmark::State& state) {
  std::vector<std::uint8_t> buf(64 << 10);
  while (true) {
    auto n = reader.read(buf);
    if (!n) {
      state.SkipWithError(n.error().c_str());
      return;
    }
    if (*n == 0) return;
    benchmark::DoNotOptimize(buf.data());
  }
}

void BM_RangeStreamCold(benchmark::State& state) {
  for (auto _ : state) {
    auto reader = api::range::open(session, media_path);
    if (!reader) {
      state.SkipWithError(reader.error().c_str());
      return;
    }
    read_through(*reader, state);
    // Fetches may outlast the last read; they are waited out off the clock so that they do not
    // overlap the next iteration's reader.
    state.PauseTiming();
    wait_idle(*reader);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_size));
}

void BM_RangeStreamWarm(benchmark::State& state) {
  auto reader = api::range::open(session, media_path);
  if (!reader) {
    state.SkipWithError(reader.error().c_str());
    return;
  }
  // This untimed pass fills the chunk list; the loop then rewinds this same reader, since a new
  // one would start cold.
  read_through(*reader, state);
  wait_idle(*reader);
  for (auto _ : state) {
    (void)reader->seek(api::range::SeekFrom::start, 0);
    read_through(*reader, state);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_size));
}

void BM_PlainGetPeer(benchmark::State& state) {
  api::http::Request request;
  request.url = api::media_url(session, media_path);
  request.headers.push_back("Authorization: " + session.auth);
  for (auto _ : state) {
    auto reply = api::http::perform_collect(request, file_size + 1);
    if (!reply || reply->body.size() != file_size) {
      state.SkipWithError("plain GET failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_size));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Exits with 0 here too, so a machine without the prerequisites does not count as a failed run.
  if (!prepare()) return 0;
  benchmark::RegisterBenchmark("range_stream/cold_32MiB", BM_RangeStreamCold)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("range_stream/warm_32MiB", BM_RangeStreamWarm)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("peer/plain_get_32MiB", BM_PlainGetPeer)->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Destroys the server here, while main is still running, rather than during static destruction.
  server.reset();
  return 0;
}
