// Icons rasterised here against the same path data rendered by rsvg-convert.
#include <png.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "gfx/raster/fill.hpp"
#include "gfx/raster/stroke.hpp"
#include "gfx/svg.hpp"
#include "zuvfe_test/prerequisite.hpp"

// POSIX leaves this declaration to the program; run() passes it on so that the child gets the same
// environment.
extern char** environ;

namespace gfx {
namespace svg_reference_test {

constexpr int kUnits = 24;  // icon coordinate space
constexpr int kScale = 4;
constexpr int kSize = kUnits * kScale;

std::optional<std::string> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    // Without the min, the last entry would give npos, and npos + 1 wraps to 0, so the search for
    // a program that is not there would go on for ever.
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

// Runs a program with arguments, no shell; its exit status.
int run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // posix_spawn takes char* but does not write to the strings; they stay owned by argv, which
  // outlives the call.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  // Waits until the child has ended, so its output file is complete when the caller reads it.
  // Death by a signal gives -1 too.
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The alpha channel of a PNG file, or empty on failure.
std::vector<int> png_alpha(const std::string& file, int& w, int& h) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&img, file.c_str()) == 0) return {};
  // Chosen before PNG_IMAGE_SIZE, which depends on it; libpng converts what the file holds to four
  // bytes a pixel, alpha last.
  img.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> px(PNG_IMAGE_SIZE(img));
  if (png_image_finish_read(&img, nullptr, px.data(), 0, nullptr) == 0) return {};
  // Set only on success, so the caller's starting values survive a failed read.
  w = static_cast<int>(img.width);
  h = static_cast<int>(img.height);
  std::vector<int> alpha(static_cast<std::size_t>(w * h));
  for (std::size_t i = 0; i < alpha.size(); ++i) alpha[i] = px[i * 4 + 3];
  return alpha;
}

struct Icon {
  const char* name;
  const char* data;
  bool even_odd;
  float stroke_width;  // 0: filled
};

// Our coverage of the icon at kScale pixels per unit.
std::vector<int> rasterise(const Icon& icon) {
  auto path = svg::parse_path(icon.data);
  EXPECT_TRUE(path.has_value()) << icon.name;
  // Scaling comes before flattening, so the 0.05 tolerance is in pixels, not in icon units.
  Contours cs = path->flatten(Affine::scale(kScale, kScale), 0.05f);
  // Contours are in pixels by now, so the width needs the same scale: 2 units become 8 pixels.
  if (icon.stroke_width > 0) cs = raster::stroke_dashed(cs, icon.stroke_width * kScale, StrokeCap::Square, {}, 0);
  std::vector<int> alpha(kSize * kSize, 0);
  // Stroke polygons overlap, and even-odd would turn the overlaps into holes, so a stroke is
  // filled non-zero whatever the icon says.
  raster::fill_coverage(cs, icon.even_odd && icon.stroke_width == 0, Rect{0, 0, kSize, kSize},
                        [&](std::int32_t y, std::int32_t x0, std::int32_t x1, float a) {
                          for (int x = x0; x < x1; ++x) alpha[static_cast<std::size_t>(y * kSize + x)] =
                                                            static_cast<int>(std::lround(a * 255.0f));
                        });
  return alpha;
}

// White on a transparent ground makes the alpha of the result the coverage. The 24-unit viewBox at
// 96 pixels gives the same factor of 4 as kScale, and the caps and fill rule repeat those in
// rasterise.
std::string svg_document(const Icon& icon) {
  const std::string paint =
      icon.stroke_width > 0
          ? fmt::format(R"(fill="none" stroke="#fff" stroke-width="{}" stroke-linecap="square" )"
                        R"(stroke-linejoin="miter" stroke-miterlimit="8")",
                        icon.stroke_width)
          : fmt::format(R"(fill="#fff" fill-rule="{}")", icon.even_odd ? "evenodd" : "nonzero");
  return fmt::format(R"(<svg xmlns="http://www.w3.org/2000/svg" width="{0}" height="{0}" viewBox="0 0 {1} {1}">)"
                     R"(<path d="{2}" {3}/></svg>)",
                     kSize, kUnits, icon.data, paint);
}

class SvgReference : public ::testing::Test {
protected:
  void SetUp() override {
    rsvg_ = find_program("rsvg-convert");
    if (!rsvg_) ZUVFE_MISSING_PREREQUISITE() << "rsvg-convert not found on PATH (package librsvg2-bin)";
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp != nullptr ? tmp : "/tmp") + "/gfx-svg-ref-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, so dir_ is set only afterwards, and
    // only if the directory was made.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // gtest calls TearDown even after a fatal failure in SetUp; dir_ is then still empty.
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  std::vector<int> reference(const Icon& icon) {
    const std::string in = dir_ + "/" + icon.name + ".svg";
    const std::string out = dir_ + "/" + icon.name + ".png";
    // The temporary stream closes at the end of this statement, so the file is fully written
    // before rsvg-convert starts.
    std::ofstream(in) << svg_document(icon);
    EXPECT_EQ(run({*rsvg_, "-o", out, in}), 0) << icon.name;
    int w = 0;
    int h = 0;
    std::vector<int> alpha = png_alpha(out, w, h);
    EXPECT_EQ(w, kSize);
    EXPECT_EQ(h, kSize);
    return alpha;
  }

  std::optional<std::string> rsvg_;
  std::string dir_;
};

TEST_F(SvgReference, IconsMatchWithinEdgeTolerance) {
  const Icon icons[] = {
      // The reversed trapezoid is a hole under the non-zero rule.
      {"disc-with-hole", "M12 2a10 10 0 1 1 0 20a10 10 0 1 1 0-20zM12 6q4 0 4 4t-4 4zM7 16l2 3h6l2-3z", false, 0},
      {"ring", "M12 2a10 10 0 1 1 0 20a10 10 0 1 1 0-20zM12 6a6 6 0 1 1 0 12a6 6 0 1 1 0-12z", true, 0},
      {"tilted-ellipse", "M3 12A9 4 35 1 0 21 12A9 4 35 1 0 3 12Z", false, 0},
      {"curves", "M3 20C3 4 21 4 21 20S12 12 3 20zM2 3h8v5H2z", false, 0},
      {"tick", "M4 12.5l5.5 5.5L20 6.5", false, 2},
      {"cross", "M18 6L6 18M6 6l12 12", false, 2},
  };
  for (const Icon& icon : icons) {
    const std::vector<int> ours = rasterise(icon);
    const std::vector<int> ref = reference(icon);
    ASSERT_EQ(ref.size(), ours.size()) << icon.name;
    int max_diff = 0;
    long total = 0;
    long painted = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
      const int d = std::abs(ours[i] - ref[i]);
      max_diff = std::max(max_diff, d);
      total += d;
      painted += ref[i] > 0 ? 1 : 0;
    }
    const double mean = static_cast<double>(total) / static_cast<double>(ours.size());
    // 9216 / 50 is 184 in integers. Two blank images would agree perfectly, so the reference must
    // show more painted pixels than that.
    EXPECT_GT(painted, kSize * kSize / 50) << icon.name;  // the reference drew something
    // Edge pixels differ by the sampling of four sub-scanlines per row;
    // interiors and exteriors agree.
    EXPECT_LE(max_diff, 40) << icon.name;
    // The limit of 40 tolerates single edge pixels; the mean also catches small errors spread
    // widely, since the 9216 differences must total under 4608.
    EXPECT_LT(mean, 0.5) << icon.name;
  }
}

}  // namespace svg_reference_test
}  // namespace gfx
