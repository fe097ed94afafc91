/*
 * Hooks thread creation to refuse chosen thread names and count each outcome. The hook holds its
 * own shared pointer to the counts that refused and started read, and each side takes the lock
 * inside them.
 */
#include "testkit/threads.hpp"

#include <algorithm>
#include <expected>
#include <system_error>
#include <utility>

namespace testkit {

RefuseThreads::RefuseThreads(std::vector<std::string> names, Which which)
    : hook_([counts = counts_, names = std::move(names), which](std::string_view name, base::ThreadBody run)
                -> std::expected<std::thread, std::error_code> {
        if (std::find(names.begin(), names.end(), name) == names.end())
          return base::create_system_thread(name, std::move(run));
        {
          const std::lock_guard held(counts->lock);
          const std::string key(name);
          // Counts the earlier starts of this name, whatever their outcome. Under every_other it
          // is 0, 1, 2 for three starts in a row, so they are refused, started and refused.
          const int seen = counts->refused[key] + counts->started[key];
          if (which == Which::every || (which == Which::every_other && seen % 2 == 0)) {
            ++counts->refused[key];
            return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
          }
          ++counts->started[key];
        }
        return base::create_system_thread(name, std::move(run));
      }) {}

int RefuseThreads::refused(const std::string& name) const {
  const std::lock_guard held(counts_->lock);
  const auto it = counts_->refused.find(name);
  return it == counts_->refused.end() ? 0 : it->second;
}

int RefuseThreads::started(const std::string& name) const {
  const std::lock_guard held(counts_->lock);
  const auto it = counts_->started.find(name);
  return it == counts_->started.end() ? 0 : it->second;
}

}  // namespace testkit
