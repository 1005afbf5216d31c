// The values of the backend's edit adapters: the reports of the metadata scrubs, the tokens drawn,
// the tag and annotation channels and the signature-ink strip, copied from the PDF layer's outcomes
// so that callers above the backend need not reach into the document layer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orchestrator/entry/error.h"
#include "pdf/objmodel/object.h"
#include "pdf/sidechannels/annotstrings.h"
#include "pdf/sidechannels/sigcand.h"

namespace velmora::engine {

// One replacement token: its text and where and how large it is drawn, in the page's canonical
// frame (origin top-left, y downwards).
struct DrawToken {
  std::string text;
  float x = 0;
  float y = 0;
  float size = 0;
};

// What became of one token: an error, or whether the token drawer drew it (an empty text or a
// size of 0 is not drawn, and that is no error).
struct DrawOutcome {
  std::optional<EngineError> error;
  bool drawn = false;
};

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

// One string of the tag channel (marked-content and structure-tree alternates) with where it
// lives: the page (none for a structure element without one), its text and the page text it
// stands for, the structure element and key that hold it (none for a span's value, which is
// scrubbed by value), its visual box and the channel's label ("span-actualtext", "actualtext",
// "alt", "e" or "t").
struct TagChannelString {
  std::optional<size_t> page;
  std::string text;
  std::string visible_text;
  std::optional<std::pair<pdf::ObjectId, std::string>> target;
  std::optional<std::array<float, 4>> rect;
  std::string channel;
};

// A structure-tree key to delete: the element's object and the key.
struct TagStructKey {
  pdf::ObjectId id;
  std::string key;
  friend bool operator==(const TagStructKey&, const TagStructKey&) = default;
};

// An annotation string as the harvest gives it; the scrub uses its page, annotation and key.
using AnnotStringEntry = pdf::annotstrings::AnnotString;

// A rectangle the signature-ink strip clears, in the page's canonical frame (origin top-left,
// y downwards).
using RemovalRect = pdf::sigcand::Box;

// What the signature-ink strip took out (image names dropped, paths, images and form draws
// removed) and the ink inside the rectangles it could not remove. The empty report is "nothing
// found"; a report with `unremovable` boxes never means the area is clean.
using StripReport = pdf::sigcand::StripReport;

}  // namespace velmora::engine
