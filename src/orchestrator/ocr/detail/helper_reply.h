// The JSON records of the OCR helper's word and orientation lines, and the engine's rule for an
// upside-down answer. Reading the lines off the pipe is the client's (vision_helper.cpp).
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "orchestrator/entry/error.h"
#include "orchestrator/ocr/vision_helper.h"

namespace velmora::engine::ocr::detail {

// One word line: pixels of the raster that was sent, origin top-left, y downwards.
struct HelperWord {
  std::string text;
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  float conf = 0;
};

// One orientation line; scores by rotation ("0", "180", ...).
struct HelperOrient {
  int32_t rot = 0;
  bool mirror = false;
  std::map<std::string, double> scores;
};

// An object {"text", "x", "y", "w", "h", "conf"?} or an array in that order; unknown keys are
// ignored, a key given twice is an error, nothing but JSON white space may follow. Errors are the
// JSON reader's text with " at line {} column {}".
[[nodiscard]] std::expected<HelperWord, EngineError> parse_helper_word(std::string_view line);
// An object {"rot", "mirror", "scores"?} or an array [rot, mirror, scores?]; otherwise as above.
[[nodiscard]] std::expected<HelperOrient, EngineError> parse_helper_orient(std::string_view line);

// The answer for one orientation line: an upside-down answer counts only with a decisive margin
// (inverted ≥ max(2 × upright, upright + 40)); when it does not, `note` receives the line for
// standard error.
[[nodiscard]] OrientAnswer decide_orientation(const HelperOrient& probe, std::string& note);

}  // namespace velmora::engine::ocr::detail
