/*
 * Builds the box tree of a parsed formula from the operands up. layout_row picks the layout by
 * node type, sends operator chains to layout_chain and function words to layout_math, and these
 * call it again for their operands. Parts are placed relative to a shared baseline and joined by
 * pack; as y grows downwards, a raised part has a negative offset. Signs and fences are centred on
 * an axis 0.25 of the size above the baseline, using a tall font variant if there is one and a
 * drawn shape otherwise. The size s is passed down and shrinks for scripts.
 */
#include "ui-components/math/layout.hpp"

#include <algorithm>
#include <cmath>

#include "fuzzy/text.hpp"
#include "ui-components/math/font.hpp"
#include "ui-components/math/pieces.hpp"

namespace ui::math::layout {

namespace {

using Node = MathNode;

std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  // The index moves on by the length decode reports, so the loop ends only if that is at least
  // one.
  for (std::size_t i = 0; i < s.size();) {
    const auto d = fuzzy::text::decode(s, i);
    out.push_back(d.cp);
    i += d.len;
  }
  return out;
}

// The font can show every character other than spaces.
bool font_shows(std::string_view text) {
  // Without the font no text counts as showable, so identifiers and operators fall back to their
  // source spelling.
  if (!font::available()) return false;
  for (char32_t c : code_points(text))
    if (c != U' ' && !font::has_glyph(c)) return false;
  return true;
}

// Encodes by range, with six bits in each continuation byte. U+2016 takes three bytes: E2, 80, 96.
std::string utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

MathBox upright(float s, std::string_view text) { return layout_text(s, text, false); }

// A group operand of a script or fraction gives its inner node.
const Node& unwrap(const Node& n) {
  // Takes off one level only, so doubled parentheses still show one pair.
  if (const auto* g = n.get<Node::Group>()) return *g->inner;
  return n;
}

bool is_relation(std::string_view op) {
  for (std::string_view r : {"<", "=", ">", "==", "!=", "<=", ">=", ":=", "->", "in", "notin", "equiv", "approx",
                             "subseteq", "supseteq", "Rightarrow"})
    if (op == r) return true;
  return false;
}

// The last glyph of a box for the italic correction of its scripts.
const MathBox::Glyphs* last_glyphs(const MathBox& box) {
  // Goes down through the child that reaches furthest right, with ties going to the later one,
  // until it meets a text box. An empty composite, a rule or a drawn sign at the right end gives
  // null, and the scripts then get no correction.
  for (const MathBox* b = &box;;) {
    if (const auto* g = b->get<MathBox::Glyphs>()) return g;
    const auto* c = b->get<MathBox::Composite>();
    if (c == nullptr) return nullptr;
    const MathChild* best = nullptr;
    for (const auto& ch : c->children)
      if (best == nullptr || ch.x + ch.box->width >= best->x + best->box->width) best = &ch;
    if (best == nullptr) return nullptr;
    b = best->box.get();
  }
}

// Opening and closing characters share one shape; the side stored in the box decides on mirroring.
std::optional<MathShape> shape_of(char32_t c) {
  switch (c) {
    case U'(': case U')': return MathShape::Parenthesis;
    case U'[': case U']': return MathShape::Bracket;
    case U'{': case U'}': return MathShape::Brace;
    case U'|': return MathShape::Bar;
    case U'\u2016': return MathShape::DoubleBar;
    case U'\u2308': case U'\u2309': return MathShape::Ceiling;
    case U'\u230A': case U'\u230B': return MathShape::Floor;
    default: return std::nullopt;
  }
}

// Scales a variant from ems to size s. The glyph's own baseline is kept inside the box, apart from
// the ascent, so a caller can centre the box on the axis without shifting the glyph within it.
MathBox font_glyph_box(const font::StretchVariant& v, float s, float ascent) {
  MathBox b;
  b.kind = MathBox::FontGlyph{v.glyph, s, s * v.top_to_baseline};
  b.width = s * v.advance;
  b.height = s * v.height;
  b.ascent = ascent;
  return b;
}

MathBox shape_box(MathShape shape, std::uint8_t side, float w, float h, float a, float stroke) {
  MathBox b;
  b.kind = MathBox::Shape{shape, side, stroke};
  b.width = w;
  b.height = h;
  b.ascent = a;
  return b;
}

// The ascent is half the thickness, so a rule packed at some offset is centred on it. At size 1
// the thickness is 0.062, and a rule at -0.25 covers -0.281 to -0.219.
MathBox rule_box(float w, float t) {
  MathBox b;
  b.kind = MathBox::Rule{};
  b.width = w;
  b.height = t;
  b.ascent = t / 2;
  return b;
}

// The arguments are the body, then the lower and then the upper limit; the body must be there.
// Limits stand beside the sign, not above and below it.
MathBox integral(float s, char32_t c, const std::vector<Node>& args) {
  float w, h, a, v;
  MathBox sign;
  if (auto var = font::vertical_variant(c, 2.0f)) {
    sign = font_glyph_box(*var, s, 0);
    w = sign.width;
    h = sign.height;
    // Half the height plus 0.25 puts the middle of the sign on the axis.
    a = h / 2 + 0.25f * s;
    sign.ascent = a;
    v = s * var->italic_correction;
  } else {
    w = 0.75f * s;
    h = 2.1f * s;
    a = 1.3f * s;
    v = 0.15f * s;
    sign = shape_box(c == U'\u222E' ? MathShape::ContourIntegral : MathShape::Integral, 0, w, h, a,
                     rule_thickness(s) * 1.15f);
  }
  MathBox body = layout_row(args[0], s);
  if (args.size() == 1) {
    std::vector<MathBox> row;
    row.push_back(std::move(sign));
    row.push_back(kern(s / 6));
    row.push_back(std::move(body));
    return hbox(std::move(row));
  }
  std::vector<std::tuple<MathBox, float, float>> parts;
  parts.emplace_back(std::move(sign), 0.0f, 0.0f);
  const float ss = script_size(s);
  // The upper limit's baseline lies 0.5 below the sign's top and the lower one's 0.1 above its
  // bottom; v moves them apart to follow the lean. With the drawn sign at size 1 the upper limit
  // goes to (0.9, -0.8) and the lower to (0.5, 0.7).
  if (args.size() >= 3) parts.emplace_back(layout_row(args[2], ss), w + v, 0.5f * s - a);
  parts.emplace_back(layout_row(args[1], ss), std::fmax(0.0f, w - v - 0.1f * s), h - a - 0.1f * s);
  std::vector<MathBox> row;
  row.push_back(pack(std::move(parts)));
  row.push_back(kern(s / 6));
  row.push_back(std::move(body));
  return hbox(std::move(row));
}

}  // namespace

