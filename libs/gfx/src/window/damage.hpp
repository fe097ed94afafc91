#pragma once
// How much of the window a renderer must redraw for a new scene: nothing,
// one rectangle, or everything. Works in scene units (cells); renderers turn
// the answer into pixels with pixel_bounds.
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "gfx/scene/scene.hpp"

namespace gfx::window::damage {

using scene::Rect;

struct Damage {
  enum class Kind : std::uint8_t { None = 0, Rect = 1, Full = 2 };
  Kind kind = Kind::None;
  Rect rect;  // meaningful for Kind::Rect only

  static Damage none() { return {}; }
  static Damage full() { return {Kind::Full, {}}; }
  static Damage of(Rect r) { return {Kind::Rect, r}; }

  [[nodiscard]] bool is_none() const { return kind == Kind::None; }
  [[nodiscard]] bool is_full() const { return kind == Kind::Full; }
  friend bool operator==(const Damage&, const Damage&) = default;
};

// What a renderer keeps of the frame it drew last.
struct FrameRecord {
  scene::SceneHandle scene;
  std::uint32_t width = 0;   // pixels
  std::uint32_t height = 0;  // pixels
  std::uint32_t zoom = 4;    // zoom step u
};

// Bounds of a drawing node in scene units, or none when its extent is not
// known from the node alone (paths, images, brackets, unmeasurable text).
std::optional<Rect> node_bounds(const scene::Node& node);

// Unclipped, unpadded damage between two node lists.
Damage diff_nodes(const std::vector<scene::Node>& old_nodes, const std::vector<scene::Node>& new_nodes);

// Damage of a new frame; `viewport` is (0, 0, width / 2u, height / 4u).
Damage frame_damage(const std::optional<FrameRecord>& previous, const scene::SceneHandle& next, std::uint32_t width,
                     std::uint32_t height, std::uint32_t zoom, Rect viewport);

struct PixelBox {
  std::uint32_t left = 0, top = 0, right = 0, bottom = 0;
  friend bool operator==(const PixelBox&, const PixelBox&) = default;
};

// Pixel box of a damage rectangle at zoom step u, limited to the frame.
PixelBox pixel_bounds(Rect rect, std::uint32_t zoom, std::uint32_t width, std::uint32_t height);

// Damage of the last few presented frames, for renderers that draw into
// several buffers in turn.
class DamageHistory {
public:
  static constexpr std::size_t capacity = 8;

  struct Entry {
    std::uint64_t frame = 0;
    Rect rect;
  };

  // Appends the damage of presented frame `frame` (the whole viewport when it
  // was drawn fully) and drops the oldest entries beyond the capacity.
  void record(std::uint64_t frame, Rect rect);
  void clear() { entries_.clear(); }

  // Damage accumulated by all recorded frames after `frame`.
  [[nodiscard]] Damage since(std::uint64_t frame) const;

  [[nodiscard]] const std::deque<Entry>& entries() const { return entries_; }

private:
  std::deque<Entry> entries_;
};

}  // namespace gfx::window::damage
