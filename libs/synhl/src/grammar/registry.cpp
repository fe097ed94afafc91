/*
 * Keeps the process-wide table of loaded grammars and runs their loading, in the background or
 * blocking. request_load marks a grammar pending and starts a job; the job goes through
 * load_and_register, clears the mark, wakes waiters and sends Ready or Failed to the listener
 * given to init. finish_blocking_load joins the same scheme, waiting for a pending load or
 * claiming the name itself. One mutex guards the registry and is released during load_or_build, so
 * lookups go on while a grammar is being built.
 */
#include "synhl/grammar/registry.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "base/jobs.hpp"
#include "loglib/log.hpp"
#include "synhl/grammar/build.hpp"
#include "synhl/grammar/home.hpp"

namespace synhl::grammar {
namespace {

constexpr std::string_view kModule = "synhl::grammar";

struct Loaded {
  void* library;
  const TSLanguage* language;
};

// Being transparent, it lets the maps be searched with a string_view without building a
// std::string for each lookup.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using NameMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;
using NameSet = std::unordered_set<std::string, StringHash, std::equal_to<>>;

struct GrammarRegistry {
  std::optional<GrammarEventSender> listener;
  // Libraries that were replaced or cleared. Nothing here closes them: a TSLanguage points into
  // its library, and grammars handed out earlier may still use it.
  std::vector<Loaded> retired;
  NameMap<Loaded> libraries;
  NameMap<QueryTexts> query_texts;
  NameMap<CompiledQueries> queries;
  // Grammars claimed by request_load or finish_blocking_load and not yet finished. Whoever inserts
  // a name must see it erased and notify the condition, or waiters hang.
  NameSet pending;
  NameMap<LoadPhase> phases;
};

std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}
std::condition_variable& registry_condition() {
  static std::condition_variable c;
  return c;
}
GrammarRegistry& registry() {
  static GrammarRegistry* r = new GrammarRegistry();  // never destroyed: loaders may outlive main
  return *r;
}
// The background loads. A load does not look at its token (a build runs to its
// end), so stopping them only waits with a bound; without stop_loads they are
// joined, however long they take, as the program's statics go.
base::JobOwner& loads() {
  // The loads use these: made first, they go after the loads have ended.
  (void)registry_mutex();
  (void)registry_condition();
  static base::JobOwner owner;
  return owner;
}

// Several languages can share a grammar, so one finished load may send several Ready events.
void send_ready(const GrammarEventSender& sender, std::string_view grammar) {
  for (const LangSpec& spec : lang_specs()) {
    if (spec.grammar == grammar) (void)sender->try_send(GrammarEvent{GrammarEvent::Ready{spec.lang}});
  }
}

// The end of a background load that failed: its record, then its event.
void report_failed(const GrammarEventSender& sender, const std::string& grammar, const std::string& text) {
  LOGLIB_LOG_IN(loglib::LogLevel::warn, kModule, "synhl::grammar::run_load_request::{{closure}}",
                "grammar load failed", loglib::entry("error", text), loglib::entry("grammar", grammar));
  (void)sender->try_send(GrammarEvent{GrammarEvent::Failed{grammar, text}});
}

// Stores a load result; the caller holds the lock.
void store_locked(GrammarRegistry& r, std::string_view name, LoadResult result) {
  auto it = r.libraries.find(name);
  if (it != r.libraries.end()) {
    r.retired.push_back(it->second);
    it->second = Loaded{result.library, result.language};
  } else {
    r.libraries.emplace(std::string(name), Loaded{result.library, result.language});
  }
  // Library, texts and compiled queries change under one hold of the lock, so a reader cannot pair
  // a new language with old queries.
  r.query_texts.insert_or_assign(std::string(name), std::move(result.texts));
  r.queries.insert_or_assign(std::string(name), std::move(result.queries));
}

}  // namespace

void init(GrammarEventSender listener) {
  {
    std::lock_guard lk(registry_mutex());
    registry().listener = std::move(listener);
  }
  // A seeding failure is only logged: the listener is already in place, and loads can still be
  // requested.
  if (auto s = seed_manifest(); !s) {
    LOGLIB_LOG_IN(loglib::LogLevel::warn, kModule, "synhl::grammar::init", "failed to seed ~/.wox",
                  loglib::whole(s.error().text()));
  }
}

bool is_ready(Lang lang) {
  if (!has_grammar(lang)) return false;
  std::lock_guard lk(registry_mutex());
  return registry().libraries.contains(grammar_name(lang));
}

