#pragma once
// The source of every image of a parsed markdown document, in document
// order (for example to fetch them before the document is shown).
#include <string>
#include <vector>

#include "md-parser/render/block.hpp"

namespace ui::markdown {

// Images inside links and emphasis count; an image used as another image's
// alternative text does not; duplicates stay.
std::vector<std::string> image_sources(const std::vector<md_parser::MdBlock>& blocks);

}  // namespace ui::markdown
