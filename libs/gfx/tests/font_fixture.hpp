#pragma once
// The built-in font set registered once per process, as the interface does at
// start-up: DM Sans Regular (1) with its Medium (bold) and 9pt Italic
// variants, Noto Emoji and Noto Sans Devanagari as fallback faces.
#include <gtest/gtest.h>

#include <unistd.h>
#include <sys/wait.h>

#include <functional>
#include <string>

#include "gfx/font/embedded.hpp"
#include "gfx/font/fallback.hpp"
#include "gfx/font/font.hpp"

namespace gfx_test {

inline gfx::font::FontId ui_font() {
  static const gfx::font::FontId id = [] {
    namespace f = gfx::font;
    auto base = f::register_proportional(f::embedded::dm_sans_regular());
    if (!base) return gfx::font::FontId{0};
    if (auto b = f::register_proportional(f::embedded::dm_sans_medium())) f::set_bold_face(*base, *b);
    if (auto i = f::register_proportional(f::embedded::dm_sans_italic())) f::set_italic_face(*base, *i);
    (void)f::fallback::register_fallback_font(f::embedded::noto_emoji());
    (void)f::fallback::register_fallback_font(f::embedded::noto_sans_devanagari());
    return *base;
  }();
  return id;
}

// Runs `body` in a forked child so that it starts from fresh process-wide
// font state; the child's returned text, when not empty, fails the test.
inline void in_fresh_process(const std::function<std::string()>& body) {
  std::fflush(nullptr);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    const std::string failure = body();
    if (!failure.empty()) (void)!write(fds[1], failure.data(), failure.size());
    close(fds[1]);
    _exit(failure.empty() ? 0 : 1);
  }
  close(fds[1]);
  std::string failure;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) failure.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << failure;
  EXPECT_EQ(failure, "");
}

}  // namespace gfx_test
