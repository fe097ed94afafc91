/*
 * Maps names, file paths and fence words to language ids, and ids to their grammar and comment
 * markers. The data sits in fixed tables: an id goes through an index table to its row of specs,
 * and some ids have no row. Functions that need a row abort without one, so has_grammar is the
 * test to make first. A change to the language ids has to be carried into the specs, the index
 * table and the debug names together.
 */
#include "synhl/lang.hpp"

#include "synhl/util.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace synhl {
namespace {

using SV = std::string_view;

// Extensions are written without the dot and compared exactly, including case, with what follows
// the last dot of a file name.
constexpr SV kRs[] = {"rs"};
constexpr SV kPy[] = {"py"};
constexpr SV kZig[] = {"zig"};
constexpr SV kJs[] = {"js"};
constexpr SV kTs[] = {"ts"};
constexpr SV kJson[] = {"json"};
constexpr SV kToml[] = {"toml"};
constexpr SV kMd[] = {"md", "markdown"};
constexpr SV kCss[] = {"css"};
constexpr SV kHtml[] = {"html"};
constexpr SV kXml[] = {"svg", "xml"};
constexpr SV kSh[] = {"sh", "bash"};
constexpr SV kNu[] = {"nu", "nuon"};
constexpr SV kC[] = {"c", "h"};
constexpr SV kLua[] = {"lua"};
constexpr SV kSql[] = {"sql"};
constexpr SV kHcl[] = {"tf", "hcl"};
constexpr SV kGo[] = {"go"};
constexpr SV kYaml[] = {"yml", "yaml"};
constexpr SV kDockerNames[] = {"Dockerfile", "dockerfile"};
constexpr SV kJust[] = {"just"};
constexpr SV kJustNames[] = {"justfile", "Justfile", ".justfile", ".Justfile"};
constexpr SV kDiff[] = {"diff", "patch"};
constexpr SV kQz[] = {"qz"};

using Block = std::pair<SV, SV>;
constexpr std::optional<SV> kNone = std::nullopt;
constexpr std::optional<Block> kNoBlock = std::nullopt;
constexpr Block kCBlock{"/*", "*/"};
constexpr Block kXmlBlock{"<!--", "-->"};

// Rows are addressed by position through kSpecIndex: its entry 10, the place of Toml in
// kDebugNames, holds 6, the toml row here. Inserting a row in the middle shifts all later ones,
// and the index has to follow. TypeScript names the javascript grammar, which is what makes the
// two share one.
const std::array<LangSpec, 25> kSpecs = {{
    {"rust", kRs, {}, "rust", SV("//"), kCBlock, Lang::Rust},
    {"python", kPy, {}, "python", SV("#"), kNoBlock, Lang::Python},
    {"zig", kZig, {}, "zig", SV("//"), kNoBlock, Lang::Zig},
    {"javascript", kJs, {}, "javascript", SV("//"), kCBlock, Lang::JavaScript},
    {"typescript", kTs, {}, "javascript", SV("//"), kCBlock, Lang::TypeScript},
    {"json", kJson, {}, "json", kNone, kNoBlock, Lang::Json},
    {"toml", kToml, {}, "toml", SV("#"), kNoBlock, Lang::Toml},
    {"markdown", kMd, {}, "markdown", kNone, kXmlBlock, Lang::Markdown},
    {"markdown_inline", {}, {}, "markdown_inline", kNone, kXmlBlock, Lang::MarkdownInline},
    {"css", kCss, {}, "css", kNone, kCBlock, Lang::Css},
    {"html", kHtml, {}, "html", kNone, kXmlBlock, Lang::Html},
    {"xml", kXml, {}, "xml", kNone, kXmlBlock, Lang::Xml},
    {"shell", kSh, {}, "bash", SV("#"), kNoBlock, Lang::Shell},
    {"nushell", kNu, {}, "nu", SV("#"), kNoBlock, Lang::Nushell},
    {"c", kC, {}, "c", SV("//"), kCBlock, Lang::C},
    {"lua", kLua, {}, "lua", SV("--"), Block{"--[[", "]]"}, Lang::Lua},
    {"sql", kSql, {}, "sql", SV("--"), kCBlock, Lang::Sql},
    {"hcl", kHcl, {}, "hcl", SV("#"), kCBlock, Lang::Hcl},
    {"go", kGo, {}, "go", SV("//"), kCBlock, Lang::Go},
    {"yaml", kYaml, {}, "yaml", SV("#"), kNoBlock, Lang::Yaml},
    {"dockerfile", {}, kDockerNames, "dockerfile", SV("#"), kNoBlock, Lang::Dockerfile},
    {"just", kJust, kJustNames, "just", SV("#"), kNoBlock, Lang::Just},
    {"diff", kDiff, {}, "diff", kNone, kNoBlock, Lang::Diff},
    {"qz", kQz, {}, "qz", SV("#"), kNoBlock, Lang::Qz},
    {"rust_format_args", {}, {}, "rust_format_args", kNone, kNoBlock, Lang::RustFormatArgs},
}};

// Index of each language's spec in kSpecs, -1 for none.
constexpr std::array<int, 31> kSpecIndex = {0,  1,  2,  3,  4,  5,  -1, -1, -1, -1, 6,
                                            7,  8,  -1, 9,  10, 11, 12, 13, 14, 15, 16,
                                            17, 18, 19, 20, 21, 22, 23, 24, -1};

// Indexed by the numeric value of the id, so the order must match that of the enum and of
// kSpecIndex.
constexpr std::array<SV, 31> kDebugNames = {
    "Rust",   "Python",  "Zig",    "JavaScript", "TypeScript",    "Json",   "JsonLines",
    "Csv",    "Tsv",     "Log",    "Toml",       "Markdown",      "MarkdownInline",
    "Wit",    "Css",     "Html",   "Xml",        "Shell",         "Nushell", "C",
    "Lua",    "Sql",     "Hcl",    "Go",         "Yaml",          "Dockerfile", "Just",
    "Diff",   "Qz",      "RustFormatArgs", "Plain"};

[[noreturn]] void die(std::string_view message) {
  // A string_view need not end in a zero byte, so the length is passed explicitly.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::abort();
}

}  // namespace

