/*
 * Builds JSON values in place and writes them as compact text. Writing walks the value recursively
 * and appends to one caller-supplied string, so nested arrays and objects need no temporary
 * strings. Object keys and string values go through the same escaping routine.
 */
#include "loglib/json.hpp"

#include <cmath>

#include <fmt/format.h>

#include "base/utf8.hpp"

namespace loglib {

Json& Json::set(std::string_view key, Json value) {
  // Any earlier scalar or array value is discarded here, before the member is added.
  if (!is_object()) value_ = Object{};
  auto& obj = std::get<Object>(value_);
  // The map's transparent comparison lets the view be looked up directly; a std::string key is
  // built only for a new member.
  auto it = obj.find(key);
  if (it != obj.end()) {
    it->second = std::move(value);
  } else {
    obj.emplace(std::string(key), std::move(value));
  }
  return *this;
}

Json& Json::push(Json value) {
  if (!std::holds_alternative<Array>(value_)) value_ = Array{};
  std::get<Array>(value_).push_back(std::move(value));
  return *this;
}

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    // Bytes from 0x80 up are decoded as a whole sequence. A valid one is copied unchanged; an
    // invalid one is replaced, and the step's length moves past it.
    if (b >= 0x80) {
      const base::utf8::Step st = base::utf8::step_at(s, i);
      if (st.valid) {
        out.append(s.substr(i, st.length));
      } else {
        out.append("\xEF\xBF\xBD");
      }
      i += st.length;
      continue;
    }
    switch (b) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default:
        if (b < 0x20) {
          out.append("\\u00");
          out.push_back(hex[b >> 4]);
          out.push_back(hex[b & 0xF]);
        } else {
          out.push_back(static_cast<char>(b));
        }
    }
    ++i;
  }
  out.push_back('"');
}

namespace {

void append_double(std::string& out, double d) {
  // JSON has no form for NaN or the infinities.
  if (!std::isfinite(d)) {
    out.append("null");
    return;
  }
  // Remembers where this number begins, since out may already hold a dot or an e from earlier
  // output that would hide a missing ".0".
  const std::size_t start = out.size();
  fmt::format_to(std::back_inserter(out), "{}", d);
  // Keep it recognisably a floating-point number: 2 is written 2.0.
  if (out.find_first_of(".eE", start) == std::string::npos) out.append(".0");
}

}  // namespace

void Json::dump_to(std::string& out) const {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          out.append("null");
        } else if constexpr (std::is_same_v<T, bool>) {
          out.append(v ? "true" : "false");
        } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
          fmt::format_to(std::back_inserter(out), "{}", v);
        } else if constexpr (std::is_same_v<T, double>) {
          append_double(out, v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          append_json_string(out, v);
        } else if constexpr (std::is_same_v<T, Array>) {
          out.push_back('[');
          bool first = true;
          // The comma goes before each element but the first, so an empty array is written as []
          // with no trailing comma.
          for (const Json& e : v) {
            if (!first) out.push_back(',');
            first = false;
            e.dump_to(out);
          }
          out.push_back(']');
        } else {
          out.push_back('{');
          bool first = true;
          for (const auto& [k, e] : v) {
            if (!first) out.push_back(',');
            first = false;
            append_json_string(out, k);
            out.push_back(':');
            e.dump_to(out);
          }
          out.push_back('}');
        }
      },
      value_);
}

std::string Json::dump() const {
  std::string out;
  dump_to(out);
  return out;
}

}  // namespace loglib
