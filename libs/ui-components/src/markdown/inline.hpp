#pragma once
// Markdown inline nodes as styled runs for the interface (not HTML): runs,
// plain text, tag stripping and the span a run is shown with.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "md-parser/inline/node.hpp"
#include "ui/element/element.hpp"
#include "ui/runtime/theme.hpp"

namespace ui::markdown::inline_ {

using md_parser::MdInline;

struct InlineStyle {
  bool bold = false, italic = false, code = false, strikethrough = false, link = false, math = false, image = false;
  friend bool operator==(const InlineStyle&, const InlineStyle&) = default;
};

struct InlineRun {
  std::string text;
  std::optional<std::string> link;
  InlineStyle style;
  friend bool operator==(const InlineRun&, const InlineRun&) = default;
};

struct InlineOptions {
  std::function<std::string(std::string)> image_label = [](std::string alt) { return alt; };
  bool render_math = false;
  bool strip_html = false;
};

// A span ready for display.
struct TextSpan {
  std::string_view text;  // in the frame arena
  std::optional<element::Color> color;
  std::optional<element::Color> background;
  bool bold = false, italic = false, underline = false, strikethrough = false;
};

std::vector<InlineRun> inline_runs(const std::vector<MdInline>& nodes, InlineStyle style, const InlineOptions& options);
std::string plain_text(const std::vector<MdInline>& nodes, const InlineOptions& options);
std::string strip_tags(std::string_view html);
TextSpan run_span(FrameArena& arena, const InlineRun& run, const runtime::Theme& theme,
                  std::optional<element::Color> default_color);
// The element span of a text span, for a rich-text element (which draws no
// strikethrough).
element::TextSpan element_span(const TextSpan& span);

}  // namespace ui::markdown::inline_

namespace ui::markdown {
namespace inline_ops = inline_;

// Appends the runs' texts in order with nothing between them; the runs are consumed.
void join_run_texts(std::vector<inline_::InlineRun> runs, std::string& out);
}
