#pragma once
// A scope guard that reports how long a stretch of code ran, as one
// "perf span" record written when the guard goes out of scope.
//
//   auto span = loglib::PerfSpan::start(loglib::LogLevel::trace, "parse",
//                                       "synhl::highlight", "parse", __FILE__, __LINE__);
#include <chrono>
#include <cstdint>
#include <string_view>

#include "loglib/json.hpp"
#include "loglib/log.hpp"

namespace loglib {

class PerfSpan {
public:
  // The texts must outlive the span (call sites pass constants).
  static PerfSpan start(LogLevel level, std::string_view span, std::string_view module,
                        std::string_view function, std::string_view file, std::uint32_t line);

  PerfSpan(PerfSpan&& other) noexcept;
  PerfSpan& operator=(PerfSpan&&) = delete;
  PerfSpan(const PerfSpan&) = delete;
  PerfSpan& operator=(const PerfSpan&) = delete;
  ~PerfSpan() { finish(); }

  [[nodiscard]] bool enabled() const noexcept { return enabled_; }

private:
  PerfSpan(LogLevel level, bool enabled, std::string_view span, std::string_view module,
           std::string_view function, std::string_view file, std::uint32_t line);
  void finish();

  LogLevel level_;
  bool enabled_;
  std::chrono::steady_clock::time_point start_;
  std::string_view span_;
  std::string_view module_;
  std::string_view function_;
  std::string_view file_;
  std::uint32_t line_;
};

// The payload of a span's record for a measured duration.
Json perf_span_payload(std::chrono::nanoseconds elapsed, std::string_view file,
                       std::uint32_t line, std::string_view span);

}  // namespace loglib
