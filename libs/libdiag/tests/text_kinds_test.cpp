/*
 * Checks the text that diagram_to_text draws for sequence, table and tree diagrams, mostly by
 * comparing characters at exact columns and rows. Most tests render a source string through
 * text_of, then pass the result through grid so that one index means one drawn cell, even though
 * the box characters take several bytes. Row and column numbers count from 0. A few tests skip the
 * drawing and call the height and type-text helpers of render directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libdiag/diagram.hpp"
#include "libdiag/render/render.hpp"

namespace text_kinds_test {

namespace {

using namespace libdiag;

// A source that gives no result is a non-fatal failure that names the source, and the caller goes
// on with "". Tests that expect "" therefore still fail on such a source, through the EXPECT here.
std::string text_of(const std::string& src) {
  const auto t = diagram_to_text(src, 1, 1);
  EXPECT_TRUE(t) << src;
  return t ? *t : "";
}

// Decodes UTF-8 by hand into one char32_t per character. The list starts with one row, so empty
// text gives a single empty row and g[0] exists for every input.
std::vector<std::u32string> grid(const std::string& text) {
  std::vector<std::u32string> rows(1);
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    char32_t ch;
    std::size_t len;
    // The lead byte gives the sequence length, and each following byte adds six bits. For example
    // '│' is E2 94 82, which becomes 0x2000 | 0x500 | 0x02 = 0x2502. Four-byte characters turn
    // into a single '?', so they still fill one cell.
    if (c < 0x80) ch = c, len = 1;
    else if (c < 0xE0) ch = ((c & 0x1F) << 6) | (text[i + 1] & 0x3F), len = 2;
    else if (c < 0xF0) ch = ((c & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F), len = 3;
    else ch = U'?', len = 4;
    if (ch == U'\n') rows.emplace_back();
    else rows.back() += ch;
    i += len;
  }
  return rows;
}

// Cells beyond the end of a row or below the last row read as blank, so a test can probe any
// position without knowing how long the row is.
char32_t cell(const std::vector<std::u32string>& g, std::size_t col, std::size_t row) {
  if (row >= g.size() || col >= g[row].size()) return U' ';
  return g[row][col];
}

TEST(SeqText, NothingToDraw) {
  EXPECT_EQ(text_of("seq"), "");
  EXPECT_EQ(text_of("seq\nactors:\nA -> B: hi"), "");
}

TEST(SeqText, OneMessage) {
  const auto g = grid(text_of("seq\nA -> B: hi"));
  // C = 14: 30 columns, lifelines at 8 and 22.
  EXPECT_EQ(g[0], U" ───────A───── ───────B─────");
  EXPECT_EQ(g[2], U"        │─hi──────────>");
  EXPECT_EQ(cell(g, 22, 2), U'>');
  EXPECT_EQ(cell(g, 10, 2), U'h');
  EXPECT_EQ(cell(g, 9, 2), U'─');
  EXPECT_EQ(cell(g, 21, 2), U'─');
  EXPECT_EQ(g.size(), 8u);  // 6 + 2 rows; the last row (7) still holds lifelines
}

TEST(SeqText, ColumnWidth) {
  struct Case {
    std::string src;
    std::size_t lifeline_b;
  };
  // With two or more actors the second lifeline stands at 1 + C + C / 2 in integer division: C =
  // 43 gives 1 + 43 + 21 = 65. A 40-character label needs 43 cells; spread over two columns that
  // is 21.5, rounded up to 22.
  const std::vector<Case> cases = {
      {"seq\nA -> B: x", 22},                                            // C = 14
      {"seq\nactors: Abcdefghij, B", 1 + 16 + 8},                        // name of 10: C = 16
      {"seq\nA -> B: " + std::string(40, 'x'), 1 + 43 + 21},             // label of 40: C = 43
      {"seq\nactors: A, B, C\nA -> C: " + std::string(40, 'x'), 1 + 22 + 11},  // span 2: C = 22
  };
  for (const auto& k : cases) {
    const auto g = grid(text_of(k.src));
    EXPECT_EQ(cell(g, k.lifeline_b, 1), U'│') << k.src;
    // The blank to the left proves that the lifeline is at this column and that row 1 holds no
    // horizontal stroke there.
    EXPECT_EQ(cell(g, k.lifeline_b - 1, 1), U' ') << k.src;
  }
}

TEST(SeqText, SelfMessagesTakeFourRowsAndKeepTheirLabel) {
  // The self message's label sizes the columns: C = 30 + 3 = 33, lifelines at 17 and 50, 68 columns.
  const auto g = grid(text_of("seq\nA -> B: hi\nB -> B: " + std::string(30, 'z') + "\nA -> B: next"));
  EXPECT_EQ(g[2].substr(17), U"│─hi" + std::u32string(29, U'─') + U">");
  EXPECT_EQ(g[4].substr(50), U"────┐");
  // Written whole from column 56, clipped at the canvas edge.
  EXPECT_EQ(g[5].substr(50), U"│   │ " + std::u32string(12, U'z'));
  EXPECT_EQ(g[6].substr(50), U"<───┘");
  EXPECT_EQ(g[8].substr(17, 6), U"│─next");
  // 6 fixed rows plus 2 + 4 + 2 for the three messages.
  EXPECT_EQ(g.size(), 14u);
}

TEST(SeqText, Notes) {
  // Over two actors: centred between lifelines 8 and 22, width 4 + 4.
  const auto g = grid(text_of("seq\nnote A, B: both"));
  // The midpoint of 8 and 22 is 15; half of the width of 8 to its left gives column 11.
  EXPECT_EQ(g[2].substr(11, 8), U"┌──────┐");
  EXPECT_EQ(g[3].substr(11, 8), U"│ both │");
  // Names that are no actor draw nothing but still take four rows.
  const auto h = grid(text_of("seq\nactors: A, B\nnote X: gone\nA -> B: after"));
  EXPECT_EQ(h[2], U"        │             │");
  EXPECT_EQ(h[6], U"        │─after───────>");
}

TEST(SeqText, BlocksNestAndElseSitsWhereTheFirstBranchEnds) {
  const auto g = grid(text_of("seq\nalt ok {\nloop {\nA -> B: x\n}\n}\nelse no {\nB -> A: y\n}"));
  EXPECT_EQ(g[2].substr(0, 12), U" ┌-alt: ok--");
  EXPECT_EQ(g[4].substr(0, 12), U" : ┌-loop: -");
  EXPECT_EQ(cell(g, 26, 4), U'┐');  // inner frame: 2 cells in on both sides
  EXPECT_EQ(cell(g, 28, 4), U':');
  // The alt starts on row 2, its header takes 2 rows, and the loop with its one message takes 6,
  // which puts the else line on row 10.
  EXPECT_EQ(g[10].substr(0, 11), U" :-else: no");
  EXPECT_EQ(g[11], U" :      <─y───────────│     :");
}

TEST(SeqText, RepeatedActorNamesKeepTheirColumns) {
  const auto g = grid(text_of("seq\nactors: A, B, A\nA -> B: m"));
  EXPECT_EQ(g[0], U" ───────A───── ───────B───── ───────A─────");
  // The name A resolves to its last column, at 36, so the arrow runs leftwards from there to B at
  // 22 and the first A's side stays blank.
  EXPECT_EQ(cell(g, 22, 2), U'<');
  EXPECT_EQ(cell(g, 36, 2), U'│');
  EXPECT_EQ(cell(g, 9, 2), U' ');
}

TEST(SeqText, StatementHeights) {
  const auto d = parse_diagram("seq\nA -> B: a\nA -> A: b\nnote A: c\nloop {\n}\nalt {\nA -> B: x\n}\nelse {\n}");
  ASSERT_TRUE(d);
  std::vector<std::uint64_t> got;
  for (const auto& st : std::get<SeqDiagram>(*d).statements) got.push_back(render::seq_statement_height(st));
  // Five heights, since the alt and its else form one statement.
  EXPECT_EQ(got, (std::vector<std::uint64_t>{2, 4, 4, 4, 8}));
}

TEST(ErdText, Tables) {
  EXPECT_EQ(text_of("erd"), "");
  EXPECT_EQ(text_of("erd\na.b -- c.d"), "");
  EXPECT_EQ(text_of("erd\ntable users {\n  id: int PK\n  email: text UK NN\n}"),
            "┌─ users ────────────┐\n│ id    │ int PK     │\n│ email │ text UK NN │\n└───────┴────────────┘");
  // With no fields, the two columns keep a minimum of 4 and 6 cells between the borders.
  EXPECT_EQ(text_of("erd\ntable t {\n}"), "┌─ t ───────┐\n└────┴──────┘");
  // A long name: name column 12, title cut to w - 2 characters.
  EXPECT_EQ(text_of("erd\ntable abcdefghijklmnopqrst {\n  id: int\n}"),
            "┌─ abcdefghijklmnopqrs┐\n│ id           │ int  │\n└──────────────┴──────┘");
}

TEST(ErdText, RelationMarkersStandNextToTheRightBox) {
  const std::string tables = "erd\ntable a {\n  id: int\n  x: int\n}\ntable b {\n  id: int\n  y: int\n}\n";
  struct Case {
    std::string rel;
    std::u32string row1, row2;  // columns 13 to 18
  };
  // Each box is 13 cells wide, so the gap between them is columns 13 to 18. Swapping the two ends
  // leaves the marker beside the right box, and a relation within one table or to an unknown field
  // draws nothing.
  const std::vector<Case> cases = {
      {"a.id -< b.id", U"─────>", U"      "},
      {"b.id -< a.id", U"─────>", U"      "},
      {"a.id >-< b.id", U"─────x", U"      "},
      {"a.id -- b.id", U"──────", U"      "},
      {"a.id -> b.y", U"──┐   ", U"  └──>"},
      {"b.id -> a.x", U"  ┌──>", U"──┘   "},
      {"a.id -- a.x", U"      ", U"      "},
      {"a.id -- b.nope", U"      ", U"      "},
  };
  for (const auto& k : cases) {
    const auto g = grid(text_of(tables + k.rel));
    EXPECT_EQ(g[1].substr(13, 6), k.row1) << k.rel;
    EXPECT_EQ(g[2].substr(13, 6), k.row2) << k.rel;
  }
}

TEST(ErdText, RelationsCrossTheBoxesBetween) {
  const auto g = grid(text_of(
      "erd\ntable a {\n  id: int\n}\ntable m {\n  id: int\n}\ntable z {\n  id: int\n}\na.id -- z.id"));
  // The 25 strokes are a gap of 6, the 13 cells of table m, and another gap of 6.
  EXPECT_EQ(g[1], U"│ id │ int  │" + std::u32string(25, U'─') + U"│ id │ int  │");
}

TEST(ErdText, TypeText) {
  ErdField f{"id", "int", {ErdConstraint::pk, ErdConstraint::nn, ErdConstraint::pk}};
  // Constraints print in their stored order, repeats included.
  EXPECT_EQ(render::erd_type_text(f), "int PK NN PK");
  f.constraints.clear();
  EXPECT_EQ(render::erd_type_text(f), "int");
}

TEST(TreeText, Outlines) {
  struct Case {
    std::string src, want;
  };
  const std::vector<Case> cases = {
      {"tree", ""},
      {"tree\nonly", "└── only"},
      {"tree\nA\n  C\n  D\nB", "├── A\n│   ├── C\n│   └── D\n└── B"},
      {"tree\nr\n  c\n    g", "└── r\n    └── c\n        └── g"},
      {"tree\nk: Shown label\nplain", "├── Shown label\n└── plain"},
  };
  for (const auto& k : cases) EXPECT_EQ(text_of(k.src), k.want) << k.src;
}

TEST(TreeText, DeepOutlinesKeepFullLines) {
  std::string src = "tree\n";
  const int depth = 600;
  for (int i = 0; i < depth; ++i) src += std::string(i, ' ') + "n\n";
  const auto t = text_of(src);
  const auto last = t.substr(t.rfind('\n') + 1);
  // size() counts bytes: 599 levels of four spaces make 2396, and "└── n" adds 11 because its
  // three line characters take three bytes each.
  EXPECT_EQ(last.size(), (depth - 1) * 4 + std::string("└── n").size());
}

}  // namespace

}  // namespace text_kinds_test
