// The grammars of some seeded query files are not compiled by the tests, so
// their queries are checked against the grammars' generated node-type lists
// (tests/data/grammar-node-types): every node type, token and field a query
// names must exist, a field must belong to the node it is written in and hold
// the type written there, a named child must be one its parent can have, and
// predicates must be ones the query engine evaluates, on captures of their
// own pattern, with regular expressions that compile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "support.hpp"
#include "synhl/grammar/home.hpp"

namespace synhl::grammar {
namespace query_node_types_test {

using Kind = std::pair<std::string, bool>;  // type name, named

struct NodeTypes {
  std::set<Kind> kinds;
  std::map<std::string, std::map<std::string, std::set<Kind>>> fields;  // named type, field: types
  std::map<std::string, std::set<Kind>> children;                       // children outside fields
  std::map<std::string, std::set<Kind>> subtypes;                       // of supertypes
  std::set<Kind> extras;                                                // may stand anywhere
};

NodeTypes load_node_types(const std::string& grammar) {
  const auto file =
      testing::env_dir("ZUVFE_SOURCE_DIR") / "libs/synhl/tests/data/grammar-node-types" / (grammar + ".json");
  std::ifstream in(file);
  EXPECT_TRUE(in) << file;
  const nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
  EXPECT_TRUE(doc.is_array()) << file;
  auto kinds_of = [](const nlohmann::json& list) {
    std::set<Kind> out;
    for (const auto& t : list) out.emplace(t.at("type").get<std::string>(), t.at("named").get<bool>());
    return out;
  };
  NodeTypes g;
  for (const auto& t : doc.is_array() ? doc : nlohmann::json::array()) {
    const Kind kind{t.at("type").get<std::string>(), t.at("named").get<bool>()};
    g.kinds.insert(kind);
    if (t.value("extra", false)) g.extras.insert(kind);
    if (t.contains("subtypes")) g.subtypes[kind.first] = kinds_of(t.at("subtypes"));
    if (t.contains("children")) g.children[kind.first] = kinds_of(t.at("children").at("types"));
    if (t.contains("fields")) {
      auto& fields = g.fields[kind.first];
      for (const auto& [name, field] : t.at("fields").items()) fields[name] = kinds_of(field.at("types"));
    }
  }
  return g;
}

// Whether a node of `kind` may stand where `allowed` is expected: listed, a
// subtype of a listed supertype, or a supertype with such a subtype.
bool fits(const NodeTypes& g, const Kind& kind, const std::set<Kind>& allowed) {
  if (allowed.contains(kind)) return true;
  for (const Kind& a : allowed) {
    auto sub = g.subtypes.find(a.first);
    if (a.second && sub != g.subtypes.end() && fits(g, kind, sub->second)) return true;
  }
  auto own = g.subtypes.find(kind.first);
  if (kind.second && own != g.subtypes.end()) {
    for (const Kind& s : own->second) {
      if (fits(g, s, allowed)) return true;
    }
  }
  return false;
}

// The named nodes a node of type `parent` can hold, with or without a field.
std::set<Kind> possible_children(const NodeTypes& g, const std::string& parent) {
  std::set<Kind> out = g.extras;
  if (auto it = g.children.find(parent); it != g.children.end()) out.insert(it->second.begin(), it->second.end());
  if (auto it = g.fields.find(parent); it != g.fields.end()) {
    for (const auto& [name, types] : it->second) out.insert(types.begin(), types.end());
  }
  if (auto it = g.subtypes.find(parent); it != g.subtypes.end()) {
    for (const Kind& s : it->second) {
      const std::set<Kind> more = possible_children(g, s.first);
      out.insert(more.begin(), more.end());
    }
  }
  return out;
}

// Walks a query text (S-expressions with fields, captures, quantifiers,
// anchors, alternations, groups and predicates) and lists what the grammar
// lacks, one "line N: ..." text per finding.
class QueryChecker {
public:
  QueryChecker(const NodeTypes& g, std::string_view text) : g_(g), text_(text) {}

