// The values of the form harvests: the kind of a harvested value and a form box.
#pragma once

#include <cstdint>

namespace velmora::engine {

struct FormBoxRect {};
enum class FieldType : uint8_t {};

}  // namespace velmora::engine
