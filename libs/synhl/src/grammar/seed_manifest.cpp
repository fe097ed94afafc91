/*
 * Supplies two pieces of constant data for seeding: the text of the starting grammar manifest, and
 * hashes that identify older seeded texts of two query files. Both functions read nothing but
 * their argument and constants, so they can be called in any order and from any thread. The views
 * they hand out point at string literals and stay valid for the whole run of the process. Nothing
 * is parsed or checked here, so a mistake in the TOML compiles without complaint and shows up
 * first where the text is read.
 */
#include "synhl/grammar/home.hpp"

namespace synhl::grammar {

// Returns the same view on each call, without copying the text. The lines beginning with # inside
// the literal are TOML comments and part of the returned text, so rewording one changes the
// manifest text just as editing an entry does.
std::string_view seed_manifest_text() {
  // The raw string runs from the opening parenthesis to the closing parenthesis followed by toml
  // and a quote, so that sequence must not occur inside the text. Quotes and backslashes in
  // between need no escaping and reach the reader unchanged. Entry names are keys used elsewhere:
  // highlighting asks for the parser of "markdown_inline" by that exact name. That entry and
  // "markdown" share one repository and one rev and differ in subpath, so move both revs together
  // if the two grammars are to come from the same commit.
  static constexpr std::string_view kText = R"toml(# Seed grammar manifest. On first run the program writes it to ~/.wox/grammars.toml,
# where you may edit it. When a grammar's compiled library is absent from
# ~/.wox/grammars/, the program clones its repository at the pinned rev and compiles it.
#
#   name    - grammar name: the library's file stem and the exported tree_sitter_<name> symbol
#   git     - repository URL
#   rev     - pinned commit (required for reproducible builds): it locks the grammar's
#             tree-sitter ABI, which must lie between 13 and 15
#   subpath - optional sub-folder containing src/ (as for typescript and markdown)
#   path    - instead of git and rev: a local folder compiled in place, with no clone;
#             a relative folder lies in this folder (~/.wox), not where the program started
#
# The sources are those known to compile to grammars whose ABI suits tree-sitter 0.25.

[[grammar]]
name = "rust"
source = { git = "https://github.com/tree-sitter/tree-sitter-rust", rev = "2a58b00ed44829eebcbe6f932604093b9396a43b" }

[[grammar]]
name = "python"
source = { git = "https://github.com/tree-sitter/tree-sitter-python", rev = "26855eabccb19c6abf499fbc5b8dc7cc9ab8bc64" }

[[grammar]]
name = "zig"
source = { git = "https://github.com/tree-sitter-grammars/tree-sitter-zig", rev = "21e2218e0ec7f4e3c0640d16bf8c67e6f0a61e18" }

[[grammar]]
name = "javascript"
source = { git = "https://github.com/tree-sitter/tree-sitter-javascript", rev = "44c892e0be055ac465d5eeddae6d3e194424e7de" }

[[grammar]]
name = "typescript"
source = { git = "https://github.com/tree-sitter/tree-sitter-typescript", rev = "75b3874edb2dc714fb1fd77a32013d0f8699989f", subpath = "typescript" }

[[grammar]]
name = "json"
source = { git = "https://github.com/tree-sitter/tree-sitter-json", rev = "001c28d7a29832b06b0e831ec77845553c89b56d" }

[[grammar]]
name = "toml"
source = { git = "https://github.com/tree-sitter-grammars/tree-sitter-toml", rev = "64b56832c2cffe41758f28e05c756a3a98d16f41" }

[[grammar]]
name = "markdown"
source = { git = "https://github.com/tree-sitter-grammars/tree-sitter-markdown", rev = "5cdc549ab8f461aff876c5be9741027189299cec", subpath = "tree-sitter-markdown" }

[[grammar]]
name = "markdown_inline"
source = { git = "https://github.com/tree-sitter-grammars/tree-sitter-markdown", rev = "5cdc549ab8f461aff876c5be9741027189299cec", subpath = "tree-sitter-markdown-inline" }

[[grammar]]
name = "css"
source = { git = "https://github.com/tree-sitter/tree-sitter-css", rev = "dda5cfc5722c429eaba1c910ca32c2c0c5bb1a3f" }

[[grammar]]
name = "html"
source = { git = "https://github.com/tree-sitter/tree-sitter-html", rev = "281738071a38865c9c52b41cd3f42a626407ffa1" }

[[grammar]]
name = "xml"
source = { git = "https://github.com/tree-sitter-grammars/tree-sitter-xml", rev = "863dbc381f44f6c136a399e684383b977bb2beaa", subpath = "xml" }

[[grammar]]
name = "bash"
source = { git = "https://github.com/tree-sitter/tree-sitter-bash", rev = "801326684a26ffc4e749bb016c50c6c30bdfa345" }

[[grammar]]
name = "nu"
source = { git = "https://github.com/nushell/tree-sitter-nu", rev = "9467420d184bd2c510378f4cda624eca35dd4590" }

[[grammar]]
name = "c"
source = { git = "https://github.com/tree-sitter/tree-sitter-c", rev = "d8d0503aa0152119149ecad76685f37682c0d03f" }

[[grammar]]
name = "lua"
source = { git = "https://github.com/tree-sitter-grammars/tree-sitter-lua", rev = "e40f5b6e6df9c2d1d6d664ff5d346a75d71ee6b2" }

[[grammar]]
name = "sql"
source = { git = "https://github.com/DerekStride/tree-sitter-sql", rev = "4afe285bb142542cee0aa7b689fec00a71df4741" }

[[grammar]]
name = "hcl"
source = { git = "https://github.com/tree-sitter-grammars/tree-sitter-hcl", rev = "64ad62785d442eb4d45df3a1764962dafd5bc98b" }

[[grammar]]
name = "go"
source = { git = "https://github.com/tree-sitter/tree-sitter-go", rev = "2346a3ab1bb3857b48b29d779a1ef9799a248cd7" }

[[grammar]]
name = "yaml"
source = { git = "https://github.com/tree-sitter-grammars/tree-sitter-yaml", rev = "08c5caaeb34e5ccd614706d3b5359a78f1c9e275" }

[[grammar]]
name = "dockerfile"
source = { git = "https://github.com/camdencheek/tree-sitter-dockerfile", rev = "971acdd908568b4531b0ba28a445bf0bb720aba5" }

[[grammar]]
name = "just"
source = { git = "https://github.com/IndianBoy42/tree-sitter-just", rev = "60df3d5b3fda2a22fdb3621226cafab50b763663" }

[[grammar]]
name = "diff"
source = { git = "https://github.com/the-mikedavis/tree-sitter-diff", rev = "63439b5e6e35750aff1e53d9eecc663d369c54bc" }

# Injection-only grammar for the interpolations inside the format strings of Rust's
# format-style macros; queries/rust/injections.scm injects it into those strings.
# It has no file association of its own.
[[grammar]]
name = "rust_format_args"
source = { git = "https://github.com/nik-rev/tree-sitter-rust-format-args", rev = "3cf8431a4951656bcf24ae06689fbd094fce0187" }

# qz is the makers' formal-language corpus format; its grammar comes from the makers'
# own source tree and is expected at ~/.wox/grammars/tree-sitter-qz. path sources
# compile in place with no clone; to pick up edits of the grammar, delete its compiled
# library under ~/.wox/grammars/.
[[grammar]]
name = "qz"
source = { path = "grammars/tree-sitter-qz" }
)toml";
  return kText;
}

// Compares the whole path exactly, with forward slashes and no leading folder:
// "css/highlights.scm" finds its hash, while "./css/highlights.scm" or a path with backslashes
// finds none. The caller owns the returned vector, but its elements view literals and outlive it.
// The result is a list, so a path with several older texts can carry several hashes.
std::vector<std::string_view> legacy_seed_hashes(std::string_view relative_path) {
  // Texts an earlier release seeded (kept in libs/synhl/legacy/): shorter drafts of
  // these two highlights files.
  if (relative_path == "css/highlights.scm") return {"6bd9d4c4c1ec9ecf"};
  // The key is the ecma folder, so a path under another folder, such as
  // "javascript/highlights.scm", does not match here.
  if (relative_path == "ecma/highlights.scm") return {"3a55e4921219b5ae"};
  // An empty list means that no older text is on record for this path; it is an ordinary answer
  // and not an error.
  return {};
}

}  // namespace synhl::grammar