// An empty text box that has only a width: it moves what follows in a row, adds no height and
// draws nothing.
MathBox kern(float w) {
  MathBox b;
  b.kind = MathBox::Glyphs{};
  b.width = w;
  return b;
}

// Height and ascent depend on the size alone and not on the characters, so texts of one size line
// up. Empty text has no width but keeps its height.
MathBox layout_text(float s, std::string_view text, bool italic) {
  MathBox::Glyphs g;
  float x = 0;
  for (char32_t c : code_points(text)) {
    g.items.push_back(GlyphItem{c, x, s, italic});
    x += font::advance(c, italic) * s;
  }
  MathBox b;
  b.width = x;
  b.height = s;
  b.ascent = 0.792f * s;
  b.kind = std::move(g);
  return b;
}

// Shows the symbol if the font has all of it, and otherwise the source name in italics. Only a
// single Latin letter or a small Greek one is set in italics, so x leans while a word such as sin
// stays upright.
MathBox layout_identifier(float s, std::string_view display, std::string_view fallback) {
  if (!font_shows(display)) return layout_text(s, fallback, true);
  const auto cps = code_points(display);
  // The range test has to come first, since isalpha is undefined for values that do not fit an
  // unsigned char.
  const bool italic = cps.size() == 1 && ((cps[0] < 0x80 && std::isalpha(static_cast<int>(cps[0])) != 0) ||
                                          (cps[0] >= U'\u03B1' && cps[0] <= U'\u03C9'));
  return layout_text(s, display, italic);
}

