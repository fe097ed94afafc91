#pragma once
// The App's page members: the App inherits the slot of every page in its list
// of parts (app/parts.hpp), which holds the page under its own name
// (`stats_page`) and the page's interface the App's routes call
// (app/compose.hpp).
#include "app/parts.hpp"
#include "app/pages/slot_headers.hpp"  // generated: every app/pages/*/slot.hpp

namespace app {

// Nothing for a family the App handles itself; one empty type each, so each
// base is a type of its own.
template <class F>
struct SlotOf {};
template <PageFamily F>
struct SlotOf<F> : F::Slot {};

template <class P>
struct PageSlots;
template <class... F>
struct PageSlots<Parts<F...>> : SlotOf<F>... {};

}  // namespace app
