// The values of the backend's edit adapters: the reports of the metadata scrubs, copied from the
// PDF layer's outcomes so that callers above the backend need not reach into the document layer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::engine {

struct DrawToken {};
struct DrawOutcome {};

// What scrub_info_dict did to the trailer's information dictionary.
struct InfoScrubReport {
  // Names of the entries the dictionary held before the scrub, in its order (lossy UTF-8).
  std::vector<std::string> removed_keys;
  // An existing information dictionary was emptied down to /Creator.
  bool scrubbed_existing = false;
  // There was no usable dictionary, so a new one holding /Creator alone was added.
  bool created = false;
  friend bool operator==(const InfoScrubReport&, const InfoScrubReport&) = default;
};

// What strip_object_metadata took out, in the order the run's scrub line prints them.
struct MetadataStripReport {
  uint64_t metadata_removed = 0;     // /Metadata entries deleted (the catalog's is kept)
  uint64_t thumbs_removed = 0;       // /Thumb entries deleted
  uint64_t jpegs_stripped = 0;       // JPEG streams rewritten without their metadata segments
  uint64_t jpeg_bytes_stripped = 0;  // bytes those streams shrank by, summed
  uint64_t jpegs_left = 0;           // JPEG streams the rewrite left as they were
  friend bool operator==(const MetadataStripReport&, const MetadataStripReport&) = default;
};

struct TagChannelString {};
struct AnnotStringEntry {};
struct RemovalRect {};
struct StripReport {};

}  // namespace velmora::engine
