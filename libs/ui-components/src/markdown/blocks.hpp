#pragma once
// Block pieces of a markdown view: the images of a paragraph with the link
// they sit in, a paragraph without its images, and tables laid out in
// character columns (widths fitted to the available width, cells wrapped and
// padded by their alignment).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "md-parser/inline/node.hpp"

namespace ui::markdown::blocks {

using md_parser::MdInline;

struct ImageRef {
  const MdInline::Image* image = nullptr;  // borrowed from the node list
  std::optional<std::string> link;
};

std::vector<ImageRef> paragraph_images(const std::vector<MdInline>& nodes);
std::vector<const MdInline::Image*> images_in(const std::vector<MdInline>& nodes);
std::vector<MdInline> strip_images(const std::vector<MdInline>& nodes);

// Greedy wrapping at single spaces, in characters; at least one line.
std::vector<std::string> wrap_text(std::string_view text, std::uint64_t width);
std::vector<std::uint64_t> column_widths(const std::vector<std::string>& header,
                                         const std::vector<std::vector<std::string>>& rows, std::uint64_t columns,
                                         std::uint64_t available);
std::vector<std::vector<std::string>> wrap_row(const std::vector<std::string>& cells,
                                               const std::vector<std::uint64_t>& widths);
// Alignment 2 centres, 3 aligns right, anything else aligns left.
std::string pad_cell(std::string_view text, std::uint64_t width, std::uint8_t alignment);

}  // namespace ui::markdown::blocks
