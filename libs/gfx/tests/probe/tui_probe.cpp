// Runs a tiny application through the terminal frame loop in whatever terminal
// it is started in; gfx's tmux test starts it inside a private tmux pane.
// Counts presses of "k"; the frame step returns a new scene only when the text
// changes.
#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <string>

#include "gfx/scene/scene.hpp"
#include "gfx/tui/terminal.hpp"

namespace {

using gfx::scene::Color;
using gfx::scene::Scene;
using gfx::scene::SceneHandle;

struct CounterApp {
  int count = 0;
  std::string last;
  SceneHandle scene;
  SceneHandle frame(gfx::input::FrameInput& in) {
    for (const auto& e : in.events)
      if (const auto* c = e.get<gfx::input::InputEvent::Char>(); c && c->ch == U'k') ++count;
    const std::string text = fmt::format("count: {}", count);
    if (!scene || text != last) {
      auto s = std::make_shared<Scene>(Color{0, 0, 0.2f, 1});
      s->nodes.push_back(gfx::scene::node::Text{text, 1, 1, Color{1, 0.5f, 0, 1}});
      s->nodes.push_back(gfx::scene::node::Text{"title\x1b]0;x\x07", 1, 2, Color{1, 1, 1, 1}});
      // A decomposed accent has a cell of its own: the bar stands in column 5.
      s->nodes.push_back(gfx::scene::node::Text{"Ame\u0301|", 1, 3, Color{1, 1, 1, 1}});
      // A decomposed voiced kana (its mark two cells wide) and a line
      // separator: the bar stands in column 6.
      s->nodes.push_back(gfx::scene::node::Text{"\u304b\u3099\u2028|", 1, 4, Color{1, 1, 1, 1}});
      scene = s;
      last = text;
    }
    return scene;
  }
};

}  // namespace

int main() {
  CounterApp app;
  auto r = gfx::tui::run_step([&app](gfx::input::FrameInput& in) { return app.frame(in); });
  std::printf("%s\n", r ? "run ended" : r.error().text().c_str());
  return r ? 0 : 1;
}