// Joins boxes whose offsets place the left end of each baseline relative to a common origin. It
// finds the largest reach above and below that origin, then converts the offsets to top-left
// corners. A base with ascent 0.792 and a superscript with ascent 0.5544 at -0.432 give an ascent
// of 0.9864; the superscript lands at y = 0 and the base at 0.1944. Offsets to the left of zero do
// not widen the result.
MathBox pack(std::vector<std::tuple<MathBox, float, float>> parts) {
  float asc = 0, dep = 0, width = 0;
  for (const auto& [b, dx, dy] : parts) {
    asc = std::fmax(asc, b.ascent - dy);
    dep = std::fmax(dep, dy + b.height - b.ascent);
    width = std::fmax(width, dx + b.width);
  }
  MathBox out;
  out.width = std::fmax(0.0f, width);
  out.ascent = asc;
  out.height = asc + dep;
  MathBox::Composite c;
  c.children.reserve(parts.size());
  for (auto& [b, dx, dy] : parts) {
    // The corner has to be worked out before the box is moved into the child.
    const float y = dy + asc - b.ascent;
    c.children.push_back(MathChild{dx, y, std::make_unique<MathBox>(std::move(b))});
  }
  out.kind = std::move(c);
  return out;
}

MathBox hbox(std::vector<MathBox> boxes) {
  std::vector<std::tuple<MathBox, float, float>> parts;
  parts.reserve(boxes.size());
  float x = 0;
  for (auto& b : boxes) {
    // The width is read before the move and then advances the next box.
    const float w = b.width;
    parts.emplace_back(std::move(b), x, 0.0f);
    x += w;
  }
  return pack(std::move(parts));
}

// Both scripts start at the same x, just past the base, with a little extra if the base ends in an
// italic letter.
MathBox layout_scripts(float s, MathBox base, std::optional<MathBox> sup, std::optional<MathBox> sub) {
  float e = 0;
  if (const auto* g = last_glyphs(base); g != nullptr && !g->items.empty() && g->items.back().italic)
    e = 0.07f * g->items.back().size;
  const float x = base.width + e + 0.02f * s;
  // The first value is the least shift; a tall base pushes its scripts further out. For plain text
  // at size 1 the superscript rises by 0.432, from 0.792 - 0.36, and the subscript falls by 0.2,
  // because 0.208 - 0.08 is less.
  const float sup_dy = -std::fmax(0.42f * s, base.ascent - 0.36f * s);
  const float sub_dy = std::fmax(0.2f * s, base.depth() - 0.08f * s);
  std::vector<std::tuple<MathBox, float, float>> parts;
  parts.emplace_back(std::move(base), 0.0f, 0.0f);
  if (sup) parts.emplace_back(std::move(*sup), x, sup_dy);
  if (sub) parts.emplace_back(std::move(*sub), x, sub_dy);
  return pack(std::move(parts));
}

MathBox layout_fraction(float s, MathBox n, MathBox d) {
  const float t = rule_thickness(s);
  float w = std::fmax(n.width, d.width);
  // A bar shorter than the size gets 0.2 more, so that it extends past a narrow numerator and
  // denominator.
  if (w < s) w += 0.2f * s;
  const float ndx = (w - n.width) / 2, ddx = (w - d.width) / 2;
  // The bar is centred on the axis, and each operand keeps 0.15 of the size plus half the bar's
  // thickness away from it. At size 1 a digit above has its baseline at -0.67 and one below at
  // 0.754.
  const float ndy = -0.25f * s - t - 0.15f * s - n.depth();
  const float ddy = -0.25f * s + t + 0.15f * s + d.ascent;
  std::vector<std::tuple<MathBox, float, float>> parts;
  parts.emplace_back(std::move(n), ndx, ndy);
  parts.emplace_back(rule_box(w, t), 0.0f, -0.25f * s);
  parts.emplace_back(std::move(d), ddx, ddy);
  return pack(std::move(parts));
}

MathBox layout_list(const std::vector<Node>& nodes, float s) {
  std::vector<MathBox> row;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (i > 0) row.push_back(upright(s, ", "));
    row.push_back(layout_row(nodes[i], s));
  }
  return hbox(std::move(row));
}

