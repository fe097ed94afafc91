#pragma once
// The UI runtime over the application, instantiated once (runtime.cpp); every
// other file that drives frames uses that instance.
#include "app/app.hpp"
#include "ui/runtime/runtime.hpp"

extern template class ui::runtime::Runtime<app::App>;

namespace app {
using AppRuntime = ui::runtime::Runtime<App>;
}  // namespace app
