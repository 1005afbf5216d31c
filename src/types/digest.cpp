/*
 * Hashes the whole view in one OpenSSL call, by length, so embedded zero bytes count.
 */
#include "types/digest.h"

#include <openssl/sha.h>

namespace velmora::types {

Sha256 sha256(std::string_view bytes) {
  Sha256 out{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data());
  return out;
}

}  // namespace velmora::types
