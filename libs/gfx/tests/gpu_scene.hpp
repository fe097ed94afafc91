/*
 * Builds the fixed page that the renderer tests draw, along with the synthetic images it shows.
 * The pixels come from integer formulas, so repeated runs and both renderers get the same input. A
 * PageImages object is made first and handed to page_scene, which appends nodes in back-to-front
 * order. Positions are in cells, and callers derive the column count from window width and zoom.
 */
#pragma once
// A page-like scene for comparing the two renderers: header bar, text in the
// cell face and a proportional face, rounded cards with shadows, RGBA and
// NV12 images, a clip rectangle and a clip path.
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gfx/bitmap.hpp"
#include "gfx/font/font_id.hpp"
#include "gfx/path.hpp"
#include "gfx/scene/scene.hpp"

namespace gfx_test {

// The red ramp runs left to right and the green one top to bottom, both reaching 255 on the last
// pixel: x = 95 of 96 gives 95 * 255 / 95. Both sides must be at least 2, or the divisor is zero.
inline gfx::bitmap::Bitmap gradient_rgba(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 255 / (w - 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / (h - 1));
      p[2] = 160;
      p[3] = 255;
    }
  return *gfx::bitmap::Bitmap::from_rgba_vec(w, h, std::move(px), true);
}

// Both sides must be even and nonzero: chroma has half the resolution each way, stored as U and V
// byte pairs, so a chroma row is again w bytes and the plane w * h / 2. At 160 by 90 luma runs
// from 40 to 198, U from 100 to 149 and V from 150 down to 111.
inline gfx::bitmap::Bitmap smooth_nv12(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> y(static_cast<std::size_t>(w) * h), uv(static_cast<std::size_t>(w) * h / 2);
  for (std::uint32_t r = 0; r < h; ++r)
    for (std::uint32_t c = 0; c < w; ++c) y[r * w + c] = static_cast<std::uint8_t>(40 + (c + r) * 160 / (w + h));
  for (std::uint32_t r = 0; r < h / 2; ++r)
    for (std::uint32_t c = 0; c < w / 2; ++c) {
      uv[r * w + 2 * c] = static_cast<std::uint8_t>(100 + c * 50 / (w / 2));
      uv[r * w + 2 * c + 1] = static_cast<std::uint8_t>(150 - r * 40 / (h / 2));
    }
  return *gfx::bitmap::Bitmap::from_nv12(w, h, gfx::bitmap::make_shared_bytes(std::move(y)),
                                         gfx::bitmap::make_shared_bytes(std::move(uv)));
}

// Share one object between scenes that should count as unchanged: the tests compare bitmap ids and
// versions, and expect no new frame when a page is rebuilt from the same images.
struct PageImages {
  gfx::bitmap::Bitmap poster = gradient_rgba(96, 144);
  gfx::bitmap::Bitmap video = smooth_nv12(160, 90);
};

// `cols` × `rows` cells of page; `tag` changes one line of text.
inline gfx::scene::SceneHandle page_scene(float cols, float /*rows*/, gfx::font::FontId ui, const PageImages& img,
                                          int tag = 0) {
  using gfx::scene::Color;
  auto s = std::make_shared<gfx::scene::Scene>(Color{0.07f, 0.08f, 0.10f, 1});
  s->fill_rect({0, 0, cols, 2}, Color{0.12f, 0.13f, 0.17f, 1});
  // Font 0 selects the cell face, and ui the proportional one. The node is appended directly, so a
  // call's place among the fills decides what it covers.
  auto text = [&](std::string t, float x, float y, gfx::font::FontId f, Color c, float size = 1,
                  std::uint8_t bold = 0) {
    gfx::scene::node::Text n;
    n.text = std::move(t);
    n.x = x;
    n.y = y;
    n.font = f;
    n.color = c;
    n.size = size;
    n.bold = bold;
    s->nodes.emplace_back(std::move(n));
  };
  text("zuvfe  Library  Movies  Music", 1, 0.5f, 0, Color{0.9f, 0.9f, 0.92f, 1});
  // This is the only node that depends on tag, so two pages that differ just in tag have a small
  // damaged area near the top right.
  text("Frame " + std::to_string(tag), cols - 12, 0.5f, 0, Color{0.6f, 0.8f, 1, 1});
  text("Recently added", 2, 3, ui, Color{1, 1, 1, 1}, 1, 1);
  const float card_w = 14, card_h = 9;
  // Cards start at columns 2, 18 and 34 and span rows 5 to 14; the images below are placed to land
  // on them.
  for (int i = 0; i < 3; ++i) {
    const float x = 2 + static_cast<float>(i) * (card_w + 2), y = 5;
    s->shadow({x, y, card_w, card_h}, Color{0, 0, 0, 0.5f}, 0.5f, 1, 0, 0.25f);
    s->fill_rounded_rect({x, y, card_w, card_h}, Color{0.18f, 0.2f, 0.26f, 1}, 0.5f);
    s->stroke_rounded_rect({x, y, card_w, card_h}, Color{0.35f, 0.4f, 0.5f, 1}, 0.5f);
    text("Title " + std::to_string(i + 1), x + 1, y + card_h - 2, ui, Color{0.95f, 0.95f, 0.95f, 1});
    // Size 0.8 brings in text below full size, which the two renderers filter differently.
    text("2024 * 1h 52m", x + 1, y + card_h - 1.2f, ui, Color{0.7f, 0.7f, 0.75f, 0.9f}, 0.8f);
  }
  // Images: a poster and a video frame, each under a clip.
  s->push_clip({2, 5.5f, 13, 5});
  s->image({3, 5.5f, 6, 5}, img.poster);
  s->pop_clip();
  s->image({19, 5.5f, 10, 3.5f}, img.video);
  // A clip path: a rounded avatar.
  s->push_clip_path(gfx::Path::circle(37, 7.5f, 2.2f));
  s->image({34, 5, 6, 5}, img.poster);
  s->pop_clip();
  // Text clipped by a rectangle.
  s->push_clip({2, 15, 20, 1});
  text("A long line of body text that is cut off by its clip rectangle here", 2, 15, ui,
       Color{0.85f, 0.85f, 0.88f, 1});
  s->pop_clip();
  text("cell text: [ok] {x=1} ~/path", 2, 16.5f, 0, Color{0.5f, 0.9f, 0.6f, 1});
  // These rows are fixed whatever the window height, so on a page of 15 rows or fewer they fall
  // below the visible part.
  s->stroke_rect({1, 18, cols - 2, 1.5f}, Color{0.3f, 0.3f, 0.35f, 1});
  s->fill_rect({2, 18.4f, 10, 0.7f}, Color{0.2f, 0.6f, 1, 0.8f});
  return s;
}

}  // namespace gfx_test
