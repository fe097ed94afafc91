// The cell grid against a real terminal: the grid is written to a tmux pane
// with cursor moves and 24-bit colours, and what tmux then holds is read back
// cell by cell.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/utf8.hpp"
#include "gfx/cells.hpp"
#include "gfx/font/font.hpp"
#include "gfx/scene/scene.hpp"
#include "gfx/tui/grid.hpp"
#include "zuvfe_test/prerequisite.hpp"

namespace cells_tmux_test {

using gfx::Cell;
using gfx::CellGrid;
using gfx::scene::Color;
using gfx::scene::Rect;
using gfx::scene::Scene;
namespace utf8 = base::utf8;

// Covers the C0 range, DEL at 0x7F and the C1 range 0x80 to 0x9F; 0xA0 is already printable.
// Newline counts as a control too, so a caller that wants to keep line breaks must exempt it
// itself.
bool is_control(std::uint32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

// Every cell with its colours; control characters shown as U+FFFD so that
// text from outside cannot drive the terminal.
std::string terminal_output(const CellGrid& g, std::uint32_t cols) {
  // Resets the attributes and clears the screen. ChangedCellsAloneRepaintTheNextFrame cuts exactly
  // these bytes off again, so a change here must be made there as well.
  std::string out = "\x1b[0m\x1b[2J";
  for (std::size_t i = 0; i < g.size(); ++i) {
    const Cell& c = g[i];
    // A cell with ch 0 is the second column of a wide character, which the cell before it has
    // already drawn. The repaint test also uses 0 to mark cells that must not be sent.
    if (c.ch == 0) continue;
    const auto fg = c.fg.to_bytes(), bg = c.bg.to_bytes();
    // Terminal positions count from 1: with 24 columns, index 30 goes to row 2, column 7. Each
    // cell sets its own position, so a character whose width tmux sees differently cannot shift
    // the cells after it.
    out += fmt::format("\x1b[{};{}H\x1b[38;2;{};{};{};48;2;{};{};{}m", i / cols + 1, i % cols + 1, fg[0], fg[1],
                       fg[2], bg[0], bg[1], bg[2]);
    utf8::append(out, is_control(c.ch) ? 0xFFFD : c.ch);
  }
  return out + "\x1b[0m";
}

// Returns the command's standard output with its trailing newline. A failed popen gives an empty
// string, the same as a command that prints nothing, and the exit status is dropped.
std::string run(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// One cell as tmux holds it.
struct Seen {
  std::uint32_t ch = U' ';
  // -1 stands for the terminal's default colour. It equals no byte value, so a cell that lost its
  // explicit colour fails the comparison.
  std::array<int, 3> fg{-1, -1, -1}, bg{-1, -1, -1};
};

// Reads capture-pane -e output: characters and SGR 24-bit colours.
std::vector<std::vector<Seen>> parse_capture(const std::string& text) {
  // Starts with one row so that rows.back() is valid before the first newline. A newline at the
  // end of the text leaves an extra empty row.
  std::vector<std::vector<Seen>> rows(1);
  // Kept outside the loop because a colour stays in force for the characters after it, across
  // newlines too, until another sequence changes it.
  std::array<int, 3> fg{-1, -1, -1}, bg{-1, -1, -1};
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\n') {
      rows.emplace_back();
      ++i;
      continue;
    }
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      const std::size_t end = text.find('m', i);
      std::vector<int> p;
      std::string num;
      // The added ";" flushes the last number. An empty parameter counts as 0, so a bare ESC [ m
      // gives {0}, which is a reset.
      for (char ch : text.substr(i + 2, end - i - 2) + ";") {
        if (ch == ';') {
          p.push_back(num.empty() ? 0 : std::stoi(num));
          num.clear();
        } else {
          num += ch;
        }
      }
      for (std::size_t k = 0; k < p.size(); ++k) {
        if ((p[k] == 38 || p[k] == 48) && k + 4 < p.size() && p[k + 1] == 2) {
          (p[k] == 38 ? fg : bg) = {p[k + 2], p[k + 3], p[k + 4]};
          // Steps over the colour's components. Otherwise the zeros in 38;2;255;0;0 would be read
          // as resets and wipe the colour just set.
          k += 4;
        } else if (p[k] == 0) {
          fg = bg = {-1, -1, -1};
        } else if (p[k] == 39) {
          fg = {-1, -1, -1};
        } else if (p[k] == 49) {
          bg = {-1, -1, -1};
        }
      }
      i = end + 1;
      continue;
    }
    const char32_t ch = utf8::next(text, i);
    rows.back().push_back(Seen{ch, fg, bg});
    // A wide character fills two columns, so a ch 0 entry follows it, as in the grid. Without it,
    // later entries in the row would sit one column too far left.
    if (gfx::font::cell_width(ch) == 2) rows.back().push_back(Seen{0, fg, bg});
  }
  return rows;
}

