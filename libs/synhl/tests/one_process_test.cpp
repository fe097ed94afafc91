// The tests share one process-wide grammar registry when they run in one
// process: each starts with none loaded, pending or listening.
#include <gtest/gtest.h>

#include "synhl/grammar/registry.hpp"

namespace one_process_test {

class FreshRegistry : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { synhl::grammar::forget_for_test(); }
};

const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshRegistry);
  return true;
}();

}  // namespace one_process_test
