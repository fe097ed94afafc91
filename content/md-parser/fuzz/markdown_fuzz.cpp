// Inline markdown, its HTML, and the math language on arbitrary bytes: no
// crash, spans inside the text and in order, formulas that parse write output.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "md-parser/inline/parser.hpp"
#include "md-parser/math/mathml.hpp"
#include "md-parser/math/parser.hpp"
#include "md-parser/math/plain_text.hpp"
#include "md-parser/render/html.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto spanned = md_parser::inline_::parse_inline_text_spanned(text);
  std::size_t last_end = 0;
  for (const auto& s : spanned) {
    if (s.span.first > s.span.second || s.span.second > size || s.span.first < last_end) std::abort();
    last_end = s.span.second;
  }
  const auto nodes = md_parser::inline_::parse_inline_text(text);
  (void)md_parser::render::inlines_to_html(nodes, std::string("/base/"));
  (void)md_parser::render::plain_text(nodes);
  (void)md_parser::render::sanitize_raw_html(text);
  (void)md_parser::render::render_math_fence(text);

  if (auto root = md_parser::math::parse(text)) {
    if (md_parser::math::write_mathml(*root).empty()) std::abort();
    (void)md_parser::math::write_plain_text(*root);
  }
  return 0;
}
