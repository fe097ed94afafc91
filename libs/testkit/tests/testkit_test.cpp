// The test kit against the real tools it drives.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>

#include "testkit/desktop.hpp"
#include "testkit/env.hpp"
#include "testkit/process.hpp"
#include "testkit/session_bus.hpp"
#include "testkit/tmux.hpp"
#include "testkit/wait.hpp"

namespace testkit {
namespace {

// The whole string travels as a single argument, so echo prints the dollar sign and the semicolon
// as plain text.
TEST(Child, RunsWithoutAShellAndKeepsItsOutput) {
  // A shell would expand "$HOME" and run the second command.
  auto r = run({"echo", "$HOME; echo two"});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 0);
  EXPECT_EQ(r->out, "$HOME; echo two\n");
}

// One SpawnOptions serves both runs, so cat also gets the changed environment on top of its input.
TEST(Child, EnvironmentChangesAndInputReachTheChild) {
  SpawnOptions o;
  // With a repeated name the later entry must win: 42 has to be in the listing and 41 must not.
  o.env = {{"ZUVFE_TESTKIT_VALUE", "41"}, {"ZUVFE_TESTKIT_VALUE", "42"}};
  o.unset_env = {"HOME"};
  auto r = run({"env"}, 10s, o);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_NE(r->out.find("ZUVFE_TESTKIT_VALUE=42\n"), std::string::npos);
  EXPECT_EQ(r->out.find("ZUVFE_TESTKIT_VALUE=41"), std::string::npos);
  // The newline before HOME= ties the match to the start of a line, so a variable whose name
  // merely ends in HOME does not count.
  EXPECT_EQ(r->out.find("\nHOME="), std::string::npos);
  // cat copies until end of input, so finishing within the limit also shows that the child's stdin
  // gets closed after the text.
  o.stdin_text = "piped text";
  auto cat = run({"cat"}, 10s, o);
  ASSERT_TRUE(cat);
  EXPECT_EQ(cat->out, "piped text");
}

TEST(Child, StatusesOfExitAndSignal) {
  auto r = run({"sh", "-c", "exit 3"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 3);
  auto c = Child::spawn({"sleep", "30"});
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->running());
  c->signal(SIGKILL);
  // Death by signal is reported as 128 plus the signal number, as shells do: SIGKILL is 9, so 137.
  // The sleep of 30 seconds outlasts the wait, so only the signal can end it in time.
  EXPECT_EQ(c->wait_for(10s), 128 + SIGKILL);
}

TEST(Child, StopEndsTheWholeProcessGroup) {
  // The grandchild would outlive a guard that only killed its direct child.
  auto c = Child::spawn({"sh", "-c", "sleep 60 & echo $!; wait"});
  ASSERT_TRUE(c);
  std::string grandchild;
  // The shell needs a moment to start and print, hence the polling. The lambda keeps the last
  // output it read, so the pid is in `grandchild` once the wait succeeds.
  ASSERT_TRUE(wait_until([&] { return !(grandchild = c->out()).empty(); }, 10s));
  const pid_t g = std::stoi(grandchild);
  c->stop();
  // Signal 0 delivers nothing and only asks whether the pid exists. A killed process stays visible
  // until it is reaped, so one immediate check could fail wrongly.
  EXPECT_TRUE(wait_until([&] { return ::kill(g, 0) != 0; }, 10s)) << "grandchild " << g << " still runs";
}

TEST(Child, TimeoutAndMissingProgramAreErrors) {
  auto r = run({"sleep", "30"}, 200ms);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("did not finish"), std::string::npos);
  // A program that cannot be found must come back as an error, not as a finished child with some
  // exit status.
  EXPECT_FALSE(run({"zuvfe-no-such-program"}));
  auto t = tool("zuvfe-no-such-program");
  ASSERT_FALSE(t);
  EXPECT_NE(t.error().text().find("tool not installed: zuvfe-no-such-program"), std::string::npos);
}

TEST(ScopedEnv, PutsBackWhatWasThereIncludingNothing) {
  const char* name = "ZUVFE_TESTKIT_SCOPED";
  // Unset and empty are different states here, so an unset variable becomes nullopt and never "".
  auto now = [&]() -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  struct Case {
    std::optional<std::string> before, during;
  };
  // Four transitions: unset to set, old to new, set to unset, and unset throughout.
  const Case cases[] = {{std::nullopt, "set"}, {"old", "new"}, {"old", std::nullopt}, {std::nullopt, std::nullopt}};
  for (const auto& c : cases) {
    if (c.before) ::setenv(name, c.before->c_str(), 1);
    else ::unsetenv(name);
    {
      ScopedEnv outer(name, c.during);
      EXPECT_EQ(now(), c.during);
      // A moved guard puts the value back once, when its new owner goes.
      std::optional<ScopedEnv> moved;
      // The optional lets reset() end the new owner at a chosen point while `outer`, now moved
      // from, is still in scope. `outer` is destroyed only at the closing brace, after the
      // variable was set to "later".
      moved.emplace(std::move(outer));
      { ScopedEnv inner(name, "inner"); }
      // The nested guard must put back the value it found, which is the one set by the outer guard
      // and not the original.
      EXPECT_EQ(now(), c.during);
      moved.reset();
      EXPECT_EQ(now(), c.before) << c.before.value_or("(unset)") << " -> " << c.during.value_or("(unset)");
      ::setenv(name, "later", 1);
    }
    EXPECT_EQ(now(), "later") << "the moved-from guard changed the variable";
  }
  ::unsetenv(name);
}

