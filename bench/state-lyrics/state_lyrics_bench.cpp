// Lyric and cue parsing at their input caps, the per-frame line lookup, and
// the word alignment of a long track.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "state/align.hpp"
#include "state/music.hpp"

namespace {

// Builds synthetic lyrics, subtitle cues and heard words in memory, then times the state library's
// parsing, lookup and alignment on them. Each benchmark prepares its input before its timed loop,
// so that work is not measured, and DoNotOptimize keeps the unused results from being optimised
// away. The two parsing benchmarks also report bytes per second.
std::string lyrics_text(int lines) {
  std::string out;
  for (int i = 0; i < lines; ++i) {
    const int ms = (i * 3217) % 600000;
    char tag[32];
    std::snprintf(tag, sizeof tag, "[%02d:%02d.%02d]", ms / 60000, ms / 1000 % 60, ms / 10 % 100);
    out += tag;
    out += i % 3 ? "plain words on a lyric line\n" : "<00:01.00>word <00:01.50>tagged <00:02.00>line\n";
  }
  return out;
}

void BM_BuildLyricLines(benchmark::State& state) {
  const std::string text = lyrics_text(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(state::music::build_lyric_lines(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BuildLyricLines)->Arg(100)->Arg(4000);

void BM_ParseTimedText(benchmark::State& state) {
  std::string text = "WEBVTT\n\n";
  for (int i = 0; i < state.range(0); ++i) {
    const int s = i * 2;
    char line[64];
    std::snprintf(line, sizeof line, "%02d:%02d:%02d.000 --> %02d:%02d:%02d.500\n", s / 3600, s / 60 % 60, s % 60,
                  s / 3600, s / 60 % 60, s % 60);
    text += line;
    text += "<i>a line of subtitle</i> text\nand a second line\n\n";
  }
  for (auto _ : state) benchmark::DoNotOptimize(state::music::parse_timed_text(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseTimedText)->Arg(1000)->Arg(20000);

void BM_TimedIndexAt(benchmark::State& state) {
  const auto lines = state::music::build_lyric_lines(lyrics_text(2000));
  std::uint64_t pos = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(state::music::timed_index_at(lines, pos));
    // Wraps where the lyric stamps do, so the lookups keep sweeping the whole track.
    pos = (pos + 16) % 600000;  // one frame at 60 Hz
  }
}
BENCHMARK(BM_TimedIndexAt);

void BM_AlignLines(benchmark::State& state) {
  std::vector<state::align::AlignLine> lines;
  std::vector<state::align::TranscriptWord> heard;
  for (int i = 0; i < 400; ++i) {
    state::align::AlignLine l{{"Ça", "va", "Don't", "stop", "now"}, static_cast<std::uint64_t>(i) * 3000};
    for (std::size_t w = 0; w < l.words.size(); ++w) {
      if (w != 2) heard.push_back({l.words[w], static_cast<std::int64_t>(l.start_ms + w * 500)});
    }
    lines.push_back(std::move(l));
  }
  // 120000 equal values over 1200000 ms, one per 10 ms; 400 lines of 3000 ms fill the same span.
  const std::vector<float> envelope(1200 * 100, 0.1f);
  for (auto _ : state) benchmark::DoNotOptimize(state::align::align_lines(lines, heard, envelope, 1200000));
}
BENCHMARK(BM_AlignLines);

}  // namespace

BENCHMARK_MAIN();
