// The load options every document load of the engine uses: the 64 MiB cap per compressed section, with or
// without a password, and the DECOMPRESSION_LIMIT message. Loading itself is the object model's; repair is repair.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pdf/objmodel/error.h"
#include "pdf/objmodel/loader.h"

namespace velmora::pdf::loadopts {

// Largest decoded size of one compressed section (object stream or
// cross-reference stream) that a load expands. 64 MiB: the largest object
// streams of real documents in the corpus are a few MiB; past this a section
// is a decompression bomb, not a document.
inline constexpr uint64_t kSectionDecompressCap = 67108864;
// The same cap in MiB, as the refusal message states it.
inline constexpr uint64_t kSectionDecompressCapMib = kSectionDecompressCap / (1024 * 1024);

// Options for a load without a password: the section cap, every other
// option at the object model's default, except that a file whose password
// is not the empty one loads as stored (undecrypted, `security` empty, the
// trailer's /Encrypt in place) instead of failing, so that the caller can
// see how it is encrypted and reload it with bounded_with_password. Never fails.
[[nodiscard]] LoadOptions bounded();

// Options for a load with a password: a copy of it and the same cap. A
// password that opens the file neither as user nor as owner fails the load
// (kPassword). Never fails.
[[nodiscard]] LoadOptions bounded_with_password(std::string_view password);

// The DECOMPRESSION_LIMIT message shown when a document asks to expand a
// section past kSectionDecompressCap. Never fails.
[[nodiscard]] std::string decompression_limit_error();

// The DECOMPRESSION_LIMIT message for a decompression-limit error `e`: the
// one above for a section past the cap, and for a load whose sections,
// none past the cap, together pass the loader's expansion budget one that
// says so (kMaxExpansionFactor times the file's size). Never fails.
[[nodiscard]] std::string decompression_limit_error(const ObjError& e);

// True when the error is the object model's decompression-limit kind (a
// section or stream passed its cap). Never fails.
[[nodiscard]] inline bool is_decompression_limit(const ObjError& e) {
  return e.kind == ObjErrorKind::kDecompressionLimit;
}

}  // namespace velmora::pdf::loadopts
