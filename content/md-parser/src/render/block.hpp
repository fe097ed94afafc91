#pragma once
// Block records of a markdown document, already divided by the caller.
// The variant index is the block's kind number.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "md-parser/box.hpp"

#include "md-parser/inline/node.hpp"

namespace md_parser {

struct MdListItem;

struct MdBlock {
  using Cell = std::vector<MdInline>;
  using Row = std::vector<Cell>;

  struct Heading {
    std::vector<MdInline> content;
    std::uint8_t level;
  };
  struct Paragraph {
    std::vector<MdInline> content;
  };
  struct BlockQuote {
    std::vector<MdBlock> blocks;
  };
  struct CodeBlock {
    std::string code;
    std::optional<std::string> info;
  };
  struct BulletList {
    std::vector<MdListItem> items;
  };
  struct OrderedList {
    std::vector<MdListItem> items;
  };
  struct Rule {};
  struct Table {
    std::vector<Cell> header;
    std::vector<std::uint8_t> alignments;  // one per column; carried, not rendered
    std::vector<Row> rows;
  };
  struct HtmlBlock {
    std::string html;
  };
  struct MathBlock {
    std::string formula;
  };

  using Value = std::variant<Heading, Paragraph, BlockQuote, CodeBlock, BulletList, OrderedList, Rule, Table,
                             HtmlBlock, MathBlock>;
  Value value;

  template <AlternativeOf<Value> T>
  MdBlock(T v) : value(std::move(v)) {}  // NOLINT: implicit from any variant

  [[nodiscard]] std::size_t kind() const { return value.index(); }
};

struct MdListItem {
  std::vector<MdBlock> blocks;
  // Absent for an ordinary item; false for an open task, true for a done one.
  std::optional<bool> checked;
};

}  // namespace md_parser
