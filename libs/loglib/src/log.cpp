/*
 * Turns a log call into one line of text and delivers it. A call passes the level threshold, gets
 * a thread label and a bare function name, is formatted together with its payload, and goes to the
 * log channel, or to the standard error stream when there is no channel or it is closed. The
 * threshold is shared by the whole process and read from the environment once. Helpers here also
 * derive payload keys from source text and gather entries into a payload object.
 */
#include "loglib/log.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "base/thread.hpp"
#include "base/utf8.hpp"
#include "loglib/sink.hpp"
#include "loglib/unicode.hpp"

namespace loglib {

std::string_view level_name(LogLevel level) {
  switch (level) {
    case LogLevel::trace: return "trace";
    case LogLevel::debug: return "debug";
    case LogLevel::info: return "info";
    case LogLevel::warn: return "warn";
    case LogLevel::error: return "error";
  }
  // Reached only by a value outside the enumerators, such as one cast from a number.
  return "info";
}

std::optional<LogLevel> parse_log_level(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string folded(text);
  // Folds only A to Z, so the result doesn't depend on the locale. "WARN" matches; "warning" or "
  // warn" with a space does not.
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (folded == "trace") return LogLevel::trace;
  if (folded == "debug") return LogLevel::debug;
  if (folded == "info") return LogLevel::info;
  if (folded == "warn") return LogLevel::warn;
  if (folded == "error") return LogLevel::error;
  return std::nullopt;
}

LogLevel read_log_level_env() {
  const char* v = std::getenv("LOG_LEVEL");
  // A string_view must not be built from a null pointer, so the unset case is handled before
  // parsing.
  if (v == nullptr) return LogLevel::info;
  return parse_log_level(v).value_or(LogLevel::info);
}

namespace detail {

// Constant-initialised, so code that logs while other static objects are being constructed already
// sees -1 and takes the slow path.
std::atomic<int> g_threshold{-1};

namespace {
std::once_flag g_threshold_once;
}  // namespace

// Concurrent first callers wait here until the environment has been read.
LogLevel init_threshold() {
  std::call_once(g_threshold_once, [] {
    g_threshold.store(static_cast<int>(read_log_level_env()), std::memory_order_release);
  });
  return static_cast<LogLevel>(g_threshold.load(std::memory_order_acquire));
}

}  // namespace detail

std::string thread_label() {
  const std::string number = fmt::format("{}", base::current_thread_number());
  const std::optional<std::string> name = base::current_thread_name();
  // A thread named worker with number 7 gives "worker#7"; without a name it gives "7#7".
  return fmt::format("{}#{}", name ? *name : number, number);
}

// Strips one leading & and a surrounding pair of quotes, then replaces each run of other
// characters with one underscore and trims underscores at both ends. "a->b" gives "a_b", and
// "items[0].name" gives "items_0_.name".
std::string clean_payload_key(std::string_view expression) {
  std::string_view s = base::utf8::trim(expression);
  if (!s.empty() && s.front() == '&') s = base::utf8::trim(s.substr(1));
  // The size test keeps a lone quotation mark from counting as both the opening and the closing
  // one.
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);

  std::string key;
  key.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const base::utf8::Step st = base::utf8::step_at(s, i);
    const char32_t c = st.code_point;
    bool keep = false;
    // Invalid bytes are never kept; they act as separators like punctuation.
    if (st.valid) {
      if (c < 0x80) {
        keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '_';
      } else {
        keep = detail::is_alphanumeric(c);
      }
    }
    if (keep) {
      key.append(s.substr(i, st.length));
    } else if (key.empty() || key.back() != '_') {
      // Reached only for replaced characters, so underscores written in the source survive: "a__b"
      // stays as it is.
      key.push_back('_');
    }
    i += st.length;
  }
  const std::size_t first = key.find_first_not_of('_');
  // Nothing usable was left, as with "()", and the key is empty.
  if (first == std::string::npos) return {};
  const std::size_t last = key.find_last_not_of('_');
  return key.substr(first, last - first + 1);
}

std::string_view function_name(std::string_view function_path) {
  const std::size_t colon = function_path.rfind(':');
  // A plain name without a colon, such as the value of __func__, is returned whole. The result is
  // a view into the argument and lives no longer than its text.
  if (colon == std::string_view::npos) return function_path;
  return function_path.substr(colon + 1);
}

