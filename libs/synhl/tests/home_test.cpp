/*
 * Checks how a home directory is filled with a grammar manifest and query files, how manifest
 * entries are looked up, and how query files pull in one another. Tests of repeated seeding call
 * seed_manifest() twice: the first run lays down the files and their digest records, the test then
 * alters some, and the second run must tell user edits from unedited text. Seeding and lookup take
 * no directory and find it through HOME, so the tests share process-wide state and cannot run side
 * by side in one process.
 */
#include "synhl/grammar/home.hpp"

#include <gtest/gtest.h>

#include "support.hpp"
#include "synhl/grammar/registry.hpp"

namespace synhl::grammar {
namespace home_test {

using synhl::testing::read_text;
using synhl::testing::TempHome;
using synhl::testing::write_text;

// Descends into subfolders, so a count over queries also walks .seed-hashes. The records there end
// in .scm.hash, whose extension() is just .hash, so they do not add to the .scm count.
std::size_t count_files(const fs::path& dir, std::string_view ext) {
  std::size_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file() && e.path().extension() == ext) ++n;
  }
  return n;
}

TEST(Home, FirstRunWritesTheSeedManifestQueriesAndRecords) {
  TempHome home;
  ASSERT_TRUE(seed_manifest().has_value());
  EXPECT_EQ(read_text(home.wox() / "grammars.toml"), seed_manifest_text());
  EXPECT_TRUE(fs::is_directory(home.wox() / "grammars"));
  // Adding or dropping a seed query changes this count, and may also shift the index 53 used in
  // the next test.
  EXPECT_EQ(seed_queries().size(), 57u);
  EXPECT_EQ(count_files(home.wox() / "queries", ".scm"), 57u);
  EXPECT_EQ(count_files(home.wox() / "queries" / ".seed-hashes", ".hash"), 57u);
  for (const SeedQuery& q : seed_queries()) {
    EXPECT_EQ(read_text(home.wox() / "queries" / q.path), q.text) << q.path;
    EXPECT_EQ(read_text(seed_hash_path(home.wox() / "queries", q.path)), seed_digest(q.text));
  }
  EXPECT_EQ(seed_hash_path("/q", "rust/highlights.scm"), fs::path("/q/.seed-hashes/rust/highlights.scm.hash"));
  // The 64-bit FNV-1a digest of the empty text and of "a".
  EXPECT_EQ(seed_digest(""), "cbf29ce484222325");
  EXPECT_EQ(seed_digest("a"), "af63dc4c8601ec8c");
}

TEST(Home, LaterRunsKeepUserEditsAndReplaceUneditedFiles) {
  TempHome home;
  ASSERT_TRUE(seed_manifest().has_value());
  const fs::path q = home.wox() / "queries";
  const fs::path edited = q / "json/highlights.scm";
  const fs::path stale = q / "toml/highlights.scm";
  const fs::path unrecorded = q / "c/highlights.scm";
  // The record from the first run still holds the seed's digest, so this text no longer matches it
  // and counts as a user edit.
  write_text(edited, "; mine\n(string) @string\n");
  // A file the program wrote earlier with another embedded text: its record matches it.
  write_text(stale, "; older seed\n");
  write_text(seed_hash_path(q, "toml/highlights.scm"), seed_digest("; older seed\n"));
  // The file keeps its current seed text and loses just its record. The second run must restore
  // the record without rewriting the file, which the saved write time checks.
  fs::remove(seed_hash_path(q, "c/highlights.scm"));
  const auto unrecorded_time = fs::last_write_time(unrecorded);
  ASSERT_TRUE(seed_manifest().has_value());
  EXPECT_EQ(read_text(edited), "; mine\n(string) @string\n");
  // The record keeps the digest of the seed, not of the user's text; that mismatch is what
  // protects the edit on later runs. Index 53 has to be json/highlights.scm, so reordering the
  // seeds breaks this line.
  EXPECT_EQ(read_text(seed_hash_path(q, "json/highlights.scm")),
            seed_digest(std::string(seed_queries()[53].text)));
  EXPECT_NE(read_text(stale), "; older seed\n");
  EXPECT_EQ(read_text(seed_hash_path(q, "c/highlights.scm")), seed_digest(read_text(unrecorded)));
  EXPECT_EQ(fs::last_write_time(unrecorded), unrecorded_time);
}