// Returns copies taken under the lock, so the result stays usable after reset() or a newer load
// changes the maps.
std::optional<LoadedGrammar> loaded_by_grammar(std::string_view grammar) {
  std::lock_guard lk(registry_mutex());
  auto& r = registry();
  auto it = r.libraries.find(grammar);
  if (it == r.libraries.end()) return std::nullopt;
  QueryTexts texts;
  if (auto q = r.query_texts.find(grammar); q != r.query_texts.end()) texts = q->second;
  CompiledQueries queries;
  if (auto q = r.queries.find(grammar); q != r.queries.end()) queries = q->second;
  return LoadedGrammar(ts_language_copy(it->second.language), std::move(texts), std::move(queries));
}

std::optional<LoadedGrammar> loaded(Lang lang) {
  if (!has_grammar(lang)) return std::nullopt;
  return loaded_by_grammar(grammar_name(lang));
}

void request_load(Lang lang) {
  if (!has_grammar(lang)) return;
  std::string name(grammar_name(lang));
  GrammarEventSender sender;
  {
    std::lock_guard lk(registry_mutex());
    auto& r = registry();
    // Before init there is nobody to report to, so the request is dropped.
    if (!r.listener) return;
    sender = *r.listener;
    if (r.libraries.contains(name) || r.pending.contains(name)) return;
    // Checked and marked under the same lock, so two simultaneous requests cannot both start a
    // job.
    r.pending.insert(name);
  }
  // Captures copies, because the failure path below still needs sender and name.
  auto load = loads().try_start("grammar-load", loads().root(), [sender, name](const base::CancelToken&) mutable {
    run_load_request(std::move(sender), std::move(name));
  });
  if (load) {
    load->release();  // the registry waits for its loads at exit
    return;
  }
  // No thread (or stopped at exit): the load ends as a failed one does.
  {
    std::lock_guard lk(registry_mutex());
    // Left in place, the mark would block later requests for this grammar and keep
    // finish_blocking_load waiting.
    registry().pending.erase(name);
  }
  registry_condition().notify_all();
  report_failed(sender, name, "spawn failed: " + load.error().text());
}

std::vector<std::string> stop_loads(std::chrono::milliseconds bound) { return loads().stop(bound); }

// Loads on the calling thread and sends no events. It does not consult the pending set, so another
// caller may finish the same grammar meanwhile; store_locked then retires that earlier handle and
// keeps this one.
GResult<void> load_and_register(std::string_view grammar) {
  {
    std::lock_guard lk(registry_mutex());
    if (registry().libraries.contains(grammar)) return {};
  }
  // Runs without the lock, which is not recursive: set_load_phase and the lookups need it while
  // the build goes on.
  auto result = load_or_build(grammar);
  std::lock_guard lk(registry_mutex());
  auto& r = registry();
  // The phase describes a running load only, so it goes on failure too.
  if (auto it = r.phases.find(grammar); it != r.phases.end()) r.phases.erase(it);
  if (!result) return std::unexpected(result.error());
  store_locked(r, grammar, std::move(*result));
  return {};
}

void run_load_request(GrammarEventSender sender, std::string grammar) {
  auto result = load_and_register(grammar);
  {
    std::lock_guard lk(registry_mutex());
    // Cleared before the event is sent, so a listener that reacts to Failed by calling
    // request_load again is not turned away as pending.
    registry().pending.erase(grammar);
  }
  registry_condition().notify_all();
  if (result) send_ready(sender, grammar);
  else report_failed(sender, grammar, result.error().to_string());
}

// Returns once the grammar is loaded or this call's own attempt has failed. If a background load
// it waited for fails, the name is in neither set, so the loop ends and this thread tries again
// itself.
bool finish_blocking_load(Lang lang) {
  if (!has_grammar(lang)) return false;
  const std::string name(grammar_name(lang));
  std::unique_lock lk(registry_mutex());
  auto& r = registry();
  while (true) {
    if (r.libraries.contains(name)) return true;
    if (r.pending.contains(name)) {
      registry_condition().wait(lk);
      continue;
    }
    break;
  }
  // Still under the lock from the check above, so no other thread can claim the name in between.
  r.pending.insert(name);
  lk.unlock();
  auto result = load_or_build(name);
  lk.lock();
  r.phases.erase(name);
  r.pending.erase(name);
  std::optional<std::string> failure;
  if (result) {
    store_locked(r, name, std::move(*result));
  } else {
    failure = result.error().to_string();
    LOGLIB_LOG_IN(loglib::LogLevel::warn, kModule, "synhl::grammar::finish_blocking_load",
                  "grammar load failed", loglib::entry("grammar.to_string", name),
                  loglib::entry("error.to_string", *failure));
  }
  lk.unlock();
  // Waiters are woken on failure as well; one of them then claims the name and makes its own
  // attempt.
  registry_condition().notify_all();
  if (failure) return false;
  // The listener may be replaced by init or dropped by forget_for_test, so it is read under the
  // lock.
  lk.lock();
  if (r.listener) send_ready(*r.listener, name);
  return true;
}

