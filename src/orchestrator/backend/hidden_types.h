// The switches and the report of the hidden-channel scrub.
#pragma once

#include <cstdint>

namespace velmora::engine {

struct HiddenChannelOptions {};
struct HiddenChannelReport {};

}  // namespace velmora::engine