std::vector<MathBox> layout_children(const std::vector<Node>& nodes, float s) {
  std::vector<MathBox> out;
  out.reserve(nodes.size());
  for (const auto& n : nodes) out.push_back(layout_row(n, s));
  return out;
}

std::vector<std::vector<MathBox>> layout_matrix_rows(const std::vector<Node>& children, float s) {
  std::vector<std::vector<MathBox>> rows;
  // Children that are not lists are left out, so the result can have fewer rows than there are
  // children.
  for (const auto& c : children)
    if (const auto* l = c.get<Node::List>()) rows.push_back(layout_children(l->items, s));
  return rows;
}

// Rows may differ in length: a row that does not reach a column is passed over, as is a width that
// is not a number. A column without any usable cell gets width 0.
std::vector<float> matrix_column_widths(const std::vector<std::vector<MathBox>>& rows, std::size_t first,
                                        std::size_t last) {
  std::vector<float> out;
  for (std::size_t i = first; i < last; ++i) {
    float w = 0;
    for (const auto& r : rows)
      if (i < r.size() && !std::isnan(r[i].width)) w = std::fmax(w, r[i].width);
    out.push_back(w);
  }
  return out;
}

// Aligns the cells of a row on one baseline, centres each in its column and centres the whole on
// the axis. Short rows simply leave their last columns empty.
MathBox layout_matrix(const std::vector<Node>& row_nodes, float u) {
  auto rows = layout_matrix_rows(row_nodes, u);
  std::size_t t = 0;
  for (const auto& r : rows) t = std::max(t, r.size());
  const auto widths = matrix_column_widths(rows, 0, t);
  MathBox::Composite c;
  float y = 0;
  for (auto& r : rows) {
    float a = 0, d = 0;
    for (const auto& cell : r) {
      a = std::fmax(a, cell.ascent);
      d = std::fmax(d, cell.depth());
    }
    float x = 0;
    for (std::size_t j = 0; j < r.size(); ++j) {
      // x adds up the column widths only, and the gaps come from the column number. With columns 1
      // and 2 wide at size 1, a cell of width 1 in the second starts at 1 + 0.55 + 0.5 = 2.05.
      const float cx = x + static_cast<float>(j) * 0.55f * u + (widths[j] - r[j].width) / 2;
      const float cy = y + a - r[j].ascent;
      c.children.push_back(MathChild{cx, cy, std::make_unique<MathBox>(std::move(r[j]))});
      x += widths[j];
    }
    y += a + d + 0.35f * u;
  }
  MathBox out;
  float sum = 0;
  for (float w : widths) sum += w;
  // The test for no columns also keeps t - 1 from wrapping round, as t is unsigned.
  out.width = t == 0 ? 0 : 0.55f * u * static_cast<float>(t - 1) + sum;
  // Takes back the gap added after the last row; with no rows the bound keeps the height at zero.
  out.height = std::fmax(0.0f, y - 0.35f * u);
  out.ascent = 0.25f * u + out.height / 2;
  out.kind = std::move(c);
  return out;
}

// Content up to 1.3 times the size gets the ordinary character. Taller content tries a font
// variant, then a drawn shape, and a character without a shape stays at its ordinary size.
MathBox layout_delimiter(float s, char32_t c, float h, float a, std::uint8_t side) {
  if (h <= 1.3f * s && font::has_glyph(c)) return upright(s, utf8(c));
  // vertical_variant expects ems at size 1, hence the division by s.
  if (auto v = font::vertical_variant(c, (h + 0.1f * s) / s)) {
    auto b = font_glyph_box(*v, s, 0);
    b.ascent = b.height / 2 + 0.25f * s;
    return b;
  }
  const auto shape = shape_of(c);
  if (!shape) return upright(s, utf8(c));
  const float hh = h + 0.1f * s;
  // The width grows with the height within limits: at size 1 a height of 3.1 gives 0.434, while a
  // height of 2 would give 0.28 and is raised to 0.3.
  const float w = std::clamp(0.14f * hh, 0.3f * s, 0.65f * s);
  // The shape is 0.1 taller than the content, and the added 0.05 of ascent splits that evenly
  // above and below. It follows the content's position, not the axis.
  return shape_box(*shape, side, w, hh, a + 0.05f * s, rule_thickness(s));
}

