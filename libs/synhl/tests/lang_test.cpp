/*
 * Pins how a spec name, a code fence label or a file path is turned into a language, and what
 * names, grammars and comment marks each language then reports. The three lookups differ in
 * strictness, so one text can succeed in one and fail in another. The name lookup returns a byte
 * with kNoLang for no match, while the other two return an optional. Asking for a spec or grammar
 * name that a language lacks ends the process, which the death tests check.
 */
#include "synhl/lang.hpp"

#include <gtest/gtest.h>

namespace synhl {
namespace lang_test {

using L = Lang;
constexpr std::uint8_t N = kNoLang;
// Gives the byte form that lang_from_name_byte returns, so languages and N can share one table
// column.
std::uint8_t b(L l) { return static_cast<std::uint8_t>(l); }

// Case, spaces and aliases all matter here. jsonl and plain are refused although lang_name returns
// them, because those languages have no spec.
TEST(Lang, FromNameAcceptsOnlyExactSpecNames) {
  const std::pair<const char*, std::uint8_t> cases[] = {
      {"rust", b(L::Rust)}, {"Rust", N}, {"RUST", N}, {"rs", N}, {" rust", N},
      {"shell", b(L::Shell)}, {"bash", N}, {"sh", N}, {"nushell", b(L::Nushell)}, {"nu", N},
      {"markdown_inline", b(L::MarkdownInline)}, {"rust_format_args", b(L::RustFormatArgs)},
      {"jsonl", N}, {"csv", N}, {"plain", N}, {"wit", N}, {"", N}, {"dockerfile", b(L::Dockerfile)},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(lang_from_name_byte(name), want) << name;
}

// Looser than the name lookup: bash, rs and csv resolve here. Case still counts, so Dockerfile
// gives nothing although the path lookup accepts it.
TEST(Lang, FenceNamesResolveByNameThenExtension) {
  const std::pair<const char*, std::optional<L>> cases[] = {
      {"rs", L::Rust},       {"py", L::Python},   {"js", L::JavaScript}, {"ts", L::TypeScript},
      {"md", L::Markdown},   {"sh", L::Shell},    {"bash", L::Shell},    {"nu", L::Nushell},
      {"nuon", L::Nushell},  {"tf", L::Hcl},      {"yml", L::Yaml},      {"svg", L::Xml},
      {"h", L::C},           {"patch", L::Diff},  {"ndjson", L::JsonLines}, {"jsonl", L::JsonLines},
      {"csv", L::Csv},       {"tsv", L::Tsv},     {"log", L::Log},       {"plain", std::nullopt},
      {"text", std::nullopt}, {"txt", std::nullopt}, {"Dockerfile", std::nullopt},
      {"dockerfile", L::Dockerfile},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(lang_from_fence_name(name), want) << name;
}

// Both slash kinds separate folders, and a trailing slash is dropped, so src/lib.rs/ is still
// Rust. Only the last extension counts: notes.md.diff is Diff, and archive.tar.gz is judged by gz
// alone.
TEST(Lang, FromPathUsesWholeNamesThenTheLastExtension) {
  const std::pair<const char*, std::optional<L>> cases[] = {
      {"Dockerfile", L::Dockerfile}, {"src/Dockerfile", L::Dockerfile}, {"dockerfile", L::Dockerfile},
      {"DOCKERFILE", std::nullopt},  {"Dockerfile.dev", std::nullopt},  {"x.Dockerfile", std::nullopt},
      {".justfile", L::Just},        {"sub\\Justfile", L::Just},        {"justfile.just", L::Just},
      {"a.JSON", std::nullopt},      {"A.RS", std::nullopt},            {"data.ndjson", L::JsonLines},
      {"main.tf", L::Hcl},           {"icon.svg", L::Xml},              {"x.qz", L::Qz},
      {"x.", std::nullopt},          {"Makefile", std::nullopt},        {"archive.tar.gz", std::nullopt},
      {"notes.md.diff", L::Diff},    {".bashrc", std::nullopt},         {"dir/sub/", std::nullopt},
      {"a/..", std::nullopt},        {"src/lib.rs/", L::Rust},          {"q.sql", L::Sql},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(lang_from_path(path), want) << path;
}

TEST(Lang, NamesGrammarsAndComments) {
  EXPECT_EQ(lang_name(L::JsonLines), "jsonl");
  EXPECT_EQ(lang_name(L::Plain), "plain");
  EXPECT_EQ(grammar_name(L::TypeScript), "javascript");
  EXPECT_EQ(grammar_name(L::Shell), "bash");
  EXPECT_EQ(grammar_name(L::Nushell), "nu");
  EXPECT_TRUE(shares_grammar(L::JavaScript, L::TypeScript));
  EXPECT_TRUE(shares_grammar(L::Rust, L::Rust));
  EXPECT_FALSE(shares_grammar(L::Json, L::JsonLines));
  // Plain has no grammar, so it does not share one even with itself.
  EXPECT_FALSE(shares_grammar(L::Plain, L::Plain));
  EXPECT_TRUE(path_shares_grammar("a/b.ts", L::JavaScript));
  EXPECT_FALSE(path_shares_grammar("a/b.jsonl", L::Json));
  EXPECT_EQ(line_comment(L::Lua), "--");
  EXPECT_EQ(block_comment(L::Lua), (std::pair<std::string_view, std::string_view>{"--[[", "]]"}));
  for (L l : {L::Json, L::Diff, L::RustFormatArgs}) {
    EXPECT_FALSE(line_comment(l)) << l;
    EXPECT_FALSE(block_comment(l)) << l;
  }
  EXPECT_FALSE(line_comment(L::Markdown));
  EXPECT_EQ(block_comment(L::Markdown), (std::pair<std::string_view, std::string_view>{"<!--", "-->"}));
  int with_grammar = 0;
  // The bound is the highest id tried; a language added above 30 is not counted until it is
  // raised.
  for (int v = 0; v <= 30; ++v) with_grammar += has_grammar(static_cast<L>(v)) ? 1 : 0;
  EXPECT_EQ(with_grammar, 25);
  EXPECT_EQ(lang_specs().size(), 25u);
  for (std::size_t i = 0; i < lang_specs().size(); ++i) {
    // Comparing addresses shows that lang_spec returns the table entry itself, and that no
    // language appears twice in the table.
    EXPECT_EQ(&lang_spec(lang_specs()[i].lang), &lang_specs()[i]);
  }
}

// EXPECT_DEATH runs each call in a child process and matches its error output, so the messages are
// part of what is tested.
TEST(LangDeathTest, SpeclessLanguagesStopThePrograms) {
  EXPECT_DEATH((void)lang_spec(L::Plain), "plain text has no language spec");
  EXPECT_DEATH((void)lang_spec(L::Csv), "all language ids must have specs");
  EXPECT_DEATH((void)grammar_name(L::JsonLines), "jsonl has no tree-sitter grammar");
}

}  // namespace lang_test
}  // namespace synhl
