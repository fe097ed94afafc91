// Highlighting generated Rust: a full parse, the whole file highlighted, a
// 60-line window as an editor would ask for it, and highlighting as the
// code-block view does it (a new state, the text, every line) side by side
// with the floor, the bare tree-sitter work any highlighter does: a parse and
// every match of the highlights query over the whole tree. The rows beside the
// floor alternate the two in every round and time each on the thread's CPU
// clock, so that load on a shared machine falls on both alike; the end of the
// run prints their ratio at 5,000 and 80,000 lines, a 15-line block and the
// cost of a new state.
//
// The grammars, rust and every one the sample injects into it (markdown for
// the doc comments, rust_format_args for the format strings), are built once
// into a grammar home beside the program: from the bootstrap's npm packages,
// and rust_format_args, which no package holds, from the grammar folder that
// SYNHL_BENCH_FORMAT_ARGS names. The run tells how many regions each injected
// language has and which it could not highlight, since those make a figure
// lighter than what the same text costs with all its grammars.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// Lines as the code-block view counts them: a final line break ends the last line.
std::uint64_t count_lines(std::string_view text) {
  const auto breaks = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  return breaks + (text.empty() || text.back() == '\n' ? 0 : 1);
}

// A grammar as the floor uses it: the language and the queries compiled
// straight from the registry's texts.
struct RawGrammar {
  const TSLanguage* language = nullptr;
  TSQuery* highlights = nullptr;
  TSQuery* injections = nullptr;
};

TSQuery* raw_query(const synhl::grammar::LoadedGrammar& g, synhl::grammar::QueryKind kind) {
  const auto& q = g.text(kind);
  std::uint32_t offset = 0;
  TSQueryError error = TSQueryErrorNone;
  return q ? ts_query_new(g.language(), q->data(), static_cast<std::uint32_t>(q->size()), &offset, &error)
           : nullptr;
}

RawGrammar raw_grammar(synhl::Lang lang) {
  auto g = synhl::grammar::loaded(lang);
  if (!g) return {};
  return {g->language(), raw_query(*g, synhl::grammar::QueryKind::highlights),
          raw_query(*g, synhl::grammar::QueryKind::injections)};
}

// A grammar of the home: its package folder and the folder of src/ in it.
struct GrammarSource {
  synhl::Lang lang;
  const char* name;
  fs::path root;
  const char* subpath;
};

std::vector<GrammarSource> grammar_sources() {
  const fs::path npm = fs::path(SYNHL_BENCH_DEPS) / "npm/unpacked";
  const fs::path md = npm / "tree-sitter-markdown-0.3.2/package";
  std::vector<GrammarSource> out{
      {synhl::Lang::Rust, "rust", npm / "tree-sitter-rust-0.24.0/package", ""},
      {synhl::Lang::Markdown, "markdown", md, "tree-sitter-markdown"},
      {synhl::Lang::MarkdownInline, "markdown_inline", md, "tree-sitter-markdown-inline"},
  };
  const char* format_args = std::getenv("SYNHL_BENCH_FORMAT_ARGS");
  if (format_args && *format_args) out.push_back({synhl::Lang::RustFormatArgs, "rust_format_args", format_args, ""});
  return out;
}

struct Setup {
  std::string text;
  std::uint64_t lines = 0;
  bool ok = false;
  RawGrammar rust;
  std::map<synhl::Lang, RawGrammar> injected;  // the loaded grammars the injections name
  std::shared_ptr<synhl::ts::Query> rust_injections;  // with its predicates, to find the regions

