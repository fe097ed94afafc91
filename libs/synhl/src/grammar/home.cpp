/*
 * Finds the grammar home under $HOME, seeds it with the built-in manifest and query files, and
 * reads both back. seed_manifest creates the folders, appends missing grammar entries and
 * refreshes query files that still hold text seeded earlier, which it tells by digests kept under
 * queries/.seed-hashes. manifest_entry looks up where a grammar comes from, while read_queries
 * assembles its query texts and follows inherited bases through read_query. The folder name is
 * shared state behind a mutex; set it before the first grammar_home call, since paths computed
 * earlier keep the default name.
 */
#include "synhl/grammar/home.hpp"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include <fmt/format.h>

// Must precede the toml++ include: with exceptions off, toml::parse returns a result that tests
// false on a syntax error, which the callers below rely on.
#define TOML_EXCEPTIONS 0
#define TOML_HEADER_ONLY 1
#include <toml++/toml.h>

#include "synhl/util.hpp"

namespace synhl::grammar {
namespace {

std::mutex g_name_mutex;
std::optional<std::string> g_home_name;

std::string home_name() {
  std::lock_guard lk(g_name_mutex);
  return g_home_name.value_or(".wox");
}

std::string toml_error_text(const toml::parse_error& e) {
  return fmt::format("{} (line {}, column {})", e.description(), e.source().begin.line,
                     e.source().begin.column);
}

std::string fs_error(const std::error_code& ec, const fs::path& p) {
  return fmt::format("{}: {}", p.string(), ec.message());
}

// A value of another type counts as missing, so `name = 3` yields nullopt just as an absent key
// does.
std::optional<std::string> get_string(const toml::table& t, std::string_view key) {
  if (const auto* v = t.get(key); v && v->is_string()) return std::string(v->as_string()->get());
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> grammar_home() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  return fs::path(home) / home_name();
}

void set_home_folder_name(std::string_view name) {
  std::lock_guard lk(g_name_mutex);
  if (!g_home_name) g_home_name = std::string(name);
}

std::string seed_digest(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (char c : text) {
    // The cast keeps bytes from 0x80 up from being sign-extended where char is signed; that would
    // flip the high bits and change digests already stored on disk.
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return fmt::format("{:016x}", h);
}

base::Result<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The stream need not set errno, so a fallback code keeps the message from reporting success.
  if (!in) return base::fail("{}: {}", path.string(), base::errno_text(errno ? errno : ENOENT));
  std::ostringstream ss;
  ss << in.rdbuf();
  // Only the input stream is checked: inserting an empty file's buffer sets failbit on ss, yet an
  // empty file is a valid result here.
  if (in.bad()) return base::fail("{}: read error", path.string());
  return std::move(ss).str();
}

base::Result<void> write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return base::fail("{}: {}", path.string(), base::errno_text(errno ? errno : EIO));
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing flushes the buffer, so the check after it also catches errors that surface only then,
  // such as a full disk.
  out.close();
  if (!out) return base::fail("{}: write error", path.string());
  return {};
}

static base::Result<std::string> read_utf8(const fs::path& path) {
  auto t = read_file(path);
  if (!t) return t;
  if (!util::valid_utf8(*t)) return base::fail("{}: stream did not contain valid UTF-8", path.string());
  return t;
}

// The first entry with a matching name decides. If it has no source table, or neither a path nor a
// git string in it, the lookup fails at once and later duplicates are not tried.
GResult<GrammarEntry> manifest_entry(std::string_view name) {
  const auto home = grammar_home();
  if (!home) return std::unexpected(GrammarError::git_failed(fmt::format("cannot read manifest: {}", kNoHomeText)));
  auto text = read_utf8(*home / "grammars.toml");
  if (!text) {
    return std::unexpected(
        GrammarError::git_failed(fmt::format("cannot read manifest: {}", text.error().text())));
  }
  toml::parse_result parsed = toml::parse(*text);
  if (!parsed) {
    return std::unexpected(
        GrammarError::git_failed(fmt::format("bad manifest: {}", toml_error_text(parsed.error()))));
  }
  const toml::table& root = parsed.table();
  const toml::array* grammars = root.get_as<toml::array>("grammar");
  if (grammars == nullptr) return std::unexpected(GrammarError::no_manifest_entry());
  for (const toml::node& el : *grammars) {
    const toml::table* t = el.as_table();
    if (t == nullptr) continue;
    const auto n = get_string(*t, "name");
    if (!n || *n != name) continue;
    const toml::table* src = t->get_as<toml::table>("source");
    if (src == nullptr) return std::unexpected(GrammarError::no_manifest_entry());
    GrammarEntry entry{std::string(name), {}};
    entry.source.subpath = get_string(*src, "subpath");
    // A path takes precedence, so git and rev are ignored when both are given.
    if (auto p = get_string(*src, "path")) {
      entry.source.kind = PathSource{*p};
    } else if (auto g = get_string(*src, "git")) {
      entry.source.kind = GitSource{*g, get_string(*src, "rev")};
    } else {
      return std::unexpected(GrammarError::no_manifest_entry());
    }
    return entry;
  }
  return std::unexpected(GrammarError::no_manifest_entry());
}

// Splits the seed text by hand instead of parsing it, so that comments and layout inside a block
// reach the user's manifest unchanged.
std::vector<std::string> seed_blocks() {
  const std::string_view seed = seed_manifest_text();
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i < seed.size(); ++i) {
    // A block starts only where the marker opens a line. The newline before it belongs to neither
    // piece, hence start = i + 1.
    if (seed[i] == '\n' && seed.substr(i + 1).starts_with("[[grammar]]")) {
      pieces.push_back(seed.substr(start, i - start));
      start = i + 1;
    }
  }
  pieces.push_back(seed.substr(start));
  std::vector<std::string> blocks;
  for (std::string_view piece : pieces) {
    piece = util::trim(piece);
    // Cuts the piece at its first later line beginning with '#', since such a comment usually
    // introduces the next block: "[[grammar]]\nname = \"a\"\n\n# b" keeps only the part up to the
    // name line.
    for (std::size_t i = 0; i < piece.size(); ++i) {
      if (piece[i] == '\n' && i + 1 < piece.size() && piece[i + 1] == '#') {
        piece = piece.substr(0, i);
        break;
      }
    }
    piece = util::trim(piece);
    // The first piece starts with the header comment and is not a "[[grammar]]" block itself,
    // but it still gets the "[[grammar]]" line in front; it has no name line, so it is dropped.
    std::string_view body = piece;
    if (body.starts_with("[[grammar]]")) body.remove_prefix(std::string_view("[[grammar]]").size());
    body = util::trim(body);
    blocks.push_back(fmt::format("[[grammar]]\n{}", body));
  }
  return blocks;
}

