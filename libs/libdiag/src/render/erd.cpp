/*
 * Draws tables as boxes in a single row, each with a name and a type column, and joins related
 * fields with lines. A first pass measures every table and fixes its horizontal place, which gives
 * the canvas size to be checked before the canvas is created. A second pass draws the boxes and
 * indexes them by table name, and a last pass uses that index and each box's field rows to route
 * the relations. The index points into the vector of boxes, so that vector must not grow once the
 * second pass begins.
 */
#include <algorithm>
#include <unordered_map>

#include "libdiag/canvas.hpp"
#include "libdiag/render/render.hpp"
#include "parser/text.hpp"

namespace libdiag::render {

namespace {

using parser::char_count;

struct TableBox {
  std::uint64_t x = 0;
  std::uint64_t n = 0;  // name column
  std::uint64_t t = 0;  // type column
  std::uint64_t w = 0;
  std::uint64_t h = 0;
  // Canvas row of each field by name, starting at 1 because row 0 is the top border. A repeated
  // field name keeps its last row.
  std::unordered_map<std::string, std::uint64_t> field_rows;
};

std::string padded(std::string_view text, std::uint64_t width) {
  // Width is counted in characters, not bytes, so names with multi-byte characters still line up.
  std::string s(text);
  s.append(sat(width, char_count(text)), ' ');
  return s;
}

}  // namespace

std::string erd_type_text(const ErdField& field) {
  // Indexed by the constraint's numeric value, so the order of these words must follow the order
  // of the enum.
  static constexpr const char* words[] = {"PK", "FK", "UK", "NN"};
  std::string s = field.type;
  for (const auto c : field.constraints) {
    s += ' ';
    s += words[static_cast<int>(c)];
  }
  return s;
}

base::Result<std::string> render_erd(const ErdDiagram& diagram, std::uint64_t max_cells) {
  if (diagram.tables.empty()) return std::string();
  std::vector<TableBox> boxes;
  boxes.reserve(diagram.tables.size());
  std::uint64_t x = 0, tallest = 0;
  for (const auto& table : diagram.tables) {
    TableBox box;
    std::uint64_t name_w = table.fields.empty() ? 2 : 0, type_w = 4;
    for (std::uint64_t k = 0; k < table.fields.size(); ++k) {
      const auto& f = table.fields[k];
      name_w = std::max<std::uint64_t>(name_w, char_count(f.name));
      // Measured with the same function that later produces the drawn text, so the column always
      // fits its content.
      type_w = std::max<std::uint64_t>(type_w, char_count(erd_type_text(f)));
      box.field_rows[f.name] = k + 1;
    }
    box.x = x;
    // A table name widens the name column by at most 12 characters; a title too long for the box
    // is cut when drawn.
    box.n = std::max<std::uint64_t>(name_w, std::min<std::uint64_t>(char_count(table.name), 12));
    box.t = type_w;
    // The 7 covers three vertical borders and one blank on either side of both columns. With n = 5
    // and t = 4 the width is 16: the divider stands at x + 8 and the right border at x + 15.
    box.w = box.n + box.t + 7;
    box.h = table.fields.size() + 2;
    // Leaves six free columns between neighbours for the connectors.
    x += box.w + 6;
    tallest = std::max(tallest, box.h);
    boxes.push_back(std::move(box));
  }
  const std::uint64_t width = boxes.back().x + boxes.back().w, height = tallest + 2;
  if (auto fits = check_canvas_size(width, height, max_cells); !fits) return std::unexpected(fits.error());
  Canvas canvas(width, height);

  std::unordered_map<std::string, const TableBox*> by_name;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const auto& table = diagram.tables[i];
    const auto& b = boxes[i];
    canvas.put_char(b.x, 0, glyph::top_left);
    canvas.hline(b.x + 1, 0, b.w - 2, glyph::horizontal);
    canvas.put_char(b.x + b.w - 1, 0, glyph::top_right);
    // Written over the border line and cut to the inner width, so the top right corner survives.
    canvas.put_text(b.x + 1, 0, parser::take_chars("\u2500 " + table.name + " ", b.w - 2));
    for (std::uint64_t k = 0; k < table.fields.size(); ++k) {
      const auto& f = table.fields[k];
      const auto row = k + 1;
      canvas.put_char(b.x, row, glyph::vertical);
      canvas.put_text(b.x + 1, row, " " + padded(f.name, b.n) + " ");
      canvas.put_char(b.x + b.n + 3, row, glyph::vertical);
      canvas.put_text(b.x + b.n + 4, row, " " + padded(erd_type_text(f), b.t) + " ");
      canvas.put_char(b.x + b.w - 1, row, glyph::vertical);
    }
    const auto bottom = table.fields.size() + 1;
    canvas.put_char(b.x, bottom, glyph::bottom_left);
    canvas.hline(b.x + 1, bottom, b.n + 2, glyph::horizontal);
    canvas.put_char(b.x + b.n + 3, bottom, glyph::tee_up);
    canvas.hline(b.x + b.n + 4, bottom, b.t + 2, glyph::horizontal);
    canvas.put_char(b.x + b.w - 1, bottom, glyph::bottom_right);
    by_name[table.name] = &b;
  }

  for (const auto& rel : diagram.relations) {
    const auto ft = by_name.find(rel.from_table);
    const auto tt = by_name.find(rel.to_table);
    // A relation naming an unknown table or field is left out without an error.
    if (ft == by_name.end() || tt == by_name.end()) continue;
    const auto ff = ft->second->field_rows.find(rel.from_field);
    const auto tf = tt->second->field_rows.find(rel.to_field);
    if (ff == ft->second->field_rows.end() || tf == tt->second->field_rows.end()) continue;
    // The ends are swapped where needed so that the line is always drawn from left to right; the
    // rows are swapped along with them.
    const bool to_is_left = tt->second->x < ft->second->x;
    const TableBox& left = to_is_left ? *tt->second : *ft->second;
    const TableBox& right = to_is_left ? *ft->second : *tt->second;
    const auto start_row = to_is_left ? tf->second : ff->second;
    const auto end_row = to_is_left ? ff->second : tf->second;
    const auto s = left.x + left.w;
    const auto e = sat(right.x, 1);
    // `s` is the first column after the left box and `e` the last before the right one. A relation
    // within one table has no such gap and is skipped.
    if (s >= e) continue;
    const char32_t mark = rel.kind == ErdRelationKind::one_to_one    ? glyph::horizontal
                          : rel.kind == ErdRelationKind::one_to_many ? U'>'
                                                                     : U'x';
    if (start_row == end_row) {
      canvas.hline(s, start_row, e - s, glyph::horizontal);
    } else {
      // The bend sits midway. With s = 16 and e = 21, `mid` is 18: the line fills 16 and 17, turns
      // at 18, continues over 19 and 20, and the mark lands on 21.
      const auto mid = (s + e) / 2;
      canvas.hline(s, start_row, mid - s, glyph::horizontal);
      const bool down = start_row < end_row;
      canvas.put_char(mid, start_row, down ? glyph::top_right : glyph::bottom_right);
      const auto lo = std::min(start_row, end_row), hi = std::max(start_row, end_row);
      canvas.vline(mid, lo + 1, hi - lo - 1, glyph::vertical);
      canvas.put_char(mid, end_row, down ? glyph::bottom_left : glyph::top_left);
      canvas.hline(mid + 1, end_row, sat(e, mid + 1), glyph::horizontal);
    }
    canvas.put_char(e, end_row, mark);
  }
  return canvas.to_text();
}

}  // namespace libdiag::render