MathBox layout_fence(float s, char32_t open, char32_t close, MathBox content) {
  // Both measures are taken before the content is moved into the row, as the closing delimiter
  // still needs them.
  const float h = content.height, a = content.ascent;
  std::vector<MathBox> row;
  row.push_back(layout_delimiter(s, open, h, a, 0));
  row.push_back(std::move(content));
  row.push_back(layout_delimiter(s, close, h, a, 1));
  return hbox(std::move(row));
}

MathBox layout_apply(float s, MathBox name, const std::vector<Node>& args) {
  // Without arguments the name stands alone, with no empty parentheses.
  if (args.empty()) return name;
  std::vector<MathBox> row;
  row.push_back(std::move(name));
  row.push_back(layout_fence(s, U'(', U')', layout_list(args, s)));
  return hbox(std::move(row));
}

namespace {

// One operator of a chain over the box of its left operand.
MathBox layout_binary(const Node::Binary& v, MathBox left, float s) {
  const float ss = script_size(s);
  if (v.op == "^" || v.op == "**")
    return layout_scripts(s, std::move(left), layout_row(unwrap(*v.right), ss), std::nullopt);
  // Scripts and denominators lose their outer parentheses, since their position already groups
  // them.
  if (v.op == "_") return layout_scripts(s, std::move(left), std::nullopt, layout_row(unwrap(*v.right), ss));
  if (v.op == "/") return layout_fraction(s, std::move(left), layout_row(unwrap(*v.right), s));
  // The typed hyphen is shown as the real minus sign.
  std::string display = v.op == "-" ? std::string("\u2212") : operator_glyph(v.op);
  // Relations get a gap of 1/6 of the size on each side, other operators 2/9. If the font cannot
  // show the sign, the source spelling is used with the wider gap.
  float k = is_relation(v.op) ? 1.0f / 6.0f : 2.0f / 9.0f;
  if (!display.empty() && !font_shows(display)) {
    display = v.op;
    k = 2.0f / 9.0f;
  }
  std::vector<MathBox> row;
  row.reserve(5);
  row.push_back(std::move(left));
  row.push_back(kern(k * s));
  row.push_back(upright(s, display));
  row.push_back(kern(k * s));
  row.push_back(layout_row(*v.right, s));
  return hbox(std::move(row));
}

// Operators of one level nest down their left operands as deep as the chain
// is long: the chain is laid out from its first operand up, without a call
// per operator.
MathBox layout_chain(const Node& top, float s) {
  // Collects the operators from the outermost to the innermost. For a + b + c the first entry adds
  // c, the second adds b, and the walk ends at a. The node passed in must be a Binary, since the
  // last entry is read without a check.
  std::vector<const Node::Binary*> spine;
  const Node* first = &top;
  while (const auto* b = first->get<Node::Binary>()) {
    spine.push_back(b);
    first = &*b->left;
  }
  // A fraction's numerator loses its parentheses; a script's base keeps them.
  MathBox box = layout_row(spine.back()->op == "/" ? unwrap(*first) : *first, s);
  // Runs from the innermost operator outwards, and each step takes the box so far as its left
  // operand. Only right operands recurse into layout_row.
  for (auto it = spine.rbegin(); it != spine.rend(); ++it) box = layout_binary(**it, std::move(box), s);
  return box;
}

}  // namespace