TEST(Home, ManifestMergeAppendsMissingSeedEntriesOnly) {
  TempHome home;
  ASSERT_TRUE(seed_manifest().has_value());
  const fs::path m = home.wox() / "grammars.toml";
  std::string text = read_text(m);
  // The closing quote after go keeps the search from stopping at a longer name that starts with
  // the same letters.
  const auto at = text.find("[[grammar]]\nname = \"go\"");
  ASSERT_NE(at, std::string::npos);
  const auto next = text.find("[[grammar]]", at + 1);
  const std::string go_block = text.substr(at, next - at);
  text.erase(at, next - at);
  write_text(m, text);
  ASSERT_TRUE(seed_manifest().has_value());
  const std::string merged = read_text(m);
  // Merging appends and leaves the existing text byte for byte, so user formatting and order
  // survive.
  ASSERT_TRUE(merged.starts_with(text));
  std::string want = go_block;
  while (want.ends_with('\n')) want.pop_back();
  // The cut block carries the newlines that set it apart from the next entry. The merge adds one
  // newline before the entry and none after it, hence the trimming above.
  EXPECT_EQ(merged.substr(text.size()), "\n" + want);

  // An empty manifest receives all 25 entries after two newlines.
  write_text(m, "");
  ASSERT_TRUE(seed_manifest().has_value());
  const std::string all = read_text(m);
  EXPECT_TRUE(all.starts_with("\n\n[[grammar]]\nname = \"rust\""));
  std::size_t entries = 0;
  // Searching from p + 1 steps past the current match; starting at p would find the same header
  // forever.
  for (auto p = all.find("[[grammar]]"); p != std::string::npos; p = all.find("[[grammar]]", p + 1)) ++entries;
  EXPECT_EQ(entries, 25u);
  // Just the entries are copied, without comment lines. A # inside a value would fail this check
  // too.
  EXPECT_EQ(all.find('#'), std::string::npos);
  EXPECT_TRUE(all.ends_with("source = { path = \"grammars/tree-sitter-qz\" }"));
}

TEST(Home, UnparseableManifestBlocksSeeding) {
  TempHome home;
  // The header lacks a closing bracket and the value is missing, so the text is not valid TOML.
  write_text(home.wox() / "grammars.toml", "[[grammar]\nname = ");
  auto r = seed_manifest();
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().text().empty());
  EXPECT_EQ(read_text(home.wox() / "grammars.toml"), "[[grammar]\nname = ");
  // A manifest that does not parse stops seeding before the query files are written, and the
  // broken file itself stays as the user left it.
  EXPECT_FALSE(fs::exists(home.wox() / "queries" / "rust"));
  auto e = manifest_entry("rust");
  ASSERT_FALSE(e.has_value());
  EXPECT_TRUE(e.error().to_string().starts_with("git failed: bad manifest: ")) << e.error().to_string();
}

TEST(Home, ManifestLookup) {
  TempHome home;
  write_text(home.wox() / "grammars.toml", R"(
grammar = [
  { name = "rust", source = { nothing = "here" } },
  { name = "rust", source = { git = "https://example.invalid/r", rev = "abc" } },
  { name = 5 },
  "not a table",
  { name = "both", source = { path = "/src/both", git = "https://example.invalid/b", subpath = "sub" } },
  { name = "numrev", source = { git = "https://example.invalid/n", rev = 7 } },
  { name = "withrev", source = { git = "https://example.invalid/w", rev = "0123" } },
]
)");
  // The first entry with a matching name decides. Its source has neither path nor git, so the
  // lookup fails even though the second rust entry is complete.
  EXPECT_EQ(manifest_entry("rust").error(), GrammarError::no_manifest_entry());
  EXPECT_EQ(manifest_entry("absent").error(), GrammarError::no_manifest_entry());
  auto both = manifest_entry("both");
  ASSERT_TRUE(both.has_value());
  // A path wins over git when an entry gives both. Reaching this entry also shows that the numeric
  // name and the bare string before it are skipped without an error.
  EXPECT_EQ(std::get<PathSource>(both->source.kind).folder, "/src/both");
  EXPECT_EQ(both->source.subpath, "sub");
  auto numrev = manifest_entry("numrev");
  ASSERT_TRUE(numrev.has_value());
  // A rev that is not a string is treated as absent, and the entry stays usable.
  EXPECT_EQ(std::get<GitSource>(numrev->source.kind).rev, std::nullopt);
  EXPECT_EQ(std::get<GitSource>(manifest_entry("withrev")->source.kind).rev, "0123");

  fs::remove(home.wox() / "grammars.toml");
  EXPECT_TRUE(manifest_entry("rust").error().to_string().starts_with("git failed: cannot read manifest: "));
  write_text(home.wox() / "grammars.toml", "title = 'no grammar array'\n");
  // A manifest that parses but has no grammar array means no entry, while an unreadable one gives
  // a read error.
  EXPECT_EQ(manifest_entry("rust").error(), GrammarError::no_manifest_entry());
}