// Finds the first line of the form name = "x" without a TOML parser. `names = "x"` is passed over
// because "s" follows the four letters instead of "=". Escapes are not decoded, and a missing
// closing quote takes the rest of the line.
static std::optional<std::string> block_name(std::string_view block) {
  std::size_t pos = 0;
  while (pos <= block.size()) {
    std::size_t nl = block.find('\n', pos);
    if (nl == std::string_view::npos) nl = block.size();
    std::string_view line = util::trim(block.substr(pos, nl - pos));
    if (line.starts_with("name")) {
      std::string_view rest = util::trim_start(line.substr(4));
      if (rest.starts_with("=")) {
        rest = util::trim(rest.substr(1));
        if (rest.starts_with("\"")) {
          rest.remove_prefix(1);
          const auto q = rest.find('"');
          return std::string(q == std::string_view::npos ? rest : rest.substr(0, q));
        }
      }
    }
    pos = nl + 1;
  }
  return std::nullopt;
}

// Mirrors the query tree: a/b.scm has its digest in .seed-hashes/a/b.scm.hash.
fs::path seed_hash_path(const fs::path& queries, std::string_view relative_path) {
  return queries / ".seed-hashes" / (std::string(relative_path) + ".hash");
}

base::Result<void> record_seed_hash(const fs::path& queries, std::string_view relative_path,
                                    std::string_view embedded_text) {
  const fs::path p = seed_hash_path(queries, relative_path);
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  if (ec) return base::fail("{}", fs_error(ec, p.parent_path()));
  return write_file(p, seed_digest(embedded_text));
}

