/*
 * Cuts the damaged part of a frame into bands of rows and paints them in parallel. The entry
 * points turn a frame size or region into a damage rectangle in scene units, where one unit is 2u
 * pixels wide and 4u high. From there the painter trims the height to the buffer, plans the bands
 * and looks up one covering image for all of them. Each band then resolves the scene for itself
 * into its own slice of the pixels. Failures are held until all bands have joined.
 */
#include "gfx/bands.hpp"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <thread>

#include "base/numeric.hpp"
#include "base/thread.hpp"
#include "gfx/image/draw.hpp"
#include "gfx/raster/clip.hpp"
#include "gfx/scene/band_sink.hpp"
#include "gfx/scene/resolve.hpp"
#include "gfx/stage_costs.hpp"

namespace gfx::image::bands {

namespace {

constexpr int kMaxBands = 16;
constexpr int kPixelsPerBandShift = 19;  // one band per 524,288 damaged pixels

}  // namespace

unsigned available_processors() {
  // The CPUs this process may run on: a player pinned to two cores gains
  // nothing from eight band threads.
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  // Reached when the affinity call fails or reports no CPU; the standard lets this count be 0 as
  // well, hence the fallback to 1.
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

// The height must not be negative, because std::clamp needs ordered bounds; paint_scene returns
// early in that case.
std::vector<BandSpec> plan_bands(std::int32_t width, std::int32_t height, std::uint32_t u, Rect rect,
                                 unsigned processors) {
  const float py = static_cast<float>(4 * static_cast<std::uint64_t>(u));
  const std::int32_t y0 = std::clamp(base::saturate_cast<std::int32_t>(std::floor(rect.y * py)), 0, height);
  // Using y0 as the lower bound keeps the row count from going negative when the rectangle lies
  // outside the frame.
  const std::int32_t y1 =
      std::clamp(base::saturate_cast<std::int32_t>(std::ceil((rect.y + rect.h) * py)), y0, height);
  const std::uint64_t rows = static_cast<std::uint64_t>(y1 - y0);
  // Counts whole rows at full frame width, however narrow the rectangle is. A fully damaged 1920 ×
  // 1080 frame has 2,073,600 pixels, which shifts down to 3, so eight processors still give three
  // bands of 360 rows.
  const std::uint64_t p = (rows * static_cast<std::uint64_t>(std::max(width, 0))) >> kPixelsPerBandShift;
  const std::uint64_t k =
      p == 0 ? 1 : std::min<std::uint64_t>({std::max(processors, 1u), p, static_cast<std::uint64_t>(kMaxBands)});
  if (k < 2) return {BandSpec{0, height, rect}};

  // Rounding up keeps the count at k or fewer, with the last band taking what remains: 1000 rows
  // in 3 bands become 334, 334 and 332.
  const std::uint64_t per = (rows + k - 1) / k;
  std::vector<BandSpec> out;
  for (std::int64_t a = y0; a < y1; a += static_cast<std::int64_t>(per)) {
    const std::int64_t b = std::min<std::int64_t>(a + static_cast<std::int64_t>(per), y1);
    // The resolved strip reaches one row past each end, so neighbouring strips overlap while the
    // rows they own do not. At u = 4, rows 360 to 720 resolve from 359 / 16 = 22.4375 to 721 / 16
    // = 45.0625.
    const float top = std::fmax(static_cast<float>(a - 1) / py, rect.y);
    const float bottom = std::fmin(static_cast<float>(b + 1) / py, rect.y + rect.h);
    out.push_back({static_cast<std::int32_t>(a), static_cast<std::int32_t>(b),
                   Rect{rect.x, top, std::fmax(rect.w, 0.0f), std::fmax(bottom - top, 0.0f)}});
  }
  return out;
}

std::optional<Cover> find_cover(const scene::Scene& scene, std::uint32_t u) {
  namespace node = scene::node;
  const float sx = static_cast<float>(2 * u), sy = static_cast<float>(4 * u);
  int clips = 0, transforms = 0, opacities = 0;  // open brackets of each kind
  std::optional<Cover> best;
  std::int64_t best_area = 0;
  // Stops at zero, so an unmatched pop cannot cancel a later push.
  auto close = [](int& depth) { depth = std::max(depth - 1, 0); };
  for (const auto& n : scene.nodes) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, node::PushClip> || std::is_same_v<T, node::PushClipPath>) ++clips;
          else if constexpr (std::is_same_v<T, node::PopClip>) close(clips);
          else if constexpr (std::is_same_v<T, node::PushTransform>) ++transforms;
          else if constexpr (std::is_same_v<T, node::PopTransform>) close(transforms);
          else if constexpr (std::is_same_v<T, node::PushOpacity>) ++opacities;
          else if constexpr (std::is_same_v<T, node::PopOpacity>) close(opacities);
          else if constexpr (std::is_same_v<T, node::Image>) {
            if (clips != 0 || transforms != 0 || opacities != 0 || !v.bitmap.opaque()) return;
            const Rect d{v.rect.x * sx, v.rect.y * sy, v.rect.w * sx, v.rect.h * sy};
            if (!(d.w > 0.0f) || !(d.h > 0.0f)) return;
            // The rows and columns whose centres draw_image paints.
            auto edge = [](float e) { return base::saturate_cast<std::int32_t>(std::ceil(e - 0.5f)); };
            const draw::PixelHole px{edge(d.x), edge(d.y), edge(d.x + d.w), edge(d.y + d.h)};
            const std::int64_t area = std::int64_t{px.x1 - px.x0} * (px.y1 - px.y0);
            // An image too thin to reach a pixel centre covers nothing. Equal areas pass this
            // test, so the later image replaces the earlier one.
            if (px.x1 <= px.x0 || px.y1 <= px.y0 || area < best_area) return;
            best_area = area;
            best = Cover{&v.bitmap, px};
          }
        },
        n.as_variant());
  }
  return best;
}

