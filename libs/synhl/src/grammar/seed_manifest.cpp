#include "synhl/grammar/home.hpp"

namespace synhl::grammar {

std::string_view seed_manifest_text() {
  static constexpr std::string_view kText = R"toml(# Seed grammar manifest. On first run the program writes it to ~/.wox/grammars.toml,
# where you may edit it. When a grammar's compiled library is absent from
# ~/.wox/grammars/, the program clones its repository at the pinned rev and compiles it.
#
#   name    - grammar name: the library's file stem and the exported tree_sitter_<name> symbol
#   git     - repository URL
#   rev     - pinned commit (required for reproducible builds): it locks the grammar's
#             tree-sitter ABI, which must lie between 13 and 15
#   subpath - optional sub-folder containing src/ (as for typescript and markdown)
#   path    - instead of git and rev: a local folder compiled in place, with no clone
#
# The sources are those known to compile to grammars whose ABI suits tree-sitter 0.25.

[[grammar]]
name = "rust"
source = { git = "https://github.com/tree-sitter/tree-sitter-rust" }

[[grammar]]
name = "python"
source = { git = "https://github.com/tree-sitter/tree-sitter-python" }

[[grammar]]
name = "zig"
source = { git = "https://github.com/tree-sitter-grammars/tree-sitter-zig" }

[[grammar]]
name = "javascript"
source = { git = "https://github.com/tree-sitter/tree-sitter-javascript" }

[[grammar]]
name = "typescript"
source = { git = "https://github.com/tree-sitter/tree-sitter-typescript", subpath = "typescript" }

[[grammar]]
name = "json"
source = { git = "https://github.com/tree-sitter/tree-sitter-json" }

[[grammar]]
name = "toml"
source = { git = "https://github.com/tree-sitter-grammars/tree-sitter-toml" }

[[grammar]]
name = "markdown"
source = { git = "https://github.com/tree-sitter-grammars/tree-sitter-markdown", subpath = "tree-sitter-markdown" }

[[grammar]]
name = "markdown_inline"
source = { git = "https://github.com/tree-sitter-grammars/tree-sitter-markdown", subpath = "tree-sitter-markdown-inline" }

[[grammar]]
name = "css"
source = { git = "https://github.com/tree-sitter/tree-sitter-css" }

[[grammar]]
name = "html"
source = { git = "https://github.com/tree-sitter/tree-sitter-html" }

[[grammar]]
name = "xml"
source = { git = "https://github.com/tree-sitter-grammars/tree-sitter-xml", subpath = "xml" }

[[grammar]]
name = "bash"
source = { git = "https://github.com/tree-sitter/tree-sitter-bash" }

[[grammar]]
name = "nu"
source = { git = "https://github.com/nushell/tree-sitter-nu" }

[[grammar]]
name = "c"
source = { git = "https://github.com/tree-sitter/tree-sitter-c" }

[[grammar]]
name = "lua"
source = { git = "https://github.com/tree-sitter-grammars/tree-sitter-lua" }

[[grammar]]
name = "sql"
source = { git = "https://github.com/DerekStride/tree-sitter-sql" }

[[grammar]]
name = "hcl"
source = { git = "https://github.com/tree-sitter-grammars/tree-sitter-hcl" }

[[grammar]]
name = "go"
source = { git = "https://github.com/tree-sitter/tree-sitter-go" }

[[grammar]]
name = "yaml"
source = { git = "https://github.com/tree-sitter-grammars/tree-sitter-yaml" }

[[grammar]]
name = "dockerfile"
source = { git = "https://github.com/camdencheek/tree-sitter-dockerfile" }

[[grammar]]
name = "just"
source = { git = "https://github.com/IndianBoy42/tree-sitter-just" }

[[grammar]]
name = "diff"
source = { git = "https://github.com/the-mikedavis/tree-sitter-diff" }

# Injection-only grammar for the interpolations inside the format strings of Rust's
# format-style macros; queries/rust/injections.scm injects it into those strings.
# It has no file association of its own.
[[grammar]]
name = "rust_format_args"
source = { git = "https://github.com/nik-rev/tree-sitter-rust-format-args" }

# qz is the makers' formal-language corpus format; its grammar is kept in the makers'
# own source tree. path sources compile in place with no clone; to pick up edits of
# the grammar, delete its compiled library under ~/.wox/grammars/.
[[grammar]]
name = "qz"
source = { path = "grammars/tree-sitter-qz" }
)toml";
  return kText;
}

std::vector<std::string_view> legacy_seed_hashes(std::string_view relative_path) {
  // Texts an earlier release seeded (kept in libs/synhl/legacy/): shorter drafts of
  // these two highlights files.
  if (relative_path == "css/highlights.scm") return {"6bd9d4c4c1ec9ecf"};
  if (relative_path == "ecma/highlights.scm") return {"3a55e4921219b5ae"};
  return {};
}

}  // namespace synhl::grammar
