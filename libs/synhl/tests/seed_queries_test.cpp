#include <gtest/gtest.h>

#include <set>

#include "support.hpp"
#include "synhl/grammar/build.hpp"
#include "synhl/grammar/home.hpp"
#include "synhl/lang.hpp"
#include "synhl/ts.hpp"

namespace synhl::grammar {
namespace seed_queries_test {

using namespace synhl::testing;

// The seeded query files of grammars the tests do not otherwise use compile
// against the published grammar packages; every failure is listed at once.
TEST(SeedQueries, FitThePublishedGrammars) {
  std::string failures;
  for (const char* g : {"python", "go", "c", "bash", "html", "lua", "toml", "yaml", "zig", "hcl", "xml"}) {
    auto lib = load_library(g, cached_library(g));
    ASSERT_TRUE(lib.has_value()) << g << ": " << lib.error().to_string();
    for (const SeedQuery& q : seed_queries()) {
      if (!q.path.starts_with(std::string(g) + "/")) continue;
      auto compiled = ts::Query::compile(lib->language, q.text);
      if (!compiled) failures += std::string(q.path) + ": " + compiled.error() + "\n";
    }
    close_library(*lib);
  }
  EXPECT_EQ(failures, "");
}

// Every git entry of the seed manifest is pinned to a commit, except nu, for
// which no commit has been checked; the queries name no node type that their
// pinned grammar is known to lack.
TEST(SeedQueries, SeedManifestPinsItsGrammars) {
  TempHome home;
  ASSERT_TRUE(seed_manifest().has_value());
  std::set<std::string_view> names{"typescript"};  // an entry no language names
  for (const LangSpec& spec : lang_specs()) names.insert(spec.grammar);
  std::set<std::string_view> pinned;
  for (std::string_view name : names) {
    auto e = manifest_entry(name);
    ASSERT_TRUE(e.has_value()) << name;
    const auto* git = std::get_if<GitSource>(&e->source.kind);
    if (git == nullptr) {
      EXPECT_EQ(name, "qz");
      continue;
    }
    if (name == "nu") {
      EXPECT_FALSE(git->rev.has_value());
      continue;
    }
    ASSERT_TRUE(git->rev.has_value()) << name;
    EXPECT_EQ(git->rev->size(), 40u) << name;
    EXPECT_EQ(git->rev->find_first_not_of("0123456789abcdef"), std::string::npos) << name;
    pinned.insert(name);
  }
  EXPECT_EQ(pinned.size(), 23u);  // of 25 entries: nu unpinned, qz a local folder
  const struct {
    const char* query;
    const char* missing_node;
  } lacks[] = {{"rust_format_args/highlights.scm", "(format_specifier)"}};
  for (const auto& [query, node] : lacks) {
    for (const SeedQuery& q : seed_queries()) {
      if (q.path == query) {
        EXPECT_EQ(q.text.find(node), std::string::npos) << query;
      }
    }
  }
}

}  // namespace seed_queries_test
}  // namespace synhl::grammar
