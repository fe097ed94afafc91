#pragma once
// The element's names, for a header that only declares views: a function
// that returns or takes an element needs its type, not its definition
// (ui/element/element.hpp), which the files that build elements include.
namespace ui::element {
class FrameArena;
struct Length;
template <class M>
struct Element;
}  // namespace ui::element

namespace ui {
using element::Element;
using element::FrameArena;
using element::Length;
}  // namespace ui
