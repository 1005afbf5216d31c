// The values of the backend's page reading queries.
#pragma once

#include <cstdint>

namespace velmora::engine {

struct PageWords {};
struct PageUnderlines {};
struct ImageRegion {};
struct FilledRect {};
struct SigScan {};

}  // namespace velmora::engine
