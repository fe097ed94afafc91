#!/usr/bin/env bash
# synhl tests: grammar sources (src/parser.c, scanners, queries) that the tests turn into
# local git repositories. The npm packages declare peer dependencies on other tree-sitter
# runtime versions than the one the library compiles, so they are unpacked beside
# node_modules (into $ZUVFE_DEPS/npm/unpacked/<name>-<version>/package) instead of installed.
set -euo pipefail
deps=${ZUVFE_DEPS:-$HOME/.cache/zuvfe}
specs=(
  "tree-sitter-json@0.24.8|tree-sitter-json-0.24.8|src/parser.c"
  "tree-sitter-javascript@0.25.0|tree-sitter-javascript-0.25.0|src/parser.c"
  "tree-sitter-rust@0.24.0|tree-sitter-rust-0.24.0|src/parser.c"
  "tree-sitter-css@0.25.0|tree-sitter-css-0.25.0|src/parser.c"
  "@tree-sitter-grammars/tree-sitter-markdown@0.3.2|tree-sitter-markdown-0.3.2|tree-sitter-markdown/src/parser.c"
  # Only compiled to check that the seeded query files fit these grammars.
  "tree-sitter-python@0.25.0|tree-sitter-python-0.25.0|src/parser.c"
  "tree-sitter-go@0.25.0|tree-sitter-go-0.25.0|src/parser.c"
  "tree-sitter-c@0.24.1|tree-sitter-c-0.24.1|src/parser.c"
  "tree-sitter-bash@0.25.1|tree-sitter-bash-0.25.1|src/parser.c"
  "tree-sitter-html@0.23.2|tree-sitter-html-0.23.2|src/parser.c"
  "@tree-sitter-grammars/tree-sitter-lua@0.4.1|tree-sitter-lua-0.4.1|src/parser.c"
  "@tree-sitter-grammars/tree-sitter-toml@0.7.0|tree-sitter-toml-0.7.0|src/parser.c"
  "@tree-sitter-grammars/tree-sitter-yaml@0.7.1|tree-sitter-yaml-0.7.1|src/parser.c"
  "@tree-sitter-grammars/tree-sitter-zig@1.1.2|tree-sitter-zig-1.1.2|src/parser.c"
  "@tree-sitter-grammars/tree-sitter-hcl@1.2.0|tree-sitter-hcl-1.2.0|src/parser.c"
  "@tree-sitter-grammars/tree-sitter-xml@0.7.0|tree-sitter-xml-0.7.0|xml/src/parser.c"
  "@derekstride/tree-sitter-sql@0.3.11|tree-sitter-sql-0.3.11|src/parser.c"
)
n=0
for entry in "${specs[@]}"; do
  n=$((n + 1))
  IFS='|' read -r spec folder probe <<<"$entry"
  dest="$deps/npm/unpacked/$folder"
  [ -f "$dest/package/$probe" ] && continue
  command -v npm >/dev/null || { echo "60-synhl: npm is missing" >&2; exit 1; }
  printf 'bootstrap: grammar sources for the tests: %d/%d (%s)\n' "$n" "${#specs[@]}" "$spec" >&2
  tmp=$(mktemp -d)
  (cd "$tmp" && npm pack --silent "$spec" >/dev/null)
  rm -rf "$dest"
  mkdir -p "$dest"
  tar -xzf "$tmp"/*.tgz -C "$dest"
  rm -rf "$tmp"
  [ -f "$dest/package/$probe" ] || { echo "60-synhl: $spec has no $probe" >&2; exit 1; }
done
