/*
 * Shifts a scene by bracketing its node list in one transform, which moves every existing node up
 * one index, so a length noted before no longer fits truncate().
 */
#include "gfx/scene/scene.hpp"

namespace gfx::scene {

void Scene::translate(float dx, float dy) {
  if (nodes.empty() || (dx == 0 && dy == 0)) return;
  nodes.insert(nodes.begin(), Node(node::PushTransform{Affine::translation(dx, dy)}));
  nodes.emplace_back(node::PopTransform{});
}

}  // namespace gfx::scene
