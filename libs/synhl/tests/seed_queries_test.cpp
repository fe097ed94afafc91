#include <gtest/gtest.h>

#include "support.hpp"
#include "synhl/grammar/build.hpp"
#include "synhl/ts.hpp"

namespace synhl::grammar {
namespace {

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

}  // namespace
}  // namespace synhl::grammar