namespace {

// Appends the fields by hand in a fixed order, since a Json object would sort its keys. A null
// payload stands for a failed conversion and gives a plain text line, not JSON. Flooring the time
// means 1.5 ms before the epoch becomes -2, not -1.
std::string format_record(std::chrono::system_clock::time_point now, LogLevel level,
                          std::string_view thread, std::string_view module,
                          std::string_view function, std::string_view message,
                          const Json* payload) {
  if (payload == nullptr) return fmt::format("error serializing log entry: {}", message);
  // Whole milliseconds, rounded towards the past also before the epoch.
  const std::int64_t timestamp =
      std::chrono::floor<std::chrono::milliseconds>(now).time_since_epoch().count();
  std::string out;
  out.reserve(128);
  out.append("{\"timestamp\":");
  fmt::format_to(std::back_inserter(out), "{}", timestamp);
  out.append(",\"level\":");
  append_json_string(out, level_name(level));
  out.append(",\"thread\":");
  append_json_string(out, thread);
  out.append(",\"module\":");
  append_json_string(out, module);
  out.append(",\"function\":");
  append_json_string(out, function);
  out.append(",\"message\":");
  append_json_string(out, message);
  out.append(",\"payload\":");
  payload->dump_to(out);
  out.push_back('}');
  return out;
}

}  // namespace

std::string write_log_record_at(std::chrono::system_clock::time_point now, LogLevel level,
                                std::string_view thread, std::string_view module,
                                std::string_view function, std::string_view message,
                                const base::Result<Json>& payload) {
  // Only the fact of a failure is passed on; the error's own text does not appear in the line.
  return format_record(now, level, thread, module, function, message,
                       payload ? &*payload : nullptr);
}

std::string write_log_record(LogLevel level, std::string_view thread, std::string_view module,
                             std::string_view function, std::string_view message,
                             const base::Result<Json>& payload) {
  return format_record(std::chrono::system_clock::now(), level, thread, module, function, message,
                       payload ? &*payload : nullptr);
}

std::string write_log_record(LogLevel level, std::string_view thread, std::string_view module,
                             std::string_view function, std::string_view message,
                             const Json& payload) {
  return format_record(std::chrono::system_clock::now(), level, thread, module, function, message,
                       &payload);
}

void write_stderr_whole(std::string_view text) {
  // The stream lock is recursive for its owner, so the stdio calls below can take it again.
  // Holding it across both keeps the write and its flush together.
  flockfile(stderr);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  funlockfile(stderr);
}

void send_line(std::string_view line) {
  const std::shared_ptr<LogChannel>* sender = detail::global_sender();
  // No channel exists, so the newline is added here and text and newline go out in a single write.
  if (sender == nullptr) {
    std::string whole;
    whole.reserve(line.size() + 1);
    whole.append(line);
    whole.push_back('\n');
    write_stderr_whole(whole);
    return;
  }
  // The message owns a copy of the line, because the caller's view may end before the message is
  // handled. A false result means the channel is closed, and the line is then saved to standard
  // error.
  if (!(*sender)->send(LogMessage{LogMessage::Line{std::string(line)}})) {
    write_stderr_whole(fmt::format("failed to send log message: {}, Original log: {}\n",
                                   "sending on a closed channel", line));
  }
}

// Moves the values out of the entries, so the caller must not use them afterwards. When two
// entries share a key, the later one wins: a=1 then a=2 gives {"a":2}.
base::Result<Json> build_payload(std::span<Entry> entries) {
  Json obj = Json::object();
  for (Entry& e : entries) {
    if (!e.value) return std::unexpected(e.value.error());
    obj.set(e.key, std::move(*e.value));
  }
  return obj;
}

void log(LogLevel level, std::string_view module, std::string_view function_path,
         std::string_view message, const base::Result<Json>& payload) {
  // The macros test the level before evaluating their arguments; this second test covers direct
  // callers.
  if (!enabled(level)) return;
  const std::string label = thread_label();
  const std::string line =
      write_log_record(level, label, module, function_name(function_path), message, payload);
  send_line(line);
}

}  // namespace loglib
