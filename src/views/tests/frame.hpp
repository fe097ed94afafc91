#pragma once
// One frame of the App through the UI runtime at a size in cells, as the
// terminal front end draws it: the scene, and its cells as text.
#include <string>
#include <utility>
#include <vector>

#include "app/runtime.hpp"
#include "gfx/cells.hpp"
#include "gfx/tui/grid.hpp"

namespace test_frame {

struct Drawn {
  gfx::scene::SceneHandle scene;
  std::string cells;  // one line a row; empty when the run asked to stop
};

inline Drawn draw(app::AppRuntime& rt, int cols, int rows, double seconds,
                  std::vector<gfx::input::InputEvent> events = {}) {
  gfx::input::FrameInput in;
  in.size = {static_cast<float>(cols), static_cast<float>(rows)};
  in.time = base::Instant::from_seconds(seconds);
  in.events = std::move(events);
  Drawn d{rt.frame(in), {}};
  if (d.scene) d.cells = gfx::cells::to_text(gfx::tui::render_cells(*d.scene, cols, rows), cols);
  return d;
}

// A named key pressed without modifiers.
inline gfx::input::InputEvent key(gfx::input::Key k) {
  gfx::input::InputEvent::Key e;
  e.key = k;
  return e;
}

}  // namespace test_frame