void paint_band(const scene::Scene& scene, PixelBand band, std::uint32_t u, Rect rect, const Cover* cover) {
  if (!(rect.w > 0.0f) || !(rect.h > 0.0f)) return;
  const costs::Timed timed(costs::Stage::paint);
  // Local to the call, so bands on different threads share no mask state.
  raster::MaskCache masks;
  scene::BandPainterSink sink(band, u, masks);
  // The hole has to be set before resolve starts feeding the sink.
  if (cover != nullptr) sink.leave_hole(cover->bitmap, cover->pixels);
  scene::resolve(scene, rect, 0.05f, sink);
}

void paint_scene(const scene::Scene& scene, std::span<std::uint32_t> pixels, std::int32_t width,
                 std::int32_t height, std::uint32_t u, Rect rect, unsigned processors) {
  if (height < 0 || width <= 0) return;
  // Never address rows the buffer does not hold.
  const std::size_t held = pixels.size() / static_cast<std::size_t>(width);
  // Trimmed before planning, so every band's slice fits the span: 1000 pixels at width 300 hold 3
  // full rows.
  height = static_cast<std::int32_t>(std::min<std::size_t>(static_cast<std::size_t>(height), held));

  const auto band_of = [&](std::int32_t first, std::int32_t end) {
    const std::size_t w = static_cast<std::size_t>(width);
    return PixelBand{pixels.subspan(static_cast<std::size_t>(first) * w, static_cast<std::size_t>(end - first) * w),
                     width, first, end};
  };
  const std::vector<BandSpec> plan = plan_bands(width, height, u, rect, processors);
  // Found once and then only read; its bitmap pointer refers to an image node, so the scene must
  // stay unchanged until all bands finish.
  const std::optional<Cover> cover = find_cover(scene, u);
  const Cover* c = cover ? &*cover : nullptr;
  if (plan.size() < 2) {
    paint_band(scene, band_of(0, height), u, rect, c);
    draw::end_image_frame();
    return;
  }
  // One slot per band, sized before any thread starts, so bands record failures without a lock.
  std::vector<std::exception_ptr> failures(plan.size());
  const auto band = [&](std::size_t i) {
    try {
      paint_band(scene, band_of(plan[i].first_row, plan[i].end_row), u, plan[i].rect, c);
    } catch (...) {
      failures[i] = std::current_exception();
    }
  };
  {
    // The calling thread paints the last band itself instead of waiting, and
    // any band the system gives no thread.
    base::ScopedThreads threads("gfx-band");
    // The index is captured by value because the loop moves on while the thread runs; band can be
    // a reference because the threads join within this scope.
    for (std::size_t i = 0; i + 1 < plan.size(); ++i) threads.run([&band, i] { band(i); });
    band(plan.size() - 1);
  }  // joins every band
  // Comes after the join and before any rethrow, so a failed band does not skip it.
  draw::end_image_frame();
  // The failing band with the lowest index is the one reported; later failures are dropped.
  for (const std::exception_ptr& e : failures) {
    if (e) std::rethrow_exception(e);
  }
}

