#pragma once
// Values that travel between the grammar manager's parts: query kinds, load
// phases, the error value, listener events and a loaded grammar.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/channel.hpp"
#include "synhl/lang.hpp"

struct TSLanguage;

namespace synhl::ts {
class Query;
}

namespace synhl::grammar {

enum class QueryKind : std::uint8_t { highlights, textobjects, symbols, locals, injections, indents };
inline constexpr std::array<QueryKind, 6> kQueryKinds = {
    QueryKind::highlights, QueryKind::textobjects, QueryKind::symbols,
    QueryKind::locals,     QueryKind::injections,  QueryKind::indents};
std::string_view query_kind_name(QueryKind kind);

// Six optional query texts in QueryKind order.
using QueryTexts = std::array<std::optional<std::string>, 6>;
// Their compiled forms, in the same order, and the highlights and injections
// queries compiled as one, whose single walk over a whole text gives the
// matches of both. A compiled query is never changed after compiling, so one
// is shared by every state of its grammar, on any thread.
struct CompiledQueries {
  std::array<std::shared_ptr<ts::Query>, 6> kinds;
  std::shared_ptr<ts::Query> highlights_with_injections;
};

enum class LoadPhase : std::uint8_t { Fetching = 0, Compiling = 1, Loading = 2 };

struct GrammarError {
  enum class Kind : std::uint8_t {
    NotBuilt,
    OpenFailed,
    MissingSymbol,
    AbiOutOfRange,
    NoManifestEntry,
    GitFailed,
    NoParserSource,
    CompileFailed,
    ParserInitFailed,
    InvalidQuery,
  };
  Kind kind = Kind::NotBuilt;
  std::string text;            // the carried text, when the kind has one
  std::uint32_t abi = 0;       // AbiOutOfRange
  QueryKind query = QueryKind::highlights;  // InvalidQuery

  static GrammarError not_built() { return {Kind::NotBuilt, {}, 0, {}}; }
  static GrammarError open_failed(std::string t) { return {Kind::OpenFailed, std::move(t), 0, {}}; }
  static GrammarError missing_symbol(std::string t) {
    return {Kind::MissingSymbol, std::move(t), 0, {}};
  }
  static GrammarError abi_out_of_range(std::uint32_t n) { return {Kind::AbiOutOfRange, {}, n, {}}; }
  static GrammarError no_manifest_entry() { return {Kind::NoManifestEntry, {}, 0, {}}; }
  static GrammarError git_failed(std::string t) { return {Kind::GitFailed, std::move(t), 0, {}}; }
  static GrammarError no_parser_source() { return {Kind::NoParserSource, {}, 0, {}}; }
  static GrammarError compile_failed(std::string t) {
    return {Kind::CompileFailed, std::move(t), 0, {}};
  }
  static GrammarError parser_init_failed(std::string t) {
    return {Kind::ParserInitFailed, std::move(t), 0, {}};
  }
  static GrammarError invalid_query(std::string t, QueryKind k) {
    return {Kind::InvalidQuery, std::move(t), 0, k};
  }

  [[nodiscard]] std::string to_string() const;
  friend bool operator==(const GrammarError&, const GrammarError&) = default;
};

template <class T>
using GResult = std::expected<T, GrammarError>;

struct GrammarEvent {
  struct Ready {
    Lang lang;
  };
  struct Failed {
    std::string grammar;
    std::string error;
  };
  std::variant<Ready, Failed> value;
};

// Unbounded; a send to a closed channel is ignored by the senders.
using GrammarEventChannel = base::Channel<GrammarEvent>;
using GrammarEventSender = std::shared_ptr<GrammarEventChannel>;

// A grammar as handed to the highlighter: its own copy of the language handle
// (released on destruction), copies of the query texts and the grammar's
// compiled queries (shared, where the load compiled them).
class LoadedGrammar {
public:
  LoadedGrammar(const TSLanguage* language, QueryTexts texts, CompiledQueries queries = {});
  LoadedGrammar(LoadedGrammar&& other) noexcept;
  LoadedGrammar& operator=(LoadedGrammar&& other) noexcept;
  LoadedGrammar(const LoadedGrammar&) = delete;
  LoadedGrammar& operator=(const LoadedGrammar&) = delete;
  ~LoadedGrammar();

  [[nodiscard]] const TSLanguage* language() const { return language_; }
  [[nodiscard]] const std::optional<std::string>& text(QueryKind k) const {
    return texts_[static_cast<std::size_t>(k)];
  }
  [[nodiscard]] const QueryTexts& texts() const { return texts_; }
  [[nodiscard]] const std::shared_ptr<ts::Query>& query(QueryKind k) const {
    return queries_.kinds[static_cast<std::size_t>(k)];
  }
  [[nodiscard]] const std::shared_ptr<ts::Query>& highlights_with_injections() const {
    return queries_.highlights_with_injections;
  }

private:
  const TSLanguage* language_;
  QueryTexts texts_;
  CompiledQueries queries_;
};

}  // namespace synhl::grammar