TEST(TempHome, IsHomeWhileItLivesThenGoes) {
  const char* outer = std::getenv("HOME");
  // Copied into a string because the pointer from getenv may not survive a change of the variable.
  // An unset HOME is recorded as "", and the check at the end folds it the same way.
  const std::string before = outer ? outer : "";
  std::string path;
  {
    auto home = TempHome::create("zuvfe-testkit-home");
    ASSERT_TRUE(home) << home.error().text();
    path = home->path();
    EXPECT_EQ(std::string(std::getenv("HOME")), path);
    EXPECT_TRUE(std::filesystem::is_directory(path));
  }
  const char* after = std::getenv("HOME");
  EXPECT_EQ(after ? after : "", before);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(Ppm, ParsesHeaderWithComment) {
  // The pixel bytes contain a zero, so their length is given explicitly; read as a C string they
  // would end after four of the six.
  const std::string ppm = std::string("P6\n# made by a test\n2 1\n255\n") + std::string("\x01\x02\x03\xff\x00\x10", 6);
  auto img = parse_ppm(ppm);
  ASSERT_TRUE(img) << img.error().text();
  EXPECT_EQ(img->width, 2);
  EXPECT_EQ(img->pixel(0, 0), 0x010203u);
  EXPECT_EQ(img->pixel(1, 0), 0xff0010u);
  // Two pixels need six bytes and only one follows the header, so the parse must fail.
  EXPECT_FALSE(parse_ppm("P6\n2 1\n255\n\x01"));
}

TEST(Xvfb, TwoServersScreenshotsAndClipboard) {
  auto a = Xvfb::start(320, 200);
  ASSERT_TRUE(a) << a.error().text();
  // Started while the first server still runs, so the two must settle on different displays. The
  // unequal sizes show which one a screenshot came from.
  auto b = Xvfb::start(64, 48);
  ASSERT_TRUE(b) << b.error().text();
  EXPECT_NE(a->display(), b->display());
  auto shot = b->screenshot();
  ASSERT_TRUE(shot) << shot.error().text();
  EXPECT_EQ(shot->width, 64);
  EXPECT_EQ(shot->height, 48);

  // An X11 selection is served by its owner on request, so the owner is held in a variable until
  // the reads are done. The text includes a three-byte UTF-8 character.
  auto owner = a->own_clipboard("kit \xE2\x9C\x93");
  ASSERT_TRUE(owner) << owner.error().text();
  auto text = a->clipboard_text();
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(*text, "kit \xE2\x9C\x93");
  // The other server's clipboard is its own.
  auto other = b->clipboard_text();
  // A clipboard without an owner may read as an error or as empty text; both count.
  EXPECT_TRUE(!other || other->empty());
}

TEST(SessionBus, EachBusIsItsOwnAndAnswers) {
  auto a = SessionBus::start();
  ASSERT_TRUE(a) << a.error().text();
  auto b = SessionBus::start();
  ASSERT_TRUE(b) << b.error().text();
  EXPECT_NE(a->address(), b->address());
  auto send = tool("dbus-send");
  ASSERT_TRUE(send) << send.error().text();
  SpawnOptions o;
  // The --session flag makes dbus-send look for the bus address in its environment, and this entry
  // points it at bus `a`.
  o.env = {a->env()};
  auto r = run({*send, "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                "org.freedesktop.DBus.ListNames"},
               20s, o);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 0) << r->err;
  // The bus itself owns this name, so even a bus with no other clients lists it.
  EXPECT_NE(r->out.find("org.freedesktop.DBus"), std::string::npos) << r->out;
}

TEST(Tmux, KeysInScreenOut) {
  auto t = Tmux::start({"cat"}, 40, 5);
  ASSERT_TRUE(t) << t.error().text();
  // With -l tmux types the text literally instead of looking for key names in it. Enter is sent
  // without the flag because there the key is meant.
  ASSERT_TRUE(t->send_keys({"-l", "hello tmux"}));
  ASSERT_TRUE(t->send_keys({"Enter"}));
  auto [ok, pane] = t->wait_for("hello tmux");
  EXPECT_TRUE(ok) << pane;
}

}  // namespace
}  // namespace testkit
