// The SHA-256 of a byte string as lower-case hex, for tests that check a committed table against
// the digest its generator recorded.
#pragma once

#include <openssl/evp.h>

#include <string>

#include <fmt/format.h>

namespace velmora::testkit {

inline std::string hex_sha256(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned int k = 0; k < len; ++k) out += fmt::format("{:02x}", md[k]);
  return out;
}

}  // namespace velmora::testkit
