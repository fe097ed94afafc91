#include "base/error.hpp"

#include <cstring>

namespace base {

Error Error::with_cause(std::string_view phrase, std::string_view cause) {
  std::string t;
  t.reserve(phrase.size() + 2 + cause.size());
  t.append(phrase).append(": ").append(cause);
  return Error(std::move(t));
}

Error Error::context(std::string_view phrase) const { return with_cause(phrase, text_); }

std::string errno_text(int err) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* s = strerror_r(err, buf, sizeof buf);
  return s ? std::string(s) : std::string("error ") + std::to_string(err);
}

}  // namespace base
