// The client's window, signed in, with the software renderer at 1600 × 1000,
// on a system that refuses new threads to the painter's bands and to the
// font prewarm: it opens, draws every page whole, goes from page to page and
// quits as it does with them, and the standard error tells of the skipped
// prewarm in the system's words.
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "signed_in_walk.hpp"
#include "testkit/threads.hpp"
#include "testkit/wait.hpp"
#include "walk_kit.hpp"

namespace refused_threads_walk_test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int width = 1600, height = 1000;  // above 1 Mpx: a full repaint is painted in bands

fs::path artefacts() { return walk::artefacts(fs::path("app") / "refused-threads"); }

class RefusedThreadsWindow : public walk::SignedInWalk {
protected:
  RefusedThreadsWindow() : SignedInWalk("zuvfe-refused-threads-walk") {}

  void TearDown() override {
    w_.reset();
    refuse_.reset();
    if (err_) std::ofstream(artefacts() / "client.log") << err_->text();
    err_.reset();
  }

  void see(std::string_view text) {
    auto r = w_->wait_contains(text);
    ASSERT_TRUE(r) << r.error().text();
  }
  void key(std::string_view k) { ASSERT_TRUE(w_->key(k)); }

  // The window's picture once two looks a moment apart agree.
  testkit::Xvfb::Image settled() {
    std::optional<testkit::Xvfb::Image> last;
    testkit::Xvfb::Image now;
    EXPECT_TRUE(testkit::wait_until(
        [&] {
          auto s = w_->screenshot();
          if (!s) return false;
          now = std::move(*s);
          const bool same = last && last->rgb == now.rgb;
          last = now;
          return same;
        },
        walk::patience, 500ms))
        << "the window never held still";
    return now;
  }

  std::optional<walk::StandardError> err_;
  std::optional<testkit::RefuseThreads> refuse_;
  std::unique_ptr<walk::WindowInProcess> w_;
};

TEST_F(RefusedThreadsWindow, DrawsEveryPageWholeAndRunsOn) {
  if (walk::again_in_fresh_process()) return;
  auto e = walk::StandardError::to(home() / "client.log");
  ASSERT_TRUE(e) << e.error().text();
  err_.emplace(std::move(*e));
  refuse_.emplace(std::vector<std::string>{"gfx-band", "gfx-font-prewarm"});
  auto w = walk::WindowInProcess::start(home().string(), {}, {}, width, height);
  ASSERT_TRUE(w) << w.error().text();
  w_ = std::move(*w);

  see("Continue watching");
  // Without a window manager a maximised window keeps its first size: made as large as the screen by hand.
  ASSERT_TRUE(w_->place(width, height));
  ASSERT_TRUE(testkit::wait_until(
      [&] {
        auto s = w_->screenshot();
        return s && s->width == width && s->height == height;
      },
      walk::patience));
  key("ctrl+3");
  see("Movies (3)");
  key("ctrl+1");
  see("Continue watching");
  const testkit::Xvfb::Image refused = settled();
  EXPECT_TRUE(w_->keep(artefacts() / "home-without-band-threads.png"));
  EXPECT_EQ(refuse_->refused("gfx-font-prewarm"), 1);
  EXPECT_GT(refuse_->refused("gfx-band"), 0) << "no repaint was painted in bands";
  EXPECT_EQ(w_->error(), "");
  EXPECT_NE(err_->text().find("gfx: font prewarm skipped: failed to spawn thread: Resource temporarily unavailable\n"),
            std::string::npos)
      << err_->text();

  // The same page painted again with threads to be had: the same pixels.
  refuse_.emplace(std::vector<std::string>{"gfx-band"}, testkit::RefuseThreads::Which::none);
  key("ctrl+3");
  see("Movies (3)");
  key("ctrl+1");
  see("Continue watching");
  const testkit::Xvfb::Image allowed = settled();
  EXPECT_GT(refuse_->started("gfx-band"), 0) << "no repaint was painted in bands";
  EXPECT_TRUE(w_->keep(artefacts() / "home-with-band-threads.png"));
  ASSERT_EQ(refused.width, width);
  ASSERT_EQ(refused.height, height);
  EXPECT_TRUE(refused.rgb == allowed.rgb) << "the page differs from the one painted on band threads";

  key("ctrl+q");
  EXPECT_TRUE(w_->wait_closed()) << "the window stayed open";
  EXPECT_EQ(w_->error(), "");
}

}  // namespace
}  // namespace refused_threads_walk_test
