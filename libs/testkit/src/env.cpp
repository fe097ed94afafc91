/*
 * Changes one environment variable for a scope: the constructor saves what getenv gives, put
 * writes the new state, and the destructor passes the saved value through the same put. TempHome
 * combines such a guard on HOME with a fresh folder.
 */
#include "testkit/env.hpp"

#include <cstdlib>
#include <utility>

namespace testkit {

namespace {

void put(const std::string& name, const std::optional<std::string>& value) {
  if (value) ::setenv(name.c_str(), value->c_str(), 1);
  else ::unsetenv(name.c_str());
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  // Copied before put runs, since setenv may invalidate the pointer getenv returned. old_ stays
  // empty for an unset variable.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  put(name_, value);
}

ScopedEnv::ScopedEnv(ScopedEnv&& other) noexcept
    : name_(std::exchange(other.name_, {})), old_(std::exchange(other.old_, std::nullopt)) {}

ScopedEnv::~ScopedEnv() {
  if (!name_.empty()) put(name_, old_);
}

base::Result<TempHome> TempHome::create(std::string_view prefix) {
  auto dir = TempDir::create(prefix);
  if (!dir) return std::unexpected(dir.error());
  ScopedEnv home("HOME", dir->path());
  return TempHome(std::move(*dir), std::move(home));
}

}  // namespace testkit
