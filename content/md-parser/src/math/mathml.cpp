/*
 * Turns a parsed formula into MathML text by walking its tree, and wraps the result in an HTML
 * span that also carries the source text. The node writer handles binary chains with a loop and
 * dispatches on the type of the other nodes; function nodes go on to a writer that chooses a
 * layout by name and argument count. These writers call each other for children and return
 * finished markup, so only leaf text and attribute values are escaped, and markup passed on as
 * content must never be escaped again. Nothing is kept between calls.
 */
#include "md-parser/math/mathml.hpp"

#include "encoding/text.hpp"
#include "md-parser/math/parser.hpp"
#include "md-parser/math/symbols.hpp"
#include "md-parser/text.hpp"

namespace md_parser::math {
namespace {

std::string mi(std::string_view t) { return mathml_text_element("mi", t); }
std::string mo(std::string_view t) { return mathml_text_element("mo", t); }
std::string mn(std::string_view t) { return mathml_text_element("mn", t); }
std::string row(std::string_view content) { return "<mrow>" + std::string(content) + "</mrow>"; }

std::string operator_text(std::string_view op) { return std::string(operator_symbol(op)); }

// "(" A1 "," A2 ... ")" as operator elements, for the generic form.
std::string argument_list(const std::vector<MathNode>& args) {
  std::string s = mo("(");
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) s += mo(",");
    s += write_mathml(args[i]);
  }
  return s + mo(")");
}

// The fallback for names without a layout of their own and for several calls with too few
// arguments. Without arguments the parentheses are left out as well, so "f()" shows as a bare
// name.
std::string generic_form(std::string_view name, const std::vector<MathNode>& args) {
  std::string s = mi(name);
  if (!args.empty()) s += argument_list(args);
  return row(s);
}

// The delimiters are written even when there are no arguments, unlike in the generic form.
std::string fenced_form(std::string_view open, std::string_view close, const std::vector<MathNode>& args) {
  std::string s = mo(open);
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) s += mo(",");
    s += write_mathml(args[i]);
  }
  return row(s + mo(close));
}

// Every argument becomes one cell of a single row; a list given as an argument stays a fenced list
// inside its cell.
std::string one_row_table(const std::vector<MathNode>& args) {
  std::string s = "<mtable><mtr>";
  for (const auto& a : args) s += "<mtd>" + write_mathml(a) + "</mtd>";
  return s + "</mtr></mtable>";
}

std::string fenced(std::string_view open, std::string_view close, std::string_view content) {
  return mathml_element("mfenced", {{"open", open}, {"close", close}}, content);
}

std::string write_list(const MathNode::List& list) {
  if (list.braces) {
    std::string s;
    for (const auto& item : list.items) s += write_mathml(item);
    return fenced("{", "}", s);
  }
  // A bracket list is a table only if it is non-empty and each item is itself a bracket list:
  // "[[1,2],[3,4]]" gives two rows of two cells in one outer fence. One other item, as in
  // "[[1,2],3]", makes the whole list plain, and then the inner list gets its own fence.
  bool matrix = !list.items.empty();
  for (const auto& item : list.items) {
    const auto* inner = item.get<MathNode::List>();
    if (inner == nullptr || inner->braces) matrix = false;
  }
  std::string s;
  if (matrix) {
    s = "<mtable>";
    for (const auto& item : list.items) {
      s += "<mtr>";
      // The pointer cannot be null here, because the matrix flag was cleared if any item was not a
      // list.
      for (const auto& cell : item.get<MathNode::List>()->items) s += "<mtd>" + write_mathml(cell) + "</mtd>";
      s += "</mtr>";
    }
    s += "</mtable>";
  } else {
    for (const auto& item : list.items) s += write_mathml(item);
  }
  return fenced("[", "]", s);
}

}  // namespace

std::string mathml_text_element(std::string_view tag, std::string_view text) {
  std::string s;
  // The 5 counts the angle brackets and the slash of both tags. Escaping can lengthen the text, in
  // which case the string simply grows.
  s.reserve(tag.size() * 2 + text.size() + 5);
  s.append("<").append(tag).append(">");
  s += encoding::escape_html(text);
  s.append("</").append(tag).append(">");
  return s;
}

std::string mathml_element(std::string_view tag,
                           const std::vector<std::pair<std::string_view, std::string_view>>& attributes,
                           std::string_view content) {
  std::string s = "<" + std::string(tag);
  for (const auto& [name, value] : attributes) {
    s.append(" ").append(name).append("=\"");
    s += encoding::escape_html(value);
    s += "\"";
  }
  s.append(">").append(content).append("</").append(tag).append(">");
  return s;
}

