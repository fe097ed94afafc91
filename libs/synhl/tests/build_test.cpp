/*
 * Drives the path from a manifest entry to an opened grammar library: git fetch or local folder,
 * compile, load, query check. The building tests work in a temporary home, describe the source in
 * its grammars.toml, call fetch_and_build_grammar or load_or_build, and then look at what is left
 * under build/ and grammars/ or at the error text. The repositories are made locally, so no
 * network is used. Several tests change process-wide state (CC, the GIT_CONFIG variables, the
 * current folder) and must put it back before an assertion can leave the test.
 */
#include "synhl/grammar/build.hpp"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include "support.hpp"
#include "synhl/grammar/registry.hpp"

namespace synhl::grammar {
namespace build_test {

using namespace synhl::testing;

// Writes `s` as a TOML basic string, so a path can go into the manifest: a"b becomes "a\"b" with
// its outer quotes. Quotes and backslashes are the only characters escaped, so `s` must hold no
// newline or other control character, which TOML forbids in such a string.
std::string toml_str(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A home whose manifest points "json" at a local repository of its sources.
struct JsonRepo {
  // Members are built in this order before the constructor body runs, so the temporary home is in
  // place when seed_manifest(), which takes no path, is called.
  TempHome home;
  TempDir repos;
  // The commit id without a line end; tests add "\n" to compare it with what git rev-parse prints.
  std::string rev;
  fs::path repo;

  // A constructor cannot hold a fatal gtest assertion, since ASSERT_ macros return a value-less
  // result; a failed seeding is therefore recorded with EXPECT and the test goes on.
  JsonRepo() {
    repo = repos.path() / "tree-sitter-json";
    rev = make_grammar_repo(package("json"), repo);
    EXPECT_TRUE(seed_manifest().has_value());
  }
  // `source` is raw TOML, an inline table put in as it stands, so callers quote the strings inside
  // it themselves. Tests call this again to change the entry between builds.
  void manifest(const std::string& source) {
    write_text(home.wox() / "grammars.toml",
               "[[grammar]]\nname = \"json\"\nsource = " + source + "\n");
  }
};

TEST(Build, FetchesCompilesAndLoadsFromALocalRepository) {
  JsonRepo j;
  j.manifest("{ git = " + toml_str(j.repo.string()) + ", rev = " + toml_str(j.rev) + " }");
  // A CC inherited from the environment would choose the compiler, so it is dropped to get the
  // default one.
  unsetenv("CC");
  auto r = load_or_build("json");
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_TRUE(fs::exists(j.home.wox() / "grammars/json.so"));
  EXPECT_EQ(run_ok("git", {"rev-parse", "HEAD"}, j.home.wox() / "build/json"), j.rev + "\n");
  // The number comes from the packaged json parser, so a package generated for another ABI changes
  // it.
  EXPECT_EQ(ts_language_abi_version(r->language), 14u);
  // The seeded highlights query wins over the repository's own.
  EXPECT_EQ(r->texts[0], read_text(j.home.wox() / "queries/json/highlights.scm") + "");
  // The language table lies inside the shared library, so every use of r->language has to come
  // before this call.
  close_library({r->library, r->language});
  // After a load the phase table may be empty or still say Loading; a first entry left at another
  // phase fails here.
  EXPECT_TRUE(load_phases().empty() || load_phases()[0].second == LoadPhase::Loading);

  // A working copy that exists is compiled again without git, whatever the manifest says now.
  fs::remove(j.home.wox() / "grammars/json.so");
  // Neither this repository nor this revision can be fetched, so a successful build shows that the
  // existing build/json was used as it was.
  j.manifest("{ git = \"/nonexistent/repo\", rev = \"0000000000000000000000000000000000000000\" }");
  auto again = fetch_and_build_grammar("json");
  EXPECT_TRUE(again.has_value()) << again.error().to_string();
}

TEST(Build, WithoutRevisionTheRemoteHeadIsCheckedOut) {
  JsonRepo j;
  j.manifest("{ git = " + toml_str(j.repo.string()) + " }");
  auto r = fetch_and_build_grammar("json");
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(run_ok("git", {"rev-parse", "HEAD"}, j.home.wox() / "build/json"), j.rev + "\n");
}

// A revision may name a branch, a tag or a commit, as git checkout takes it; a
// short commit id is refused by the shallow fetch and found after the full one.
TEST(Build, RevisionsNameBranchesTagsAndCommits) {
  JsonRepo j;
  // Runs git in the source repository. The -c options stand before the subcommand, as git
  // requires, and give an identity so that commits and annotated tags work on a machine with no
  // git user set up. Trailing newlines are dropped so that the output can serve as a revision.
  const auto git_in_repo = [&](const std::vector<std::string>& args) {
    std::vector<std::string> all{"-c", "user.name=t", "-c", "user.email=t@example.invalid"};
    all.insert(all.end(), args.begin(), args.end());
    std::string out = run_ok("git", all, j.repo);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  };
  // The first branch's name depends on git's configuration; -M renames it to main whatever it was.
  git_in_repo({"branch", "-M", "main"});
  // With -a the tag is an object of its own that points to the commit, so the build must follow
  // it: the case below expects HEAD to be the commit, not the tag's id.
  git_in_repo({"tag", "-a", "-m", "first release", "v1"});
  // next gets one commit more than main. Switching back to main at the end keeps next from being
  // the repository's HEAD, so a build that ignored the revision and took HEAD would fail the next
  // case.
  git_in_repo({"switch", "-q", "-c", "next"});
  write_text(j.repo / "NEWS", "later\n");
  git_in_repo({"add", "-A"});
  git_in_repo({"commit", "-q", "-m", "later"});
  const std::string next = git_in_repo({"rev-parse", "HEAD"});
  git_in_repo({"switch", "-q", "main"});

  // Pairs a revision as the manifest gives it with the full commit id it must resolve to; the
  // ten-character prefix of next must end at the same commit as the branch name.
  const struct {
    std::string rev;
    std::string commit;  // empty: the build fails
  } cases[] = {
      {"main", j.rev}, {"next", next}, {"v1", j.rev}, {j.rev, j.rev}, {next.substr(0, 10), next}, {"nosuch", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rev);
    // A working copy that exists is compiled without git, so without this removal each later case
    // would see the first case's checkout.
    fs::remove_all(j.home.wox() / "build/json");
    fs::remove(j.home.wox() / "grammars/json.so");
    j.manifest("{ git = " + toml_str(j.repo.string()) + ", rev = " + toml_str(c.rev) + " }");
    auto r = fetch_and_build_grammar("json");
    if (c.commit.empty()) {
      ASSERT_FALSE(r.has_value());
      // The text names nosuch literally, so a second failing revision would need its own expected
      // message.
      EXPECT_EQ(r.error().to_string(), "git failed: revision nosuch not found in the repository");
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_EQ(run_ok("git", {"rev-parse", "HEAD"}, j.home.wox() / "build/json"), c.commit + "\n");
    EXPECT_TRUE(fs::exists(j.home.wox() / "grammars/json.so"));
  }
}

TEST(Build, ManifestValuesNeverActAsOptions) {
  JsonRepo j;
  const fs::path marker = j.home.home() / "marker";
  // The revision is spelled like git fetch's --upload-pack option, which names a program to run.
  // Were it handed over where git still reads options, touch would run and create the marker; it
  // has to be treated as a revision that does not exist.
  j.manifest("{ git = " + toml_str(j.repo.string()) + ", rev = \"--upload-pack=touch " + marker.string() + "\" }");
  auto r = fetch_and_build_grammar("json");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().to_string().starts_with("git failed: ")) << r.error().to_string();
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_FALSE(fs::exists(j.home.home() / "touch"));

  // A path source in a folder whose name starts with "-" builds (relative
  // paths lie in the grammar home).
  const fs::path odd = j.home.wox() / "-x";
  // Compilers read an argument that starts with -x as their language option, so the source path
  // must not reach the compiler in its bare relative form.
  fs::create_directories(odd);
  fs::copy(j.repo / "src", odd / "src", fs::copy_options::recursive);
  j.manifest("{ path = \"-x\" }");
  auto built = fetch_and_build_grammar("json");
  EXPECT_TRUE(built.has_value()) << built.error().to_string();
}

// Started from a folder holding a planted grammar source, the seed manifest's
// relative qz entry looks in the grammar home only: nothing is compiled.
TEST(Build, RelativePathSourcesNeverComeFromTheCurrentFolder) {
  TempHome home;
  TempDir cwd;
  ASSERT_TRUE(seed_manifest().has_value());
  // The planted file is valid C, so if the lookup did use the current folder the compile could go
  // ahead and the error below would not appear.
  write_text(cwd.path() / "grammars/tree-sitter-qz/src/parser.c", "int planted_grammar = 1;\n");
  const fs::path old_cwd = fs::current_path();
  fs::current_path(cwd.path());
  auto r = load_or_build("qz");
  // The current folder belongs to the whole process. It is put back before the first assertion,
  // which may return early, and before `cwd` is destroyed and its folder with it.
  fs::current_path(old_cwd);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "compile failed: local grammar source has no " +
                                       (home.wox() / "grammars/tree-sitter-qz/src/parser.c").string());
  EXPECT_FALSE(fs::exists(home.wox() / "grammars/qz.so"));
  EXPECT_FALSE(fs::exists(cwd.path() / "grammars/qz.so"));
}

TEST(Build, FailuresCarryTheirCause) {
  JsonRepo j;
  struct Case {
    std::string manifest;
    // Only the start is compared, because git's own wording follows it and differs between
    // versions and languages.
    std::string prefix;
  };
  // A repository with a commit but no parser: the fetch and checkout succeed and the build fails
  // only when it looks for src/parser.c. Without the commit git itself would have nothing to check
  // out.
  const fs::path empty_repo = j.repos.path() / "empty";
  fs::create_directories(empty_repo);
  write_text(empty_repo / "README", "no grammar here\n");
  run_ok("git", {"init", "-q"}, empty_repo);
  run_ok("git", {"add", "-A"}, empty_repo);
  run_ok("git", {"-c", "user.name=t", "-c", "user.email=t@example.invalid", "commit", "-q", "-m", "x"}, empty_repo);
  // The entries fail at different points: git cannot read the repository, the checkout has no
  // parser, the local folder has no parser, and an entry with neither git nor path counts as no
  // entry.
  const Case cases[] = {
      {"{ git = \"" + (j.repos.path() / "missing").string() + "\" }", "git failed: "},
      {"{ git = " + toml_str(empty_repo.string()) + " }", "grammar source has no src/parser.c"},
      {"{ path = " + toml_str((j.repos.path() / "nowhere").string()) + " }",
       "compile failed: local grammar source has no " + (j.repos.path() / "nowhere/src/parser.c").string()},
      {"{ subpath = \"x\" }", "no manifest entry"},
  };
  for (const Case& c : cases) {
    // Clears what an earlier case fetched, since a leftover working copy would be compiled in
    // place of the source under test.
    fs::remove_all(j.home.wox() / "build");
    j.manifest(c.manifest);
    auto r = fetch_and_build_grammar("json");
    ASSERT_FALSE(r.has_value()) << c.manifest;
    EXPECT_TRUE(r.error().to_string().starts_with(c.prefix)) << r.error().to_string();
  }
  // A compiler error is reported with the compiler's trimmed standard error.
  const fs::path broken = j.repos.path() / "broken";
  write_text(broken / "src/parser.c", "this is not C\n");
  j.manifest("{ path = " + toml_str(broken.string()) + " }");
  auto r = fetch_and_build_grammar("json");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().to_string().starts_with("compile failed: ")) << r.error().to_string();
  // The file name can only come from the compiler's own message, so it shows that the diagnostics
  // are passed on.
  EXPECT_NE(r.error().to_string().find("parser.c"), std::string::npos);
  EXPECT_FALSE(r.error().to_string().ends_with("\n"));
  // A compiler that cannot be started.
  setenv("CC", "/nonexistent/cc", 1);
  j.manifest("{ path = " + toml_str(j.repo.string()) + " }");
  r = fetch_and_build_grammar("json");
  // CC is cleared before the assertions, because a failed ASSERT returns at once and would leave
  // the bad compiler set for later tests.
  unsetenv("CC");
  ASSERT_FALSE(r.has_value());
  // A compiler that never starts has its own text after "compile failed: ", which sets it apart
  // from one that ran and rejected the source.
  EXPECT_TRUE(r.error().to_string().starts_with("compile failed: failed to run compiler: "))
      << r.error().to_string();
}

TEST(Build, StalePathGrammarIsRebuiltInPlace) {
  JsonRepo j;
  j.manifest("{ path = " + toml_str(j.repo.string()) + " }");
  ASSERT_TRUE(fetch_and_build_grammar("json").has_value());
  const fs::path lib = j.home.wox() / "grammars/json.so";
  const auto built = fs::last_write_time(lib);
  // Sets the source five seconds past the library instead of touching it now, so that the two
  // times differ even on a file system with coarse timestamps.
  fs::last_write_time(j.repo / "src/parser.c", built + std::chrono::seconds(5));
  StderrCapture cap;
  auto r = load_or_build("json");
  // Ends the capture before the assertions, so the log can be searched and also printed with their
  // failures.
  const std::string log = cap.take();
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  close_library({r->library, r->language});
  EXPECT_NE(log.find("\"message\":\"rebuilding stale local grammar\""), std::string::npos) << log;
  EXPECT_NE(log.find("\"payload\":\"json\""), std::string::npos) << log;
  EXPECT_GT(fs::last_write_time(lib), built);
  // A path source is compiled where it lies, so no working copy is made under build/.
  EXPECT_FALSE(fs::exists(j.home.wox() / "build"));
  // Newer library, sources without parser.c: not stale, the library is used.
  fs::rename(j.repo / "src/parser.c", j.repo / "src/parser.c.away");
  StderrCapture quiet;
  auto used = load_or_build("json");
  // A missing source file has no time to compare, so it must count as not stale; otherwise a
  // rebuild would start that could only fail.
  EXPECT_EQ(quiet.take().find("rebuilding"), std::string::npos);
  ASSERT_TRUE(used.has_value());
  close_library({used->library, used->language});
}

TEST(Build, ABrokenLibraryIsRebuiltOnce) {
  JsonRepo j;
  j.manifest("{ git = " + toml_str(j.repo.string()) + ", rev = " + toml_str(j.rev) + " }");
  // Plain text under the library's name makes dlopen fail, which sends load_or_build to the git
  // source for a fresh build over this file.
  write_text(j.home.wox() / "grammars/json.so", "not a library");
  StderrCapture cap;
  auto r = load_or_build("json");
  const std::string log = cap.take();
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  close_library({r->library, r->language});
  EXPECT_NE(log.find("\"message\":\"rebuilding grammar after load error\""), std::string::npos) << log;
  // The record carries the error of the first attempt, although the call as a whole succeeds.
  EXPECT_NE(log.find("\"error.to_string\":\"dlopen failed: "), std::string::npos) << log;
  // Opening reports the loader's text; a missing symbol closes the library.
  auto open = load_library("json", j.home.wox() / "grammars/absent.so");
  ASSERT_FALSE(open.has_value());
  EXPECT_TRUE(open.error().to_string().starts_with("dlopen failed: "));
  // The name chooses the symbol: json.so exports tree_sitter_json, so opening it as "other" loads
  // the file but finds no language in it.
  auto sym = load_library("other", j.home.wox() / "grammars/json.so");
  ASSERT_FALSE(sym.has_value());
  EXPECT_TRUE(sym.error().to_string().starts_with("missing language symbol: ")) << sym.error().to_string();
}

TEST(Build, QueryFailureRebuildsAndReportsTheQuery) {
  JsonRepo j;
  j.manifest("{ git = " + toml_str(j.repo.string()) + ", rev = " + toml_str(j.rev) + " }");
  // Replaces the seeded query with one naming a node type json does not have. Rebuilding cannot
  // cure that, so the rebuild is logged and the query error is still what the caller gets.
  write_text(j.home.wox() / "queries/json/highlights.scm", "(no_such_node) @string\n");
  StderrCapture cap;
  auto r = load_or_build("json");
  const std::string log = cap.take();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, GrammarError::Kind::InvalidQuery);
  EXPECT_EQ(r.error().to_string(), "invalid highlights.scm: Query error at 1:2. Invalid node type no_such_node");
  EXPECT_NE(log.find("rebuilding grammar after query validation error"), std::string::npos) << log;
}

