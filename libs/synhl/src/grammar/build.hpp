#pragma once
// Turning a grammar name into a usable grammar: fetch with git, compile with
// the system C compiler, open the shared library, validate it and its queries.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "synhl/grammar/home.hpp"
#include "synhl/grammar/types.hpp"

namespace synhl::grammar {

struct LoadResult {
  void* library = nullptr;  // dlopen handle; stays open while the language is used
  const TSLanguage* language = nullptr;
  QueryTexts texts;
  CompiledQueries queries;  // the texts compiled, as validation left them
};

GResult<LoadResult> load_or_build(std::string_view name);
GResult<void> fetch_and_build_grammar(std::string_view name);
GResult<void> run_git(const fs::path& folder, const std::vector<std::string>& args);
// Without a grammar home the path is empty.
fs::path grammar_library_path(std::string_view name);
struct OpenedLibrary {
  void* library;
  const TSLanguage* language;
};
GResult<OpenedLibrary> load_library(std::string_view name, const fs::path& path);
void close_library(OpenedLibrary lib);
// Compiles every present text; the first that fails is the error.
GResult<CompiledQueries> validate_queries(const TSLanguage* language, const QueryTexts& texts);

struct QueryStatus {
  enum class State : std::uint8_t { Absent, Compiled, Invalid };
  State state = State::Absent;
  std::uint32_t patterns = 0;
};
struct GrammarStatus {
  std::string grammar;
  std::variant<std::uint32_t, std::string> abi_or_error;
  std::array<QueryStatus, 6> queries{};
};
std::vector<GrammarStatus> grammar_status();

}  // namespace synhl::grammar
