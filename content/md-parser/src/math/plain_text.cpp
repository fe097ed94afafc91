/*
 * Turns a formula into one line of Unicode text. parse_for_layout parses the source and hands the
 * root to write_plain_text, which recurses through the node tree and joins the strings its helpers
 * return. Function nodes go to function_text, which picks a form by name and argument count, and
 * scripts of operators go through script_text. Left-leaning operator chains are walked in a loop,
 * because the parser does not count a chain as nesting and so kMaxNesting does not bound its
 * length.
 */
#include "md-parser/math/plain_text.hpp"

#include "md-parser/math/cursor.hpp"
#include "md-parser/math/mathml.hpp"
#include "md-parser/math/parser.hpp"
#include "md-parser/math/symbols.hpp"
#include "md-parser/text.hpp"

namespace md_parser::math {
namespace {

// Strips one Group layer where the caller supplies its own brackets, so a grouped exponent comes
// out as "^(n + 1)" and not "^((n + 1))". The result refers into n and lives no longer than it.
const MathNode& unwrap(const MathNode& n) {
  if (const auto* g = n.get<MathNode::Group>()) return *g->inner;
  return n;
}

std::string binary_text(std::string_view op) {
  if (op == ":=") return "\u2254";
  if (op == "*") return "\u00B7";
  return std::string(operator_symbol(op));
}

std::string generic_text(std::string_view name, const std::vector<MathNode>& args) {
  std::string s(symbol_for_name(name));
  if (!args.empty()) s += "(" + join_plain_text(args) + ")";
  return s;
}

// The argument count is checked before a is indexed, so a known name with too few arguments drops
// through to generic_text: "sum" with just x gives the sum sign and "(x)". Forms with fixed
// positions, such as binom, leave further arguments out.
std::string function_text(const MathNode::Function& f) {
  const std::string_view n = f.name;
  const auto& a = f.args;
  const std::size_t k = a.size();
  // The name is looked up without its primes, so alpha'' still becomes the Greek letter, followed
  // by one U+2032 per prime.
  if (const auto primes = split_trailing_primes(n)) {
    std::string s(symbol_for_name(primes->first));
    for (std::size_t i = 0; i < primes->second; ++i) s += "\u2032";
    if (k >= 1) s += "(" + join_plain_text(a) + ")";
    return s;
  }
  if ((n == "sub" || n == "sup") && k >= 2) {
    return write_script_text(a[0], a[1], n == "sub" ? ScriptDirection::Subscript : ScriptDirection::Superscript);
  }
  if (n == "subsup" && k >= 3) {
    return write_script_text(a[0], a[1], ScriptDirection::Subscript) + superscript_fallback_text(a[2]);
  }
  // Arguments arrive as body, lower limit, upper limit: x, i, n gives the sum sign followed by
  // "_(i)^(n) x".
  if ((n == "sum" || n == "prod" || n == "coprod") && k >= 3) {
    return write_big_operator_text(symbol_for_name(n), a[1], &a[2], a[0]);
  }
  if (n == "int" || n == "iint" || n == "iiint" || n == "oint") {
    const std::string_view sym = symbol_for_name(n);
    if (k == 0) return std::string(sym);
    if (k == 1) return std::string(sym) + " " + write_plain_text(a[0]);
    // Two arguments mean a body and a lower limit, so the upper limit is passed as null.
    return write_big_operator_text(sym, a[1], k >= 3 ? &a[2] : nullptr, a[0]);
  }
  // Here the limit comes first and the body second, the reverse of sum and int.
  if (n == "lim" && k >= 2) return write_big_operator_text("lim", a[0], nullptr, a[1]);
  // The base comes first: 2 and x give "log" with a subscript 2 and "(x)". A single argument falls
  // to generic_text as "log(x)".
  if (n == "log" && k >= 2) {
    return write_script_text(MathNode::Identifier{"log"}, a[0], ScriptDirection::Subscript) + "(" +
           write_plain_text(a[1]) + ")";
  }
  if (n == "sqrt" && k == 1) return sqrt_text(a[0]);
  if (k >= 1) {
    if (n == "abs") return "|" + join_plain_text(a) + "|";
    if (n == "norm") return "\u2016" + join_plain_text(a) + "\u2016";
    if (n == "floor") return "\u230A" + join_plain_text(a) + "\u230B";
    if (n == "ceil") return "\u2308" + join_plain_text(a) + "\u2309";
    if (n == "fact") return write_plain_text(a[0]) + "!";
  }
  if (n == "binom" && k >= 2) return "C(" + write_plain_text(a[0]) + ", " + write_plain_text(a[1]) + ")";
  return generic_text(n, a);
}

}  // namespace

// nullopt makes script_text fall back to brackets for the whole script. Spaces, capitals and the
// letter q have no entry in either direction.
std::optional<char32_t> script_char(char32_t c, ScriptDirection direction) {
  if (direction == ScriptDirection::Superscript) {
    switch (c) {
      case U'0': return U'\u2070';
      case U'1': return U'\u00B9';
      case U'2': return U'\u00B2';
      case U'3': return U'\u00B3';
      case U'+': return U'\u207A';
      case U'-': return U'\u207B';
      case U'=': return U'\u207C';
      case U'(': return U'\u207D';
      case U')': return U'\u207E';
      case U'a': return U'\u1D43';
      case U'b': return U'\u1D47';
      case U'c': return U'\u1D9C';
      case U'd': return U'\u1D48';
      case U'e': return U'\u1D49';
      case U'f': return U'\u1DA0';
      case U'g': return U'\u1D4D';
      case U'h': return U'\u02B0';
      case U'i': return U'\u2071';
      case U'j': return U'\u02B2';
      case U'k': return U'\u1D4F';
      case U'l': return U'\u02E1';
      case U'm': return U'\u1D50';
      case U'n': return U'\u207F';
      case U'o': return U'\u1D52';
      case U'p': return U'\u1D56';
      case U'r': return U'\u02B3';
      case U's': return U'\u02E2';
      case U't': return U'\u1D57';
      case U'u': return U'\u1D58';
      case U'v': return U'\u1D5B';
      case U'w': return U'\u02B7';
      case U'x': return U'\u02E3';
      case U'y': return U'\u02B8';
      case U'z': return U'\u1DBB';
      default: break;
    }
    // Superscripts 4 to 9 are consecutive from U+2074, so '7' gives U+2077; 0 to 3 do not fit that
    // run and are listed above.
    if (c >= U'4' && c <= U'9') return static_cast<char32_t>(0x2074 + (c - U'4'));
    return std::nullopt;
  }
  switch (c) {
    case U'+': return U'\u208A';
    case U'-': return U'\u208B';
    case U'=': return U'\u208C';
    case U'(': return U'\u208D';
    case U')': return U'\u208E';
    case U'a': return U'\u2090';
    case U'e': return U'\u2091';
    case U'h': return U'\u2095';
    case U'i': return U'\u1D62';
    case U'j': return U'\u2C7C';
    case U'k': return U'\u2096';
    case U'l': return U'\u2097';
    case U'm': return U'\u2098';
    case U'n': return U'\u2099';
    case U'o': return U'\u2092';
    case U'p': return U'\u209A';
    case U'r': return U'\u1D63';
    case U's': return U'\u209B';
    case U't': return U'\u209C';
    case U'u': return U'\u1D64';
    case U'v': return U'\u1D65';
    case U'x': return U'\u2093';
    default: break;
  }
  if (c >= U'0' && c <= U'9') return static_cast<char32_t>(0x2080 + (c - U'0'));
  return std::nullopt;
}

std::string join_plain_text(const std::vector<MathNode>& nodes) {
  std::string s;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (i > 0) s += ", ";
    s += write_plain_text(nodes[i]);
  }
  return s;
}

