#pragma once
// The languages the highlighter knows, their static specs and the lookups by
// name and by file path.
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string_view>
#include <utility>

namespace synhl {

enum class Lang : std::uint8_t {
  Rust = 0,
  Python,
  Zig,
  JavaScript,
  TypeScript,
  Json,
  JsonLines,
  Csv,
  Tsv,
  Log,
  Toml,
  Markdown,
  MarkdownInline,
  Wit,
  Css,
  Html,
  Xml,
  Shell,
  Nushell,
  C,
  Lua,
  Sql,
  Hcl,
  Go,
  Yaml,
  Dockerfile,
  Just,
  Diff,
  Qz,
  RustFormatArgs,
  Plain,
};

// Where an optional language travels as one byte.
inline constexpr std::uint8_t kNoLang = 255;

struct LangSpec {
  std::string_view name;
  std::span<const std::string_view> extensions;
  std::span<const std::string_view> file_names;
  std::string_view grammar;
  std::optional<std::string_view> line_comment;
  std::optional<std::pair<std::string_view, std::string_view>> block_comment;
  Lang lang;
};

// The 25 specs in id order.
std::span<const LangSpec> lang_specs();

// Precondition: `lang` has a spec (aborts otherwise).
const LangSpec& lang_spec(Lang lang);

// Exact, case-sensitive spec name; none otherwise.
std::optional<Lang> lang_from_name(std::string_view name);
std::optional<Lang> lang_from_path(std::string_view path);
// The one-byte forms: 255 for none.
std::uint8_t lang_from_name_byte(std::string_view name);
std::uint8_t lang_from_path_byte(std::string_view path);

std::string_view lang_name(Lang lang);
// The debug name (the enumerator's name).
std::string_view lang_debug_name(Lang lang);
bool has_grammar(Lang lang);
// Precondition: has_grammar (aborts with "<name> has no tree-sitter grammar").
std::string_view grammar_name(Lang lang);
std::optional<std::string_view> line_comment(Lang lang);
std::optional<std::pair<std::string_view, std::string_view>> block_comment(Lang lang);
bool shares_grammar(Lang a, Lang b);
bool path_shares_grammar(std::string_view path, Lang lang);

// A code-fence name: by spec name first, then as the extension of "x.<name>".
std::optional<Lang> lang_from_fence_name(std::string_view name);

std::ostream& operator<<(std::ostream& os, Lang lang);

}  // namespace synhl
