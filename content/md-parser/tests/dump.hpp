/*
 * Turns math trees and inline Markdown trees into short strings by visiting the variant in each
 * node and recursing into its children. Math nodes become prefix forms in parentheses, inline
 * nodes become a tag with their text in quotes or their children in brackets. The parser tests
 * compare these strings literally, so a change of spacing or tag here changes the expected values
 * in their tables.
 */
#pragma once
// Compact one-line forms of the syntax trees, so that test tables can state
// a whole tree in a short string.
#include <string>
#include <vector>

#include "md-parser/inline/node.hpp"
#include "md-parser/math/node.hpp"

namespace md_parser::testing {

inline std::string dump(const math::MathNode& node) {
  using math::MathNode;
  return std::visit(
      [](const auto& n) -> std::string {
        using T = std::decay_t<decltype(n)>;
        // Puts a space before each item rather than between items, so an empty list adds nothing:
        // f() gives "(call f)" and [] gives "[ ]".
        auto list = [](const std::vector<MathNode>& items) {
          std::string s;
          for (const auto& i : items) s += " " + dump(i);
          return s;
        };
        // A formula without "=" still has this node with one side, so x gives "(eq x)".
        if constexpr (std::is_same_v<T, MathNode::Equation>) {
          return "(eq" + list(n.sides) + ")";
        } else if constexpr (std::is_same_v<T, MathNode::Unary>) {
          return std::string(n.prefix ? "(pre " : "(post ") + n.op + " " + dump(*n.operand) + ")";
        } else if constexpr (std::is_same_v<T, MathNode::Binary>) {
          return "(" + n.op + " " + dump(*n.left) + " " + dump(*n.right) + ")";
        } else if constexpr (std::is_same_v<T, MathNode::Group>) {
          return "(group " + dump(*n.inner) + ")";
        } else if constexpr (std::is_same_v<T, MathNode::List>) {
          return std::string(n.braces ? "{" : "[") + list(n.items) + (n.braces ? " }" : " ]");
        } else if constexpr (std::is_same_v<T, MathNode::Function>) {
          return "(call " + n.name + list(n.args) + ")";
        } else if constexpr (std::is_same_v<T, MathNode::Number>) {
          // The mark tells a number from a name, as in "(^ x #2)".
          return "#" + n.text;
        } else {
          return n.text;
        }
      },
      node.value);
}

// Declared ahead because the two inline overloads call each other: a node dumps its child list,
// and a list dumps its nodes.
inline std::string dump(const std::vector<MdInline>& nodes);

inline std::string dump(const MdInline& node) {
  return std::visit(
      [](const auto& n) -> std::string {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, MdInline::Text>) {
          return "T\"" + n.text + "\"";
        } else if constexpr (std::is_same_v<T, MdInline::SoftBreak>) {
          return "SB";
        } else if constexpr (std::is_same_v<T, MdInline::HardBreak>) {
          return "HB";
        } else if constexpr (std::is_same_v<T, MdInline::Code>) {
          return "C\"" + n.text + "\"";
        } else if constexpr (std::is_same_v<T, MdInline::Emphasis>) {
          return "Em[" + dump(n.children) + "]";
        } else if constexpr (std::is_same_v<T, MdInline::Strong>) {
          return "St[" + dump(n.children) + "]";
        } else if constexpr (std::is_same_v<T, MdInline::StrongEmphasis>) {
          return "SE[" + dump(n.children) + "]";
        } else if constexpr (std::is_same_v<T, MdInline::Strikethrough>) {
          return "Del[" + dump(n.children) + "]";
        } else if constexpr (std::is_same_v<T, MdInline::Link>) {
          // The bar appears only when the optional title holds a value: "L(b|t)[...]" with a
          // title, "L(b)[...]" without one.
          return "L(" + n.url + (n.title ? "|" + *n.title : "") + ")[" + dump(n.children) + "]";
        } else if constexpr (std::is_same_v<T, MdInline::Image>) {
          return "I(" + n.url + (n.title ? "|" + *n.title : "") + ")[" + dump(n.alt) + "]";
        } else if constexpr (std::is_same_v<T, MdInline::Html>) {
          return "H\"" + n.text + "\"";
        } else if constexpr (std::is_same_v<T, MdInline::InlineMath>) {
          return "M\"" + n.text + "\"";
        } else {
          // The last branch takes whatever alternative the tests above leave over, so a new node
          // type needs its own branch before it.
          return "DM\"" + n.text + "\"";
        }
      },
      node.value);
}

inline std::string dump(const std::vector<MdInline>& nodes) {
  std::string s;
  for (const auto& n : nodes) {
    // Each node gives at least one character, so a non-empty string means that a node came before.
    // No nodes give an empty string.
    if (!s.empty()) s += " ";
    s += dump(n);
  }
  return s;
}

}  // namespace md_parser::testing
