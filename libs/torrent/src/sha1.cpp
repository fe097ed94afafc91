/*
 * Computes SHA-1 through OpenSSL's EVP interface, either in one call or in parts; the incremental
 * object keeps one context, which its constructor readies and each finish restarts for the next
 * message.
 */
#include <openssl/evp.h>

#include "torrent/types.hpp"

namespace torrent {

Sha1Digest sha1(ByteView data) {
  Sha1Digest out{};
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha1(), nullptr);
  return out;
}

Sha1::Sha1() : ctx_(EVP_MD_CTX_new()) { reset(); }

Sha1::~Sha1() { EVP_MD_CTX_free(ctx_); }

void Sha1::reset() { EVP_DigestInit_ex(ctx_, EVP_sha1(), nullptr); }

void Sha1::update(ByteView data) { EVP_DigestUpdate(ctx_, data.data(), data.size()); }

Sha1Digest Sha1::finish() {
  Sha1Digest out{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_, out.data(), &len);
  reset();
  return out;
}

}  // namespace torrent
