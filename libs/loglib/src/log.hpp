#pragma once
// Levelled log records: one compact JSON object per line, delivered to the
// log-file writer when it runs and to the standard error stream otherwise.
//
//   LOGLIB_LOG(loglib::LogLevel::info, "innertube::streams", "YouTube streams resolved",
//              loglib::entry("title", title), loglib::entry("client", client));
//   LOGLIB_LOG(loglib::LogLevel::warn, "synhl::grammar", "grammar load failed",
//              LOGLIB_FIELD(error.text()));            // key "error.text"
//   LOGLIB_LOG(loglib::LogLevel::info, "synhl::grammar", "grammar manager ready",
//              loglib::whole(summary));                // the value is the payload
//
// Arguments after the message are evaluated only when the level passes.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "loglib/json.hpp"

namespace loglib {

enum class LogLevel : std::uint8_t { trace = 0, debug = 1, info = 2, warn = 3, error = 4 };

// "trace", "debug", "info", "warn" or "error".
std::string_view level_name(LogLevel level);

// Case-insensitive (ASCII) level name; anything else is none.
std::optional<LogLevel> parse_log_level(std::string_view text);

// The level named by LOG_LEVEL; info when it is unset or not a level name.
LogLevel read_log_level_env();

namespace detail {
// The threshold as a level number; -1 until the first use reads it.
extern std::atomic<int> g_threshold;
LogLevel init_threshold();
}  // namespace detail

// The process-wide threshold, read from the environment on first use and
// fixed afterwards.
inline LogLevel max_level() {
  const int v = detail::g_threshold.load(std::memory_order_acquire);
  if (v >= 0) return static_cast<LogLevel>(v);
  return detail::init_threshold();
}

inline bool enabled(LogLevel level) { return level >= max_level(); }

// "<name>#<number>" for the calling thread; "<number>#<number>" when unnamed.
std::string thread_label();

// A payload key from the source text of an expression: "&error.to_string()"
// gives "error.to_string".
std::string clean_payload_key(std::string_view expression);

// The last segment of a function path: "a::b::run" gives "run".
std::string_view function_name(std::string_view function_path);

// One record line, without the newline. A payload that could not be built
// gives "error serializing log entry: <message>" instead.
std::string write_log_record(LogLevel level, std::string_view thread, std::string_view module,
                             std::string_view function, std::string_view message,
                             const Json& payload);
std::string write_log_record(LogLevel level, std::string_view thread, std::string_view module,
                             std::string_view function, std::string_view message,
                             const base::Result<Json>& payload);
// Same, with the timestamp taken from `now` instead of the clock.
std::string write_log_record_at(std::chrono::system_clock::time_point now, LogLevel level,
                                std::string_view thread, std::string_view module,
                                std::string_view function, std::string_view message,
                                const base::Result<Json>& payload);

// Delivers one line: to the log-file writer when it has been started, else
// the line and a newline to the standard error stream, written whole.
void send_line(std::string_view line);

// Writes `text` to the standard error stream in one piece while the stream is
// locked, so that lines of different threads never interleave.
void write_stderr_whole(std::string_view text);

// ---- payload building ---------------------------------------------------

// Conversion of a call-site value to a JSON value. Types outside the common
// ones provide `to_log_json(const T&)` (found by argument-dependent lookup)
// returning Json, or base::Result<Json> when the conversion can fail.
template <class T>
base::Result<Json> to_log_value(const T& v);

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
}  // namespace detail

template <class T>
base::Result<Json> to_log_value(const T& v) {
  if constexpr (std::is_same_v<T, base::Error>) {
    return Json(v.text());
  } else if constexpr (std::is_constructible_v<Json, const T&>) {
    return Json(v);
  } else if constexpr (detail::IsOptional<T>::value) {
    if (!v) return Json(nullptr);
    return to_log_value(*v);
  } else if constexpr (detail::IsVector<T>::value) {
    Json arr = Json::array();
    for (const auto& e : v) {
      auto j = to_log_value(e);
      if (!j) return j;
      arr.push(std::move(*j));
    }
    return arr;
  } else {
    return base::Result<Json>(to_log_json(v));
  }
}

struct Entry {
  std::string key;
  base::Result<Json> value;
};

struct Whole {
  base::Result<Json> value;
};

template <class T>
Entry entry(std::string_view key, const T& value) {
  return Entry{std::string(key), to_log_value(value)};
}

template <class T>
Whole whole(const T& value) {
  return Whole{to_log_value(value)};
}

// An object of the entries; the first entry whose value could not be
// converted makes the whole payload fail.
base::Result<Json> build_payload(std::span<Entry> entries);

inline base::Result<Json> make_payload() { return Json::object(); }
inline base::Result<Json> make_payload(Whole w) { return std::move(w.value); }
template <class... E>
  requires(std::same_as<std::decay_t<E>, Entry> && ...)
base::Result<Json> make_payload(E&&... entries) {
  Entry list[] = {std::forward<E>(entries)...};
  return build_payload(list);
}

// The logging call behind the macros: level test, thread label, function
// name, serialisation, delivery.
void log(LogLevel level, std::string_view module, std::string_view function_path,
         std::string_view message, const base::Result<Json>& payload);

}  // namespace loglib

// An entry whose key is cleaned from the expression's own source text.
#define LOGLIB_FIELD(expr) \
  ::loglib::Entry { ::loglib::clean_payload_key(#expr), ::loglib::to_log_value(expr) }

// Logs from the enclosing function (its name comes from __func__).
#define LOGLIB_LOG(level, module, message, ...) \
  LOGLIB_LOG_IN(level, module, __func__, message __VA_OPT__(, ) __VA_ARGS__)

// Logs with an explicit function path; its last segment names the function.
#define LOGLIB_LOG_IN(level, module, function_path, message, ...)                              \
  do {                                                                                         \
    const ::loglib::LogLevel loglib_level_ = (level);                                          \
    if (::loglib::enabled(loglib_level_)) {                                                    \
      ::loglib::log(loglib_level_, (module), (function_path), (message),                       \
                    ::loglib::make_payload(__VA_ARGS__));                                      \
    }                                                                                          \
  } while (0)
