#include "md-parser/render/html.hpp"

namespace md_parser::render {

// The diagram library is not part of this build yet.
base::Result<std::string> diagram_svg(std::string_view /*source*/) {
  return base::fail("diagram rendering is not available in this build");
}

}  // namespace md_parser::render
