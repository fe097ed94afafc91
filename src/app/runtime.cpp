/*
 * Emits the runtime's code for App here, for other files to link.
 */
#include "app/runtime.hpp"

template class ui::runtime::Runtime<app::App>;
