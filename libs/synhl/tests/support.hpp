#pragma once
// Test fixtures: a temporary HOME (the grammar home lives under it), local git
// repositories made from the grammar sources of the bootstrap's npm packages,
// and grammar libraries compiled once per build tree and shared between tests.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "synhl/grammar/home.hpp"
#include "synhl/grammar/process.hpp"

namespace synhl::testing {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_text(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// The tests change HOME; the asset, source and build folders come from the
// environment that every test binary sets up before the first test.
inline fs::path env_dir(const char* name) {
  const char* d = std::getenv(name);
  return d && *d ? fs::path(d) : fs::path();
}

inline fs::path deps_dir() { return env_dir("ZUVFE_DEPS"); }

struct GrammarPackage {
  std::string name;     // grammar name
  fs::path root;        // package folder
  std::string subpath;  // folder holding src/ inside the package ("" for the root)
};

inline fs::path unpacked(std::string_view folder) {
  return deps_dir() / "npm/unpacked" / std::string(folder) / "package";
}

inline GrammarPackage package(std::string_view grammar) {
  if (grammar == "json") return {"json", unpacked("tree-sitter-json-0.24.8"), ""};
  if (grammar == "javascript") return {"javascript", unpacked("tree-sitter-javascript-0.25.0"), ""};
  if (grammar == "rust") return {"rust", unpacked("tree-sitter-rust-0.24.0"), ""};
  if (grammar == "css") return {"css", unpacked("tree-sitter-css-0.25.0"), ""};
  if (grammar == "markdown") {
    return {"markdown", unpacked("tree-sitter-markdown-0.3.2"), "tree-sitter-markdown"};
  }
  if (grammar == "markdown_inline") {
    return {"markdown_inline", unpacked("tree-sitter-markdown-0.3.2"), "tree-sitter-markdown-inline"};
  }
  static const std::pair<const char*, const char*> kChecked[] = {
      {"python", "tree-sitter-python-0.25.0"}, {"go", "tree-sitter-go-0.25.0"},
      {"c", "tree-sitter-c-0.24.1"},           {"bash", "tree-sitter-bash-0.25.1"},
      {"html", "tree-sitter-html-0.23.2"},     {"lua", "tree-sitter-lua-0.4.1"},
      {"toml", "tree-sitter-toml-0.7.0"},      {"yaml", "tree-sitter-yaml-0.7.1"},
      {"zig", "tree-sitter-zig-1.1.2"},        {"hcl", "tree-sitter-hcl-1.2.0"},
  };
  for (const auto& [g, folder] : kChecked) {
    if (grammar == g) return {g, unpacked(folder), ""};
  }
  if (grammar == "xml") return {"xml", unpacked("tree-sitter-xml-0.7.0"), "xml"};
  if (grammar == "sql") return {"sql", unpacked("tree-sitter-sql-0.3.11"), ""};
  ADD_FAILURE() << "no test package for " << grammar;
  return {};
}

inline fs::path src_dir(const GrammarPackage& p) {
  return p.subpath.empty() ? p.root / "src" : p.root / p.subpath / "src";
}

// Runs a program (no shell); fails the test when it does not exit with 0.
inline std::string run_ok(const std::string& program, const std::vector<std::string>& args,
                          const std::optional<fs::path>& cwd = std::nullopt) {
  auto r = grammar::run_process(program, args, cwd);
  EXPECT_TRUE(r.has_value()) << program;
  if (!r) return {};
  EXPECT_EQ(r->status, 0) << program << " " << (args.empty() ? "" : args[0]) << ": " << r->err;
  return r->out;
}

// A unique empty folder under the system temp folder, removed at the end.
class TempDir {
public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "synhl-test-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

private:
  fs::path path_;
};

// HOME pointed at a fresh folder for the test's life.
class TempHome {
public:
  TempHome() {
    if (const char* h = std::getenv("HOME")) old_ = h;
    setenv("HOME", dir_.path().c_str(), 1);
  }
  ~TempHome() {
    if (old_) {
      setenv("HOME", old_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }
  fs::path home() const { return dir_.path(); }
  fs::path wox() const { return dir_.path() / ".wox"; }

private:
  TempDir dir_;
  std::optional<std::string> old_;
};

// A git repository holding a copy of the package's grammar sources (src/ and
// queries/ under the same subpath as in the package); gives its commit id.
inline std::string make_grammar_repo(const GrammarPackage& p, const fs::path& repo) {
  fs::create_directories(repo);
  const fs::path sub = p.subpath.empty() ? repo : repo / p.subpath;
  fs::create_directories(sub / "src");
  fs::copy(src_dir(p), sub / "src", fs::copy_options::recursive);
  const fs::path q = p.subpath.empty() ? p.root / "queries" : p.root / p.subpath / "queries";
  if (fs::exists(q)) fs::copy(q, sub / "queries", fs::copy_options::recursive);
  run_ok("git", {"init", "-q"}, repo);
  run_ok("git", {"add", "-A"}, repo);
  run_ok("git", {"-c", "user.name=t", "-c", "user.email=t@example.invalid", "commit", "-q", "-m", "grammar"},
         repo);
  std::string id = run_ok("git", {"rev-parse", "HEAD"}, repo);
  while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
  return id;
}

// The grammar compiled once per build tree (under a file lock, so parallel
// test processes share it); gives the library path.
inline fs::path cached_library(std::string_view grammar) {
  const fs::path cache = env_dir("ZUVFE_BUILD_DIR") / "synhl-test-grammars";
  fs::create_directories(cache);
  // Keyed by the package folder (name and version), so a new package is compiled afresh.
  const GrammarPackage pkg = package(grammar);
  const fs::path lib = cache / (pkg.root.parent_path().filename().string() + "-" + std::string(grammar) + ".so");
  const int fd = open((cache / ".lock").c_str(), O_CREAT | O_RDWR, 0644);
  flock(fd, LOCK_EX);
  if (!fs::exists(lib)) {
    const fs::path src = src_dir(pkg);
    std::vector<std::string> args{"-shared", "-fPIC", "-O2", "-I", src.string(), (src / "parser.c").string()};
    if (fs::exists(src / "scanner.c")) args.push_back((src / "scanner.c").string());
    fs::path tmp = lib;
    tmp += ".tmp";
    args.insert(args.end(), {"-o", tmp.string()});
    run_ok("cc", args);
    fs::rename(tmp, lib);
  }
  flock(fd, LOCK_UN);
  close(fd);
  return lib;
}

// A manifest in which the test grammars are path sources in the package
// folders and every other grammar a folder that does not exist, so that no
// load ever reaches a network.
inline void write_test_manifest(const TempHome& home) {
  std::string text;
  for (const char* g : {"rust", "python", "zig", "javascript", "typescript", "json", "toml", "markdown",
                        "markdown_inline", "css", "html", "xml", "bash", "nu", "c", "lua", "sql", "hcl",
                        "go", "yaml", "dockerfile", "just", "diff", "rust_format_args", "qz"}) {
    const std::string name = g;
    text += "[[grammar]]\nname = \"" + name + "\"\n";
    if (name == "json" || name == "javascript" || name == "rust" || name == "css" || name == "markdown" ||
        name == "markdown_inline") {
      const GrammarPackage p = package(name);
      text += "source = { path = \"" + p.root.string() + "\"";
      if (!p.subpath.empty()) text += ", subpath = \"" + p.subpath + "\"";
      text += " }\n\n";
    } else {
      text += "source = { path = \"/nonexistent/" + name + "\" }\n\n";
    }
  }
  write_text(home.wox() / "grammars.toml", text);
}

// Writes the test manifest, seeds the home and puts the prebuilt libraries of
// `grammars` into it, so that loading them runs neither git nor the compiler.
inline void install_prebuilt(const TempHome& home, const std::vector<std::string>& grammars) {
  write_test_manifest(home);
  ASSERT_TRUE(grammar::seed_manifest().has_value());
  for (const std::string& g : grammars) {
    const fs::path dest = home.wox() / "grammars" / (g + ".so");
    fs::copy_file(cached_library(g), dest, fs::copy_options::overwrite_existing);
    fs::last_write_time(dest, fs::file_time_type::clock::now());
  }
}

// Captures the standard error stream (where log records go) for a scope.
class StderrCapture {
public:
  StderrCapture() { ::testing::internal::CaptureStderr(); }
  std::string take() {
    done_ = true;
    return ::testing::internal::GetCapturedStderr();
  }
  ~StderrCapture() {
    if (!done_) ::testing::internal::GetCapturedStderr();
  }

private:
  bool done_ = false;
};

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The text without every `step`-th line from line `first` on.
inline std::string without_lines(const std::string& text, std::size_t first, std::size_t step) {
  std::string out;
  std::size_t line = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t e = text.find('\n', i);
    e = e == std::string::npos ? text.size() : e + 1;
    if (line < first || (line - first) % step != 0) out.append(text, i, e - i);
    i = e;
    ++line;
  }
  return out;
}

}  // namespace synhl::testing
