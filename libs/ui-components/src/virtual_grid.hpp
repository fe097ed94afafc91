#pragma once
// A long list of equal cells in rows that fill the width, optionally in
// titled sections, inside a scroll element. Only the rows and headers near
// the visible band are built; two spacers stand for the rest. The caller
// owns the selection and the last scroll report and applies the grid's
// messages.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/element/element.hpp"
#include "ui/runtime/theme.hpp"

namespace ui::virtual_grid {

using element::ScrollViewport;

struct Section {
  std::string title;
  std::uint64_t start = 0;  // index of its first item
};

struct VirtualGridSpec {
  std::string key;
  std::vector<Section> sections;
  std::uint64_t count = 0;
  float width = 80;  // laid out for while no scroll report is known
  float min_cell_width = 10;
  float aspect = 2;  // cell width ÷ cell height
  float gap = 1;
  float header_height = 1;
};

struct VirtualGridState {
  std::optional<std::uint64_t> selected;
  std::optional<ScrollViewport> scroll;
  bool reveal = false;
};

struct VirtualGridMsg {
  enum Kind : std::uint8_t { Scrolled, Move, Activate };
  Kind kind = Scrolled;
  ScrollViewport metrics;   // Scrolled
  std::int64_t step = 0;    // Move
  std::uint64_t index = 0;  // Activate
  static VirtualGridMsg scrolled(const ScrollViewport& m) { return {Scrolled, m, 0, 0}; }
  static VirtualGridMsg move(std::int64_t s) { return {Move, {}, s, 0}; }
  static VirtualGridMsg activate(std::uint64_t i) { return {Activate, {}, 0, i}; }
  friend bool operator==(const VirtualGridMsg& a, const VirtualGridMsg& b) {
    return a.kind == b.kind && a.step == b.step && a.index == b.index && a.metrics.offset_y == b.metrics.offset_y;
  }
};

struct GridMetrics {
  std::uint64_t columns = 1, rows = 0;
  float cell_width = 1, cell_height = 1, stride = 1;
};

struct GridEntry {
  bool header = false;
  std::uint64_t section = 0;                  // header
  std::uint64_t row = 0, first = 0, end = 0;  // row: items [first, end)
};

struct GridWindow {
  GridMetrics m;
  std::vector<GridEntry> entries;
  float top_space = 0, bottom_space = 0, content_height = 0;
};

struct CellRect {
  float x = 0, y = 0, w = 0, h = 0;
};

GridMetrics metrics(const VirtualGridSpec& spec, float width);
GridWindow window(const VirtualGridSpec& spec, const std::optional<ScrollViewport>& scroll);
CellRect cell_rect(std::uint64_t index, const GridMetrics& m, const std::vector<Section>& sections, float header_height,
                   float gap);

using GridElement = Element<VirtualGridMsg>;
GridElement build_virtual_grid(const VirtualGridState& state, FrameArena& arena, const runtime::Theme& theme,
                               const VirtualGridSpec& spec);

}  // namespace ui::virtual_grid

namespace ui {
using virtual_grid::build_virtual_grid;
using virtual_grid::VirtualGridMsg;
using virtual_grid::VirtualGridSpec;
using virtual_grid::VirtualGridState;
}  // namespace ui
