// Load options shared by the harnesses that edit and save a document: the
// engine's bounded load, with the per-section cap lowered so that a
// decompression bomb costs a fuzzing run little.
#pragma once

#include <cstdint>

#include "pdf/doc/loadopts.h"
#include "pdf/objmodel/loader.h"

namespace velmora::fuzz {

// A 1 MiB section is far past anything a mutated seed needs.
inline constexpr uint64_t kFuzzSectionCap = uint64_t{1} << 20;

inline pdf::LoadOptions bounded_fuzz_load() {
  pdf::LoadOptions options = pdf::loadopts::bounded();
  options.section_decompress_cap = kFuzzSectionCap;
  return options;
}

}  // namespace velmora::fuzz
