// Any reply body must read or fail with a positioned message inside the text;
// deep nesting, bad escapes and huge numbers must fail cleanly.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "api/read_json.hpp"

namespace {

template <class T>
void read_as(std::string_view text) {
  auto r = api::read_json<T>(text);
  if (r) return;
  const api::JsonReadError& e = r.error();
  if (e.message.empty() || e.line < 1 || e.column > text.size()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  read_as<api::JsonValue>(text);
  read_as<std::vector<api::MovieEntry>>(text);
  read_as<api::AlbumDetail>(text);
  read_as<api::DiscoverEntry>(text);
  read_as<api::ZuvStats>(text);
  read_as<api::TrackLyrics>(text);
  read_as<api::AccountsFile>(text);
  (void)api::read_json_list_lenient<api::PendingUpload>(text);
  return 0;
}
