#pragma once
// HTML output of markdown: blocks and inline nodes. Nothing here fails; the
// output is a fragment with no separators between blocks.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "md-parser/inline/node.hpp"
#include "md-parser/render/block.hpp"

namespace md_parser::render {

// A prefix for relative image URLs, handed down to every inline rendering.
using ImageBase = std::optional<std::string>;

// Blocks.
std::string to_html(const std::vector<MdBlock>& blocks);
std::string to_html_with_image_base(const std::vector<MdBlock>& blocks, ImageBase image_base);
std::string blocks_to_html(const std::vector<MdBlock>& blocks, const ImageBase& image_base);
std::string render_block(const MdBlock& block, const ImageBase& image_base);
std::string render_list(std::string_view tag, const std::vector<MdListItem>& items, const ImageBase& image_base);
std::string render_list_items(const std::vector<MdListItem>& items, const ImageBase& image_base);
std::string render_list_item(const MdListItem& item, const ImageBase& image_base);
std::string render_math_fence(std::string_view code);
std::string table_header_cells(const std::vector<MdBlock::Cell>& header, const ImageBase& image_base);
std::string table_body_rows(const std::vector<MdBlock::Row>& rows, const ImageBase& image_base);
std::string table_row_cells(const MdBlock::Row& row, const ImageBase& image_base);

// Inline nodes.
std::string render_inline(const MdInline& node, const ImageBase& image_base);
std::string inlines_to_html(const std::vector<MdInline>& nodes, const ImageBase& image_base);
std::string render_math_or_error(std::string_view formula, bool display_block);
// Raw HTML passes unchanged unless one of its tags opens or closes a
// document-level or scripting element; then it is escaped whole.
std::string sanitize_raw_html(std::string_view html);
std::string plain_text(const std::vector<MdInline>& nodes);

// SVG of a "diag" fence, or the diagram library's error text.
base::Result<std::string> diagram_svg(std::string_view source);

}  // namespace md_parser::render