TEST(Home, QueryFilesInheritTheirBasesOnce) {
  TempHome home;
  const fs::path q = home.wox() / "queries";
  write_text(q / "a/highlights.scm", "(a) @a\r\n  ;   inherits:  ecma , , other \r\n; inherit: ecma\r\n(z) @z");
  write_text(q / "ecma/highlights.scm", "(e) @e\n; inherits: a\n");
  write_text(q / "other/highlights.scm", "; inherits: ecma\n(o) @o\n");
  std::vector<std::string> visited;
  auto text = read_query(q, "a", QueryKind::highlights, visited);
  ASSERT_TRUE(text.has_value());
  // The inherits line is replaced by each base's text plus a newline, and the empty name between
  // the commas is skipped. ecma names a again and other names ecma again; both are already
  // visited, so those lines add nothing. The misspelt inherit: line stays as a plain comment, CRLF
  // becomes LF, and the last line gains a newline.
  EXPECT_EQ(*text, "(a) @a\n(e) @e\n\n(o) @o\n\n; inherit: ecma\n(z) @z\n");
  EXPECT_EQ(visited, (std::vector<std::string>{"a", "ecma", "other"}));
  // Names left from an earlier read would count as already included, so each separate read starts
  // with an empty list.
  visited.clear();
  EXPECT_FALSE(read_query(q, "missing", QueryKind::highlights, visited).has_value());
  // These two bytes are not valid UTF-8, so the file exists but cannot be read as text.
  write_text(q / "bad/highlights.scm", "\xff\xfe");
  visited.clear();
  EXPECT_FALSE(read_query(q, "bad", QueryKind::highlights, visited).has_value());
  const QueryTexts all = read_queries("a");
  EXPECT_TRUE(all[0].has_value());
  // Slot 0 holds the highlights; folder a has no files for the other five kinds.
  for (int k = 1; k < 6; ++k) EXPECT_FALSE(all[k].has_value());
}

TEST(Home, WithoutHomeNothingIsReadOrWritten) {
  synhl::testing::TempDir cwd_dir;
  const fs::path old_cwd = fs::current_path();
  fs::current_path(cwd_dir.path());
  const char* old_home = std::getenv("HOME");
  // The text is copied because later setenv and unsetenv calls may invalidate the pointer from
  // getenv.
  const std::string saved = old_home ? old_home : "";
  // Planted bait: if a missing HOME turned into a relative .wox path, the lookups below would find
  // these files in the current directory.
  write_text(cwd_dir.path() / ".wox/grammars.toml",
             "[[grammar]]\nname = \"json\"\nsource = { path = \"planted\" }\n");
  write_text(cwd_dir.path() / ".wox/queries/json/highlights.scm", "(string) @string\n");
  // The cast gives both list elements the type const char*; a bare nullptr beside a string literal
  // would not deduce.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    if (value) {
      setenv("HOME", value, 1);
    } else {
      unsetenv("HOME");
    }
    EXPECT_FALSE(grammar_home().has_value());
    auto seeded = seed_manifest();
    ASSERT_FALSE(seeded.has_value());
    EXPECT_EQ(seeded.error().text(), "HOME is not set");
    EXPECT_EQ(manifest_entry("json").error().to_string(), "git failed: cannot read manifest: HOME is not set");
    for (const auto& t : read_queries("json")) EXPECT_FALSE(t.has_value());
    synhl::testing::StderrCapture cap;
    EXPECT_FALSE(ensure_for_test(Lang::Json));
    EXPECT_NE(cap.take().find("git failed: cannot read manifest: HOME is not set"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(cwd_dir.path() / ".wox/grammars"));
  setenv("HOME", saved.c_str(), 1);
  fs::current_path(old_cwd);
}

}  // namespace home_test
}  // namespace synhl::grammar

namespace synhl::grammar {
namespace home_test {

// Files holding a text that an earlier release seeded count as unedited.
TEST(Home, LegacySeedTextsAreReplaced) {
  synhl::testing::TempHome home;
  ASSERT_TRUE(seed_manifest().has_value());
  const fs::path q = home.wox() / "queries";
  const fs::path legacy = synhl::testing::env_dir("ZUVFE_SOURCE_DIR") / "libs/synhl/legacy";
  for (const char* folder : {"css", "ecma"}) {
    const std::string old = synhl::testing::read_text(legacy / (std::string(folder) + "-highlights.scm"));
    ASSERT_FALSE(old.empty());
    const std::string rel = std::string(folder) + "/highlights.scm";
    synhl::testing::write_text(q / rel, old);
    // With no record left, the text itself is the one sign that the file is unedited.
    fs::remove(seed_hash_path(q, rel));
  }
  // The same text elsewhere is a user edit.
  synhl::testing::write_text(q / "json/highlights.scm", synhl::testing::read_text(legacy / "css-highlights.scm"));
  // This file is in the same state as the css one except for its path, so a legacy text must be
  // matched together with the path it was seeded at.
  fs::remove(seed_hash_path(q, "json/highlights.scm"));
  ASSERT_TRUE(seed_manifest().has_value());
  for (const SeedQuery& s : seed_queries()) {
    if (s.path == "css/highlights.scm" || s.path == "ecma/highlights.scm") {
      EXPECT_EQ(synhl::testing::read_text(q / s.path), s.text) << s.path;
    }
  }
  EXPECT_EQ(synhl::testing::read_text(q / "json/highlights.scm"),
            synhl::testing::read_text(legacy / "css-highlights.scm"));
}

}  // namespace home_test
}  // namespace synhl::grammar
