#pragma once
// Display styles of highlight captures: the palette, the capture-name tables
// and the rule that turns one line's capture spans into covering pieces.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace synhl {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct TextStyle {
  std::optional<Rgb> fg;
  std::optional<Rgb> bg;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

struct CaptureSpan {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint8_t priority = 0;
  TextStyle style;
};

struct HighlightSpan {
  std::string_view text;
  TextStyle style;
};

void set_dark_palette(bool dark);
bool dark_palette();

enum class PaletteColor : std::uint8_t {
  Text, Red, Orange, Yellow, Green, Cyan, Blue, Purple, Comment, CodeBlockBg, InlineCodeBg
};
Rgb palette_color(PaletteColor c);

TextStyle capture_style(std::string_view name);
std::uint8_t capture_priority(std::string_view name);
// The priority and the style of each capture name, by capture index.
using CaptureStyles = std::vector<std::pair<std::uint8_t, TextStyle>>;
CaptureStyles capture_styles(const std::vector<std::string>& names);
bool is_variable_capture(std::string_view name);

// Pieces covering `line` (empty line: none); each piece takes the style of the
// highest-priority span over it, the later one on ties.
std::vector<HighlightSpan> build_line_spans(std::string_view line,
                                            const std::vector<CaptureSpan>& spans);


}  // namespace synhl
