/*
 * Explicitly instantiates the runtime for App, matching the header's extern template declaration.
 */
#include "harness.hpp"

template class ui::runtime::Runtime<uic_test::App>;
