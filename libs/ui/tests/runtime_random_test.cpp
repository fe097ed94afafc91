// Random input over a page with every kind of interactive element: nothing
// may crash or read out of bounds, and the carets stay within their texts.
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "base/utf8.hpp"
#include "runtime_fixture.hpp"

// The one instance of the runtime over the test application (see runtime_fixture.hpp).
template class ui::runtime::Runtime<ui::test::TestApp>;

namespace ui::test {
namespace runtime_random_test {

using ui::element::share;

// Feeds 3000 steps of pseudo-random input to one page that mixes text inputs, a scrolling list, a
// slider that is also a drag source, a drop target and a modal that comes and goes with the
// application's state. The page is built from the application's text and state, which the test
// changes directly as well as through events. After each frame the carets and selections of both
// inputs are checked against the text as it then stands.
E busy_page(TestApp& app, FrameArena& a, float, float) {
  auto on_text = share([](std::string s) { return "text:" + s; });
  E rows = E::column(a);
  for (int i = 0; i < 30; ++i)
    rows.append_child(E::row(a)
                          .child(E::text(a, "row text \xC3\xA9\xE2\x82\xAC"))
                          .child(E::button(a, "b", "b").id("b", static_cast<std::uint64_t>(i))));
  // Both inputs show app.text, so a change to it alters the text under the caret of the other one
  // too.
  E multi = E::text_input(a, app.text, on_text).id("multi").height(ui::Length::fixed(5));
  std::get<ui::element::TextInputData<std::string>>(multi.payload).multi_line = true;
  return E::stack(a)
      .child(E::column(a)
                 .child(E::text_input(a, app.text, on_text).id("single"))
                 .child(std::move(multi))
                 .child(E::scroll(a, std::move(rows)).id("list").height(ui::Length::fixed(6)))
                 .child(E::column(a)
                            .id("slider")
                            .height(ui::Length::fixed(1))
                            .on_value(share([](const ui::element::PointerValue& v) -> std::optional<std::string> {
                              // A hover sends no message; press, drag and release do.
                              return v.kind == 3 ? std::nullopt : std::optional<std::string>("v");
                            }))
                            .with([](E& e) { e.handler_block().drag_payload = 5; }))
                 .child(E::column(a).id("drop").height(ui::Length::fixed(1)).with([](E& e) {
                   e.handler_block().on_drop = share([](std::uint64_t, std::uint8_t) -> std::optional<std::string> {
                     return "drop";
                   });
                 })))
      .child(app.state % 2 == 0 ? E::column(a)
                                : E::column(a)
                                      .with([](E& e) { e.padding = {8, 0, 0, 20}; })
                                      .child(E::button(a, "close", "close").id("modal")));
}

TEST(RandomInputTest, ManyEventsKeepTheStateConsistent) {
  ui::runtime::clipboard::use_in_process();
  Driver d(busy_page);
  d.frame();
  std::mt19937 rng(1234);
  // Gives 0 to n - 1, so n must be above zero.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // Stays below max: coord(40) ends at 39.96.
  auto coord = [&](float max) { return static_cast<float>(rng() % 1000) / 1000.0f * max; };
  // The 13 keys, the 6 modifier sets and the 13 characters of the string below are matched by
  // literal pick(13) and pick(6); a changed list needs its number changed too.
  const Key keys[] = {Key::Enter, Key::Tab, Key::Backspace, Key::Delete, Key::Escape, Key::Up, Key::Down,
                      Key::Left,  Key::Right, Key::Home,    Key::End,    Key::PageUp, Key::F};
  const Modifiers mods[] = {{}, ctrl, alt, shift, ctrl_shift, alt_shift};
  for (int step = 0; step < 3000; ++step) {
    std::vector<InputEvent> events;
    // Counts down to 0 inclusive, so a step makes one to four draws.
    for (int k = pick(4); k >= 0; --k) {
      switch (pick(11)) {
        case 0: events.push_back(down(coord(40), coord(12))); break;
        case 1: events.push_back(up(coord(40), coord(12))); break;
        // Reaches from -2 to just under 42 and from -1 to just under 13, past the area of the
        // presses on every side.
        case 2: events.push_back(move(coord(44) - 2, coord(14) - 1)); break;
        case 3: events.push_back(wheel(coord(40), coord(12), coord(6) - 3, coord(12) - 6, static_cast<std::uint8_t>(pick(2)))); break;
        case 4: events.push_back(key(keys[pick(13)], mods[pick(6)])); break;
        case 5: events.push_back(ch(U"ab \n\t\u00e9x\u20acvcawz"[pick(13)], mods[pick(6)])); break;
        case 6: events.push_back(InputEvent::Text{"pa\nste\x01"}); break;
        case 7: events.push_back(InputEvent::SetText{static_cast<std::uint64_t>(pick(50)), "set\ntext"}); break;
        case 8: events.push_back(InputEvent::RightClick{{coord(40), coord(12)}}); break;
        case 9: {
          // NaN compares false with everything, so it slips through a bounds check that only
          // rejects values too small or too large.
          const float nan = std::numeric_limits<float>::quiet_NaN();
          events.push_back(pick(2) == 0 ? down(nan, coord(12)) : move(coord(40), nan));
          break;
        }
        // Takes effect before the frame runs, not between its events; two such draws in one step
        // leave the modal as it was.
        default: d.rt.app.state++; d.rt.app.change_counter++; break;
      }
    }
    // Now and then 0.3 s pass at once, longer than the 0.25 s for which a wheel stays latched to
    // its view.
    if (pick(8) == 0) d.time += 0.3f;
    d.frame(std::move(events));
    // Carets count characters, not bytes, so the text is decoded before it is measured.
    const auto len = base::utf8::decode(d.rt.app.text).size();
    for (const char* f : {"single", "multi"}) {
      const auto id = ui::element::key_id(std::string_view(f));
      EXPECT_LE(d.state().caret(id, len), len);
      if (auto sel = d.state().selection(id, len)) {
        EXPECT_LT(sel->first, sel->second);
      }
    }
    // Empties the text from outside while carets may stand far into it; the next step's checks
    // then demand carets that fit the shorter text.
    if (d.rt.app.text.size() > 200) {
      d.rt.app.text.clear();
      d.rt.app.change_counter++;
    }
  }
  EXPECT_FALSE(d.log().empty());
}

}  // namespace runtime_random_test
}  // namespace ui::test
