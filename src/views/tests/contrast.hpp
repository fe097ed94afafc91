#pragma once
// The contrast of two opaque sRGB colours as the accessibility guidelines
// count it: 4.5:1 is the least for ordinary text.
#include <algorithm>
#include <cmath>

namespace contrast {

struct Rgb {
  double r = 0, g = 0, b = 0;  // 0..1
};

inline double luminance(Rgb c) {
  auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}

inline double ratio(Rgb a, Rgb b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace contrast