  std::vector<std::string> run() {
    skip();
    while (!broken_ && pos_ < text_.size()) {
      captures_.clear();
      predicates_.clear();
      item({});
      check_predicates();
      skip();
    }
    return problems_;
  }

private:
  struct Where {
    std::string parent;  // "" anywhere, "_" any node
    std::string field;
  };
  struct Predicate {
    std::string name;
    std::vector<std::pair<bool, std::string>> args;  // (is capture, text)
    std::size_t line;
  };

  [[nodiscard]] std::size_t line() const {
    return 1 + static_cast<std::size_t>(std::count(text_.begin(), text_.begin() + static_cast<long>(pos_), '\n'));
  }
  void problem(const std::string& what) { problems_.push_back(fmt::format("line {}: {}", line(), what)); }
  void broken(const std::string& what) {
    if (!broken_) problem(what);
    broken_ = true;
  }

  [[nodiscard]] char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  void skip() {
    while (pos_ < text_.size()) {
      if (std::isspace(static_cast<unsigned char>(text_[pos_]))) {
        ++pos_;
      } else if (text_[pos_] == ';') {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
      } else {
        break;
      }
    }
  }
  static bool name_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == '?' || c == '!';
  }
  std::string name() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && name_char(text_[pos_])) ++pos_;
    return std::string(text_.substr(start, pos_ - start));
  }
  // A quoted string with the query language's escapes (\n, \r, \t, \0, and
  // a backslash before any other character stands for that character).
  std::string string() {
    std::string out;
    ++pos_;
    while (pos_ < text_.size() && text_[pos_] != '"') {
      char c = text_[pos_++];
      if (c == '\n') break;
      if (c == '\\' && pos_ < text_.size()) {
        c = text_[pos_++];
        c = c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c == '0' ? '\0' : c;
      }
      out += c;
    }
    if (peek() != '"') broken("unterminated string");
    ++pos_;
    return out;
  }
  void expect(char c) {
    skip();
    if (peek() != c) return broken(fmt::format("expected '{}'", c));
    ++pos_;
  }

  // Where a node of `kind` stands: it exists, and its parent and field allow it.
  void place(const Kind& kind, const Where& at) {
    const std::string shown = kind.second ? "(" + kind.first + ")" : "\"" + kind.first + "\"";
    if (!g_.kinds.contains(kind)) return problem(fmt::format("no node type {}", shown));
    if (at.parent.empty() || at.parent == "_" || at.parent == "ERROR") return;
    if (!at.field.empty()) {
      if (!fits(g_, kind, field_types(at.parent, at.field))) {
        problem(fmt::format("{} cannot be the {} of ({})", shown, at.field, at.parent));
      }
    } else if (kind.second && !fits(g_, kind, possible_children(g_, at.parent))) {
      // Tokens outside fields are not listed per parent, so only named children are checked.
      problem(fmt::format("{} cannot be a child of ({})", shown, at.parent));
    }
  }

  // The types a field holds on `parent` (on any of its subtypes for a
  // supertype); none when the node has no such field.
  std::set<Kind> field_types(const std::string& parent, const std::string& field) const {
    std::set<Kind> out;
    if (auto it = g_.fields.find(parent); it != g_.fields.end()) {
      if (auto f = it->second.find(field); f != it->second.end()) out = f->second;
    }
    if (auto sub = g_.subtypes.find(parent); sub != g_.subtypes.end()) {
      for (const Kind& s : sub->second) {
        const std::set<Kind> more = field_types(s.first, field);
        out.insert(more.begin(), more.end());
      }
    }
    return out;
  }

  // One child position: an anchor, a negated field, a field, or an item.
  void child(const Where& at) {
    skip();
    if (peek() == '.') {
      ++pos_;
      return;
    }
    const bool negated = peek() == '!';
    if (negated) ++pos_;
    const std::size_t start = pos_;
    std::string field = name();
    skip();
    if (negated || (!field.empty() && peek() == ':')) {
      if (!negated) ++pos_;
      if (at.parent.empty()) {
        problem(fmt::format("field {} outside a node", field));
      } else if (at.parent != "_" && at.parent != "ERROR" && field_types(at.parent, field).empty()) {
        problem(fmt::format("({}) has no field {}", at.parent, field));
        field.clear();  // its child is still checked to exist
      }
      if (!negated) item({at.parent, field});
      return;
    }
    pos_ = start;
    item(at);
  }

  void item(const Where& at) {
    skip();
    const char c = peek();
    if (c == '(') {
      ++pos_;
      skip();
      const char d = peek();
      if (d == '#') {
        predicate();
        return;
      }
      if (d == '(' || d == '[' || d == '"' || d == '.') {  // a group of siblings
        while (!broken_ && (skip(), peek() != ')') && pos_ < text_.size()) child(at);
        expect(')');
      } else {
        node(at);
      }
    } else if (c == '[') {
      ++pos_;
      while (!broken_ && (skip(), peek() != ']') && pos_ < text_.size()) child(at);
      expect(']');
    } else if (c == '"') {
      place({string(), false}, at);
    } else if (c == '_' && !name_char(pos_ + 1 < text_.size() ? text_[pos_ + 1] : ' ')) {
      ++pos_;
    } else {
      return broken(fmt::format("unexpected '{}'", c));
    }
    suffixes();
  }

  void node(const Where& at) {
    std::string type = name();
    if (peek() == '/') {  // supertype/subtype
      ++pos_;
      place({type, true}, at);
      type = name();
    }
    if (type.empty()) return broken("expected a node type");
    if (type == "MISSING") {
      skip();
      if (peek() == '"') {
        place({string(), false}, {});
      } else if (peek() != ')') {
        place({name(), true}, {});
      }
    } else if (type != "_" && type != "ERROR") {
      place({type, true}, at);
    }
    while (!broken_ && (skip(), peek() != ')') && pos_ < text_.size()) child({type, ""});
    expect(')');
  }

  void suffixes() {
    for (;;) {
      skip();
      const char c = peek();
      if (c == '*' || c == '+' || c == '?') {
        ++pos_;
      } else if (c == '@') {
        ++pos_;
        captures_.insert(name());
      } else {
        return;
      }
    }
  }

  void predicate() {
    ++pos_;  // '#'
    Predicate p{name(), {}, line()};
    while (!broken_ && (skip(), peek() != ')') && pos_ < text_.size()) {
      if (peek() == '@') {
        ++pos_;
        p.args.emplace_back(true, name());
      } else if (peek() == '"') {
        p.args.emplace_back(false, string());
      } else {
        std::string word = name();
        if (word.empty()) return broken("bad predicate argument");
        p.args.emplace_back(false, word);
      }
    }
    expect(')');
    predicates_.push_back(std::move(p));
  }

  // The engine evaluates these; any other predicate would be ignored and its
  // pattern would match more than written.
  void check_predicates() {
    static const std::set<std::string> kEvaluated = {"eq?",     "not-eq?",     "any-eq?",    "any-not-eq?",
                                                     "match?",  "not-match?",  "any-match?", "any-not-match?",
                                                     "any-of?", "not-any-of?", "set!"};
    for (const Predicate& p : predicates_) {
      auto report = [&](const std::string& what) {
        problems_.push_back(fmt::format("line {}: #{} {}", p.line, p.name, what));
      };
      if (!kEvaluated.contains(p.name)) {
        report("is not evaluated by the query engine");
        continue;
      }
      for (const auto& [is_capture, text] : p.args) {
        if (is_capture && !captures_.contains(text)) {
          report(fmt::format("names @{}, not captured in its pattern", text));
        }
      }
      if (p.name == "set!") continue;
      if (p.args.size() < 2 || !p.args[0].first) {
        report("needs a capture and a value");
        continue;
      }
      if (p.name.find("match?") != std::string::npos && !p.args[1].first) {
        const re2::RE2 re(p.args[1].second, re2::RE2::Quiet);
        if (!re.ok()) report(fmt::format("has a bad regular expression: {}", re.error()));
      }
    }
  }

  const NodeTypes& g_;
  std::string_view text_;
  std::size_t pos_ = 0;
  bool broken_ = false;
  std::set<std::string> captures_;
  std::vector<Predicate> predicates_;
  std::vector<std::string> problems_;
};

