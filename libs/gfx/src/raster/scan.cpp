#include "gfx/raster/scan.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace gfx::raster::scan {

std::vector<Edge> edges_of(const Contours& contours) {
  std::vector<Edge> out;
  std::size_t n = 0;
  for (const Contour& c : contours) n += c.size();
  out.reserve(n);
  for (const Contour& c : contours) {
    if (c.size() < 2) continue;
    for (std::size_t i = 0; i + 1 < c.size(); ++i) out.push_back({c[i], c[i + 1]});
    // Fill as closed; a contour that repeats its first point gets a
    // zero-length edge here, which never crosses.
    out.push_back({c.back(), c.front()});
  }
  return out;
}

ActiveEdges::ActiveEdges(std::vector<Edge> edges) : edges_(std::move(edges)) {
  const std::size_t n = edges_.size();
  top_.resize(n);
  bottom_.resize(n);
  by_top_.resize(n);
  constexpr float inf = std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i < n; ++i) {
    const Edge& e = edges_[i];
    const bool nan = std::isnan(e.a.y) || std::isnan(e.b.y);
    // An edge with a NaN end stays active throughout; the exact crossing
    // test decides.
    top_[i] = nan ? -inf : std::min(e.a.y, e.b.y);
    bottom_[i] = nan ? inf : std::max(e.a.y, e.b.y);
    by_top_[i] = static_cast<std::uint32_t>(i);
  }
  std::stable_sort(by_top_.begin(), by_top_.end(), [&](std::uint32_t l, std::uint32_t r) { return top_[l] < top_[r]; });
}

const std::vector<Edge>& ActiveEdges::between(float lo, float hi) {
  // Both ends at or above every line from here on: never crosses again.
  std::erase_if(active_, [&](std::uint32_t i) { return bottom_[i] <= lo; });
  const std::size_t old = active_.size();
  // Edges whose upper end reaches the band join; both ends below every
  // line means no crossing yet.
  while (next_ < by_top_.size() && top_[by_top_[next_]] <= hi) {
    const std::uint32_t i = by_top_[next_++];
    if (!(bottom_[i] <= lo)) active_.push_back(i);
  }
  if (active_.size() != old) {
    std::sort(active_.begin() + static_cast<std::ptrdiff_t>(old), active_.end());
    std::inplace_merge(active_.begin(), active_.begin() + static_cast<std::ptrdiff_t>(old), active_.end());
  }
  out_.clear();
  for (std::uint32_t i : active_) out_.push_back(edges_[i]);
  return out_;
}

namespace {

// Orders floats as IEEE totalOrder does: -NaN < -inf < ... < -0 < +0 < ... < +NaN.
std::int32_t total_key(float x) {
  auto k = std::bit_cast<std::int32_t>(x);
  k ^= static_cast<std::int32_t>(static_cast<std::uint32_t>(k >> 31) >> 1);
  return k;
}

}  // namespace

void crossings(const std::vector<Edge>& edges, float s, std::vector<Crossing>& out) {
  out.clear();
  for (const Edge& e : edges) {
    const bool a_above = e.a.y <= s;
    const bool b_above = e.b.y <= s;
    if (a_above == b_above) continue;
    const float x = e.a.x + (e.b.x - e.a.x) * (s - e.a.y) / (e.b.y - e.a.y);
    out.push_back({x, e.a.y < e.b.y ? 1 : -1});
  }
  const auto less = [](const Crossing& l, const Crossing& r) { return total_key(l.x) < total_key(r.x); };
  if (out.size() <= 20) {
    for (std::size_t i = 1; i < out.size(); ++i) {
      const Crossing c = out[i];
      std::size_t j = i;
      while (j > 0 && less(c, out[j - 1])) {
        out[j] = out[j - 1];
        --j;
      }
      out[j] = c;
    }
  } else {
    std::stable_sort(out.begin(), out.end(), less);
  }
}

void spans(const std::vector<Crossing>& sorted, bool even_odd, std::vector<Span>& out) {
  if (even_odd) {
    for (std::size_t i = 0; i + 1 < sorted.size(); i += 2) out.push_back({sorted[i].x, sorted[i + 1].x});
    return;
  }
  std::int32_t sum = 0;
  float start = 0.0f;
  for (const Crossing& c : sorted) {
    const std::int32_t before = sum;
    sum += c.winding;
    if (before == 0 && sum != 0) start = c.x;
    if (before != 0 && sum == 0) out.push_back({start, c.x});
  }
}

bool y_range(const Contours& contours, float& lo, float& hi) {
  lo = std::numeric_limits<float>::infinity();
  hi = -lo;
  bool any = false;
  for (const Contour& c : contours) {
    for (Vec2 p : c) {
      any = true;
      lo = std::fmin(lo, p.y);
      hi = std::fmax(hi, p.y);
    }
  }
  return any;
}

}  // namespace gfx::raster::scan
