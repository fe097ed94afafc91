/*
 * Holds one piece of inline markdown as a value that can be copied, compared and nested. MdInline
 * wraps a variant; emphasis, strikethrough, links and images keep their content as vectors of
 * MdInline, so a parsed text is a tree that owns its children from the top down. Callers tell the
 * alternatives apart with kind() or get(). SpannedInline adds a source position to a node, while
 * the children inside it carry none.
 */
#pragma once
// Inline markdown nodes. The variant index is the node's kind number.
#include <cstddef>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "md-parser/box.hpp"

namespace md_parser {

struct MdInline {
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct SoftBreak {
    friend bool operator==(const SoftBreak&, const SoftBreak&) = default;
  };
  struct HardBreak {
    friend bool operator==(const HardBreak&, const HardBreak&) = default;
  };
  struct Code {
    std::string text;
    friend bool operator==(const Code&, const Code&) = default;
  };
  struct Emphasis {
    std::vector<MdInline> children;
    friend bool operator==(const Emphasis&, const Emphasis&) = default;
  };
  struct Strong {
    std::vector<MdInline> children;
    friend bool operator==(const Strong&, const Strong&) = default;
  };
  struct StrongEmphasis {
    std::vector<MdInline> children;
    friend bool operator==(const StrongEmphasis&, const StrongEmphasis&) = default;
  };
  struct Strikethrough {
    std::vector<MdInline> children;
    friend bool operator==(const Strikethrough&, const Strikethrough&) = default;
  };
  struct Link {
    std::vector<MdInline> children;
    std::string url;
    // Unset when the link has no title; a title written as "" is set but empty.
    std::optional<std::string> title;
    friend bool operator==(const Link&, const Link&) = default;
  };
  struct Image {
    std::vector<MdInline> alt;
    std::string url;
    std::optional<std::string> title;
    friend bool operator==(const Image&, const Image&) = default;
  };
  // The raw tag text including its angle brackets.
  struct Html {
    std::string text;
    friend bool operator==(const Html&, const Html&) = default;
  };
  struct InlineMath {
    std::string text;
    friend bool operator==(const InlineMath&, const InlineMath&) = default;
  };
  struct DisplayMath {
    std::string text;
    friend bool operator==(const DisplayMath&, const DisplayMath&) = default;
  };

  using Value = std::variant<Text, SoftBreak, HardBreak, Code, Emphasis, Strong, StrongEmphasis, Strikethrough,
                             Link, Image, Html, InlineMath, DisplayMath>;
  // The order of the alternatives matters because kind() returns the index: Text is 0, Code is 3,
  // DisplayMath is 12. Inserting one in the middle renumbers those after it.
  Value value;

  // The constraint keeps this template out of copying and moving an MdInline, and rejects a bare
  // string, which could mean Text, Code or Html.
  template <AlternativeOf<Value> T>
  MdInline(T v) : value(std::move(v)) {}  // NOLINT: implicit from any variant

  [[nodiscard]] std::size_t kind() const { return value.index(); }
  // Null when the node holds another alternative; otherwise the pointer refers into this node.
  template <class T>
  [[nodiscard]] const T* get() const { return std::get_if<T>(&value); }

  friend bool operator==(const MdInline&, const MdInline&) = default;
};

// A node of the outermost list with its byte span [start, end) in the parsed text.
struct SpannedInline {
  MdInline node;
  std::pair<std::size_t, std::size_t> span;
  friend bool operator==(const SpannedInline&, const SpannedInline&) = default;
};

}  // namespace md_parser
