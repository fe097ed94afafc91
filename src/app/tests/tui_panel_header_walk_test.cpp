// The floating music panels' header rows in the terminal front end, at the
// heights people give it: the lyrics panel opened from the mini player shows
// the artist and title, the lyrics' kind and its close button on the row under
// its top line, and so does the queue panel with its count. A panel that
// stands on a whole row (30 rows) must not lose that row to its outline. The
// real client signed in against the stand-in server's demo library, with the
// leak check on.
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "signed_in_walk.hpp"
#include "testkit/tmux.hpp"
#include "testkit/wait.hpp"
#include "walk_kit.hpp"

namespace tui_panel_header_walk_test {

namespace {

namespace fs = std::filesystem;

struct Size {
  int columns;
  int rows;
};

std::vector<std::string> rows_of(const std::string& screen) {
  std::vector<std::string> out;
  for (std::size_t at = 0, end; (end = screen.find('\n', at)) != std::string::npos; at = end + 1)
    out.push_back(screen.substr(at, end - at));
  return out;
}

class TuiPanelHeader : public walk::SignedInWalk, public ::testing::WithParamInterface<Size> {
protected:
  TuiPanelHeader() : SignedInWalk("zuvfe-tui-panel-header") {}

  void SetUp() override {
    SignedInWalk::SetUp();
    if (HasFatalFailure()) return;
    const Size size = GetParam();
    const std::string command = walk::client_binary() + " --tui 2>" + (home() / "client.log").string() +
                                "; echo \"exit status $?\"; sleep 60";
    auto t = testkit::Tmux::start({"sh", "-c", command}, size.columns, size.rows, client_env());
    ASSERT_TRUE(t) << t.error().text();
    tui_.emplace(walk::ClientTerminal{std::move(*t), (home() / "client.log").string()});
    tui_->wait_for("Continue watching");
  }

  // The screen once it shows `text` and its frame has been written whole, kept as <name>.txt.
  std::string screen(const std::string& name, std::string_view text) {
    tui_->wait_for(text);
    const std::string s = tui_->settled();
    const Size size = GetParam();
    std::ofstream(walk::artefacts(fs::path("app") / "tui-panel-header" / fmt::format("{}x{}", size.columns, size.rows)) /
                  (name + ".txt"))
        << s;
    for (const auto& f : walk::drawing_faults(s)) ADD_FAILURE() << name << ": " << f << "\n" << s;
    return s;
  }

  // A click on the last place the mini player's control stands.
  void press(std::string_view glyph) {
    tui_->wait_for(glyph);
    const std::string s = tui_->settled();
    ASSERT_TRUE(tui_->click_on_last(s, glyph)) << s;
  }

  // The panel's header is the row right under its top line and holds every one of `parts`.
  static void expect_header(const std::string& s, const std::vector<std::string>& parts) {
    const auto rows = rows_of(s);
    std::size_t top = rows.size();
    for (std::size_t r = 0; r < rows.size() && top == rows.size(); ++r)
      if (rows[r].find("\u256D") != std::string::npos) top = r;
    ASSERT_LT(top + 1, rows.size()) << "no panel\n" << s;
    for (const auto& part : parts)
      EXPECT_NE(rows[top + 1].find(part), std::string::npos) << "\"" << part << "\" under the top line\n" << s;
  }

  std::optional<walk::ClientTerminal> tui_;
};

TEST_P(TuiPanelHeader, TheLyricsAndQueuePanelsShowTheirHeaderRow) {
  if (HasFatalFailure()) return;
  ASSERT_TRUE(tui_->alt('5'));
  tui_->wait_for("albums (2)");
  ASSERT_TRUE(tui_->tmux.send_keys({"Right"}));
  ASSERT_TRUE(tui_->tmux.send_keys({"Enter"}));
  tui_->wait_for("Counting Home");
  ASSERT_TRUE(tui_->tmux.send_keys({"Enter"}));
  tui_->wait_for("The Test Voices \u2014 First Light");
  // Paused, the track stays the one shown while the panels open: the mini player's row shows the play control.
  press("\u23F8");
  EXPECT_TRUE(testkit::wait_until(
      [&] {
        const auto s = tui_->tmux.capture();
        if (!s) return false;
        const auto rows = rows_of(*s);
        for (auto r = rows.rbegin(); r != rows.rend(); ++r)
          if (r->find("The Test Voices \u2014 First Light") != std::string::npos)
            return r->find("\u25B6") != std::string::npos;
        return false;
      },
      walk::patience));

  press("\u266A");
  const std::string lyrics = screen("lyrics", "first light on the water");
  expect_header(lyrics, {"The Test Voices \u2014 First Light", "[line sync]", "\u2715"});
  ASSERT_TRUE(tui_->tmux.send_keys({"Escape"}));
  tui_->wait_gone("first light on the water");

  press("\u2630");
  const std::string queue = screen("queue", "Last Train \u2014 The Test Voices");
  expect_header(queue, {"queue \u2014 3 tracks", "\u2715"});
  tui_->quit();
}

INSTANTIATE_TEST_SUITE_P(Sizes, TuiPanelHeader, ::testing::Values(Size{100, 24}, Size{100, 30}, Size{120, 30}),
                         [](const auto& info) { return fmt::format("{}x{}", info.param.columns, info.param.rows); });

}  // namespace
}  // namespace tui_panel_header_walk_test