// The library first opened has an older grammar whose node types the queries
// lack; the rebuild (from the repository) loads with them.
TEST(Build, QueriesThatFailOnlyWithTheOldLibraryLoadAfterOneRebuild) {
  JsonRepo j;
  j.manifest("{ git = " + toml_str(j.repo.string()) + ", rev = " + toml_str(j.rev) + " }");
  // The old library: the css grammar exported under the json symbol name.
  const fs::path css_src = src_dir(package("css"));
  const fs::path shim = j.repos.path() / "shim.c";
  // tree_sitter_json here only forwards to the css parser, so the file opens and its symbol is
  // found; the mismatch shows only when the json queries are compiled.
  write_text(shim, "const void *tree_sitter_css(void);\nconst void *tree_sitter_json(void) { return tree_sitter_css(); }\n");
  // The css parser calls its external scanner, so scanner.c is linked in as well; -I lets the
  // sources find their own headers.
  run_ok("cc", {"-shared", "-fPIC", "-O0", "-I", css_src.string(), (css_src / "parser.c").string(),
                (css_src / "scanner.c").string(), shim.string(), "-o",
                (j.home.wox() / "grammars/json.so").string()});
  StderrCapture cap;
  auto r = load_or_build("json");
  // The rebuild's log is taken only to keep it out of the test output.
  cap.take();
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_TRUE(ts::Query::compile(r->language, "(pair key: (string) @k)").has_value());
  close_library({r->library, r->language});
}

