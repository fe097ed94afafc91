// libopus's range decoder, which its shared library does not export: taken
// from the static library (see CMakeLists.txt) and declared here.
#include <cstdint>
#include <vector>

#include "reference.hpp"

extern "C" {
// libopus's ec_dec. Only libopus reads its fields; the padding leaves room
// should a release add some.
struct ec_dec_storage {
  alignas(16) unsigned char bytes[256];
};
void ec_dec_init(ec_dec_storage* dec, unsigned char* buf, std::uint32_t storage);
std::uint32_t ec_dec_uint(ec_dec_storage* dec, std::uint32_t ft);
}

namespace opus_test {

std::vector<std::uint32_t> reference_decode_uints(const std::vector<std::uint8_t>& bytes,
                                                  const std::vector<std::uint32_t>& totals) {
  std::vector<std::uint8_t> buf = bytes;
  ec_dec_storage dec{};
  ec_dec_init(&dec, buf.data(), static_cast<std::uint32_t>(buf.size()));
  std::vector<std::uint32_t> out;
  for (std::uint32_t ft : totals) out.push_back(ec_dec_uint(&dec, ft));
  return out;
}

}  // namespace opus_test