namespace {
// The script as script characters, or "^(...)" / "_(...)" when one has none.
std::string script_text(const MathNode& script, ScriptDirection direction) {
  const std::string s = write_plain_text(script);
  std::string mapped;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 0;
    const char32_t c = text::decode_at(s, i, len);
    i += len;
    const auto m = script_char(c, direction);
    // One character without a script form discards mapped and brackets the full text, so the two
    // styles are not mixed. "-1" maps completely, but "n + 1" holds spaces and gives "^(n + 1)".
    if (!m) return (direction == ScriptDirection::Subscript ? "_(" : "^(") + s + ")";
    text::append_utf8(mapped, *m);
  }
  return mapped;
}
}  // namespace

std::string write_script_text(const MathNode& base, const MathNode& script, ScriptDirection direction) {
  return write_plain_text(base) + script_text(script, direction);
}

// Limits stay bracketed even when script characters exist for them. A null upper leaves out the
// "^(...)" part.
std::string write_big_operator_text(std::string_view op, const MathNode& lower, const MathNode* upper,
                                    const MathNode& body) {
  std::string s(op);
  s += "_(" + write_plain_text(unwrap(lower)) + ")";
  if (upper != nullptr) s += "^(" + write_plain_text(unwrap(*upper)) + ")";
  return s + " " + write_plain_text(body);
}

std::string superscript_fallback_text(const MathNode& node) {
  return "^(" + write_plain_text(unwrap(node)) + ")";
}

