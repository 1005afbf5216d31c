// The values of the backend's edit adapters.
#pragma once

#include <cstdint>

namespace velmora::engine {

struct DrawToken {};
struct DrawOutcome {};
struct InfoScrubReport {};
struct MetadataStripReport {};
struct TagChannelString {};
struct AnnotStringEntry {};
struct RemovalRect {};
struct StripReport {};

}  // namespace velmora::engine
