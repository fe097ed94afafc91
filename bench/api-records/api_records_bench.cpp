// Decoding the movie list reply of a 10,000-title library, the largest reply
// the client reads on start-up. Reports MB/s of JSON text, beside a
// general-purpose JSON library that parses the same text and fills the same records.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "api/read_json.hpp"

#ifdef ZUVFE_BENCH_PEER
#include <nlohmann/json.hpp>
#endif

namespace {

// Measures how fast a generated movie list of 10,000 entries is decoded from JSON text. The text
// is made once from a fixed seed, so each benchmark in a run decodes the same bytes. Each one
// fetches the text before its timing loop, decodes all of it per iteration and passes the
// iteration count to report, which turns it into a rate. When the peer library is compiled in, it
// parses the text to a document and then copies the fields into the same record type.
std::string make_movie_list(int count) {
  static const char* const words[] = {"Night", "Train", "Blue",  "Sky",     "Ocean", "Return", "\u00c9mile",
                                      "Stra\u00dfe", "Winter", "Journey", "of", "the", "Last", "Empire"};
  static const char* const genres[] = {"Drama", "Comedy", "Crime", "Science Fiction", "Documentary", "Animation"};
  constexpr std::uint32_t n_words = sizeof(words) / sizeof(words[0]);
  std::uint32_t state = 12345;
  auto next = [&] {
    // Unsigned arithmetic wraps at 32 bits, and the upper half is returned, so values run from 0
    // to 65535. The first is 54236, which gives the first title 2 + 54236 % 3 = 4 words.
    state = state * 1103515245u + 12345u;
    return state >> 16;
  };
  auto phrase = [&](int len) {
    std::string s;
    for (int w = 0; w < len; ++w) {
      if (!s.empty()) s += ' ';
      s += words[next() % n_words];
    }
    return s;
  };
  std::string out = "[";
  for (int i = 0; i < count; ++i) {
    const std::string title = phrase(2 + static_cast<int>(next() % 3));
    out += fmt::format(
        R"J({}{{"id":{},"title":"{}","year":{},"summary":"{}. \"{}\" \u2014 a story.","genres":["{}","{}"],)J"
        R"J("director":{},"cast":["{}","{}","{}"],"rating":{},"duration_ms":{},"folder_name":"{} ({})",)J"
        R"J("video_file":"movie.mkv","subtitles":["en.vtt","de.srt"],"subtitle_delay_ms":{},"added_at":"2026-01-01T00:00:00Z"}})J",
        i ? "," : "", i + 1, title, 1950 + i % 75, phrase(20), phrase(2), genres[next() % 6], genres[next() % 6],
        i % 7 ? fmt::format("\"{}\"", phrase(2)) : "null", phrase(2), phrase(2), phrase(2),
        static_cast<double>(next() % 100) / 10.0, 5'400'000 + next() % 3'600'000, title, 1950 + i % 75,
        static_cast<int>(next() % 1000) - 500);
  }
  out += "]";
  return out;
}

// Built on the first call and kept until exit, so references to it stay valid.
const std::string& movie_list() {
  static const std::string text = make_movie_list(10000);
  return text;
}

void report(benchmark::State& state) {
  const auto bytes = static_cast<std::int64_t>(movie_list().size());
  state.SetBytesProcessed(state.iterations() * bytes);
  // kIsRate divides by the measured time: 20 iterations over 5,000,000 bytes make 100, and over
  // half a second that shows as 200 MB/s.
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * bytes) / 1e6, benchmark::Counter::kIsRate);
  state.counters["text_MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_ReadMovieList(benchmark::State& state) {
  const std::string& text = movie_list();
  for (auto _ : state) {
    // The records are local to the loop body, so freeing them is timed along with decoding.
    auto movies = api::read_json<std::vector<api::MovieEntry>>(text);
    if (!movies || movies->size() != 10000) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(movies);
  }
  report(state);
}
BENCHMARK(BM_ReadMovieList)->Unit(benchmark::kMillisecond);

void BM_SkimAsAnyValue(benchmark::State& state) {
  const std::string& text = movie_list();
  for (auto _ : state) {
    auto tree = api::read_json<api::JsonValue>(text);
    if (!tree) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(tree);
  }
  report(state);
}
BENCHMARK(BM_SkimAsAnyValue)->Unit(benchmark::kMillisecond);

#ifdef ZUVFE_BENCH_PEER
// A missing key and an explicit null both give nullopt; a value of an unsuitable type throws from
// get.
template <class T>
std::optional<T> opt(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::nullopt;
  return it->get<T>();
}

void BM_PeerReadMovieList(benchmark::State& state) {
  const std::string& text = movie_list();
  for (auto _ : state) {
    // Parsing and the field copies below are both timed, because the records are complete only
    // after the second step.
    const auto doc = nlohmann::json::parse(text);
    std::vector<api::MovieEntry> movies;
    movies.reserve(doc.size());
    for (const auto& o : doc) {
      api::MovieEntry m;
      m.id = o.at("id").get<std::int64_t>();
      m.title = o.at("title").get<std::string>();
      m.year = o.at("year").get<std::uint16_t>();
      m.summary = o.at("summary").get<std::string>();
      m.genres = o.at("genres").get<std::vector<std::string>>();
      m.director = opt<std::string>(o, "director");
      m.cast = o.at("cast").get<std::vector<std::string>>();
      m.rating = opt<float>(o, "rating");
      m.duration_ms = opt<std::uint64_t>(o, "duration_ms");
      m.folder_name = o.at("folder_name").get<std::string>();
      m.video_file = o.at("video_file").get<std::string>();
      m.subtitles = o.at("subtitles").get<std::vector<std::string>>();
      m.subtitle_delay_ms = o.at("subtitle_delay_ms").get<std::int64_t>();
      movies.push_back(std::move(m));
    }
    if (movies.size() != 10000) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(movies);
  }
  report(state);
}
BENCHMARK(BM_PeerReadMovieList)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