// The returned base is a view into the name, so the name must outlive it. For "f''" the scan stops
// at end 1 and the count is 2. A name of primes alone gives nothing, which also keeps base.front()
// from being called on an empty view.
std::optional<std::pair<std::string_view, std::size_t>> split_trailing_primes(std::string_view name) {
  std::size_t end = name.size();
  while (end > 0 && name[end - 1] == '\'') --end;
  const std::size_t count = name.size() - end;
  if (count == 0 || end == 0) return std::nullopt;
  const std::string_view base = name.substr(0, end);
  if (!is_letter(static_cast<unsigned char>(base.front()))) return std::nullopt;
  for (const char c : base) {
    const auto u = static_cast<unsigned char>(c);
    if (!is_letter(u) && !is_digit(u) && c != '_') return std::nullopt;
  }
  return std::pair{base, count};
}

std::string write_mathml_node(std::string_view name, const std::vector<MathNode>& args) {
  const std::size_t k = args.size();
  // Does no bounds check, so every use must sit behind a test of k.
  const auto W = [&](std::size_t i) { return write_mathml(args[i]); };

  // This comes before the name comparisons, so a primed name never reaches a special layout:
  // "sum'(x)" is written as a primed symbol followed by its arguments in parentheses.
  if (const auto primes = split_trailing_primes(name)) {
    std::string p;
    for (std::size_t i = 0; i < primes->second; ++i) p += "\u2032";
    std::string s = "<msup>" + mi(symbol_for_name(primes->first)) + mo(p) + "</msup>";
    if (k >= 1) s += argument_list(args);
    return row(s);
  }
  if (name == "sub") return k >= 2 ? "<msub>" + W(0) + W(1) + "</msub>" : generic_form(name, args);
  if (name == "sup") return k >= 2 ? "<msup>" + W(0) + W(1) + "</msup>" : generic_form(name, args);
  if (name == "subsup") {
    return k >= 3 ? "<msubsup>" + W(0) + W(1) + W(2) + "</msubsup>" : generic_form(name, args);
  }
  if (name == "vec" || name == "hat" || name == "bar") {
    if (k == 0) return generic_form(name, args);
    const std::string_view accent = name == "vec" ? "\u2192" : name == "hat" ? "^" : "\u00AF";
    return "<mover>" + W(0) + mo(accent) + "</mover>";
  }
  if (name == "sqrt") {
    std::string s;
    for (const auto& a : args) s += write_mathml(a);
    return "<msqrt>" + s + "</msqrt>";
  }
  // The order is swapped because mroot expects the radicand first and the index second, while the
  // call gives the index first: "root(3, x)" writes x, then 3.
  if (name == "root") return k >= 2 ? "<mroot>" + W(1) + W(0) + "</mroot>" : "<mroot></mroot>";
  if (name == "abs") return fenced_form("|", "|", args);
  if (name == "norm") return fenced_form("\u2016", "\u2016", args);
  if (name == "floor") return fenced_form("\u230A", "\u230B", args);
  if (name == "ceil") return fenced_form("\u2308", "\u2309", args);
  if (name == "fact") return k >= 1 ? row(W(0) + "<mo>!</mo>") : "<mrow></mrow>";
  if (name == "binom") {
    if (k < 2) return "<mi>binom</mi>";
    // A zero line thickness hides the fraction bar, leaving the two arguments stacked between
    // parentheses.
    return fenced("(", ")", "<mfrac linethickness=\"0\">" + W(0) + W(1) + "</mfrac>");
  }
  if (name == "lim") {
    if (k < 2) return "<mi>lim</mi>";
    // The first argument goes under the sign and the second follows it, as in "lim(x->0, y)".
    return row("<munder><mo>lim</mo>" + W(0) + "</munder>" + W(1));
  }
  if (name == "log") {
    // Only the two-argument form has a base, and it comes first: "log(2, x)" sets 2 as the
    // subscript. "log(x)" takes the generic form.
    if (k < 2) return generic_form(name, args);
    return row("<msub><mi>log</mi>" + W(0) + "</msub>" + mo("(") + W(1) + mo(")"));
  }
  if (name == "sum" || name == "prod" || name == "coprod") {
    const std::string_view sym = symbol_for_name(name);
    if (k < 3) return mo(sym);
    // The body is the first argument but is written last. For "sum(k, 1, n)" the sign gets 1 below
    // and n above, then k follows.
    return row("<munderover>" + mo(sym) + W(1) + W(2) + "</munderover>" + W(0));
  }
  if (name == "int" || name == "iint" || name == "iiint" || name == "oint") {
    const std::string_view sym = symbol_for_name(name);
    if (k == 0) return mo(sym);
    if (k == 1) return row(mo(sym) + W(0));
    // Two arguments: the lower limit alone, as the plain-text form writes it.
    if (k == 2) return row("<msub>" + mo(sym) + W(1) + "</msub>" + W(0));
    return row("<msubsup>" + mo(sym) + W(1) + W(2) + "</msubsup>" + W(0));
  }
  if (name == "matrix") return one_row_table(args);
  if (name == "pmatrix") return fenced("(", ")", one_row_table(args));
  if (name == "bmatrix") return fenced("[", "]", one_row_table(args));
  if (name == "vmatrix") return fenced("|", "|", one_row_table(args));
  if (name == "Vmatrix") return fenced("\u2016", "\u2016", one_row_table(args));
  return generic_form(symbol_for_name(name), args);
}

