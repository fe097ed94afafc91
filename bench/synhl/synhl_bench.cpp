// Highlighting a generated Rust file of about 5,000 lines: a full parse, the
// whole file highlighted, and a 60-line window as an editor would ask for it.
// Reports lines per second. The grammar is built at start into a temporary
// home from the bootstrap's tree-sitter-rust sources.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "synhl/grammar/home.hpp"
#include "synhl/grammar/registry.hpp"
#include "synhl/syntax_state.hpp"

namespace {

namespace fs = std::filesystem;

std::string make_rust(int functions) {
  std::string out = "//! Generated for the highlighter benchmark.\nuse std::collections::HashMap;\n\n";
  for (int i = 0; i < functions; ++i) {
    out += fmt::format(
        "/// Sums the values of entry {0}.\n"
        "pub fn sum_{0}(map: &HashMap<String, u64>, limit: u64) -> Option<u64> {{\n"
        "    let mut total = 0u64; // running sum\n"
        "    for (key, value) in map.iter() {{\n"
        "        if key.starts_with(\"k{0}\") && *value < limit {{\n"
        "            total += value * {0};\n"
        "        }}\n"
        "    }}\n"
        "    println!(\"{{}} -> {{}}\", \"sum_{0}\", total);\n"
        "    Some(total)\n"
        "}}\n\n",
        i);
  }
  return out;
}

struct Setup {
  fs::path home;
  std::string text;
  std::uint64_t lines = 0;
  bool ok = false;

  Setup() {
    std::string tmpl = (fs::temp_directory_path() / "synhl-bench-XXXXXX").string();
    home = mkdtemp(tmpl.data());
    setenv("HOME", home.c_str(), 1);
    const fs::path pkg = fs::path(SYNHL_BENCH_DEPS) / "npm/unpacked/tree-sitter-rust-0.24.0/package";
    fs::create_directories(home / ".wox");
    std::ofstream(home / ".wox/grammars.toml")
        << "[[grammar]]\nname = \"rust\"\nsource = { path = \"" << pkg.string() << "\" }\n";
    ok = synhl::grammar::ensure_for_test(synhl::Lang::Rust);
    text = make_rust(416);
    for (char c : text) lines += c == '\n' ? 1 : 0;
  }
  ~Setup() {
    std::error_code ec;
    fs::remove_all(home, ec);
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void BM_Parse(benchmark::State& state) {
  auto& s = setup();
  if (!s.ok) return state.SkipWithError("rust grammar not available");
  auto st = synhl::SyntaxState::create(synhl::Lang::Rust);
  for (auto _ : state) {
    st.set_source(s.text);
    benchmark::DoNotOptimize(st.tree());
  }
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(s.lines * state.iterations()),
                                                 benchmark::Counter::kIsRate);
  state.counters["lines"] = static_cast<double>(s.lines);
}

void BM_HighlightWhole(benchmark::State& state) {
  auto& s = setup();
  if (!s.ok) return state.SkipWithError("rust grammar not available");
  auto st = synhl::SyntaxState::create(synhl::Lang::Rust);
  st.set_source(s.text);
  for (auto _ : state) {
    auto r = st.highlight(0, s.lines + 1);
    benchmark::DoNotOptimize(r.data());
  }
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(s.lines * state.iterations()),
                                                 benchmark::Counter::kIsRate);
}

void BM_HighlightWindow(benchmark::State& state) {
  auto& s = setup();
  if (!s.ok) return state.SkipWithError("rust grammar not available");
  auto st = synhl::SyntaxState::create(synhl::Lang::Rust);
  st.set_source(s.text);
  std::uint64_t first = 0;
  for (auto _ : state) {
    auto r = st.highlight(first, 60);
    benchmark::DoNotOptimize(r.data());
    first = (first + 997) % (s.lines - 60);
  }
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(60 * state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ParseAndHighlight(benchmark::State& state) {
  auto& s = setup();
  if (!s.ok) return state.SkipWithError("rust grammar not available");
  for (auto _ : state) {
    auto st = synhl::SyntaxState::create(synhl::Lang::Rust);
    st.set_source(s.text);
    auto r = st.highlight(0, s.lines + 1);
    benchmark::DoNotOptimize(r.data());
  }
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(s.lines * state.iterations()),
                                                 benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HighlightWhole)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HighlightWindow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseAndHighlight)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