std::span<const LangSpec> lang_specs() { return kSpecs; }

// Aborts for ids without a row. The Plain test comes first only to give that case its own message.
const LangSpec& lang_spec(Lang lang) {
  if (lang == Lang::Plain) die("assertion failed: plain text has no language spec");
  const auto v = static_cast<std::size_t>(lang);
  if (v >= kSpecIndex.size() || kSpecIndex[v] < 0) die("all language ids must have specs");
  return kSpecs[static_cast<std::size_t>(kSpecIndex[v])];
}

// Exact and case-sensitive, over the spec names alone. Names that lang_name gives to ids without a
// spec, such as "jsonl" or "plain", are not found here.
std::optional<Lang> lang_from_name(SV name) {
  for (const auto& s : kSpecs) {
    if (s.name == name) return s.lang;
  }
  return std::nullopt;
}

// Tries the last path component as a full file name, then its extension. "src/app.test.rs/" loses
// its trailing slash, leaves "app.test.rs" and gives Rust through "rs".
std::optional<Lang> lang_from_path(SV path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  // Both separators count on every platform.
  const auto sep = path.find_last_of("/\\");
  SV file = sep == SV::npos ? path : path.substr(sep + 1);
  if (file.empty() || file == ".." || !util::valid_utf8(file)) return std::nullopt;
  // File names go first because some have no usable extension: ".justfile" has its only dot at 0
  // and would be turned away below.
  for (const auto& s : kSpecs) {
    for (SV f : s.file_names) {
      if (f == file) return s.lang;
    }
  }
  const auto dot = file.rfind('.');
  // A dot in first place marks a hidden file and not an extension, so ".rs" alone has no language.
  if (dot == SV::npos || dot == 0) return std::nullopt;
  const SV ext = file.substr(dot + 1);
  if (ext.empty()) return std::nullopt;
  // These four ids have no row in kSpecs, so the extension loop below could not find them.
  if (ext == "jsonl" || ext == "ndjson") return Lang::JsonLines;
  if (ext == "csv") return Lang::Csv;
  if (ext == "tsv") return Lang::Tsv;
  if (ext == "log") return Lang::Log;
  for (const auto& s : kSpecs) {
    for (SV e : s.extensions) {
      if (e == ext) return s.lang;
    }
  }
  return std::nullopt;
}