TEST(Build, ErrorTextsAndParserCheck) {
  EXPECT_EQ(GrammarError::abi_out_of_range(12).to_string(), "grammar ABI 12 outside supported 13..=15");
  EXPECT_EQ(GrammarError::invalid_query("x", QueryKind::indents).to_string(), "invalid indents.scm: x");
  EXPECT_EQ(GrammarError::not_built().to_string(), "not built");
  EXPECT_EQ(GrammarError::parser_init_failed("e").to_string(), "tree-sitter parser init failed: e");
  set_load_phase("x", LoadPhase::Fetching);
  // A second phase for the same name must replace the first, not add an entry; the loop below
  // counts the entries to check it.
  set_load_phase("x", LoadPhase::Compiling);
  int seen = 0;
  for (const auto& [name, phase] : load_phases()) {
    // The table is shared by the process and may hold names from other tests, so they are passed
    // over.
    if (name != "x") continue;
    ++seen;
    EXPECT_EQ(phase, LoadPhase::Compiling);
  }
  EXPECT_EQ(seen, 1);
}

}  // namespace build_test
}  // namespace synhl::grammar

namespace synhl::grammar {
namespace build_test {

using namespace synhl::testing;

TEST(Build, ScannerFilesAndTheCompilerChoice) {
  TempHome home;
  TempDir dir;
  ASSERT_TRUE(seed_manifest().has_value());
  const fs::path g = dir.path() / "g";
  fs::create_directories(g / "src");
  // The sources are copied because the test adds scanner files to them, and the packaged folder
  // must stay as it is.
  fs::copy(src_dir(package("json")), g / "src", fs::copy_options::recursive);
  write_text(home.wox() / "grammars.toml",
             "[[grammar]]\nname = \"json\"\nsource = { path = \"" + g.string() + "\" }\n");
  // A C++ scanner is compiled with the C++ library linked in.
  write_text(g / "src/scanner.cc",
             "#include <string>\nextern \"C\" unsigned long zuvfe_scanner_probe() { return std::string(\"ab\").size(); }\n");
  unsetenv("CC");
  auto r = fetch_and_build_grammar("json");
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  auto lib = load_library("json", grammar_library_path("json"));
  ASSERT_TRUE(lib.has_value()) << lib.error().to_string();
  // The probe is declared extern "C", so it is exported under its plain name; finding it proves
  // that scanner.cc was compiled and linked into the library.
  EXPECT_NE(dlsym(lib->library, "zuvfe_scanner_probe"), nullptr);
  close_library(*lib);
  // With both, only scanner.c is compiled (the broken scanner.cc would fail).
  write_text(g / "src/scanner.cc", "this is not C++\n");
  write_text(g / "src/scanner.c", "int zuvfe_c_scanner_probe(void) { return 1; }\n");
  // Takes away the library of the first build, so that it cannot stand in for the one built next.
  fs::remove(grammar_library_path("json"));
  r = fetch_and_build_grammar("json");
  EXPECT_TRUE(r.has_value()) << r.error().to_string();
  // CC names the compiler.
  setenv("CC", "false", 1);
  // The false command exits with a failure and prints nothing, so the error below ends right after
  // "compile failed: ".
  r = fetch_and_build_grammar("json");
  unsetenv("CC");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "compile failed: ");
}

}  // namespace build_test
}  // namespace synhl::grammar

