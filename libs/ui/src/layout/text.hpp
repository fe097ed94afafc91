#pragma once
// Text measuring and wrapping for layout and lowering. Widths are in layout
// columns, heights in lines. Face 0 (the cell font) is always measured in
// cells; once `use_cell_metrics` is called, every face is. Widths, advances,
// boundary lists and wrap results are cached per thread; cached lists are
// shared, never copied.
//
// The font module is reached through `FontMetrics`, so the runtime can be
// pointed at another source of widths (tests use fixed tables).
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gfx/font/font_id.hpp"

namespace ui::layout::text {

using gfx::font::FontId;

struct FontMetrics {
  // Grid cells a character takes (1 or 2).
  std::uint32_t (*cell_width)(char32_t ch) = nullptr;
  // Advance of a character in a proportional face, in columns.
  float (*char_width)(char32_t ch, FontId font) = nullptr;
  // Width of a one-line text in a proportional face, in columns.
  float (*text_width)(std::string_view text, FontId font) = nullptr;
  std::optional<FontId> (*bold_face)(FontId font) = nullptr;
  std::optional<FontId> (*italic_face)(FontId font) = nullptr;
};

// The font module's metrics.
FontMetrics font_module_metrics();
// Replaces the metrics for the whole process and empties this thread's caches.
void set_metrics(const FontMetrics& m);
const FontMetrics& metrics();

void use_cell_metrics();
[[nodiscard]] bool cell_metrics_on() noexcept;
// Switches the process-wide flag either way; for tests that need both modes.
void set_cell_metrics_for_test(bool on);

struct Boundary {
  std::uint32_t byte_end = 0;
  float x_end = 0;
};
using Lines = std::shared_ptr<const std::vector<std::string>>;
using Boundaries = std::shared_ptr<const std::vector<Boundary>>;
using CharRanges = std::shared_ptr<const std::vector<std::pair<std::uint32_t, std::uint32_t>>>;

// (scale × widest line, number of lines); lines split at every line feed.
std::pair<float, float> measure(std::string_view text, FontId font, float scale);
float width(std::string_view text, FontId font);
float char_width(char32_t ch, FontId font);
float char_advance(char32_t ch, FontId font);
// Byte length of the longest prefix that fits in x.
std::size_t fit_prefix(std::string_view text, float x, FontId font);
Boundaries boundaries(std::string_view text, FontId font);
Lines wrap_lines(std::string_view text, float width, FontId font);
CharRanges wrap_chars(std::span<const char32_t> chars, float width, FontId font);
// (face to draw with, synthesise flag).
std::pair<FontId, bool> resolve_bold(FontId font, bool bold);
std::pair<FontId, bool> resolve_italic(FontId font, bool italic);

// Digests used as cache keys.
std::uint64_t text_key(std::string_view text, float width, FontId font);
std::uint64_t chars_key(std::span<const char32_t> chars, float width, FontId font);

// Entry counts of this thread's caches (width, advance, boundary, line-wrap,
// char-wrap), and a way to empty them.
std::array<std::size_t, 5> cache_sizes();
void clear_caches();

}  // namespace ui::layout::text