bool ensure_for_test(Lang lang) {
  if (!has_grammar(lang)) return false;
  (void)seed_manifest();
  const std::string_view name = grammar_name(lang);
  auto r = load_and_register(name);
  if (r) return true;
  LOGLIB_LOG_IN(loglib::LogLevel::warn, kModule, "synhl::grammar::ensure_for_test",
                "grammar load failed (test)", loglib::entry("id.grammar_name", std::string(name)),
                loglib::entry("error.to_string", r.error().to_string()));
  return false;
}

LoadAllReport load_all() {
  (void)seed_manifest();
  LoadAllReport report;
  std::set<std::string_view> seen;
  for (const LangSpec& spec : lang_specs()) {
    // Languages sharing a grammar would repeat the work and the report entry, so only the first
    // one counts.
    if (!seen.insert(spec.grammar).second) continue;
    if (auto r = load_and_register(spec.grammar); r) {
      report.loaded.emplace_back(spec.grammar);
    } else {
      report.failed.emplace_back(std::string(spec.grammar), r.error().to_string());
    }
  }
  return report;
}

// Forgets the loaded grammars, deletes their libraries and build folders, and loads everything
// anew. The manifest and query files are not deleted, so user edits survive.
LoadAllReport reset() {
  {
    std::lock_guard lk(registry_mutex());
    auto& r = registry();
    for (auto& [name, pair] : r.libraries) r.retired.push_back(pair);
    // Needed before load_all, because load_and_register returns early for a grammar that is still
    // listed.
    r.libraries.clear();
    r.query_texts.clear();
    r.queries.clear();
  }
  if (const auto home = grammar_home()) {
    std::error_code ec;
    fs::remove_all(*home / "grammars", ec);
    fs::remove_all(*home / "build", ec);
  }
  (void)seed_manifest();
  return load_all();
}

std::optional<ts::Parser> make_parser(std::string_view lang_name, const TSLanguage* language) {
  auto p = ts::new_parser(language);
  if (!p) {
    LOGLIB_LOG_IN(loglib::LogLevel::warn, kModule, "synhl::grammar::make_parser",
                  "failed to initialize tree-sitter parser",
                  loglib::entry("name", std::string(lang_name)),
                  loglib::entry("error.to_string", p.error()));
    return std::nullopt;
  }
  return std::move(*p);
}

std::shared_ptr<ts::Query> compile_query(std::string_view lang_name, const TSLanguage* language,
                                         std::string_view text) {
  auto q = ts::Query::compile(language, text);
  if (!q) {
    LOGLIB_LOG_IN(loglib::LogLevel::warn, kModule, "synhl::grammar::compile_query",
                  "invalid syntax query", loglib::entry("name", std::string(lang_name)),
                  loglib::entry("error.to_string", q.error()));
    return nullptr;
  }
  return *q;
}

// Prefers the query compiled during loading. Otherwise the text is compiled on each call, and null
// means that it is absent or invalid.
std::shared_ptr<ts::Query> grammar_query(std::string_view lang_name, const LoadedGrammar& grammar,
                                         QueryKind kind) {
  if (const auto& q = grammar.query(kind)) return q;
  const auto& text = grammar.text(kind);
  return text ? compile_query(lang_name, grammar.language(), *text) : nullptr;
}

std::vector<std::pair<std::string, LoadPhase>> load_phases() {
  std::lock_guard lk(registry_mutex());
  std::vector<std::pair<std::string, LoadPhase>> out;
  for (const auto& [n, p] : registry().phases) out.emplace_back(n, p);
  return out;
}

void set_load_phase(std::string_view grammar, LoadPhase phase) {
  std::lock_guard lk(registry_mutex());
  registry().phases.insert_or_assign(std::string(grammar), phase);
}

// The parser is made only to learn whether tree-sitter accepts the language, and is dropped at
// once.
GResult<void> check_parser(const TSLanguage* language) {
  auto p = ts::new_parser(language);
  if (!p) return std::unexpected(GrammarError::parser_init_failed(p.error()));
  return {};
}

bool is_pending(std::string_view grammar) {
  std::lock_guard lk(registry_mutex());
  return registry().pending.contains(grammar);
}

void forget_for_test() {
  std::unique_lock lk(registry_mutex());
  auto& r = registry();
  // The wait releases the lock so that running loads can finish. After a minute the state is
  // cleared even if some are still pending.
  registry_condition().wait_for(lk, std::chrono::minutes(1), [&] { return r.pending.empty(); });
  // From here request_load does nothing until init supplies a listener again.
  r.listener.reset();
  for (auto& [name, pair] : r.libraries) r.retired.push_back(pair);
  r.libraries.clear();
  r.query_texts.clear();
  r.queries.clear();
  r.phases.clear();
}

}  // namespace synhl::grammar
