#include <openssl/evp.h>

#include "torrent/types.hpp"

namespace torrent {

Sha1Digest sha1(ByteView data) {
  Sha1Digest out{};
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha1(), nullptr);
  return out;
}

}  // namespace torrent
