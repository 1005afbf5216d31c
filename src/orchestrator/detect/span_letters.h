// The letter test of the page detectors: what counts as part of a word when a person span is
// snapped to word bounds and when a line is judged worth a model pass.
#pragma once

#include "core/filters/detail/text_scan.h"
#include "types/unicode.h"

namespace velmora::engine::detect {

// An ASCII letter, or an alphabetic character from U+00AA up (the Latin-1 signs below it are
// never letters).
[[nodiscard]] inline bool is_span_letter(char32_t c) {
  if (c < 0x80) return core::text_scan::is_ascii_letter(static_cast<char>(c));
  return c >= 0xAA && types::is_alphabetic(c);
}

}  // namespace velmora::engine::detect
