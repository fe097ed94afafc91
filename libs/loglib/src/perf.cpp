/*
 * Measures a stretch of code with the steady clock and logs the duration once. Whether a span
 * reports is decided at its start, and ending it builds the payload and sends the record directly,
 * without testing the level again.
 */
#include "loglib/perf.hpp"

namespace loglib {

PerfSpan::PerfSpan(LogLevel level, bool enabled, std::string_view span, std::string_view module,
                   std::string_view function, std::string_view file, std::uint32_t line)
    : level_(level),
      enabled_(enabled),
      start_(std::chrono::steady_clock::now()),
      span_(span),
      module_(module),
      function_(function),
      file_(file),
      line_(line) {}

PerfSpan::PerfSpan(PerfSpan&& other) noexcept
    : level_(other.level_),
      enabled_(other.enabled_),
      start_(other.start_),
      span_(other.span_),
      module_(other.module_),
      function_(other.function_),
      file_(other.file_),
      line_(other.line_) {
  // The start time was copied, so the new span still measures from the original beginning.
  other.enabled_ = false;  // only one of the two reports
}

PerfSpan PerfSpan::start(LogLevel level, std::string_view span, std::string_view module,
                         std::string_view function, std::string_view file, std::uint32_t line) {
  return PerfSpan(level, level >= max_level(), span, module, function, file, line);
}

// Expects a duration that isn't negative, as the count is cast to unsigned. For 1,234,567,890 ns,
// secs is 1 and nanos 234,567,890, giving about 1234.56789 for elapsed_ms and 1,234,567 for
// elapsed_us, whose division drops the rest.
Json perf_span_payload(std::chrono::nanoseconds elapsed, std::string_view file,
                       std::uint32_t line, std::string_view span) {
  const auto total_ns = static_cast<std::uint64_t>(elapsed.count());
  const std::uint64_t secs = total_ns / 1'000'000'000;
  const std::uint64_t nanos = total_ns % 1'000'000'000;
  const double elapsed_s = static_cast<double>(secs) + static_cast<double>(nanos) / 1e9;
  Json payload = Json::object();
  payload.set("elapsed_ms", elapsed_s * 1000.0);
  payload.set("elapsed_us", secs * 1'000'000 + nanos / 1000);
  payload.set("file", file);
  payload.set("line", line);
  payload.set("rss_bytes", nullptr);
  payload.set("rss_delta_bytes", nullptr);
  payload.set("span", span);
  return payload;
}

void PerfSpan::finish() {
  if (!enabled_) return;
  // Cleared before the work, so a second call would send nothing.
  enabled_ = false;
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now() - start_);
  const Json payload = perf_span_payload(elapsed, file_, line_, span_);
  const std::string label = thread_label();
  send_line(write_log_record(level_, label, module_, function_, "perf span", payload));
}

}  // namespace loglib