MathBox layout_row(const Node& node, float s) {
  // Must come before the visit, whose last branch returns an empty box for an operator.
  if (node.is<Node::Binary>()) return layout_chain(node, s);
  return std::visit(
      [&](const auto& v) -> MathBox {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Node::Number>) {
          return upright(s, v.text);
        } else if constexpr (std::is_same_v<V, Node::Identifier>) {
          return layout_identifier(s, symbol_for_name(v.text), v.text);
        } else if constexpr (std::is_same_v<V, Node::Equation>) {
          std::vector<MathBox> row;
          for (std::size_t i = 0; i < v.sides.size(); ++i) {
            if (i > 0) {
              row.push_back(kern(s / 6));
              row.push_back(upright(s, "="));
              row.push_back(kern(s / 6));
            }
            row.push_back(layout_row(v.sides[i], s));
          }
          return hbox(std::move(row));
        } else if constexpr (std::is_same_v<V, Node::Group>) {
          return layout_fence(s, U'(', U')', layout_row(*v.inner, s));
        } else if constexpr (std::is_same_v<V, Node::List>) {
          if (v.braces) return layout_fence(s, U'{', U'}', layout_list(v.items, s));
          // A list is a matrix when it has items and each one is itself a list in brackets.
          // [[1,2],[3]] becomes a grid, while [[1],2] stays a list with commas.
          bool matrix = !v.items.empty();
          for (const auto& item : v.items) {
            const auto* l = item.template get<Node::List>();
            matrix = matrix && l != nullptr && !l->braces;
          }
          return layout_fence(s, U'[', U']', matrix ? layout_matrix(v.items, s) : layout_list(v.items, s));
        } else if constexpr (std::is_same_v<V, Node::Function>) {
          return layout_math(v.name, v.args, s);
        } else if constexpr (std::is_same_v<V, Node::Unary>) {
          if (v.prefix) {
            const std::string display = v.op == "-" ? "\u2212" : v.op == "not" ? "\u00ac" : v.op;
            std::vector<MathBox> row;
            row.push_back(layout_identifier(s, display, v.op));
            row.push_back(layout_row(*v.operand, s));
            return hbox(std::move(row));
          }
          // A prime is set as a superscript; other postfix signs follow the operand on the
          // baseline.
          if (v.op == "'")
            return layout_scripts(s, layout_row(*v.operand, s), upright(script_size(s), "\u2032"), std::nullopt);
          std::vector<MathBox> row;
          row.push_back(layout_row(*v.operand, s));
          row.push_back(upright(s, v.op));
          return hbox(std::move(row));
        } else {  // Binary: laid out as a chain above
          return MathBox{};
        }
      },
      node.value);
}

// ---- function words ---------------------------------------------------------

MathBox layout_limits(float s, MathBox n, std::optional<MathBox> over, std::optional<MathBox> under) {
  // The widest of the three sets the width, and the others are centred in it. The sign's baseline
  // stays the baseline of the whole, so limits do not move it in its row.
  const float w = std::fmax(n.width, std::fmax(over ? over->width : 0.0f, under ? under->width : 0.0f));
  const float g = 0.12f * s;
  std::vector<std::tuple<MathBox, float, float>> parts;
  if (over) {
    // Leaves a gap of 0.12 between the limit's bottom and the sign's top. At size 1, over a sign
    // with ascent 0.975, a limit with depth 0.146 has its baseline at about -1.241.
    const float dx = (w - over->width) / 2, dy = -n.ascent - g - over->depth();
    parts.emplace_back(std::move(*over), dx, dy);
  }
  if (under) {
    const float dx = (w - under->width) / 2, dy = g + n.depth() + under->ascent;
    parts.emplace_back(std::move(*under), dx, dy);
  }
  const float ndx = (w - n.width) / 2;
  parts.emplace_back(std::move(n), ndx, 0.0f);
  return pack(std::move(parts));
}

MathBox layout_big_operator(float s, MathShape kind, const Node& lower, const Node& upper, const Node& body) {
  const char32_t c = kind == MathShape::Sum ? U'\u2211' : U'\u220F';
  MathBox sign;
  if (auto v = font::vertical_variant(c, 1.35f)) {
    sign = font_glyph_box(*v, s, 0);
    sign.ascent = sign.height / 2 + 0.25f * s;
  } else {
    // The ascent is half of 1.45 plus 0.25, so the drawn sign is centred on the axis like the
    // font's.
    sign = shape_box(kind, 0, 1.05f * s, 1.45f * s, 0.975f * s, rule_thickness(s) * 1.25f);
  }
  const float ss = script_size(s);
  std::vector<MathBox> row;
  row.push_back(layout_limits(s, std::move(sign), layout_row(upper, ss), layout_row(lower, ss)));
  row.push_back(kern(s / 6));
  row.push_back(layout_row(body, s));
  return hbox(std::move(row));
}

