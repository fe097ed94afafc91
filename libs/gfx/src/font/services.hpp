#pragma once
// Hands the scene's text hook the font module's measuring and painting.
namespace gfx::font {

// Installs run widths and CPU text painting into gfx::scene::text_services().
void install_text_services();

}  // namespace gfx::font