namespace synhl::grammar {
namespace build_test {

using namespace synhl::testing;

// A server that refuses a shallow fetch of a revision that is no branch tip:
// the full fetch runs and the revision is checked out.
TEST(Build, RefusedShallowFetchFallsBackToAFullFetch) {
  TempHome home;
  TempDir repos;
  const fs::path repo = repos.path() / "json";
  const std::string first = make_grammar_repo(package("json"), repo);
  write_text(repo / "NEWS", "later\n");
  // The second commit moves the branch on, so `first` is still reachable but no longer a tip.
  run_ok("git", {"add", "-A"}, repo);
  run_ok("git", {"-c", "user.name=t", "-c", "user.email=t@example.invalid", "commit", "-q", "-m", "later"}, repo);
  ASSERT_TRUE(seed_manifest().has_value());
  write_text(home.wox() / "grammars.toml", "[[grammar]]\nname = \"json\"\nsource = { git = \"file://" +
                                               repo.string() + "\", rev = \"" + first + "\" }\n");
  // The original protocol, in which upload-pack refuses wants that are no tips.
  setenv("GIT_CONFIG_COUNT", "1", 1);
  // GIT_CONFIG_COUNT of 1 makes git read one pair, numbered 0, from the environment. This sets
  // protocol.version to 0 for git processes started from here without touching a configuration
  // file.
  setenv("GIT_CONFIG_KEY_0", "protocol.version", 1);
  setenv("GIT_CONFIG_VALUE_0", "0", 1);
  auto shallow = run_process("git", {"fetch", "-q", "--depth", "1", "file://" + repo.string(), first},
                             repos.path());
  auto r = fetch_and_build_grammar("json");
  // The settings are removed before any assertion can return, or later tests would run git with
  // the old protocol.
  unsetenv("GIT_CONFIG_COUNT");
  unsetenv("GIT_CONFIG_KEY_0");
  unsetenv("GIT_CONFIG_VALUE_0");
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(run_ok("git", {"rev-parse", "HEAD"}, home.wox() / "build/json"), first + "\n");
  // NEWS came with the second commit, so its absence shows that the files, and not only HEAD, are
  // those of `first`.
  EXPECT_FALSE(fs::exists(home.wox() / "build/json/NEWS"));
  ASSERT_TRUE(shallow.has_value());
  EXPECT_NE(shallow->status, 0) << "the shallow fetch of a non-tip revision was expected to be refused";
}

}  // namespace build_test
}  // namespace synhl::grammar