namespace {
// The left spine of a binary chain, top first, and the operand below it.
std::pair<std::vector<const MathNode::Binary*>, const MathNode*> left_spine(const MathNode& node) {
  // The pointers refer into the given tree, which must stay alive and unchanged while they are
  // used. For a node that is not binary the spine is empty and the node itself is returned.
  std::vector<const MathNode::Binary*> spine;
  const MathNode* n = &node;
  while (const auto* b = n->get<MathNode::Binary>()) {
    spine.push_back(b);
    n = &*b->left;
  }
  return {std::move(spine), n};
}
}  // namespace

std::string write_mathml(const MathNode& node) {
  if (node.is<MathNode::Binary>()) {
    // Written as the openings of the chain top down, its first operand, then
    // each level's operator, right operand and closing bottom up: no call per level.
    const auto [spine, first] = left_spine(node);
    // The elements msup, msub and mfrac take exactly two children and show the relation by layout,
    // so the operator itself is written only for mrow.
    auto tag = [](const std::string& op) -> std::string_view {
      if (op == "^" || op == "**") return "msup";
      if (op == "_") return "msub";
      if (op == "/") return "mfrac";
      return "mrow";
    };
    std::string s;
    // "a+b-c" is a "-" node whose left child is the "+" node. Two rows are opened, a is written,
    // then "+", b and a closing tag, then "-", c and the last closing tag. The reverse walk below
    // must use the same tags as this one to keep them paired.
    for (const auto* b : spine) s += "<" + std::string(tag(b->op)) + ">";
    s += write_mathml(*first);
    for (auto it = spine.rbegin(); it != spine.rend(); ++it) {
      const auto& b = **it;
      const std::string_view t = tag(b.op);
      if (t == "mrow") s += mo(operator_text(b.op));
      s += write_mathml(*b.right);
      s += "</" + std::string(t) + ">";
    }
    return s;
  }
  return std::visit(
      [](const auto& n) -> std::string {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, MathNode::Number>) {
          return mn(n.text);
        } else if constexpr (std::is_same_v<T, MathNode::Identifier>) {
          return mi(symbol_for_name(n.text));
        } else if constexpr (std::is_same_v<T, MathNode::Group>) {
          return write_mathml(*n.inner);
        } else if constexpr (std::is_same_v<T, MathNode::Equation>) {
          // The parser wraps even a formula without "=" in an Equation, so a lone side is written
          // without an extra row.
          if (n.sides.size() == 1) return write_mathml(n.sides.front());
          std::string s;
          for (std::size_t i = 0; i < n.sides.size(); ++i) {
            if (i > 0) s += "<mo>=</mo>";
            s += write_mathml(n.sides[i]);
          }
          return row(s);
        } else if constexpr (std::is_same_v<T, MathNode::Unary>) {
          if (n.prefix) return row(mo(n.op == "not" ? "\u00AC" : n.op) + write_mathml(*n.operand));
          if (n.op == "'") return "<msup>" + write_mathml(*n.operand) + "<mo>\u2032</mo></msup>";
          return row(write_mathml(*n.operand) + mo(n.op));
        } else if constexpr (std::is_same_v<T, MathNode::Binary>) {
          // The branch must exist because the final else uses name and args, which Binary does not
          // have.
          return std::string();  // written above
        } else if constexpr (std::is_same_v<T, MathNode::List>) {
          return write_list(n);
        } else {
          return write_mathml_node(n.name, n.args);
        }
      },
      node.value);
}

base::Result<std::string> render_math_html(std::string_view formula, bool display_block) {
  // The trimmed source, before any symbol rewriting, is what ends up in data-expression, so "a≤b"
  // is kept there as typed.
  const std::string_view trimmed = text::trim(formula);
  auto root = parse(trimmed);
  // A parse error returns before any markup is built, so the caller never gets a partial span.
  if (!root) return std::unexpected(root.error());
  std::string s = R"(<span class="math-equation" data-expression=")";
  s += encoding::escape_html(trimmed);
  s += R"(" data-editable="true" contenteditable="false")";
  if (display_block) s += R"( style="display: block;")";
  s += "><math";
  if (display_block) s += R"( display="block")";
  s += ">";
  s += write_mathml(*root);
  s += "</math><span class=\"math-edit-icon\" style=\"display: none;\">\u270F\uFE0F</span></span>";
  return s;
}

}  // namespace md_parser::math
