// A thread the system refuses ends nothing: a band of the software painter or
// of the NV12 conversion that gets no thread is done on the calling thread,
// to the same pixels, and a font prewarm that gets none is skipped with the
// system's words on the standard error.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gfx/bands.hpp"
#include "gfx/bitmap.hpp"
#include "gfx/font/font.hpp"
#include "gfx/nv12.hpp"
#include "gfx/path.hpp"
#include "gfx/scene/scene.hpp"
#include "testkit/threads.hpp"

namespace gfx {
namespace refused_threads_test {

using testkit::RefuseThreads;

struct Outcome {
  std::vector<std::uint8_t> bytes;  // the work's result
  std::string said;                 // the standard error meanwhile
};

// Something in every band of a 1600 × 1000 frame at zoom step 4 (200 × 62.5
// units): rows of boxes, paths, text and pictures, one of them NV12.
scene::Scene tall_scene() {
  scene::Scene s({0.08f, 0.09f, 0.1f, 1});
  std::vector<std::uint8_t> rgba(40 * 30 * 4);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 29 + (i >> 7));
  const auto picture = bitmap::Bitmap::from_rgba_vec(40, 30, std::move(rgba), true);
  std::vector<std::uint8_t> y(64 * 48), uv(64 * 24);
  for (std::size_t i = 0; i < y.size(); ++i) y[i] = static_cast<std::uint8_t>(16 + i * 7 % 220);
  for (std::size_t i = 0; i < uv.size(); ++i) uv[i] = static_cast<std::uint8_t>(64 + i * 13 % 128);
  const auto frame =
      bitmap::Bitmap::from_nv12(64, 48, bitmap::make_shared_bytes(std::move(y)), bitmap::make_shared_bytes(std::move(uv)));
  for (int row = 0; row < 6; ++row) {
    const float top = 1.0f + static_cast<float>(row) * 10.2f;
    s.fill_rounded_rect({4, top, 190, 8}, {0.2f + 0.1f * static_cast<float>(row), 0.3f, 0.5f, 0.9f}, 1.5f);
    s.fill_path(Path::ellipse(30, top + 4, 20, 5), {1, 0.6f, 0.1f, 0.7f});
    s.stroke_path(Path{}.move_to(60, top).cubic_to(90, top + 12, 120, top - 4, 150, top + 7), 0.4f, {0.9f, 0.2f, 0.7f, 1});
    s.nodes.push_back(scene::node::Text{"Continue watching " + std::to_string(row), 8, top + 1, {1, 1, 1, 1}, 1.5f, 0, 0,
                                        0, 0, 0});
    s.image({160, top, 16, 7.5f}, row % 2 == 0 ? *picture : *frame);
  }
  return s;
}

Outcome paint() {
  constexpr std::int32_t w = 1600, h = 1000;
  const scene::Scene s = tall_scene();
  std::vector<std::uint32_t> px(std::size_t{w} * h, 0x010203u);
  // Three bands: two threads and the caller.
  image::bands::paint_scene(s, px, w, h, 4, {0, 0, 200, 62.5f}, 4);
  Outcome o;
  o.bytes.resize(px.size() * 4);
  std::memcpy(o.bytes.data(), px.data(), o.bytes.size());
  return o;
}

Outcome nv12() {
  const std::uint32_t w = 1280, h = 720;  // at least two threads
  std::vector<std::uint8_t> y(std::size_t{w} * h), uv(std::size_t{w} * h / 2);
  for (std::size_t i = 0; i < y.size(); ++i) y[i] = static_cast<std::uint8_t>(i * 31 + i / w);
  for (std::size_t i = 0; i < uv.size(); ++i) uv[i] = static_cast<std::uint8_t>(i * 17 + 3);
  return {bitmap::nv12_to_rgba(y, uv, w, h), {}};
}

Outcome prewarm() {
  std::thread t = font::spawn_prewarm();
  if (t.joinable()) t.join();
  // The cell font is there all the same, parsed on first use.
  const std::string family = font::cell_font().family();
  return {{family.begin(), family.end()}, {}};
}

struct Row {
  const char* start;  // the thread's name
  std::function<Outcome()> work;
  const char* says;  // on the standard error when refused
};

TEST(RefusedThreads, TheWorkIsWholeAndNothingEnds) {
  const Row rows[] = {
      {"gfx-band", paint, ""},
      {"gfx-nv12", nv12, ""},
      {"gfx-font-prewarm", prewarm, "gfx: font prewarm skipped: failed to spawn thread: Resource temporarily unavailable\n"},
  };
  const auto run = [](const Row& row) {
    testing::internal::CaptureStderr();
    Outcome o = row.work();
    o.said = testing::internal::GetCapturedStderr();
    return o;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.start);
    Outcome allowed;
    {
      const RefuseThreads counted({row.start}, RefuseThreads::Which::none);
      allowed = run(row);
      ASSERT_GT(counted.started(row.start), 0) << "the work starts no such thread";
    }
    EXPECT_EQ(allowed.said, "");
    for (const auto which : {RefuseThreads::Which::every, RefuseThreads::Which::every_other}) {
      const RefuseThreads refuse({row.start}, which);
      const Outcome refused = run(row);
      EXPECT_GT(refuse.refused(row.start), 0);
      EXPECT_TRUE(refused.bytes == allowed.bytes) << "the result differs from the one made on threads";
      EXPECT_EQ(refused.said, row.says);
    }
  }
}

}  // namespace refused_threads_test
}  // namespace gfx
