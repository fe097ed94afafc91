// Any text must parse or fail with a message; deep nesting must fail cleanly.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "filter-query/query.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto q = filter_query::parse(text);
  if (!q) {
    if (q.error().text().empty()) __builtin_trap();
  } else {
    (void)q->value_of("year");
  }
  return 0;
}