// Packs the optional result into one byte, with kNoLang standing for no match.
std::uint8_t lang_from_name_byte(SV name) {
  const auto l = lang_from_name(name);
  return l ? static_cast<std::uint8_t>(*l) : kNoLang;
}

std::uint8_t lang_from_path_byte(SV path) {
  const auto l = lang_from_path(path);
  return l ? static_cast<std::uint8_t>(*l) : kNoLang;
}

// False for Plain and the other ids marked -1, and also for values beyond the table.
bool has_grammar(Lang lang) {
  const auto v = static_cast<std::size_t>(lang);
  return v < kSpecIndex.size() && kSpecIndex[v] >= 0;
}

SV lang_name(Lang lang) {
  // The cases are exactly the ids without a spec; one left out would reach lang_spec and abort.
  switch (lang) {
    case Lang::JsonLines: return "jsonl";
    case Lang::Csv: return "csv";
    case Lang::Tsv: return "tsv";
    case Lang::Log: return "log";
    case Lang::Plain: return "plain";
    case Lang::Wit: return "wit";
    default: return lang_spec(lang).name;
  }
}

// Does not abort on an unknown value, so it can be used in diagnostics for any id.
SV lang_debug_name(Lang lang) {
  const auto v = static_cast<std::size_t>(lang);
  return v < kDebugNames.size() ? kDebugNames[v] : SV("?");
}

// Aborts for an id without a spec, naming the language in the message.
SV grammar_name(Lang lang) {
  if (!has_grammar(lang)) {
    std::string m(lang_name(lang));
    m += " has no tree-sitter grammar";
    die(m);
  }
  return lang_spec(lang).grammar;
}

// Empty both for a language without a spec and for one with a spec but no line comment, such as
// Json.
std::optional<SV> line_comment(Lang lang) {
  if (!has_grammar(lang)) return std::nullopt;
  return lang_spec(lang).line_comment;
}

std::optional<std::pair<SV, SV>> block_comment(Lang lang) {
  if (!has_grammar(lang)) return std::nullopt;
  return lang_spec(lang).block_comment;
}

bool shares_grammar(Lang a, Lang b) {
  // Tested first because grammar_name aborts without a grammar. Two ids without one therefore
  // never count as sharing, even when they are equal.
  if (!has_grammar(a) || !has_grammar(b)) return false;
  return grammar_name(a) == grammar_name(b);
}

// "a.ts" shares with JavaScript, but "a.jsonl" does not share with Json, since its own id has no
// grammar.
bool path_shares_grammar(SV path, Lang lang) {
  const auto p = lang_from_path(path);
  if (!p || !has_grammar(*p) || !has_grammar(lang)) return false;
  return grammar_name(*p) == grammar_name(lang);
}

// Tries the spec name, then treats the word as an extension by looking up a made-up file name:
// "rs" becomes "x.rs" and gives Rust. "jsonl" gives JsonLines here, whereas fence_language maps it
// to Json.
std::optional<Lang> lang_from_fence_name(SV name) {
  if (auto l = lang_from_name(name)) return l;
  std::string p = "x.";
  p += name;
  return lang_from_path(p);
}

std::ostream& operator<<(std::ostream& os, Lang lang) { return os << lang_debug_name(lang); }

}  // namespace synhl
