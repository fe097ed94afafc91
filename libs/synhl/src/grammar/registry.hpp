#pragma once
// The process-wide grammar registry: which grammars are loaded or loading,
// background and blocking loads, and parsers and queries for the highlighter.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "synhl/grammar/types.hpp"
#include "synhl/lang.hpp"
#include "synhl/ts.hpp"

namespace synhl::grammar {

void init(GrammarEventSender listener);
bool is_ready(Lang lang);
std::optional<LoadedGrammar> loaded(Lang lang);
void request_load(Lang lang);
// At exit: refuses new background loads and waits at most `bound` for the
// running ones; returns the names of those still running.
std::vector<std::string> stop_loads(std::chrono::milliseconds bound);
bool finish_blocking_load(Lang lang);
bool ensure_for_test(Lang lang);

struct LoadAllReport {
  std::vector<std::string> loaded;
  std::vector<std::pair<std::string, std::string>> failed;
};
LoadAllReport load_all();
LoadAllReport reset();

std::optional<ts::Parser> make_parser(std::string_view lang_name, const TSLanguage* language);
std::shared_ptr<ts::Query> compile_query(std::string_view lang_name, const TSLanguage* language,
                                         std::string_view text);
// The grammar's query of that kind: the one its load compiled, shared by every
// state; otherwise compiled here (compile_query); none without a text.
std::shared_ptr<ts::Query> grammar_query(std::string_view lang_name, const LoadedGrammar& grammar,
                                         QueryKind kind);

GResult<void> load_and_register(std::string_view grammar);
void run_load_request(GrammarEventSender sender, std::string grammar);

std::vector<std::pair<std::string, LoadPhase>> load_phases();
void set_load_phase(std::string_view grammar, LoadPhase phase);
GResult<void> check_parser(const TSLanguage* language);

// A copy of the loaded grammar of that grammar name (used by the status report).
std::optional<LoadedGrammar> loaded_by_grammar(std::string_view grammar);

// Test support: whether a load of the grammar is under way.
bool is_pending(std::string_view grammar);
// Test support, for many tests in one process: waits up to a minute for
// background loads to end, then forgets the listener, the loaded grammars
// (their libraries stay open, as after a reset) and the load phases.
void forget_for_test();

}  // namespace synhl::grammar
