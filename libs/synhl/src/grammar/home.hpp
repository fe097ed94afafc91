#pragma once
// The grammar home (~/.wox): the manifest, seeding of the built-in manifest
// and query files, and reading query files with their inherited bases.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "synhl/grammar/types.hpp"

namespace synhl::grammar {

namespace fs = std::filesystem;

struct PathSource {
  std::string folder;
};
struct GitSource {
  std::string url;
  std::optional<std::string> rev;
};
struct GrammarSource {
  std::variant<PathSource, GitSource> kind;
  std::optional<std::string> subpath;
};
struct GrammarEntry {
  std::string name;
  GrammarSource source;
};

struct SeedQuery {
  std::string_view path;  // relative to queries/
  std::string_view text;
};

// The built-in manifest text and query files.
std::string_view seed_manifest_text();
const std::vector<SeedQuery>& seed_queries();

// Digests of texts that earlier releases seeded at a path; such files count as unedited.
std::vector<std::string_view> legacy_seed_hashes(std::string_view relative_path);

// The grammar home, or none when HOME is unset or empty (no home is used then).
std::optional<fs::path> grammar_home();
// Sets the home folder name once per process; later calls have no effect.
void set_home_folder_name(std::string_view name);
// The cause that every home operation reports without a home.
inline constexpr std::string_view kNoHomeText = "HOME is not set";

// 64-bit FNV-1a as 16 lowercase hexadecimal digits.
std::string seed_digest(std::string_view text);

base::Result<void> seed_manifest();
GResult<GrammarEntry> manifest_entry(std::string_view name);
std::vector<std::string> seed_blocks();

QueryTexts read_queries(std::string_view grammar);
std::optional<std::string> read_query(const fs::path& queries, std::string_view folder,
                                      QueryKind kind, std::vector<std::string>& visited);
fs::path seed_hash_path(const fs::path& queries, std::string_view relative_path);
base::Result<void> record_seed_hash(const fs::path& queries, std::string_view relative_path,
                                    std::string_view embedded_text);

// Whole-file helpers (errors carry the system's text).
base::Result<std::string> read_file(const fs::path& path);
base::Result<void> write_file(const fs::path& path, std::string_view text);

}  // namespace synhl::grammar
