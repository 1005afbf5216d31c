// The editor's edits file: the records the desktop editor hands the engine for one document (the
// source and output paths, the boxes to apply, a few switches, and for the picture mode its image
// extras) and their strict reading from the file's text. Reading the file from disk, checking the
// paths and applying the boxes are left to the command modes.
//
// Both readers take the same text: a JSON object whose keys are compared byte for byte, unknown
// keys skipped (also when repeated), a repeated known key refused, a missing required key refused
// at the object's end. Anything but an object at the top level is refused. An entry may also be
// written positionally, as an array of its values in field order (at least page and box). Every
// refusal carries " at line L column C", where reading stood.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/wirejson/reader.h"

namespace velmora::engine::edits {

// Resolution of the picture mode when the file names none.
inline constexpr uint32_t kDefaultDpi = 200;
// The resolutions the picture mode accepts. 2400 dpi is already a 20,400 x 26,400 pixel render of
// a Letter page (about 1.6 GB as RGB); anything above it is a typing slip, not a request, and 0
// would divide the page into no pixels at all.
inline constexpr uint32_t kMinDpi = 1;
inline constexpr uint32_t kMaxDpi = 2400;

// One box. `rect` is x0, y0, x1, y1 in points on the page as stored (before /Rotate), origin at
// the media box's bottom-left corner, y upwards; every number read is finite.
struct RedactionEntry {
  uint64_t page = 0;
  std::optional<std::array<float, 4>> rect;
  std::optional<std::string> entity_type;
  std::optional<std::string> origin;
  std::optional<std::string> group;
  std::optional<std::string> label;
  std::optional<float> scrub_x1;  // a narrower right edge; finite when present
  friend bool operator==(const RedactionEntry&, const RedactionEntry&) = default;
};

// What the application of the boxes reads.
struct EditsCore {
  bool tokenize = false;
  std::optional<std::string> password;
  std::vector<RedactionEntry> redactions;  // in file order
  bool review = false;
  friend bool operator==(const EditsCore&, const EditsCore&) = default;
};

struct EditsSpec {
  std::string source_pdf;
  std::string output_pdf;
  std::optional<std::string> review_work_root;
  EditsCore core;
  friend bool operator==(const EditsSpec&, const EditsSpec&) = default;
};

// The picture mode's own keys of the same file.
struct ImageSpecExtra {
  std::string output_image;
  std::string image_format;
  uint32_t dpi = kDefaultDpi;  // within kMinDpi..kMaxDpi
  std::optional<std::string> helper;
  friend bool operator==(const ImageSpecExtra&, const ImageSpecExtra&) = default;
};

// Reads the edits file's text. `source_pdf` is checked for before `output_pdf`. A box or narrower
// right edge beyond the 32-bit float range (an infinity once rounded) is refused as "invalid value:
// ..., expected a finite f32". Never reads past `text`; the whole text is refused or accepted.
[[nodiscard]] core::wirejson::Read<EditsSpec> read_edits_text(std::string_view text);

// Reads the image extras from the same text; the edits keys are unknown keys here. `output_image`
// is checked for before `image_format`. A `dpi` outside kMinDpi..kMaxDpi is refused as "invalid
// value: ..., expected a dpi from 1 to 2400".
[[nodiscard]] core::wirejson::Read<ImageSpecExtra> read_image_extra_text(std::string_view text);

}  // namespace velmora::engine::edits
