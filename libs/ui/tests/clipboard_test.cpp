/*
 * Drives the clipboard's free functions over the in-process store and over a made-up source whose
 * handles fail or throw when told. The chosen source stays in force between calls, so each test
 * installs its own first and the fixture puts the in-process one back afterwards.
 */
#include "ui/runtime/clipboard/clipboard.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace ui::runtime::clipboard {
namespace clipboard_test {

// A source whose handles fail or throw on demand, counting how many were made.
struct Flaky {
  int made = 0;
  int fail_reads = 0;
  bool throw_on_write = false;
  std::optional<std::string> text;
};

class FlakyHandle final : public Handle {
public:
  explicit FlakyHandle(Flaky& f) : f_(f) {}
  base::Result<std::string> get_text() override {
    if (f_.fail_reads > 0) {
      --f_.fail_reads;
      return base::fail("display went away");
    }
    if (!f_.text) return base::fail("clipboard is empty");
    return *f_.text;
  }
  base::Result<void> set_text(std::string_view t) override {
    if (f_.throw_on_write) throw std::runtime_error("writer broke");
    f_.text = std::string(t);
    return {};
  }
  base::Result<Image> get_image() override { return base::fail("no image"); }

private:
  // Shared by all handles of one factory, so the text and the failure switches survive when a
  // handle is thrown away.
  Flaky& f_;
};

class ClipboardTest : public ::testing::Test {
protected:
  void TearDown() override { use_in_process(); }
};

TEST_F(ClipboardTest, InProcessClipboardRoundTripsAndReportsEmptiness) {
  use_in_process();
  set_in_process_text(std::nullopt);
  EXPECT_FALSE(get_text());
  // set() hands back an error if it fails, so false means the write went through.
  EXPECT_FALSE(set("copied"));
  EXPECT_EQ(get_text().value(), "copied");
  EXPECT_EQ(in_process_text(), "copied");
  EXPECT_FALSE(get_image());
}

TEST_F(ClipboardTest, AFailedHandleIsReplacedAndAThrowingWritePoisonsOnlyWriting) {
  auto flaky = std::make_shared<Flaky>();
  flaky->text = "hello";
  // The lambda keeps its own shared_ptr because the handles hold only a reference to the Flaky.
  use_factory([flaky]() -> base::Result<std::unique_ptr<Handle>> {
    ++flaky->made;
    return std::make_unique<FlakyHandle>(*flaky);
  });
  flaky->fail_reads = 1;
  auto r = get_text();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "display went away");
  EXPECT_EQ(get_text().value(), "hello");
  EXPECT_EQ(flaky->made, 2);  // the failed read's handle was thrown away
  EXPECT_EQ(get_text().value(), "hello");
  EXPECT_EQ(flaky->made, 2);

  flaky->throw_on_write = true;
  EXPECT_TRUE(set("x"));
  flaky->throw_on_write = false;
  // The handle would take this write, since the switch is off again; the error comes from
  // remembering the earlier throw.
  auto poisoned = set("y");
  ASSERT_TRUE(poisoned);
  EXPECT_EQ(poisoned->text(), "clipboard poisoned");
  EXPECT_EQ(get_text().value(), "hello");  // reading still works
}

}  // namespace clipboard_test
}  // namespace ui::runtime::clipboard
