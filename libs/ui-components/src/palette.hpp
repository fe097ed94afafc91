#pragma once
// The command palette: a modal search box over the caller's entries. The
// list keeps the entries whose label or detail holds the query's characters
// in order, in the caller's order. The caller owns `PaletteState`, applies
// the `PaletteMsg`s and runs the entry `PaletteState::update` returns.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/element/element.hpp"
#include "ui/runtime/theme.hpp"

namespace ui::palette {

struct PaletteItem {
  std::string label;
  std::string detail;
};

struct PaletteMsg {
  enum Kind : std::uint8_t { Query, Select, Open, Close };
  Kind kind = Close;
  std::string text;         // Query
  std::uint64_t index = 0;  // Select: position; Open: item index

  static PaletteMsg query(std::string t) { return {Query, std::move(t), 0}; }
  static PaletteMsg select(std::uint64_t p) { return {Select, {}, p}; }
  static PaletteMsg open(std::uint64_t i) { return {Open, {}, i}; }
  static PaletteMsg close() { return {Close, {}, 0}; }
  friend bool operator==(const PaletteMsg&, const PaletteMsg&) = default;
};

struct PaletteState {
  std::string query;
  std::uint64_t selected = 0;
  bool open = false;

  std::optional<std::uint64_t> update(const PaletteMsg& msg);
};

using PaletteElement = Element<PaletteMsg>;

inline constexpr std::size_t max_rows = 10;

std::vector<std::uint64_t> filter_items(const std::vector<PaletteItem>& items, std::string_view query);
// min(selected, n − 1), 0 for no matches.
std::uint64_t highlighted(const PaletteState& state, std::size_t matches);
float panel_width(float area_width);

PaletteElement palette_view(const PaletteState& state, FrameArena& arena, const runtime::Theme& theme,
                            const std::vector<PaletteItem>& items, float width, float height);

}  // namespace ui::palette

namespace ui {
using palette::palette_view;
using palette::PaletteItem;
using palette::PaletteMsg;
using palette::PaletteState;
}  // namespace ui
