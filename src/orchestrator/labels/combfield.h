// Comb boxes: identifiers printed one character per box come out of the text layer (or OCR) as
// single characters far apart, in spans of their own or as one span of characters parted by
// single spaces. comb_runs puts them back together as values with their box and byte range; what
// a value is, and whether a caption governs it, is left to the form-field identifier pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "orchestrator/passes/textgeom.h"
#include "types/pattern.h"

namespace velmora::engine::combfield {

// One character of a comb span: the span it came from, its bytes in the flat text, its box (its
// own edges, the span's top and bottom) and whether it is a separator ("/", "-", U+2013, ".").
struct CombChar {
  size_t span = 0;
  uint64_t byte_start = 0;
  uint64_t byte_end = 0;
  float x0 = 0;
  float y0 = 0;
  float x1 = 0;
  float y1 = 0;
  char32_t ch = 0;
  bool separator = false;
};

// One value read from comb boxes: its letters and digits (no spaces, no separators), the spans it
// was read from (ascending, no repeats), the union box and byte range of its characters and the
// separators between them.
struct CombRun {
  std::string text;
  std::vector<size_t> spans;
  float x0 = 0;
  float y0 = 0;
  float x1 = 0;
  float y1 = 0;
  uint64_t byte_start = 0;
  uint64_t byte_end = 0;
};

// The characters of every upright span whose trimmed text is a comb cell (COMB_CELL_RE), spaces
// left out, ordered by left edge (stable; a NaN edge after every number). A span without
// character boxes shares its width evenly among its characters. The error is a pattern limit.
[[nodiscard]] std::expected<std::vector<CombChar>, types::PatternError> comb_chars(
    std::span<const FlatSpan> spans);

// How many leading characters of a run stay regular: the left edges' steps are sorted (NaN last)
// and the run is cut after the first step wider than 1.9 times the median step; all of them when
// none is. Fewer than two edges stay whole.
[[nodiscard]] size_t regular_length(std::span<const float> lefts);

// The comb values of one page source: runs of spaced characters across spans, in the order they
// are accepted, then the single spans that are a spaced value of four or more characters
// (SPACED_RUN_RE) and took no part in a run, in span order. The error is a pattern limit.
[[nodiscard]] std::expected<std::vector<CombRun>, types::PatternError> comb_runs(
    std::span<const FlatSpan> spans);

}  // namespace velmora::engine::combfield
