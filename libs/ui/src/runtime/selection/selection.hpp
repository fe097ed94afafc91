#pragma once
// Screen text selection: which characters a finished scene draws inside a
// selection of cells, read back in reading order, with one highlight
// rectangle per selected row that shows text.
#include <cstdint>

#include "gfx/scene/scene.hpp"
#include "ui/runtime/state.hpp"

namespace ui::runtime::lower {

// width and height: the viewport in whole cells.
SelectionText extract_selection(const gfx::scene::Scene& scene, std::uint64_t width, std::uint64_t height,
                                const TextSelection& selection);

}  // namespace ui::runtime::lower
