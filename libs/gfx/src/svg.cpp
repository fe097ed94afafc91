/*
 * Turns SVG path data into a Path in one forward pass over decoded code points. The run loop takes
 * a command letter or repeats the previous command, then command() reads its numbers and appends
 * the segments, with arcs converted to cubics. The current point, the subpath start and the last
 * control points carry over between commands, so they must be handled in text order. The first
 * error ends the parse, and the segments built so far are not returned.
 */
#include "gfx/svg.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/numeric.hpp"
#include "base/utf8.hpp"

namespace gfx::svg {
namespace {

// UTF-8 to code points; a malformed byte becomes U+FFFD.
std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  // A code point takes at least one byte, so the byte count is enough room.
  out.reserve(s.size());
  base::utf8::for_each(s, [&](char32_t c) { out.push_back(c); });
  return out;
}

std::string utf8(char32_t cp) {
  std::string s;
  base::utf8::append(s, cp);
  return s;
}

std::string utf8(std::u32string_view cps) {
  std::string s;
  for (char32_t c : cps) base::utf8::append(s, c);
  return s;
}

// A character as a debug literal: 'c', with quotes, backslashes and control
// characters escaped.
std::string char_literal(char32_t c) {
  switch (c) {
    case U'\'': return "'\\''";
    case U'\\': return "'\\\\'";
    case U'\t': return "'\\t'";
    case U'\n': return "'\\n'";
    case U'\r': return "'\\r'";
    case U'\0': return "'\\0'";
    default: break;
  }
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return fmt::format("'\\u{{{:x}}}'", static_cast<std::uint32_t>(c));
  return "'" + utf8(c) + "'";
}

bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// Nearest float of a decimal text made of sign, digits, one point and an
// exponent; nullopt when it is not a well-formed number.
std::optional<float> decimal_to_float(const std::string& text) {
  std::string_view t = text;
  bool negative = false;
  // from_chars accepts no leading plus, so the sign is taken off here and applied at the end. A
  // second sign then fails the digit test below.
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  // from_chars would also take "inf" and "nan"; only plain decimals count.
  if (t.empty() || !(is_digit(static_cast<unsigned char>(t[0])) || t[0] == '.')) return std::nullopt;
  float v = 0.0f;
  const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
  // Text left over makes the whole number invalid: "1e" is read as 1 and stops at the e.
  if (ptr != t.data() + t.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Overflow rounds to infinity, underflow to zero.
    const std::string plain(t);
    const double d = std::strtod(plain.c_str(), nullptr);
    // A range error leaves v unchanged, so the magnitude read as a double picks the result: 1e50
    // becomes infinity and 1e-50 becomes 0.
    v = std::fabs(d) >= 1.0 ? std::numeric_limits<float>::infinity() : 0.0f;
  } else if (ec != std::errc{}) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

// Cursor and drawing state for one parse. It serves a single run(), which moves the finished path
// out.
class Parser {
public:
  explicit Parser(std::u32string text) : s_(std::move(text)) {}

  base::Result<Path> run() {
    for (;;) {
      skip_separators();
      // Empty text, or separators alone, gives an empty path and no error.
      if (pos_ >= s_.size()) return std::move(out_);
      const char32_t c = s_[pos_];
      char32_t cmd = 0;
      if (is_ascii_letter(c)) {
        cmd = c;
        ++pos_;
      } else if (prev_ == 0) {
        return base::fail("path data must start with a command, got '{}'", utf8(c));
      } else if (prev_ == U'Z' || prev_ == U'z') {
        // Z reads no numbers, so repeating it would leave pos_ in place and loop forever.
        return base::fail("unexpected '{}' after Z at char {}", utf8(c), pos_);
      } else {
        // Further pairs after a move are lines: "M 0 0 10 0" moves to (0,0) and draws to (10,0).
        // The substituted letter is what prev_ keeps, so later pairs stay lines.
        cmd = prev_ == U'M' ? U'L' : prev_ == U'm' ? U'l' : prev_;
      }
      if (auto r = command(cmd); !r) return std::unexpected(r.error());
      prev_ = cmd;
    }
  }

private:
  void skip_separators() {
    while (pos_ < s_.size() && (s_[pos_] == U',' || base::utf8::is_white_space(s_[pos_]))) ++pos_;
  }

  // Takes the longest run that could be a number and leaves the check to decimal_to_float. A sign
  // or a second point starts the next number, so "10-5" reads as 10 and -5, and "1.5.5" as 1.5 and
  // .5.
  base::Result<float> number() {
    skip_separators();
    const std::size_t start = pos_;
    if (pos_ < s_.size() && (s_[pos_] == U'+' || s_[pos_] == U'-')) ++pos_;
    bool point = false;
    while (pos_ < s_.size()) {
      const char32_t c = s_[pos_];
      if (is_digit(c)) {
        ++pos_;
      } else if (c == U'e' || c == U'E') {
        ++pos_;
        // A sign right after the e belongs to the exponent, which keeps "1e-3" in one piece.
        if (pos_ < s_.size() && (s_[pos_] == U'+' || s_[pos_] == U'-')) ++pos_;
      } else if (c == U'.' && !point) {
        point = true;
        ++pos_;
      } else {
        break;
      }
    }
    const std::string taken = utf8(std::u32string_view(s_).substr(start, pos_ - start));
    if (auto v = decimal_to_float(taken)) return *v;
    return base::fail("bad number at char {}: '{}'", start, taken);
  }

  // Reads exactly one character, because flags may be packed against what follows: "0110 5" gives
  // large 0, sweep 1, x 10 and y 5.
  base::Result<bool> flag() {
    skip_separators();
    if (pos_ >= s_.size()) return base::fail("expected arc flag, got None");
    const char32_t c = s_[pos_];
    if (c == U'0' || c == U'1') {
      ++pos_;
      return c == U'1';
    }
    return base::fail("expected arc flag, got Some({})", char_literal(c));
  }

  // Reads `n` numbers into `v`.
  base::Result<void> numbers(float* v, int n) {
    for (int i = 0; i < n; ++i) {
      auto r = number();
      if (!r) return std::unexpected(r.error());
      v[i] = *r;
    }
    return {};
  }

  base::Result<void> command(char32_t cmd) {
    const bool rel = cmd >= U'a' && cmd <= U'z';
    // Absolute commands get a zero base, so at() serves both forms: from (10,5), "l 2 3" ends at
    // (12,8) and "L 2 3" at (2,3).
    const Vec2 base = rel ? cur_ : Vec2{};
    const auto at = [&](float x, float y) { return Vec2{base.x + x, base.y + y}; };
    float v[7] = {};
    bool cubic = false;
    bool quad = false;
    switch (cmd) {
      case U'M': case U'm': {
        if (auto r = numbers(v, 2); !r) return r;
        // A move also opens a subpath, and start_ is where Z returns to.
        cur_ = start_ = at(v[0], v[1]);
        out_.move_to(cur_.x, cur_.y);
        break;
      }
      case U'L': case U'l': {
        if (auto r = numbers(v, 2); !r) return r;
        cur_ = at(v[0], v[1]);
        out_.line_to(cur_.x, cur_.y);
        break;
      }
      case U'H': case U'h': {
        if (auto r = numbers(v, 1); !r) return r;
        cur_ = {rel ? cur_.x + v[0] : v[0], cur_.y};
        out_.line_to(cur_.x, cur_.y);
        break;
      }
      case U'V': case U'v': {
        if (auto r = numbers(v, 1); !r) return r;
        cur_ = {cur_.x, rel ? cur_.y + v[0] : v[0]};
        out_.line_to(cur_.x, cur_.y);
        break;
      }
      case U'C': case U'c': case U'S': case U's': {
        const bool smooth = cmd == U'S' || cmd == U's';
        Vec2 c1;
        if (smooth) {
          if (auto r = numbers(v, 4); !r) return r;
          // The first control point mirrors the previous one through the current point: cur_
          // (10,0) and c2_ (8,3) give (12,-3). Without a cubic just before, it is the current
          // point itself.
          c1 = last_cubic_ ? Vec2{2.0f * cur_.x - c2_.x, 2.0f * cur_.y - c2_.y} : cur_;
        } else {
          if (auto r = numbers(v, 6); !r) return r;
          c1 = at(v[0], v[1]);
        }
        // Skips the explicit first control point, so both forms share the code below.
        const float* rest = smooth ? v : v + 2;
        const Vec2 c2 = at(rest[0], rest[1]);
        const Vec2 p = at(rest[2], rest[3]);
        out_.cubic_to(c1.x, c1.y, c2.x, c2.y, p.x, p.y);
        c2_ = c2;
        cur_ = p;
        cubic = true;
        break;
      }
      case U'Q': case U'q': case U'T': case U't': {
        const bool smooth = cmd == U'T' || cmd == U't';
        Vec2 c;
        Vec2 p;
        if (smooth) {
          if (auto r = numbers(v, 2); !r) return r;
          c = last_quad_ ? Vec2{2.0f * cur_.x - qc_.x, 2.0f * cur_.y - qc_.y} : cur_;
          p = at(v[0], v[1]);
        } else {
          if (auto r = numbers(v, 4); !r) return r;
          c = at(v[0], v[1]);
          p = at(v[2], v[3]);
        }
        out_.quad_to(c.x, c.y, p.x, p.y);
        // Stored even when it was itself mirrored, so a chain of T commands keeps reflecting.
        qc_ = c;
        cur_ = p;
        quad = true;
        break;
      }
      case U'A': case U'a': {
        if (auto r = numbers(v, 3); !r) return r;
        auto large = flag();
        if (!large) return std::unexpected(large.error());
        auto sweep = flag();
        if (!sweep) return std::unexpected(sweep.error());
        // The end point is read apart from the radii and rotation because the two flags between
        // them are not read by number().
        if (auto r = numbers(v + 3, 2); !r) return r;
        const Vec2 end = at(v[3], v[4]);
        // Must run before cur_ changes, since arc() takes its start point from there.
        arc(std::fabs(v[0]), std::fabs(v[1]), v[2], *large, *sweep, end);
        cur_ = end;
        break;
      }
      case U'Z': case U'z':
        out_.close();
        cur_ = start_;
        break;
      default:
        return base::fail("unsupported path command '{}'", utf8(cmd));
    }
    // Any other command clears these, so S and T mirror only directly after a curve of their own
    // family.
    last_cubic_ = cubic;
    last_quad_ = quad;
    return {};
  }

  // Endpoint-parameterised elliptical arc as cubic pieces of at most a
  // quarter turn each.
  void arc(float rx, float ry, float rotation_deg, bool large, bool sweep, Vec2 end) {
    const Vec2 p0 = cur_;
    // A vanishing radius becomes a straight line, and so do equal end points. Both would otherwise
    // lead to divisions by zero below.
    if (rx < 1e-6f || ry < 1e-6f || (end.x == p0.x && end.y == p0.y)) {
      out_.line_to(end.x, end.y);
      return;
    }
    const float phi = rotation_deg * 0.017453292f;
    const float cs = std::cos(phi);
    const float sn = std::sin(phi);
    const float hx = (p0.x - end.x) / 2.0f;
    const float hy = (p0.y - end.y) / 2.0f;
    // Half the chord, turned into the ellipse's own axes with the chord's midpoint as origin.
    const float x1 = cs * hx + sn * hy;
    const float y1 = -sn * hx + cs * hy;
    const float lambda = (x1 / rx) * (x1 / rx) + (y1 / ry) * (y1 / ry);
    // The radii are too small to reach both ends, so both grow by the same factor. With ends 10
    // apart and radii 2, lambda is 6.25 and s is 2.5, giving radii of 5.
    if (lambda > 1.0f) {
      const float s = std::sqrt(lambda);
      rx *= s;
      ry *= s;
    }
    const float rx2 = rx * rx;
    const float ry2 = ry * ry;
    const float num = rx2 * ry2 - rx2 * y1 * y1 - ry2 * x1 * x1;
    const float den = rx2 * y1 * y1 + ry2 * x1 * x1;
    // Rounding after the scaling above can leave num slightly negative; clamping keeps the root
    // from becoming NaN.
    float coef = std::sqrt(std::fmax(0.0f, num / den));
    // Two centres fit the same ends and radii, and the flags choose the side of the chord.
    if (large == sweep) coef = -coef;
    const float cxp = coef * (rx * y1 / ry);
    const float cyp = coef * -(ry * x1 / rx);
    const float cx = cs * cxp - sn * cyp + (p0.x + end.x) / 2.0f;
    const float cy = sn * cxp + cs * cyp + (p0.y + end.y) / 2.0f;
    const float ux = (x1 - cxp) / rx;
    const float uy = (y1 - cyp) / ry;
    const float vx = (-x1 - cxp) / rx;
    const float vy = (-y1 - cyp) / ry;
    const float theta1 = std::atan2(uy, ux);
    float dtheta = std::atan2(vy, vx) - theta1;
    constexpr float kTwoPi = 6.2831855f;
    // The difference of two atan2 results may run the wrong way round. With sweep set, -90 degrees
    // becomes 270.
    if (sweep && dtheta < 0.0f) dtheta += kTwoPi;
    if (!sweep && dtheta > 0.0f) dtheta -= kTwoPi;

    // A turn of 3.0 radians gives ceil(1.91) = 2 pieces. The minimum of 1 keeps the divisions
    // below from dividing by zero.
    const int n = std::max(1, base::saturate_cast<int>(std::ceil(std::fabs(dtheta) / 1.5707964f)));
    const float step = dtheta / static_cast<float>(n);
    // Handle length as a multiple of the derivative, about 0.552 for a quarter turn. It takes the
    // sign of dtheta, so handles follow the direction of travel.
    const float h = 1.3333334f * std::tan(dtheta / (4.0f * static_cast<float>(n)));
    const auto point = [&](float t) {
      const float ct = std::cos(t);
      const float st = std::sin(t);
      return Vec2{cx + rx * ct * cs - ry * st * sn, cy + rx * ct * sn + ry * st * cs};
    };
    const auto deriv = [&](float t) {
      const float ct = std::cos(t);
      const float st = std::sin(t);
      return Vec2{-rx * st * cs - ry * ct * sn, -rx * st * sn + ry * ct * cs};
    };
    for (int i = 0; i < n; ++i) {
      // Angles are computed from theta1 each time and not accumulated, so one piece ends at
      // exactly the angle where the next begins.
      const float t1 = theta1 + step * static_cast<float>(i);
      const float t2 = theta1 + step * static_cast<float>(i + 1);
      const Vec2 a = point(t1);
      const Vec2 da = deriv(t1);
      const Vec2 b = point(t2);
      const Vec2 db = deriv(t2);
      out_.cubic_to(a.x + h * da.x, a.y + h * da.y, b.x - h * db.x, b.y - h * db.y, b.x, b.y);
    }
  }

  std::u32string s_;
  std::size_t pos_ = 0;
  Path out_;
  Vec2 cur_;
  Vec2 start_;
  // Last command carried out, after any substitution; 0 until the first one.
  char32_t prev_ = 0;
  // Absolute control points of the latest cubic and quadratic, used only while the matching flag
  // below is set.
  Vec2 c2_;
  Vec2 qc_;
  bool last_cubic_ = false;
  bool last_quad_ = false;
};

}  // namespace

base::Result<Path> parse_path(std::string_view data) { return Parser(decode_utf8(data)).run(); }

}  // namespace gfx::svg
