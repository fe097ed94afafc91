#pragma once
// Thread starts refused as a system out of threads refuses them, for tests of
// what a refused start leaves behind.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/thread.hpp"

namespace testkit {

class RefuseThreads {
public:
  enum class Which { none, every, every_other };

  // While the guard lives, the starts of threads with one of these names are
  // counted and refused with the system's error for it ("Resource
  // temporarily unavailable"): none, every one, or the first, third, … of
  // each name. Other starts go through.
  explicit RefuseThreads(std::vector<std::string> names, Which which = Which::every);

  // Starts of a thread of that name so far, refused or let through.
  [[nodiscard]] int refused(const std::string& name) const;
  [[nodiscard]] int started(const std::string& name) const;

private:
  struct Counts {
    std::mutex lock;
    std::map<std::string, int, std::less<>> refused, started;
  };
  std::shared_ptr<Counts> counts_ = std::make_shared<Counts>();
  base::ThreadCreateOverride hook_;
};

}  // namespace testkit
