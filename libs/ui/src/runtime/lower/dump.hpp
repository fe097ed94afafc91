#pragma once
// A readable text form of a node list, one line per node; used to compare
// lowered scenes with expected listings.
#include <span>
#include <string>

#include "gfx/scene/scene.hpp"

namespace ui::runtime::lower {

std::string dump(std::span<const gfx::scene::Node> nodes);

}  // namespace ui::runtime::lower