class TmuxGrid : public testing::Test {
protected:
  void SetUp() override {
    if (run("command -v tmux").empty()) ZUVFE_MISSING_PREREQUISITE() << "tmux is not installed";
    // The process id gives each test process its own tmux server, so kill-server in TearDown ends
    // neither a developer's session nor another run's.
    socket_ = fmt::format("zuvfe-cells-{}", getpid());
    // mkdtemp writes the final name over the X's, so this must be a writable array, and it is
    // copied to dir_ only afterwards.
    char tmpl[] = "/tmp/zuvfe-tmux-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // googletest calls TearDown even when SetUp failed, so either member may still be empty here.
    if (!socket_.empty()) run("tmux -L " + socket_ + " kill-server 2>/dev/null");
    if (!dir_.empty()) run("rm -rf " + dir_);
  }

  // Writes `bytes` to a new pane, followed by a pane title that tmux takes only
  // after everything before it: once the title shows, so does the output.
  // False when it did not show within 30 s.
  bool play_in_pane(const std::string& bytes, std::uint32_t cols, std::uint32_t rows) {
    const std::string file = dir_ + "/frame";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // tmux starts cat on it.
    std::ofstream(file, std::ios::binary) << bytes << "\x1b]2;zuvfe-shown\x1b\\";
    // Dropping TMUX lets this run from inside a tmux session, and -f /dev/null keeps the user's
    // settings out. The sleep holds the pane open after cat ends; without it the session would
    // close before it could be captured.
    run(fmt::format("env -u TMUX tmux -L {} -f /dev/null new-session -d -x {} -y {} \"stty -echo; cat {}; sleep 60\"",
                    socket_, cols, rows, file));
    for (int i = 0; i < 3000; ++i) {
      if (run("tmux -L " + socket_ + " display-message -p '#{pane_title}'") == "zuvfe-shown\n") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // What the pane shows after the grid's output: plain text and with colours.
  std::pair<std::string, std::string> show(const CellGrid& g, std::uint32_t cols, std::uint32_t rows) {
    std::ostringstream bytes;
    bytes << terminal_output(g, cols) << "\x1b[" << rows << ";1H";
    // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_TRUE(play_in_pane(bytes.str(), cols, rows)) << "the pane did not take the output";
    return {run("tmux -L " + socket_ + " capture-pane -p"), run("tmux -L " + socket_ + " capture-pane -p -e")};
  }

  std::string socket_, dir_;
};

TEST_F(TmuxGrid, TerminalShowsTheGridsCellsAndColours) {
  const std::uint32_t cols = 24, rows = 6;
  Scene s(Color{0.05f, 0.05f, 0.1f, 1});
  auto text = [&](std::string t, float x, float y, Color c, std::uint8_t bold = 0) {
    gfx::scene::node::Text n;
    n.text = std::move(t);
    n.x = x;
    n.y = y;
    n.color = c;
    n.bold = bold;
    s.nodes.push_back(n);
  };
  s.fill_rect(Rect{0, 0, 24, 1}, Color{0.2f, 0.2f, 0.3f, 1});
  text("Now playing: w\xC3\xB6rld", 1, 0, Color{1, 0.8f, 0.2f, 1}, 1);
  text("\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97 / \xED\x95\x9C\xEA\xB8\x80", 2, 1, Color{0.5f, 1, 0.5f, 1});
  s.stroke_rounded_rect(Rect{0, 2, 12, 3}, Color{0.4f, 0.6f, 1, 1}, 0.5f);
  text("a\x1b]52;c;aGk=\x07z", 1, 3, Color{1, 1, 1, 1});  // escape sequences from outside stay inert
  s.fill_rect(Rect{14, 2, 0.2f, 1}, Color{1, 1, 1, 1});     // caret
  text("dim", 16, 3, Color{1, 1, 1, 0.5f});
  s.fill_rect(Rect{16, 4, 6, 1}, Color{0.8f, 0.1f, 0.1f, 1});
  const CellGrid g = gfx::tui::render_cells(s, static_cast<std::uint16_t>(cols), static_cast<std::uint16_t>(rows));

  auto [plain, coloured] = show(g, cols, rows);
  // The pane's text is the grid's text, controls shown as U+FFFD.
  std::string want;
  // Newlines separate the rows in both texts, so they are exempt from the replacement.
  utf8::for_each(gfx::cells::to_text(g, cols), [&](char32_t c) {
    utf8::append(want, c != U'\n' && is_control(c) ? 0xFFFD : c);
  });
  EXPECT_EQ(plain, want);
  // The rounded outline's top left corner and the line after it must have reached the pane as
  // box-drawing characters.
  EXPECT_NE(plain.find("\xE2\x95\xAD\xE2\x94\x80"), std::string::npos);

  const auto seen = parse_capture(coloured);
  // Counts the compared cells, so that an empty or cut-off capture cannot pass by leaving the
  // loops with nothing to check.
  int compared = 0;
  for (std::uint32_t r = 0; r < rows && r < seen.size(); ++r)
    for (std::uint32_t c = 0; c < cols && c < seen[r].size(); ++c) {
      const Cell& cell = g[r * cols + c];
      // Blank cells are left out, so this loop does not check the background of a plain filled
      // area.
      if (cell.ch == 0 || cell.ch == U' ') continue;
      const Seen& v = seen[r][c];
      EXPECT_EQ(v.ch, is_control(cell.ch) ? 0xFFFDu : cell.ch) << r << "," << c;
      const auto fg = cell.fg.to_bytes(), bg = cell.bg.to_bytes();
      EXPECT_EQ(v.fg, (std::array<int, 3>{fg[0], fg[1], fg[2]})) << r << "," << c;
      EXPECT_EQ(v.bg, (std::array<int, 3>{bg[0], bg[1], bg[2]})) << r << "," << c;
      ++compared;
    }
  EXPECT_GT(compared, 40);
}

TEST_F(TmuxGrid, ChangedCellsAloneRepaintTheNextFrame) {
  const std::uint32_t cols = 12, rows = 2;
  auto frame = [&](const char* a, const char* b) {
    Scene s(Color{0, 0, 0, 1});
    gfx::scene::node::Text t;
    t.color = Color{1, 1, 1, 1};
    t.text = a;
    s.nodes.push_back(t);
    t.text = b;
    t.y = 1;
    s.nodes.push_back(t);
    return gfx::tui::render_cells(s, static_cast<std::uint16_t>(cols), static_cast<std::uint16_t>(rows));
  };
  const CellGrid first = frame("ab\xE4\xB8\xAD" "cd", "same");
  // The wide character moves one column right: columns 2 to 5 go from wide, 0, c, d to x, wide, 0,
  // d. This overwrites the left half of the old wide character and puts the new one over c.
  const CellGrid second = frame("abx\xE6\x96\x87" "d", "same");
  const auto flags = gfx::tui::diff_rows(first, second);
  // Only the flagged cells of the second frame go out over the first.
  CellGrid changes(first.size());
  // Cleared explicitly, so that terminal_output skips each cell that is not copied from the second
  // frame below.
  for (auto& c : changes) c.ch = 0;
  for (std::size_t i = 0; i < flags.size(); ++i)
    if (flags[i]) changes[i] = second[i];
  std::ostringstream bytes;
  // Without the cut, the second output would clear the screen, and the cells that did not change
  // would be missing from the pane.
  bytes << terminal_output(first, cols) << terminal_output(changes, cols).substr(std::string("\x1b[0m\x1b[2J").size())
        << "\x1b[" << rows << ";1H";
  ASSERT_TRUE(play_in_pane(bytes.str(), cols, rows)) << "the pane did not take the output";
  EXPECT_EQ(run("tmux -L " + socket_ + " capture-pane -p"), gfx::cells::to_text(second, cols));
}

}  // namespace cells_tmux_test
