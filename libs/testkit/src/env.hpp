#pragma once
// Environment variables of the test process itself, changed for a scope and
// put back afterwards, so one test's HOME never leaks into the next.
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "testkit/process.hpp"

namespace testkit {

// Sets `name` to `value` (or removes it, for nullopt) until the guard goes;
// then the old value comes back, or the variable is removed again when it was
// not set before.
class ScopedEnv {
public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ScopedEnv(ScopedEnv&& other) noexcept;
  ScopedEnv& operator=(ScopedEnv&&) = delete;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

private:
  std::string name_;  // empty once moved from
  std::optional<std::string> old_;
};

// A fresh private folder that is HOME while the guard lives.
class TempHome {
public:
  static base::Result<TempHome> create(std::string_view prefix = "zuvfe-home");
  [[nodiscard]] const std::string& path() const { return dir_.path(); }

private:
  TempHome(TempDir dir, ScopedEnv home) : dir_(std::move(dir)), home_(std::move(home)) {}
  TempDir dir_;
  ScopedEnv home_;  // put back before the folder goes
};

}  // namespace testkit
