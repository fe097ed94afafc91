// Decoding any text either fails with a message or gives text that encodes
// back to something that decodes to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "encoding/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decoded = encoding::url::percent_decode(text);
  if (!decoded) {
    if (decoded.error().text().empty()) __builtin_trap();
    return 0;
  }
  auto again = encoding::url::percent_decode(encoding::url::percent_encode(*decoded));
  if (!again || *again != *decoded) __builtin_trap();
  (void)encoding::url::encode_query_component(text);
  return 0;
}
