/*
 * Writes escaped JSON strings, views a parsed JsonValue as a Scalar, and narrows doubles to floats
 * for the codecs. The Scalar form lets from_value() share range checks and error texts with the
 * text reading path.
 */
#include "api/json/codec.hpp"

#include <cfloat>

namespace api::json {

void Writer::string(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default: {
        const auto u = static_cast<unsigned char>(c);
        // u is unsigned so that bytes from 0x80 up, negative where char is signed, are not taken
        // for control characters and pass through unchanged. Byte 0x1F gives the hex digits 1 and
        // f.
        if (u < 0x20) {
          out += "\\u00";
          out.push_back(hex[u >> 4]);
          out.push_back(hex[u & 0xF]);
        } else {
          out.push_back(c);
        }
      }
    }
  }
  out.push_back('"');
}

Scalar to_scalar(const JsonValue& v) {
  using K = Scalar::Kind;
  Scalar s;
  if (std::holds_alternative<std::nullptr_t>(v.v)) {
    s.kind = K::Null;
  } else if (auto* b = std::get_if<bool>(&v.v)) {
    s.kind = K::Bool;
    s.boolean = *b;
  } else if (auto* u = std::get_if<std::uint64_t>(&v.v)) {
    s.kind = K::Unsigned;
    s.u = *u;
  } else if (auto* i = std::get_if<std::int64_t>(&v.v)) {
    s.kind = K::Signed;
    s.i = *i;
  } else if (auto* f = std::get_if<double>(&v.v)) {
    s.kind = K::Float;
    s.f = *f;
  } else if (auto* str = std::get_if<std::string>(&v.v)) {
    s.kind = K::String;
    // s.s is a view into v, so the Scalar must not outlive v.
    s.s = *str;
  } else if (std::holds_alternative<JsonArray>(v.v)) {
    s.kind = K::Array;
  } else {
    s.kind = K::Object;
  }
  return s;
}

float narrow_to_f32(double d) {
  // A double past the float range converts with undefined behaviour in C++;
  // round as the hardware would: beyond FLT_MAX plus half an ulp is infinity.
  constexpr double half_ulp_top = 0x1p103;
  const double mag = std::fabs(d);
  if (std::isfinite(d) && mag > static_cast<double>(FLT_MAX)) {
    // The comparison is >= because the exact halfway point rounds to even, which here means
    // infinity.
    const float big = mag >= static_cast<double>(FLT_MAX) + half_ulp_top ? std::numeric_limits<float>::infinity() : FLT_MAX;
    return d < 0 ? -big : big;
  }
  return static_cast<float>(d);
}

}  // namespace api::json
