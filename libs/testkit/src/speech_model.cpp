/*
 * Makes a test model by running a Python script and keeps it under a name built from the mode and
 * a hash of the script's text, so a changed script leads to a new file. The script writes to a
 * temporary name, which is renamed once it has succeeded.
 */
#include "speech_model.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "process.hpp"

namespace testkit {

namespace fs = std::filesystem;

base::Result<fs::path> speech_test_model(const std::string& mode) {
  const char* build = std::getenv("ZUVFE_BUILD_DIR");
  const char* src = std::getenv("ZUVFE_SOURCE_DIR");
  const fs::path script = fs::path(src ? src : ".") / "libs/local-stt/tests/make-test-whisper-model.py";
  std::ifstream in(script, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // A script that cannot be opened also reads as empty, so this catches both cases.
  if (text.empty()) return base::fail("cannot read {}", script.string());
  const fs::path dir = fs::path(build ? build : fs::temp_directory_path().string()) / "test-models";
  const fs::path out = dir / fmt::format("whisper-{}-{:016x}.bin", mode, std::hash<std::string>{}(text));
  if (fs::exists(out)) return out;
  std::error_code ec;
  fs::create_directories(dir, ec);
  // The process id keeps parallel test processes off each other's unfinished file, and the shared
  // folder keeps the rename within one directory.
  const fs::path tmp = dir / fmt::format("{}.{}", out.filename().string(), ::getpid());
  auto r = run({"/usr/bin/python3", script.string(), mode, tmp.string()}, std::chrono::minutes(5));
  if (!r || r->status != 0) {
    fs::remove(tmp, ec);
    return base::fail("make-test-whisper-model.py {} failed (needs /usr/bin/python3 with python3-numpy): {}", mode,
                      r ? r->err : r.error().text());
  }
  // Atomic: a parallel test sees either nothing or the whole file.
  fs::rename(tmp, out, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return base::fail("cannot keep the test model {}: {}", out.string(), ec.message());
  }
  return out;
}

}  // namespace testkit
