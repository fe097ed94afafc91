/*
 * Turns query kinds and load errors into text, and manages the language handle inside a loaded
 * grammar. A LoadedGrammar takes over the handle given to its constructor, passes it on when
 * moved, and releases it once at the end.
 */
#include "synhl/grammar/types.hpp"

#include <fmt/format.h>
#include <tree_sitter/api.h>

namespace synhl::grammar {

std::string_view query_kind_name(QueryKind kind) {
  switch (kind) {
    case QueryKind::highlights: return "highlights";
    case QueryKind::textobjects: return "textobjects";
    case QueryKind::symbols: return "symbols";
    case QueryKind::locals: return "locals";
    case QueryKind::injections: return "injections";
    case QueryKind::indents: return "indents";
  }
  return "highlights";
}

std::string GrammarError::to_string() const {
  switch (kind) {
    case Kind::NotBuilt: return "not built";
    case Kind::OpenFailed: return "dlopen failed: " + text;
    case Kind::MissingSymbol: return "missing language symbol: " + text;
    // The range is fixed wording, not a check: an abi of 12 gives "grammar ABI 12 outside
    // supported 13..=15".
    case Kind::AbiOutOfRange: return fmt::format("grammar ABI {} outside supported 13..=15", abi);
    case Kind::NoManifestEntry: return "no manifest entry";
    case Kind::GitFailed: return "git failed: " + text;
    case Kind::NoParserSource: return "grammar source has no src/parser.c";
    case Kind::CompileFailed: return "compile failed: " + text;
    case Kind::ParserInitFailed: return "tree-sitter parser init failed: " + text;
    case Kind::InvalidQuery: return fmt::format("invalid {}.scm: {}", query_kind_name(query), text);
  }
  return {};
}

LoadedGrammar::LoadedGrammar(const TSLanguage* language, QueryTexts texts, CompiledQueries queries)
    : language_(language), texts_(std::move(texts)), queries_(std::move(queries)) {}

LoadedGrammar::LoadedGrammar(LoadedGrammar&& other) noexcept
    : language_(other.language_), texts_(std::move(other.texts_)), queries_(std::move(other.queries_)) {
  // Clearing the source keeps its destructor from releasing the handle a second time.
  other.language_ = nullptr;
}

LoadedGrammar& LoadedGrammar::operator=(LoadedGrammar&& other) noexcept {
  if (this != &other) {
    // The old handle must go before it is overwritten; the self-check above keeps a self-move from
    // releasing the handle it still needs.
    if (language_) ts_language_delete(language_);
    language_ = other.language_;
    texts_ = std::move(other.texts_);
    queries_ = std::move(other.queries_);
    other.language_ = nullptr;
  }
  return *this;
}

LoadedGrammar::~LoadedGrammar() {
  if (language_) ts_language_delete(language_);
}

}  // namespace synhl::grammar