// Can be run repeatedly: existing manifest entries stay as they are, and user-edited query files
// are kept. The first error stops it, leaving the steps already done in place.
base::Result<void> seed_manifest() {
  const auto home = grammar_home();
  if (!home) return base::fail("{}", kNoHomeText);
  std::error_code ec;
  for (const char* sub : {"grammars", "queries"}) {
    fs::create_directories(*home / sub, ec);
    if (ec) return base::fail("{}", fs_error(ec, *home / sub));
  }
  const fs::path manifest = *home / "grammars.toml";
  const fs::path queries = *home / "queries";
  if (!fs::exists(manifest, ec)) {
    if (auto w = write_file(manifest, seed_manifest_text()); !w) return w;
  } else {
    auto old = read_utf8(manifest);
    if (!old) return base::fail(old.error());
    toml::parse_result parsed = toml::parse(*old);
    // A manifest that does not parse is left untouched, because without its names there is no
    // telling which blocks are missing.
    if (!parsed) return base::fail("{}", toml_error_text(parsed.error()));
    std::set<std::string, std::less<>> names;
    if (const toml::array* arr = parsed.table().get_as<toml::array>("grammar")) {
      for (const toml::node& el : *arr) {
        if (const toml::table* t = el.as_table()) {
          if (auto n = get_string(*t, "name")) names.insert(*n);
        }
      }
    }
    std::vector<std::string> to_append;
    for (std::string& block : seed_blocks()) {
      const auto n = block_name(block);
      if (!n || names.contains(*n)) continue;
      // Recording the name also keeps a second seed block of the same name from being appended.
      names.insert(*n);
      to_append.push_back(std::move(block));
    }
    if (!to_append.empty()) {
      std::string text = *old;
      // Leaves one blank line before the first new block, whether or not the old text ended in a
      // newline.
      text += old->ends_with('\n') ? "\n" : "\n\n";
      for (std::size_t i = 0; i < to_append.size(); ++i) {
        if (i > 0) text += "\n\n";
        text += to_append[i];
      }
      if (auto w = write_file(manifest, text); !w) return w;
    }
  }
  for (const SeedQuery& q : seed_queries()) {
    const fs::path dest = queries / q.path;
    fs::create_directories(dest.parent_path(), ec);
    if (ec) return base::fail("{}", fs_error(ec, dest.parent_path()));
    if (!fs::exists(dest, ec)) {
      if (auto w = write_file(dest, q.text); !w) return w;
      if (auto r = record_seed_hash(queries, q.path, q.text); !r) return r;
      continue;
    }
    auto current = read_utf8(dest);
    if (!current) return base::fail(current.error());
    const std::string have = seed_digest(*current);
    const std::string want = seed_digest(q.text);
    // The file already holds the current seed. Its digest is recorded again, so that a later seed
    // change still recognises the file as unedited.
    if (have == want) {
      if (auto r = record_seed_hash(queries, q.path, q.text); !r) return r;
      continue;
    }
    // Unedited means the file still matches the digest recorded when it was seeded. With record A
    // and new seed B, a file of digest A is replaced, while one of digest C is the user's and
    // stays.
    bool unedited = false;
    if (auto rec = read_file(seed_hash_path(queries, q.path)); rec) {
      unedited = util::trim(*rec) == have;
    }
    // Reached as well when there is no record file; then only the legacy digests can show that the
    // text was seeded.
    if (!unedited) {
      for (std::string_view legacy : legacy_seed_hashes(q.path)) {
        if (legacy == have) unedited = true;
      }
    }
    if (unedited) {
      // The text goes first: if recording then fails, the next run finds have == want and repairs
      // the record. In the other order, a failed write would leave old text beside a new digest,
      // which looks like a user edit.
      if (auto w = write_file(dest, q.text); !w) return w;
      if (auto r = record_seed_hash(queries, q.path, q.text); !r) return r;
    }
  }
  return {};
}

// Expands "; inherits: a,b" lines in place by reading the same kind of query from those folders,
// recursively. `visited` is shared by the whole expansion and never shrinks, so cycles end and a
// base reached along two routes is included only at its first mention.
std::optional<std::string> read_query(const fs::path& queries, std::string_view folder,
                                      QueryKind kind, std::vector<std::string>& visited) {
  for (const std::string& v : visited) {
    if (v == folder) return std::nullopt;
  }
  visited.emplace_back(folder);
  auto text = read_utf8(queries / std::string(folder) / fmt::format("{}.scm", query_kind_name(kind)));
  // For an inherited base this means it is skipped silently; for the top folder the query counts
  // as absent.
  if (!text) return std::nullopt;
  std::string out;
  out.reserve(text->size() + 1);
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // Only a CR that belongs to a CRLF ending is dropped; on an unterminated last line it stays.
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    std::string_view t = util::trim_start(line);
    bool inherits = false;
    if (t.starts_with(";")) {
      std::string_view after = util::trim_start(t.substr(1));
      if (after.starts_with("inherits:")) {
        inherits = true;
        // 9 is the length of "inherits:". Empty items, as in "a,,b", are skipped below.
        std::string_view list = util::trim(after.substr(9));
        while (true) {
          const auto comma = list.find(',');
          const std::string_view item = util::trim(list.substr(0, comma));
          if (!item.empty()) {
            if (auto sub = read_query(queries, item, kind, visited)) {
              out += *sub;
              out += '\n';
            }
          }
          if (comma == std::string_view::npos) break;
          list = list.substr(comma + 1);
        }
      }
    }
    if (!inherits) {
      // The directive line itself is left out. Other lines get a newline even if the last one had
      // none, so texts joined by inheritance cannot run together.
      out += line;
      out += '\n';
    }
    if (nl == std::string_view::npos) break;
    rest = rest.substr(nl + 1);
  }
  return out;
}

QueryTexts read_queries(std::string_view grammar) {
  QueryTexts out;
  const auto home = grammar_home();
  if (!home) return out;
  for (QueryKind k : kQueryKinds) {
    // Starts afresh for each kind, or a base read for one kind would be refused for the next.
    std::vector<std::string> visited;
    out[static_cast<std::size_t>(k)] = read_query(*home / "queries", grammar, k, visited);
  }
  return out;
}

}  // namespace synhl::grammar