void paint_scene(const scene::Scene& scene, std::span<std::uint32_t> pixels, std::int32_t width,
                 std::int32_t height, std::uint32_t u, Rect rect) {
  paint_scene(scene, pixels, width, height, u, rect, available_processors());
}

void render_scene_region(const scene::Scene& scene, std::span<std::uint32_t> pixels, std::int32_t width,
                         std::int32_t height, std::uint32_t u, Rect rect) {
  const float fw = static_cast<float>(width) / static_cast<float>(2 * u);
  const float fh = static_cast<float>(height) / static_cast<float>(4 * u);
  const float left = std::fmax(rect.x, 0.0f);
  const float top = std::fmax(rect.y, 0.0f);
  // Width and height are measured from the clipped corner: a rectangle starting at x = -2 with
  // width 5 becomes 0 with width 3. One wholly outside the frame shrinks to zero and is not
  // painted.
  const Rect damage{left, top, std::fmax(std::fmin(rect.x + rect.w, fw) - left, 0.0f),
                    std::fmax(std::fmin(rect.y + rect.h, fh) - top, 0.0f)};
  if (!(damage.w > 0.0f) || !(damage.h > 0.0f)) return;
  paint_scene(scene, pixels, width, height, u, damage);
}

void render_scene_scaled(const scene::Scene& scene, std::span<std::uint32_t> pixels, std::int32_t width,
                         std::int32_t height, std::uint32_t u) {
  const Rect damage{0.0f, 0.0f, static_cast<float>(width) / static_cast<float>(2 * u),
                    static_cast<float>(height) / static_cast<float>(4 * u)};
  if (!(damage.w > 0.0f) || !(damage.h > 0.0f)) return;
  paint_scene(scene, pixels, width, height, u, damage);
}

void render_scene(const scene::Scene& scene, std::span<std::uint32_t> pixels, std::int32_t width,
                  std::int32_t height) {
  // Step 4 makes one scene unit 8 pixels wide and 16 high.
  render_scene_scaled(scene, pixels, width, height, 4);
}

std::vector<std::uint32_t> render_scene_to_pixels(const scene::Scene& scene, std::int32_t width,
                                                  std::int32_t height) {
  // Negative sizes become 0 before the unsigned cast, which would otherwise turn them into huge
  // counts.
  const std::size_t count = static_cast<std::size_t>(std::max(width, 0)) * static_cast<std::size_t>(std::max(height, 0));
  const auto bytes = scene.background.to_bytes();
  // Packs the first three bytes as 0x00RRGGBB: 0x12, 0x34, 0x56 give 0x00123456. Pixels the scene
  // does not paint keep this value.
  const std::uint32_t bg = std::uint32_t{bytes[0]} << 16 | std::uint32_t{bytes[1]} << 8 | bytes[2];
  std::vector<std::uint32_t> px(count, bg);
  render_scene(scene, px, width, height);
  return px;
}

}  // namespace gfx::image::bands