MathBox layout_sqrt(float s, MathBox r) {
  // The sign has to cover the radicand, the gap above it and the rule.
  const float t = rule_thickness(s), g = 0.12f * s, need = t + g + r.height;
  std::vector<std::tuple<MathBox, float, float>> parts;
  float w = 0, rdx = 0;
  if (auto v = font::vertical_variant(U'\u221A', need / s)) {
    auto sign = font_glyph_box(*v, s, 0);
    sign.ascent = sign.height;
    w = sign.width;
    // Puts the sign's top level with the rule's top. A variant taller than needed therefore
    // reaches further down and leaves the gap above the radicand unchanged.
    const float dy = sign.height - (t + r.ascent + g);
    parts.emplace_back(std::move(sign), 0.0f, dy);
    rdx = w + 0.02f * s;
  } else {
    w = 0.42f * s + 0.06f * r.height;
    parts.emplace_back(shape_box(MathShape::Surd, 0, w, need, r.ascent - r.height + need, t), 0.0f, 0.0f);
    rdx = w + 0.06f * s;
  }
  // The rule starts 0.04 before the sign's right edge, so the two overlap without a break. Its
  // offset is that of its centre, which is why half the thickness is added.
  parts.emplace_back(rule_box(0.15f * s + r.width, t), w - 0.04f * s, -(t / 2 + r.ascent + g));
  parts.emplace_back(std::move(r), rdx, 0.0f);
  return pack(std::move(parts));
}

MathBox layout_root(float s, const Node& index, const Node& radicand) {
  auto radical = layout_sqrt(s, layout_row(radicand, s));
  const float dy = -(radical.ascent - 0.1f * s);
  std::vector<std::tuple<MathBox, float, float>> parts;
  // The index is smaller than an ordinary script but at least 0.5: at size 1, 0.7 times 0.7 is
  // 0.49 and becomes 0.5. Its baseline lies 0.1 below the radical's top.
  parts.emplace_back(layout_row(index, std::fmax(0.5f, 0.7f * script_size(s))), 0.0f, dy);
  parts.emplace_back(std::move(radical), 0.12f * s, 0.0f);
  return pack(std::move(parts));
}

MathBox layout_binom(float s, const Node& upper, const Node& lower) {
  auto n = layout_row(upper, s);
  auto k = layout_row(lower, s);
  const float w = std::fmax(n.width, k.width);
  // Stacks the two without a rule. The corners are set directly and not through pack, because the
  // ascent is chosen to centre the pair on the axis.
  MathBox c;
  c.width = w;
  c.height = n.height + k.height + 0.18f * s;
  c.ascent = 0.25f * s + c.height / 2;
  MathBox::Composite kids;
  const float ky = n.height + 0.18f * s;
  const float nx = (w - n.width) / 2, kx = (w - k.width) / 2;
  kids.children.push_back(MathChild{nx, 0, std::make_unique<MathBox>(std::move(n))});
  kids.children.push_back(MathChild{kx, ky, std::make_unique<MathBox>(std::move(k))});
  c.kind = std::move(kids);
  return layout_fence(s, U'(', U')', std::move(c));
}

MathBox layout_accent(float s, std::string_view word, MathBox base) {
  MathBox accent = word == "bar"   ? rule_box(base.width, rule_thickness(s))
                   : word == "vec" ? upright(script_size(s), "\u2192")
                                   : upright(script_size(s), "^");
  // An accent wider than its base starts at the left edge and is not centred over it.
  const float dx = std::fmax(0.0f, base.width - accent.width) / 2;
  const float dy = -(base.ascent + 0.12f * s + accent.depth());
  std::vector<std::tuple<MathBox, float, float>> parts;
  parts.emplace_back(std::move(accent), dx, dy);
  parts.emplace_back(std::move(base), 0.0f, 0.0f);
  return pack(std::move(parts));
}

