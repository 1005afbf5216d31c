// The SHA-256 digest of a byte string, for keys that stand for texts or pictures too large to
// keep as keys themselves.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace velmora::types {

using Sha256 = std::array<uint8_t, 32>;

[[nodiscard]] Sha256 sha256(std::string_view bytes);

}  // namespace velmora::types
