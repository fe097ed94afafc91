/*
 * Turns a grammar name into an open parser library, its tree-sitter language and its compiled
 * queries, building the library first when it is absent, stale or unusable. load_or_build drives
 * this: it fetches and compiles the source if needed, opens the library, checks the parser, then
 * reads and validates the queries. A failed load of an existing library and a failed query check
 * each lead to one rebuild, after which the error is returned. The steps share files under the
 * grammar home: sources, libraries and queries. grammar_status looks at the same libraries and
 * queries without building.
 */
#include "synhl/grammar/build.hpp"

#include <dlfcn.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <set>

#include <fmt/format.h>
#include <tree_sitter/api.h>

#include "loglib/log.hpp"
#include "synhl/grammar/process.hpp"
#include "synhl/grammar/registry.hpp"
#include "synhl/ts.hpp"
#include "synhl/util.hpp"

namespace synhl::grammar {
namespace {

constexpr std::string_view kModule = "synhl::grammar";
constexpr std::string_view kLoadFn = "synhl::grammar::load_or_build";

std::string trimmed_text(const std::string& err) {
  return std::string(util::trim(util::lossy_utf8(err)));
}

// Falls back to cc when CC is unset or not valid UTF-8.
std::string compiler() {
  const char* cc = std::getenv("CC");
  if (cc == nullptr || !util::valid_utf8(cc)) return "cc";
  return cc;
}

// A relative path source lies in the grammar home, never in whatever folder
// the program was started from.
fs::path source_base(const fs::path& home, const GrammarEntry& e) {
  if (const auto* p = std::get_if<PathSource>(&e.source.kind)) {
    const fs::path folder(p->folder);
    return folder.is_relative() ? home / folder : folder;
  }
  // A git source is checked out into a folder of its own under the home.
  return home / "build" / e.name;
}

// With the subpath "a" the C files are expected in base/a/src, without one in base/src.
fs::path source_folder(const fs::path& base, const GrammarEntry& e) {
  fs::path s = base;
  if (e.source.subpath) s /= *e.source.subpath;
  return s / "src";
}

// A path source whose C files are newer than the compiled library.
bool is_stale(std::string_view name, const fs::path& lib) {
  auto entry = manifest_entry(name);
  // Only local sources can be stale. Here and below, anything that cannot be determined counts as
  // not stale, so the existing library stays in use instead of being removed.
  if (!entry || !std::holds_alternative<PathSource>(entry->source.kind)) return false;
  std::error_code ec;
  const auto lib_time = fs::last_write_time(lib, ec);
  if (ec) return false;
  const auto home = grammar_home();
  if (!home) return false;
  const fs::path src = source_folder(source_base(*home, *entry), *entry);
  for (const char* f : {"parser.c", "scanner.c", "scanner.cc"}) {
    std::error_code e2;
    if (!fs::exists(src / f, e2)) continue;
    const auto t = fs::last_write_time(src / f, e2);
    // Only a strictly newer source counts; with equal times the library is taken as current.
    if (!e2 && t > lib_time) return true;
  }
  return false;
}

void copy_source_queries(const fs::path& home, const fs::path& base, const GrammarEntry& e) {
  std::error_code ec;
  const fs::path home_q = home / "queries" / e.name;
  // An existing highlights.scm means that the queries are already installed, so none of the files
  // in that folder are overwritten by a build.
  if (fs::exists(home_q / "highlights.scm", ec)) return;
  // The top folder is tried before the one in the subpath. The first that exists is used alone;
  // the two are not merged.
  std::vector<fs::path> candidates{base / "queries"};
  if (e.source.subpath) candidates.push_back(base / *e.source.subpath / "queries");
  for (const fs::path& c : candidates) {
    if (!fs::is_directory(c, ec)) continue;
    fs::create_directories(home_q, ec);
    if (ec) return;
    for (fs::directory_iterator it(c, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path& f = it->path();
      if (f.extension() != ".scm" || !it->is_regular_file(ec)) continue;
      // A separate error code, because the loop condition tests ec and one failed copy would
      // otherwise end the whole loop.
      std::error_code e3;
      fs::copy_file(f, home_q / f.filename(), fs::copy_options::overwrite_existing, e3);
    }
    return;
  }
}

// Errors are ignored, so a library that is already gone is no problem.
void remove_library(const fs::path& lib) {
  std::error_code ec;
  fs::remove(lib, ec);
}

}  // namespace

// Gives an empty path when there is no grammar home; callers have to test for that before using
// it.
fs::path grammar_library_path(std::string_view name) {
  const auto home = grammar_home();
  if (!home) return {};
  return *home / "grammars" / fmt::format("{}.so", name);
}

// Both a git that cannot be started and one that exits with an error become git_failed, the latter
// with git's own error output as the text.
GResult<void> run_git(const fs::path& folder, const std::vector<std::string>& args) {
  auto r = run_process("git", args, folder);
  if (!r) return std::unexpected(GrammarError::git_failed("failed to run git: " + r.error().text()));
  if (r->status != 0) return std::unexpected(GrammarError::git_failed(trimmed_text(r->err)));
  return {};
}

namespace {

// The commit a revision names after a full fetch, as checkout finds it: a commit
// id, tag or local branch, else the remote's branch of that name.
GResult<std::string> resolve_revision(const fs::path& base, const std::string& rev) {
  for (const std::string& candidate : {rev, "refs/remotes/origin/" + rev}) {
    // A name that does not resolve gives a quiet nonzero exit, and the next candidate is tried.
    // "^{commit}" turns an annotated tag into the commit it points to and rejects objects that
    // lead to no commit.
    auto r = run_process("git", {"rev-parse", "-q", "--verify", "--end-of-options", candidate + "^{commit}"}, base);
    if (!r) return std::unexpected(GrammarError::git_failed("failed to run git: " + r.error().text()));
    if (r->status == 0) return trimmed_text(r->out);
  }
  return std::unexpected(GrammarError::git_failed(fmt::format("revision {} not found in the repository", rev)));
}

}  // namespace

// Compiles the grammar into the path given by grammar_library_path. A git checkout that already
// has parser.c is compiled as it stands, without contacting the remote, so a rebuild normally
// needs no network.
GResult<void> fetch_and_build_grammar(std::string_view name) {
  auto entry = manifest_entry(name);
  if (!entry) return std::unexpected(entry.error());
  const auto home = grammar_home();
  if (!home) return std::unexpected(GrammarError::git_failed(fmt::format("cannot read manifest: {}", kNoHomeText)));
  std::error_code ec;
  // Absolute paths, so that no manifest value can be read as a compiler option.
  const fs::path base = fs::absolute(source_base(*home, *entry), ec);
  const fs::path src = source_folder(base, *entry);
  const fs::path parser = src / "parser.c";
  if (std::holds_alternative<PathSource>(entry->source.kind)) {
    if (!fs::exists(parser, ec)) {
      return std::unexpected(
          GrammarError::compile_failed("local grammar source has no " + parser.string()));
    }
  } else {
    const auto& git = std::get<GitSource>(entry->source.kind);
    set_load_phase(name, LoadPhase::Fetching);
    // parser.c serves as the sign of a finished checkout.
    if (!fs::exists(parser, ec)) {
      if (fs::exists(base, ec)) {
        // What an interrupted fetch left behind is cleared first, since "remote add" would fail on
        // a repository that already has an origin.
        fs::remove_all(base, ec);
        if (ec) return std::unexpected(GrammarError::git_failed(fmt::format("{}: {}", base.string(), ec.message())));
      }
      fs::create_directories(base, ec);
      if (ec) return std::unexpected(GrammarError::git_failed(fmt::format("{}: {}", base.string(), ec.message())));
      // "--end-of-options" keeps a URL or revision from being read as an option. checkout
      // does not accept it, so the fetched commit is checked out with "switch --detach".
      if (auto r = run_git(base, {"init", "-q"}); !r) return r;
      if (auto r = run_git(base, {"remote", "add", "--end-of-options", "origin", git.url}); !r) return r;
      if (git.rev) {
        std::string commit = "FETCH_HEAD";  // the shallow fetch brought exactly the revision
        // A server may refuse to send a single revision, for example an abbreviated commit id.
        // Then everything is fetched and the revision is looked up locally.
        if (auto r = run_git(base, {"fetch", "-q", "--depth", "1", "--end-of-options", "origin", *git.rev}); !r) {
          if (auto r2 = run_git(base, {"fetch", "-q", "--end-of-options", "origin"}); !r2) return r2;
          auto resolved = resolve_revision(base, *git.rev);
          if (!resolved) return std::unexpected(resolved.error());
          commit = *resolved;
        }
        if (auto r = run_git(base, {"switch", "-q", "--detach", "--end-of-options", commit}); !r) return r;
      } else {
        if (auto r = run_git(base, {"fetch", "-q", "--depth", "1", "--end-of-options", "origin", "HEAD"}); !r) return r;
        if (auto r = run_git(base, {"switch", "-q", "--detach", "--end-of-options", "FETCH_HEAD"}); !r) return r;
      }
      // A repository can be fetched in full and still not contain the generated parser.
      if (!fs::exists(parser, ec)) return std::unexpected(GrammarError::no_parser_source());
    }
  }
  set_load_phase(name, LoadPhase::Compiling);
  fs::create_directories(*home / "grammars", ec);
  if (ec) return std::unexpected(GrammarError::compile_failed(fmt::format("{}: {}", (*home / "grammars").string(), ec.message())));
  const fs::path lib = fs::absolute(grammar_library_path(name), ec);
  // "-shared" and "-fPIC" produce a library that dlopen can load; "-I" lets the parser find the
  // tree_sitter headers that lie beside it in src.
  std::vector<std::string> args{"-shared", "-fPIC", "-O2", "-I", src.string(), parser.string()};
  // The external scanner is optional. The C file wins when both exist; the C++ one needs the C++
  // runtime named because the link is run by a C compiler.
  if (fs::exists(src / "scanner.c", ec)) {
    args.push_back((src / "scanner.c").string());
  } else if (fs::exists(src / "scanner.cc", ec)) {
    args.push_back((src / "scanner.cc").string());
    args.emplace_back("-lstdc++");
  }
  args.emplace_back("-o");
  args.push_back(lib.string());
  auto r = run_process(compiler(), args, std::nullopt);
  if (!r) return std::unexpected(GrammarError::compile_failed("failed to run compiler: " + r.error().text()));
  if (r->status != 0) return std::unexpected(GrammarError::compile_failed(trimmed_text(r->err)));
  // Reached only after a successful compile. Problems with copying queries do not fail the build.
  copy_source_queries(*home, base, *entry);
  return {};
}

namespace {

// dlopen of a path that is already open hands back the library opened first,
// even when the file has been rebuilt since (a reset keeps the old libraries
// open). The current file is then opened under a name of its own.
void* open_fresh(const fs::path& path) {
  void* open_already = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (open_already == nullptr) return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  // RTLD_NOLOAD has added a reference to the open library. This gives back that one reference and
  // leaves the library open for its other holders.
  dlclose(open_already);
  static std::atomic<std::uint64_t> serial{0};
  // The process id and the counter keep names apart between processes and threads, as in
  // ".json.so.4711-1". Staying in the same folder keeps the alias on the same file system, which a
  // hard link requires.
  const fs::path alias = path.parent_path() / fmt::format(".{}.{}-{}", path.filename().string(), ::getpid(), ++serial);
  std::error_code ec;
  fs::create_hard_link(path, alias, ec);
  // Where hard links are not supported, a copy serves the same purpose.
  if (ec) {
    ec.clear();
    fs::copy_file(path, alias, fs::copy_options::overwrite_existing, ec);
  }
  // With neither link nor copy possible, the plain path is opened, which can return the library
  // opened earlier.
  if (ec) return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  void* lib = dlopen(alias.c_str(), RTLD_NOW | RTLD_LOCAL);
  fs::remove(alias, ec);  // the mapping outlives the name
  return lib;
}

}  // namespace

// On success the caller owns both the handle and the language and releases them with
// close_library. On failure nothing stays open.
GResult<OpenedLibrary> load_library(std::string_view name, const fs::path& path) {
  // Clears an older message, so that the text read after a failure belongs to this call; the same
  // is done before dlsym.
  dlerror();
  void* lib = open_fresh(path);
  if (lib == nullptr) {
    const char* e = dlerror();
    return std::unexpected(GrammarError::open_failed(e ? e : "unknown error"));
  }
  // Generated parsers export one function named after the grammar: "json" gives tree_sitter_json.
  const std::string symbol = fmt::format("tree_sitter_{}", name);
  dlerror();
  void* fn = dlsym(lib, symbol.c_str());
  if (fn == nullptr) {
    const char* e = dlerror();
    std::string text = e ? e : fmt::format("{}: undefined symbol", symbol);
    dlclose(lib);
    return std::unexpected(GrammarError::missing_symbol(std::move(text)));
  }
  using LanguageFn = const TSLanguage* (*)();
  const TSLanguage* language = reinterpret_cast<LanguageFn>(fn)();
  const std::uint32_t abi = ts_language_abi_version(language);
  // tree-sitter accepts only languages within this range of ABI versions, so a library generated
  // for another range is rejected before any parser uses it.
  if (abi < TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION || abi > TREE_SITTER_LANGUAGE_VERSION) {
    ts_language_delete(language);
    dlclose(lib);
    return std::unexpected(GrammarError::abi_out_of_range(abi));
  }
  return OpenedLibrary{lib, language};
}

// The language goes first, because its data lies inside the library and is unmapped by dlclose.
// Null members are skipped.
void close_library(OpenedLibrary lib) {
  if (lib.language) ts_language_delete(lib.language);
  if (lib.library) dlclose(lib.library);
}

// Stops at the first query that does not compile and names its kind in the error. A kind without
// text is not an error and leaves its slot as it was initialized.
GResult<CompiledQueries> validate_queries(const TSLanguage* language, const QueryTexts& texts) {
  CompiledQueries out;
  for (QueryKind k : kQueryKinds) {
    const auto& t = texts[static_cast<std::size_t>(k)];
    if (!t) continue;
    auto q = ts::Query::compile(language, *t);
    if (!q) return std::unexpected(GrammarError::invalid_query(q.error(), k));
    out.kinds[static_cast<std::size_t>(k)] = std::move(*q);
  }
  // The highlights' patterns first, so that they keep their numbers and the
  // injections' patterns follow them.
  const auto& highlights = texts[static_cast<std::size_t>(QueryKind::highlights)];
  const auto& injections = texts[static_cast<std::size_t>(QueryKind::injections)];
  if (highlights && injections) {
    // The line break keeps a comment at the end of the highlights from swallowing the first
    // injection pattern. With 40 highlight patterns the injections start at number 40. If the
    // joined text does not compile, the result is null rather than an error.
    out.highlights_with_injections = ts::Query::compile(language, *highlights + "\n" + *injections).value_or(nullptr);
  }
  return out;
}

GResult<LoadResult> load_or_build(std::string_view name) {
  const fs::path lib = grammar_library_path(name);
  std::error_code ec;
  if (lib.empty()) {
    return std::unexpected(GrammarError::git_failed(fmt::format("cannot read manifest: {}", kNoHomeText)));
  }
  if (fs::exists(lib, ec) && is_stale(name, lib)) {
    LOGLIB_LOG_IN(loglib::LogLevel::info, kModule, kLoadFn, "rebuilding stale local grammar",
                  loglib::whole(std::string(name)));
    // Removing the file first makes the compiler create a new one instead of writing into a file
    // that may still be mapped. If the rebuild fails, its error is returned and the old library is
    // gone.
    remove_library(lib);
    if (auto r = fetch_and_build_grammar(name); !r) return std::unexpected(r.error());
  }
  GResult<OpenedLibrary> opened;
  // A library built just now is not built again when it fails to load; only one that was there
  // before gets that second attempt.
  if (!fs::exists(lib, ec)) {
    if (auto r = fetch_and_build_grammar(name); !r) return std::unexpected(r.error());
    set_load_phase(name, LoadPhase::Loading);
    opened = load_library(name, lib);
    if (!opened) return std::unexpected(opened.error());
  } else {
    set_load_phase(name, LoadPhase::Loading);
    opened = load_library(name, lib);
    if (!opened) {
      LOGLIB_LOG_IN(loglib::LogLevel::warn, kModule, kLoadFn, "rebuilding grammar after load error",
                    loglib::entry("grammar", std::string(name)),
                    loglib::entry("error.to_string", opened.error().to_string()));
      remove_library(lib);
      if (auto r = fetch_and_build_grammar(name); !r) return std::unexpected(r.error());
      set_load_phase(name, LoadPhase::Loading);
      opened = load_library(name, lib);
      if (!opened) return std::unexpected(opened.error());
    }
  }
  // A parser that fails this check is not rebuilt. The library is closed here because no result
  // will take it over.
  if (auto c = check_parser(opened->language); !c) {
    close_library(*opened);
    return std::unexpected(c.error());
  }
  // Read after the build, which may just have copied the query files into the home.
  QueryTexts texts = read_queries(name);
  auto valid = validate_queries(opened->language, texts);
  // The handle and the language pass to the caller with the result, so they are not closed on this
  // path.
  if (valid) return LoadResult{opened->library, opened->language, std::move(texts), std::move(*valid)};

  LOGLIB_LOG_IN(loglib::LogLevel::warn, kModule, kLoadFn,
                "rebuilding grammar after query validation error",
                loglib::entry("grammar", std::string(name)),
                loglib::entry("error.to_string", valid.error().to_string()));
  // The first library is closed before the rebuild: while it stays open the
  // loader would hand back the old library for the same path.
  close_library(*opened);
  remove_library(lib);
  if (auto r = fetch_and_build_grammar(name); !r) return std::unexpected(r.error());
  set_load_phase(name, LoadPhase::Loading);
  auto second = load_library(name, lib);
  if (!second) return std::unexpected(second.error());
  if (auto c = check_parser(second->language); !c) {
    close_library(*second);
    return std::unexpected(c.error());
  }
  // Read again because the rebuild can have installed query files that were absent before.
  texts = read_queries(name);
  auto revalid = validate_queries(second->language, texts);
  // The second failure is final, so a query that never compiles cannot cause endless rebuilding.
  if (!revalid) {
    close_library(*second);
    return std::unexpected(revalid.error());
  }
  return LoadResult{second->library, second->language, std::move(texts), std::move(*revalid)};
}

// Reports on each grammar without fetching or compiling; one that has no library gets a "not
// built" entry.
std::vector<GrammarStatus> grammar_status() {
  (void)seed_manifest();
  std::vector<GrammarStatus> rows;
  std::set<std::string_view> seen;
  for (const LangSpec& spec : lang_specs()) {
    // Several languages can share a grammar, which gets one row, at the place of its first
    // mention.
    if (!seen.insert(spec.grammar).second) continue;
    GrammarStatus row;
    row.grammar = std::string(spec.grammar);
    std::optional<LoadedGrammar> loaded_copy;
    const TSLanguage* language = nullptr;
    std::optional<OpenedLibrary> opened;
    loaded_copy = loaded_by_grammar(spec.grammar);
    // A grammar already in use is inspected as it is. Otherwise its library is opened for this row
    // only and remembered in opened.
    if (loaded_copy) {
      language = loaded_copy->language();
    } else {
      const fs::path lib = grammar_library_path(spec.grammar);
      std::error_code ec;
      if (lib.empty() || !fs::exists(lib, ec)) {
        row.abi_or_error = GrammarError::not_built().to_string();
      } else if (auto o = load_library(spec.grammar, lib); !o) {
        row.abi_or_error = o.error().to_string();
      } else {
        opened = *o;
        language = o->language;
      }
    }
    if (language != nullptr) {
      // Holds the version number on success and an error text otherwise.
      row.abi_or_error = ts_language_abi_version(language);
      const QueryTexts texts = read_queries(spec.grammar);
      for (QueryKind k : kQueryKinds) {
        const auto& t = texts[static_cast<std::size_t>(k)];
        if (!t) continue;
        auto q = ts::Query::compile(language, *t);
        // Unlike in validate_queries, an invalid query marks only its own kind and the others are
        // still tried. The compiled query ends with this iteration, before its language is
        // released below.
        row.queries[static_cast<std::size_t>(k)] =
            q ? QueryStatus{QueryStatus::State::Compiled, (*q)->pattern_count()}
              : QueryStatus{QueryStatus::State::Invalid, 0};
      }
    }
    // Closes only what was opened for this row; a grammar in use keeps its library.
    if (opened) close_library(*opened);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace synhl::grammar