// Matches the name together with a least number of arguments. A known word with too few falls
// through to the end and is set as an ordinary function, so log with one argument is a plain call
// while two make the first its base.
MathBox layout_math(std::string_view name, const std::vector<Node>& a, float s) {
  const float ss = script_size(s);
  // Tested before the known words, so a primed name is set as a name with its marks and arguments,
  // even if it would be a function word without them.
  if (auto primes = split_primes(name)) {
    std::string marks;
    for (std::size_t i = 0; i < primes->second; ++i) marks += "\u2032";
    auto base = layout_scripts(s, layout_identifier(s, symbol_for_name(primes->first), primes->first),
                               upright(ss, marks), std::nullopt);
    return layout_apply(s, std::move(base), a);
  }
  const std::size_t n = a.size();
  auto fenced = [&](char32_t o, char32_t c) { return layout_fence(s, o, c, layout_list(a, s)); };
  if (name == "sub" && n >= 2) return layout_scripts(s, layout_row(a[0], s), std::nullopt, layout_row(a[1], ss));
  if (name == "sup" && n >= 2) return layout_scripts(s, layout_row(a[0], s), layout_row(a[1], ss), std::nullopt);
  // The arguments come as base, subscript, superscript, whereas layout_scripts takes the
  // superscript first.
  if (name == "subsup" && n >= 3)
    return layout_scripts(s, layout_row(a[0], s), layout_row(a[2], ss), layout_row(a[1], ss));
  if (name == "sqrt" && n >= 1) return layout_sqrt(s, layout_list(a, s));
  if (name == "root" && n >= 2) return layout_root(s, a[0], a[1]);
  // The body is the first argument here and the limits follow, lower before upper.
  if (name == "sum" && n >= 3) return layout_big_operator(s, MathShape::Sum, a[1], a[2], a[0]);
  if (name == "prod" && n >= 3) return layout_big_operator(s, MathShape::Product, a[1], a[2], a[0]);
  // Double and triple integrals take their own signs.
  if (name == "int" && n >= 1) return integral(s, U'\u222B', a);
  if (name == "iint" && n >= 1) return integral(s, U'\u222C', a);
  if (name == "iiint" && n >= 1) return integral(s, U'\u222D', a);
  if (name == "oint" && n >= 1) return integral(s, U'\u222E', a);
  if (name == "lim" && n >= 2) {
    std::vector<MathBox> row;
    row.push_back(layout_limits(s, upright(s, "lim"), std::nullopt, layout_row(a[0], ss)));
    row.push_back(kern(s / 6));
    row.push_back(layout_row(a[1], s));
    return hbox(std::move(row));
  }
  if (name == "log" && n >= 2) {
    auto log = layout_scripts(s, upright(s, "log"), std::nullopt, layout_row(a[0], ss));
    return layout_apply(s, std::move(log), std::vector<Node>(a.begin() + 1, a.end()));
  }
  if (name == "abs" && n >= 1) return fenced(U'|', U'|');
  if (name == "norm" && n >= 1) return fenced(U'\u2016', U'\u2016');
  if (name == "floor" && n >= 1) return fenced(U'\u230A', U'\u230B');
  if (name == "ceil" && n >= 1) return fenced(U'\u2308', U'\u2309');
  if (name == "fact" && n >= 1) {
    std::vector<MathBox> row;
    row.push_back(layout_row(a[0], s));
    row.push_back(upright(s, "!"));
    return hbox(std::move(row));
  }
  if (name == "binom" && n >= 2) return layout_binom(s, a[0], a[1]);
  if ((name == "vec" || name == "hat" || name == "bar") && n >= 1) return layout_accent(s, name, layout_row(a[0], s));
  return layout_apply(s, layout_identifier(s, symbol_for_name(name), name), a);
}

}  // namespace ui::math::layout

namespace ui::math {

// Moves the children into a flat list, and does the same for each box taken from it. When such a
// box is destroyed its own child pointers are already null, so its destructor finds nothing to do
// and the call depth stays constant.
MathBox::~MathBox() {
  auto* c = std::get_if<Composite>(&kind);
  if (c == nullptr) return;
  std::vector<std::unique_ptr<MathBox>> pending;
  for (auto& ch : c->children)
    if (ch.box) pending.push_back(std::move(ch.box));
  while (!pending.empty()) {
    auto b = std::move(pending.back());
    pending.pop_back();
    if (auto* cc = std::get_if<Composite>(&b->kind))
      for (auto& ch : cc->children)
        if (ch.box) pending.push_back(std::move(ch.box));
  }
}

}  // namespace ui::math