// The "/" is written without spaces, so an operand of level 5 or lower, or an equation of two or
// more sides, needs parentheses to stay one operand. Unknown operators have level 0 and are
// wrapped too. A Group writes its own parentheses and gets no second pair.
std::string fraction_operand_text(const MathNode& node) {
  bool wrap = false;
  if (const auto* b = node.get<MathNode::Binary>()) wrap = operator_precedence(b->op) <= 5;
  if (const auto* e = node.get<MathNode::Equation>()) wrap = e->sides.size() >= 2;
  const std::string t = write_plain_text(node);
  return wrap ? "(" + t + ")" : t;
}

std::string sqrt_text(const MathNode& node) {
  if (node.is<MathNode::Number>() || node.is<MathNode::Identifier>()) return "\u221A" + write_plain_text(node);
  return "\u221A(" + write_plain_text(node) + ")";
}

std::string write_plain_text(const MathNode& node) {
  if (node.is<MathNode::Binary>()) {
    // The left spine of a chain: openings top down, the first operand, then
    // each level's tail bottom up, with no call per level.
    std::vector<const MathNode::Binary*> spine;
    // spine[0] is node itself and spine.back() the deepest operator; n ends on the leftmost
    // operand, which is not a Binary.
    const MathNode* n = &node;
    while (const auto* b = n->get<MathNode::Binary>()) {
      spine.push_back(b);
      n = &*b->left;
    }
    // A fraction brackets a left operand of a weaker operator.
    auto wrapped = [](const MathNode::Binary& b, const MathNode& left) {
      return b.op == "/" && left.is<MathNode::Binary>() &&
             operator_precedence(left.get<MathNode::Binary>()->op) <= 5;
    };
    std::string s;
    // Take "/" with right operand c over a left "+" of level 5 or lower joining a and b. This loop
    // writes "(", then "a" follows, the tail loop adds " + b" at i = 1, and at i = 0 it adds ")"
    // and "/c", giving "(a + b)/c".
    for (std::size_t i = 0; i < spine.size(); ++i) {
      const MathNode& left = i + 1 < spine.size() ? *spine[i]->left : *n;
      if (wrapped(*spine[i], left)) s += "(";
    }
    s += spine.back()->op == "/" ? fraction_operand_text(*n) : write_plain_text(*n);
    for (std::size_t i = spine.size(); i-- > 0;) {
      const auto& b = *spine[i];
      if (i + 1 < spine.size() && wrapped(b, *b.left)) s += ")";
      if (b.op == "^" || b.op == "**") {
        // The base is already in s, so just the script is appended.
        s += script_text(unwrap(*b.right), ScriptDirection::Superscript);
      } else if (b.op == "_") {
        s += script_text(unwrap(*b.right), ScriptDirection::Subscript);
      } else if (b.op == "/") {
        s += "/" + fraction_operand_text(*b.right);
      } else {
        // Right operands recurse, so call depth grows with nesting on the right.
        s += " " + binary_text(b.op) + " " + write_plain_text(*b.right);
      }
    }
    return s;
  }
  return std::visit(
      [](const auto& n) -> std::string {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, MathNode::Number>) {
          return n.text;
        } else if constexpr (std::is_same_v<T, MathNode::Identifier>) {
          return std::string(symbol_for_name(n.text));
        } else if constexpr (std::is_same_v<T, MathNode::Group>) {
          return "(" + write_plain_text(*n.inner) + ")";
        } else if constexpr (std::is_same_v<T, MathNode::List>) {
          return n.braces ? "{" + join_plain_text(n.items) + "}" : "[" + join_plain_text(n.items) + "]";
        } else if constexpr (std::is_same_v<T, MathNode::Equation>) {
          std::string s;
          // A one-sided equation is written as just its side. That is how a formula without "="
          // comes out, since the parser's root is an Equation.
          for (std::size_t i = 0; i < n.sides.size(); ++i) {
            if (i > 0) s += " = ";
            s += write_plain_text(n.sides[i]);
          }
          return s;
        } else if constexpr (std::is_same_v<T, MathNode::Unary>) {
          if (n.prefix) return (n.op == "not" ? std::string("\u00AC") : n.op) + write_plain_text(*n.operand);
          return write_plain_text(*n.operand) + (n.op == "'" ? std::string("\u2032") : n.op);
        } else if constexpr (std::is_same_v<T, MathNode::Binary>) {
          // The visitor needs this branch to compile: the final else passes n to function_text,
          // which takes a Function.
          return std::string();  // written above
        } else {
          return function_text(n);
        }
      },
      node.value);
}

base::Result<std::string> parse_for_layout(std::string_view text) {
  auto root = parse(text);
  if (!root) return std::unexpected(root.error());
  return write_plain_text(*root);
}

}  // namespace md_parser::math
