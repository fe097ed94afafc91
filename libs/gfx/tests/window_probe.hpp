#pragma once
// The window tests' applications run in a child process (the event loop
// exists once per process and input comes from another X client). The test
// binary starts itself with ZUVFE_WINDOW_PROBE set to the scenario, the probe
// prints what it sees line by line on standard output, and the test reads it.
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "testkit/desktop.hpp"
#include "testkit/process.hpp"
#include "testkit/wait.hpp"
#include <sstream>

namespace gfx_test {

using namespace std::chrono_literals;

// One started probe with its window.
struct Probe {
  testkit::Child child;
  std::uint64_t window = 0;

  // The lines printed so far.
  [[nodiscard]] std::vector<std::string> lines() const;
  // Waits until a printed line starts with `prefix`; returns the last such line.
  base::Result<std::string> wait_line(const std::string& prefix, std::chrono::milliseconds timeout = 20s) const;
  // How many printed lines start with `prefix`.
  [[nodiscard]] std::size_t count(const std::string& prefix) const;
};

// Starts the probe scenario under the X server; with `window` it waits for
// its visible window.
base::Result<Probe> start_probe(const testkit::Xvfb& x, const std::string& scenario,
                                std::vector<std::pair<std::string, std::string>> env = {}, bool window = true);
// Starts the probe scenario as a client of the Wayland compositor with a renderer ("cpu", "gpu", "auto").
base::Result<Probe> start_probe(const testkit::Weston& w, const std::string& scenario, const std::string& renderer);



using namespace std::chrono_literals;

inline std::vector<std::string> Probe::lines() const {
  std::vector<std::string> out;
  std::istringstream in(child.out());
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

inline std::size_t Probe::count(const std::string& prefix) const {
  std::size_t n = 0;
  for (const auto& l : lines()) n += l.rfind(prefix, 0) == 0;
  return n;
}

inline base::Result<std::string> Probe::wait_line(const std::string& prefix, std::chrono::milliseconds timeout) const {
  std::string found;
  const bool ok = testkit::wait_until(
      [&] {
        for (const auto& l : lines())
          if (l.rfind(prefix, 0) == 0) found = l;
        return !found.empty();
      },
      timeout, 20ms);
  if (!ok) return base::fail("no line \"{}\" from the probe; stdout:\n{}\nstderr:\n{}", prefix, child.out(), child.err());
  return found;
}

// The probe's process with the window system's variables `env`, without `unset`.
inline base::Result<testkit::Child> spawn_probe(const std::string& scenario,
                                                std::vector<std::pair<std::string, std::string>> env,
                                                std::vector<std::string> unset) {
  testkit::SpawnOptions o;
  o.env = std::move(env);
  o.env.emplace_back("ZUVFE_WINDOW_PROBE", scenario);
  // SDL and the window system's libraries keep allocations for the life of the process.
  o.env.emplace_back("ASAN_OPTIONS", "detect_leaks=0");
  o.unset_env = {"GFX_ZOOM", "GFX_FULLSCREEN", "GFX_OCCLUSION", "GFX_DEBUG_STARTUP", "GFX_DEBUG_HOVER"};
  o.unset_env.insert(o.unset_env.end(), unset.begin(), unset.end());
  return testkit::Child::spawn(
      {testkit::self_exe(), "--gtest_filter=WindowProbe.DISABLED_Run", "--gtest_also_run_disabled_tests"}, o);
}

inline base::Result<Probe> start_probe(const testkit::Weston& w, const std::string& scenario,
                                       const std::string& renderer) {
  auto env = w.env();
  env.emplace_back("ZUVFE_PROBE_RENDERER", renderer);
  auto child = spawn_probe(scenario, std::move(env), testkit::Weston::unset_env());
  if (!child) return std::unexpected(child.error());
  return Probe{std::move(*child), 0};
}

inline base::Result<Probe> start_probe(const testkit::Xvfb& x, const std::string& scenario,
                                std::vector<std::pair<std::string, std::string>> env, bool window) {
  auto all = x.env();
  for (auto& e : env) all.push_back(std::move(e));
  auto child = spawn_probe(scenario, std::move(all), {});
  if (!child) return std::unexpected(child.error());
  Probe p{std::move(*child), 0};
  if (window) {
    auto w = x.window_of(p.child.pid());
    if (!w) return base::fail("{}; probe stderr:\n{}", w.error().text(), p.child.err());
    p.window = *w;
  }
  return p;
}

}  // namespace gfx_test
