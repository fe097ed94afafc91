/*
 * Parses formula text by recursive descent into a tree that owns its strings. The entry point
 * rewrites symbols and splits the formula at "="; each side is an expression, which reads operands
 * joined by binary operators and then orders them by precedence. Operands may carry a prefix or
 * postfix operator and may be groups, lists, calls, names or numbers, which lead back to
 * expressions. One cursor is shared by all steps, and its depth counter bounds the recursion. An
 * error stops the whole parse, so depth is not restored on every error path.
 */
#include "md-parser/math/parser.hpp"

#include <array>
#include <utility>

#include "md-parser/text.hpp"

namespace md_parser::math {
namespace {

// These must be tried before the single characters, or "->" would be read as "-". A lone "=" is in
// neither table, which is what lets an expression end where the next side of an equation begins.
constexpr std::array<std::string_view, 9> kTwoCharOps{"->", "==", "!=", "<=", ">=", ":=", "&&", "||", "**"};
constexpr std::string_view kOneCharOps = "*+-/:<>^_";
constexpr std::array<std::string_view, 17> kWordOps{
    "in",  "notin", "pm",    "mp",     "or",       "and",      "cup",       "cap",        "vee",
    "wedge", "equiv", "approx", "subseteq", "supseteq", "Leftarrow", "Rightarrow", "Leftrightarrow"};

std::string char_text(const MathCursor& cursor) {
  const auto c = cursor.peek();
  return text::to_utf8(c ? *c : U'\0');
}

std::unexpected<base::Error> too_deep(std::size_t pos) {
  return base::fail("Nesting too deep at position {}", pos);
}

std::optional<std::string> read_binary_operator(MathCursor& cursor) {
  const std::string_view rest = cursor.text.substr(cursor.pos);
  for (const auto op : kTwoCharOps) {
    if (rest.starts_with(op)) {
      cursor.pos += 2;
      return std::string(op);
    }
  }
  if (!rest.empty() && kOneCharOps.find(rest.front()) != std::string_view::npos) {
    ++cursor.pos;
    return std::string(1, rest.front());
  }
  // The whole letter run must match, so "into" is not taken for "in". On failure the position is
  // put back: in "2x" the expression ends after 2, and parse then reports a trailing token at
  // position 1.
  const std::size_t mark = cursor.pos;
  const std::string word = read_word(cursor);
  for (const auto op : kWordOps) {
    if (word == op) return word;
  }
  cursor.pos = mark;
  return std::nullopt;
}

}  // namespace

// Moves each left child of the chain into a flat vector, so that destroying a long sum does not
// recurse once per operator. Only the left side needs this: in parsed trees, right operands nest
// no deeper than the precedence levels, and other nesting is bounded by the depth counter.
MathNode::~MathNode() {
  std::vector<MathNode> spine;
  MathNode* n = this;
  for (;;) {
    auto* b = std::get_if<MathNode::Binary>(&n->value);
    if (b == nullptr || !b->left || !b->left->is<MathNode::Binary>()) break;
    spine.push_back(std::move(*b->left));  // leaves a link without a chain below it
    // Taken again after every push_back, since growth of the vector may move the nodes.
    n = &spine.back();
  }
}

// A higher number binds tighter. Operators not named here, such as "->", ":", "in" and "equiv",
// get 0 and bind loosest.
int operator_precedence(std::string_view op) {
  if (op == "_") return 7;
  if (op == "*" || op == "/" || op == "^" || op == "**") return 6;
  if (op == "+" || op == "-" || op == "pm" || op == "mp") return 5;
  if (op == "<" || op == ">" || op == "<=" || op == ">=" || op == ":=") return 4;
  if (op == "==" || op == "!=") return 3;
  if (op == "&&" || op == "and" || op == "wedge" || op == "cap") return 2;
  if (op == "||" || op == "or" || op == "vee" || op == "cup") return 1;
  return 0;
}

// Needs at least two operands and one operator. The right operand is on top, so it is popped
// first.
void reduce_top(std::vector<MathNode>& operands, std::vector<std::string>& operators) {
  MathNode right = std::move(operands.back());
  operands.pop_back();
  MathNode left = std::move(operands.back());
  operands.pop_back();
  std::string op = std::move(operators.back());
  operators.pop_back();
  operands.emplace_back(MathNode::Binary{std::move(op), std::move(left), std::move(right)});
}

base::Result<MathNode> parse_expression(MathCursor& cursor) {
  auto first = parse_unary(cursor);
  if (!first) return first;
  struct Pair {
    std::string op;
    MathNode operand;
    std::size_t at;
  };
  // All operands are read before any tree is built; there is always one operand more than there
  // are operators.
  std::vector<Pair> pairs;
  for (;;) {
    skip_whitespace(cursor);
    const std::size_t mark = cursor.pos;
    auto op = read_binary_operator(cursor);
    if (!op) {
      cursor.pos = mark;
      break;
    }
    skip_whitespace(cursor);
    auto operand = parse_unary(cursor);
    if (!operand) return operand;
    pairs.push_back({std::move(*op), std::move(*operand), mark});
  }
  if (pairs.empty()) return first;

  std::vector<MathNode> operands;
  std::vector<std::string> operators;
  operands.push_back(std::move(*first));
  for (auto& pair : pairs) {
    // Reducing on equal levels makes operators group to the left: "a-b+c" becomes (a-b)+c. In
    // "a+b*c-d", "*" waits on top of "+", then "-" reduces both before it is pushed, giving
    // (a+b*c)-d.
    const int level = operator_precedence(pair.op);
    // A chain at one level is not nesting: it has no bound.
    while (!operators.empty() && operator_precedence(operators.back()) >= level) reduce_top(operands, operators);
    operands.push_back(std::move(pair.operand));
    operators.push_back(std::move(pair.op));
  }
  while (!operators.empty()) reduce_top(operands, operators);
  return std::move(operands.back());
}

base::Result<MathNode> parse_unary(MathCursor& cursor) {
  skip_whitespace(cursor);
  const std::size_t start = cursor.pos;
  if (auto op = read_affix_operator(cursor, Affix::Prefix)) {
    if (++cursor.depth > kMaxNesting) return too_deep(start);
    // The operand is a primary, not an expression, so "-a+b" is (-a)+b.
    auto operand = parse_math_primary(cursor);
    --cursor.depth;
    if (!operand) return operand;
    return MathNode::Unary{std::move(*op), std::move(*operand), true};
  }
  auto primary = parse_math_primary(cursor);
  if (!primary) return primary;
  if (auto op = read_affix_operator(cursor, Affix::Postfix)) {
    return MathNode::Unary{std::move(*op), std::move(*primary), false};
  }
  return primary;
}

base::Result<MathNode> parse_math_primary(MathCursor& cursor) {
  skip_whitespace(cursor);
  const std::size_t start = cursor.pos;
  const auto c = cursor.peek();
  const auto open = [&]() -> bool { return ++cursor.depth <= kMaxNesting; };
  if (c == U'(') {
    if (!open()) return too_deep(start);
    cursor.advance();
    auto inner = parse_expression(cursor);
    --cursor.depth;
    if (!inner) return inner;
    // No whitespace skip is needed, because parse_expression has already passed any blanks after
    // its last operand.
    if (!cursor.at(')')) return base::fail("Expected ')'");
    cursor.advance();
    return MathNode::Group{std::move(*inner)};
  }
  if (c == U'{' || c == U'[') {
    if (!open()) return too_deep(start);
    cursor.advance();
    auto list = *c == U'{' ? parse_list(cursor, '}', true) : parse_list(cursor, ']', false);
    --cursor.depth;
    return list;
  }
  if (c && is_letter(*c)) {
    // Look past the name (underscores stop the scan) for a call's "(".
    std::size_t look = cursor.pos + 1;
    while (look < cursor.text.size() &&
           (is_letter(static_cast<unsigned char>(cursor.text[look])) ||
            is_digit(static_cast<unsigned char>(cursor.text[look])) || cursor.text[look] == '\''))
      ++look;
    // A separate cursor looks over blanks, so the real position stays at the start of the name.
    // "sin (x)" is therefore a call, just like "sin(x)".
    MathCursor probe{cursor.text, look, 0};
    skip_whitespace(probe);
    if (!probe.at('(')) return MathNode::Identifier{read_identifier(cursor)};

    if (!open()) return too_deep(start);
    std::string name = read_identifier(cursor);
    skip_whitespace(cursor);
    // The look-ahead proved that "(" follows the name and any blanks, so this step needs no check.
    cursor.advance();  // "("
    skip_whitespace(cursor);
    std::vector<MathNode> args;
    if (!cursor.at(')')) {
      auto arg = parse_expression(cursor);
      if (!arg) return arg;
      args.push_back(std::move(*arg));
      for (;;) {
        skip_whitespace(cursor);
        // Both separators fill the same flat argument list; which one was used is not recorded.
        if (!cursor.at(',') && !cursor.at(';')) break;
        cursor.advance();
        skip_whitespace(cursor);
        auto next = parse_expression(cursor);
        if (!next) return next;
        args.push_back(std::move(*next));
      }
    }
    --cursor.depth;
    if (!cursor.at(')')) return base::fail("Expected ')'");
    cursor.advance();
    return MathNode::Function{std::move(name), std::move(args)};
  }
  if (c && is_digit(*c)) return MathNode::Number{read_number(cursor)};
  return base::fail("Expected primary expression but found {}", char_text(cursor));
}

// The caller has already consumed the opening bracket. An empty list is accepted, but after a
// comma an item must follow, so "[a,]" fails.
base::Result<MathNode> parse_list(MathCursor& cursor, char close, bool braces) {
  skip_whitespace(cursor);
  std::vector<MathNode> items;
  if (!cursor.at(close)) {
    auto item = parse_expression(cursor);
    if (!item) return item;
    items.push_back(std::move(*item));
    skip_whitespace(cursor);
    while (cursor.at(',')) {
      cursor.advance();
      skip_whitespace(cursor);
      auto next = parse_expression(cursor);
      if (!next) return next;
      items.push_back(std::move(*next));
      skip_whitespace(cursor);
    }
  }
  if (!cursor.at(close)) return base::fail("Expected '{}'", close);
  cursor.advance();
  return MathNode::List{std::move(items), braces};
}

base::Result<MathNode> parse(std::string_view input) {
  // The cursor only views this string, so it must live until parsing ends. Error positions are
  // byte offsets into it: "≤" counts as the two bytes of "<=".
  const std::string rewritten = rewrite_symbols(text::trim(input));
  MathCursor cursor{rewritten, 0, 0};
  std::vector<MathNode> sides;
  auto first = parse_expression(cursor);
  if (!first) return first;
  sides.push_back(std::move(*first));
  for (;;) {
    skip_whitespace(cursor);
    // "a=b=c" gives three sides, while "a==b" stays one side, because the expression has already
    // consumed "==" as an operator.
    if (!cursor.at('=')) break;
    cursor.advance();
    skip_whitespace(cursor);
    auto side = parse_expression(cursor);
    if (!side) return side;
    sides.push_back(std::move(*side));
  }
  skip_whitespace(cursor);
  if (!cursor.at_end()) {
    return base::fail("Unexpected trailing token at position {}: {}", cursor.pos, char_text(cursor));
  }
  return MathNode::Equation{std::move(sides)};
}

}  // namespace md_parser::math