std::string check(const NodeTypes& g, std::string_view text) {
  std::string out;
  for (const std::string& p : QueryChecker(g, text).run()) out += p + "\n";
  return out;
}

// Every query file seeded for these grammars names only what its grammar has.
TEST(QueryNodeTypes, SeedQueriesNameWhatTheirGrammarsDefine) {
  std::string problems;
  for (const std::string grammar : {"nu", "dockerfile", "just", "diff", "rust_format_args"}) {
    SCOPED_TRACE(grammar);
    const NodeTypes g = load_node_types(grammar);
    ASSERT_FALSE(g.kinds.empty());
    bool highlights = false;
    for (const SeedQuery& q : seed_queries()) {
      if (!q.path.starts_with(grammar + "/")) continue;
      highlights = highlights || q.path.ends_with("/highlights.scm");
      for (const std::string& p : QueryChecker(g, q.text).run()) problems += fmt::format("{}: {}\n", q.path, p);
    }
    EXPECT_TRUE(highlights);
  }
  EXPECT_EQ(problems, "");
}

// The checker itself finds each kind of mistake, and passes what is sound.
TEST(QueryNodeTypes, CheckerFindsWhatTheGrammarLacks) {
  const NodeTypes just = load_node_types("just");
  const struct {
    const char* query;
    const char* found;  // "" for a sound query
  } cases[] = {
      {"(recipe_header name: (identifier) @function)\n(comment) @comment", ""},
      {"(if_expression consequence: [\"{\" \"}\"] @punctuation.bracket)", ""},
      {"(recipe (comment))  ; an extra stands anywhere", ""},
      {"((value (identifier) @c) (#any-of? @c \"HEX\" \"PATH_SEP\"))", ""},
      {"(setting !left)\n(recipe . (attribute)* @x [(recipe_body) (recipe_header)]? _ . (_))\n"
       "(ERROR (identifier)) (MISSING identifier)",
       ""},
      {"\n(recipe_heder) @function", "line 2: no node type (recipe_heder)\n"},
      {"\"elif\" @keyword", "line 1: no node type \"elif\"\n"},
      {"(recipe_header nme: (identifier))", "line 1: (recipe_header) has no field nme\n"},
      {"(assignment name: (identifier) @variable)", "line 1: (assignment) has no field name\n"},
      {"(alias left: (string))", "line 1: (string) cannot be the left of (alias)\n"},
      {"(variadic_parameter kleene: \"?\")", "line 1: \"?\" cannot be the kleene of (variadic_parameter)\n"},
      {"(recipe (string))", "line 1: (string) cannot be a child of (recipe)\n"},
      {"(recipe_header (recipe_heder))", "line 1: no node type (recipe_heder)\n"},
      {"((identifier) @x (#eq? @y \"a\"))", "line 1: #eq? names @y, not captured in its pattern\n"},
      {"((identifier) @x (#is? @x \"a\"))", "line 1: #is? is not evaluated by the query engine\n"},
      {"((identifier) @x (#match? @x \"a(b\"))", "line 1: #match? has a bad regular expression: missing ): a(b\n"},
      {"(recipe_header name: (identifier) @function", "line 1: expected ')'\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check(just, c.query), c.found) << c.query;
  }
}

}  // namespace query_node_types_test
}  // namespace synhl::grammar