  Setup() {
    const fs::path home = fs::path(SYNHL_BENCH_HOME);
    fs::create_directories(home / ".wox");
    setenv("HOME", home.c_str(), 1);
    std::ofstream manifest(home / ".wox/grammars.toml");
    const std::vector<GrammarSource> sources = grammar_sources();
    for (const GrammarSource& g : sources) {
      manifest << "[[grammar]]\nname = \"" << g.name << "\"\nsource = { path = \"" << g.root.string() << "\"";
      if (*g.subpath) manifest << ", subpath = \"" << g.subpath << "\"";
      manifest << " }\n\n";
    }
    manifest.close();
    ok = true;
    for (const GrammarSource& g : sources) {
      const bool loaded = synhl::grammar::ensure_for_test(g.lang);
      if (!loaded) fmt::print(stderr, "the {} grammar did not load from {}\n", g.name, g.root.string());
      ok = ok && loaded;
    }
    text = make_rust(416);
    lines = count_lines(text);
    if (!ok) return;
    rust = raw_grammar(synhl::Lang::Rust);
    for (const GrammarSource& g : sources) {
      if (g.lang != synhl::Lang::Rust && g.lang != synhl::Lang::MarkdownInline) injected[g.lang] = raw_grammar(g.lang);
    }
    injected[synhl::Lang::Rust] = rust;
    auto g = synhl::grammar::loaded(synhl::Lang::Rust);
    rust_injections = synhl::ts::Query::compile(g->language(), *g->text(synhl::grammar::QueryKind::injections))
                          .value_or(nullptr);
    ok = rust.highlights && rust.injections && rust_injections;
    for (const auto& [lang, raw] : injected) ok = ok && raw.highlights;
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::size_t walk(TSQuery* query, TSNode root) {
  TSQueryCursor* cursor = ts_query_cursor_new();
  ts_query_cursor_exec(cursor, query, root);
  std::size_t captures = 0;
  TSQueryMatch match;
  while (ts_query_cursor_next_match(cursor, &match)) {
    for (std::uint16_t c = 0; c < match.capture_count; ++c) captures += ts_node_end_byte(match.captures[c].node) > 0;
  }
  ts_query_cursor_delete(cursor);
  return captures;
}

TSTree* parse(TSParser* parser, std::string_view text) {
  return ts_parser_parse_string(parser, nullptr, text.data(), static_cast<std::uint32_t>(text.size()));
}

// A region of the text that the highlighter parses again in an injected
// language (Rust in macro bodies, markdown in doc comments).
struct Region {
  const RawGrammar* grammar;
  std::string text;
};

// The regions of a text, and how many each injected language has, whether
// its grammar is loaded or not.
struct Regions {
  std::vector<Region> loaded;
  std::map<std::string, std::size_t> by_language;
};

// The regions as the highlighter finds them: the injections query with its
// predicates, the language from the match's property or capture.
Regions injected_regions(const Setup& s, std::string_view text) {
  Regions out;
  TSParser* parser = ts_parser_new();
  ts_parser_set_language(parser, s.rust.language);
  TSTree* tree = parse(parser, text);
  const synhl::ts::Query& q = *s.rust_injections;
  const auto lang_capture = q.capture_index("injection.language");
  const auto content_capture = q.capture_index("injection.content");
  auto cursor = synhl::ts::make_cursor();
  q.for_each_match(cursor.get(), ts_tree_root_node(tree), text, [&](const TSQueryMatch& m) {
    std::optional<std::string> name;
    for (const auto& [key, value] : q.properties(m.pattern_index)) {
      if (key == "injection.language") name = value.value_or("");
    }
    for (std::uint16_t c = 0; !name && lang_capture && c < m.capture_count; ++c) {
      if (m.captures[c].index == *lang_capture) name = std::string(synhl::ts::node_text(m.captures[c].node, text));
    }
    const auto lang = name ? synhl::lang_from_name(*name) : std::nullopt;
    if (!lang) return;  // no such language in the highlighter ("comment", "regex")
    const auto g = s.injected.find(*lang);
    for (std::uint16_t c = 0; content_capture && c < m.capture_count; ++c) {
      const TSNode n = m.captures[c].node;
      if (m.captures[c].index == *content_capture && ts_node_start_byte(n) < ts_node_end_byte(n)) {
        ++out.by_language[*name];
        if (g != s.injected.end()) out.loaded.push_back({&g->second, std::string(synhl::ts::node_text(n, text))});
      }
    }
  });
  ts_tree_delete(tree);
  ts_parser_delete(parser);
  return out;
}

// The floor: parse the text and walk every match of the highlights query.
// With `regions`, also what tree-sitter does for the injected regions: the
// injections query walked, each region parsed and its highlights walked.
std::size_t floor_pass(const Setup& s, std::string_view text, const std::vector<Region>* regions) {
  TSParser* parser = ts_parser_new();
  ts_parser_set_language(parser, s.rust.language);
  TSTree* tree = parse(parser, text);
  std::size_t captures = walk(s.rust.highlights, ts_tree_root_node(tree));
  if (regions) {
    captures += walk(s.rust.injections, ts_tree_root_node(tree));
    // A parser per injected language, as any highlighter keeps them.
    std::map<const TSLanguage*, TSParser*> parsers{{s.rust.language, parser}};
    for (const auto& [lang, g] : s.injected) {
      if (!parsers.contains(g.language)) {
        parsers[g.language] = ts_parser_new();
        ts_parser_set_language(parsers[g.language], g.language);
      }
    }
    for (const Region& r : *regions) {
      TSTree* t = parse(parsers[r.grammar->language], r.text);
      captures += walk(r.grammar->highlights, ts_tree_root_node(t));
      ts_tree_delete(t);
    }
    for (const auto& [language, p] : parsers) {
      if (p != parser) ts_parser_delete(p);
    }
  }
  ts_tree_delete(tree);
  ts_parser_delete(parser);
  return captures;
}

// Ours, as the code-block view does it.
std::size_t highlight_pass(std::string_view text, std::uint64_t lines) {
  auto st = synhl::SyntaxState::create(synhl::Lang::Rust);
  st.set_source(text);
  return st.highlight(0, lines).size();
}

struct Figures {
  double ours_ms = 0;
  double floor_ms = 0;
  double full_floor_ms = 0;  // with the injected regions
  std::map<std::string, std::size_t> regions;  // by language, loaded or not
};
// What the rows beside the floor measured, by their text's line count; the
// last run of a row (the one with the most rounds) is the one kept.
std::map<std::uint64_t, Figures>& figures() {
  static std::map<std::uint64_t, Figures> f;
  return f;
}
double g_new_state_ms = -1;

void beside_floor(benchmark::State& state, const std::string& text) {
  auto& s = setup();
  if (!s.ok) return state.SkipWithError("grammars not available");
  const std::uint64_t lines = count_lines(text);
  const Regions found = injected_regions(s, text);
  const std::vector<Region>& regions = found.loaded;
  std::vector<double> times[3];
  int first = 0;
  for (auto _ : state) {
    // The three in turn, each round starting with the next one.
    for (int k = 0; k < 3; ++k) {
      const int which = (first + k) % 3;
      const double t0 = thread_cpu_ms();
      if (which == 0) {
        benchmark::DoNotOptimize(highlight_pass(text, lines));
      } else {
        benchmark::DoNotOptimize(floor_pass(s, text, which == 2 ? &regions : nullptr));
      }
      times[which].push_back(thread_cpu_ms() - t0);
    }
    first = (first + 1) % 3;
  }
  const Figures f{median(times[0]), median(times[1]), median(times[2]), found.by_language};
  figures()[lines] = f;
  state.counters["ours_ms"] = f.ours_ms;
  state.counters["floor_ms"] = f.floor_ms;
  state.counters["ratio"] = f.floor_ms > 0 ? f.ours_ms / f.floor_ms : 0;
  state.counters["full_floor_ms"] = f.full_floor_ms;
  state.counters["lines"] = static_cast<double>(lines);
}

void BM_BesideFloor(benchmark::State& state) {
  beside_floor(state, make_rust(static_cast<int>(state.range(0)) / 12));
}

// A 15-line block: the header and one function.
void BM_BlockBesideFloor(benchmark::State& state) { beside_floor(state, make_rust(1)); }

void BM_NewState(benchmark::State& state) {
  if (!setup().ok) return state.SkipWithError("grammars not available");
  std::vector<double> ms;
  for (auto _ : state) {
    const double t0 = thread_cpu_ms();
    auto st = synhl::SyntaxState::create(synhl::Lang::Rust);
    benchmark::DoNotOptimize(st.has_parser());
    ms.push_back(thread_cpu_ms() - t0);
  }
  g_new_state_ms = median(ms);
  state.counters["state_ms"] = g_new_state_ms;
}

void BM_Parse(benchmark::State& state) {
  auto& s = setup();
  if (!s.ok) return state.SkipWithError("grammars not available");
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
  if (!s.ok) return state.SkipWithError("grammars not available");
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
  if (!s.ok) return state.SkipWithError("grammars not available");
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
  if (!s.ok) return state.SkipWithError("grammars not available");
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
BENCHMARK(BM_NewState)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BesideFloor)->Arg(5000)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_BesideFloor)->Arg(80000)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_BlockBesideFloor)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Medians of thread CPU time, ours and the floors measured in the same rounds.
  for (const auto& [lines, f] : figures()) {
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    if (lines < 100) {
      fmt::print("{}-line block: ours {:.3f} ms, floor {:.3f} ms, with the injected regions {:.3f} ms\n", lines,
                 f.ours_ms, f.floor_ms, f.full_floor_ms);
    } else {
      fmt::print("ratio to the parse-and-captures floor at {} lines: {:.2f} (ours {:.1f} ms, floor {:.1f} ms)\n",
                 lines, ratio(f.ours_ms, f.floor_ms), f.ours_ms, f.floor_ms);
      std::string counts, missing;
      std::size_t highlighted = 0;
      for (const auto& [name, count] : f.regions) {
        counts += fmt::format("{}{} {}", counts.empty() ? "" : ", ", name, count);
        const auto lang = synhl::lang_from_name(name);
        if (lang && setup().injected.contains(*lang)) {
          highlighted += count;
        } else {
          missing += fmt::format("{}{} ({} regions)", missing.empty() ? "" : ", ", name, count);
        }
      }
      fmt::print("  with the {} injected regions' parses and captures in the floor: {:.2f} (floor {:.1f} ms)\n",
                 highlighted, ratio(f.ours_ms, f.full_floor_ms), f.full_floor_ms);
      fmt::print("  injected regions: {}\n", counts);
      if (!missing.empty()) {
        fmt::print("  NOT LIKE FOR LIKE: no grammar for {}, left unhighlighted by both\n", missing);
      }
    }
  }
  if (g_new_state_ms >= 0) fmt::print("new rust state: {:.3f} ms\n", g_new_state_ms);
  return 0;
}
