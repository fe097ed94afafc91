#pragma once
// The syntax tree of the plain-text math language. Nodes own their children
// and carry no source positions.
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "md-parser/box.hpp"

namespace md_parser::math {

struct MathNode {
  // The sides of a formula separated by "="; only ever the root of a parse.
  struct Equation {
    std::vector<MathNode> sides;
    friend bool operator==(const Equation&, const Equation&) = default;
  };
  // A prefix ("-", "not", "!", "++") or postfix ("!", "++", "--", "'") operator.
  struct Unary {
    std::string op;
    Box<MathNode> operand;
    bool prefix;
    friend bool operator==(const Unary&, const Unary&) = default;
  };
  struct Binary {
    std::string op;
    Box<MathNode> left;
    Box<MathNode> right;
    friend bool operator==(const Binary&, const Binary&) = default;
  };
  // An expression written in parentheses.
  struct Group {
    Box<MathNode> inner;
    friend bool operator==(const Group&, const Group&) = default;
  };
  // "[...]" (braces = false) or "{...}" (braces = true).
  struct List {
    std::vector<MathNode> items;
    bool braces;
    friend bool operator==(const List&, const List&) = default;
  };
  struct Function {
    std::string name;
    std::vector<MathNode> args;
    friend bool operator==(const Function&, const Function&) = default;
  };
  struct Number {
    std::string text;
    friend bool operator==(const Number&, const Number&) = default;
  };
  struct Identifier {
    std::string text;
    friend bool operator==(const Identifier&, const Identifier&) = default;
  };

  using Value = std::variant<Equation, Unary, Binary, Group, List, Function, Number, Identifier>;
  Value value;

  template <AlternativeOf<Value> T>
  MathNode(T v) : value(std::move(v)) {}  // NOLINT: implicit from any variant
  MathNode(const MathNode&) = default;
  MathNode(MathNode&&) noexcept = default;
  MathNode& operator=(const MathNode&) = default;
  MathNode& operator=(MathNode&&) noexcept = default;
  // A chain of binary operators nests as deep as it is long; it is taken
  // apart without one call per operator.
  ~MathNode();

  template <class T>
  [[nodiscard]] bool is() const { return std::holds_alternative<T>(value); }
  template <class T>
  [[nodiscard]] const T* get() const { return std::get_if<T>(&value); }

  friend bool operator==(const MathNode&, const MathNode&) = default;
};

}  // namespace md_parser::math
