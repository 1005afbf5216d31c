// The image lane: a PNG, JPEG, HEIC or TIFF redacted by wrapping every picture as a page of an
// internal PDF, running the PDF road on it, rendering the redacted pages back, encoding them in
// the input's own format and proving by OCR that no detected literal can still be read; only then
// is the output written, atomically. Choosing the lane (by the input's kind) is left to the run
// driver, the redaction itself to the PDF road.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orchestrator/imagetier/kind.h"
#include "orchestrator/run/run.h"

namespace velmora::engine::imagetier {

// The development diagnostic that keeps the lane's temporary files when it is exactly "1".
inline constexpr std::string_view kKeepTempsVariable = "REDACT_IMGTIER_KEEP";
// Below this effective resolution (dots per inch, from the OCR word heights) the outcome carries
// a low-resolution advisory.
inline constexpr float kLowResolutionFloor = 140.0F;

// Redacts opts.input, an image of `kind`, into opts.output. The outcome is the PDF road's for the
// wrapped document, with the image's document label as its name and the lane's low-resolution
// advisory (or none) as its quality warning. Every failure writes nothing to opts.output; a
// failure of the PDF road comes back under the context "image-tier pipeline ({document})",
// except a cancellation, which comes back unchanged. Temporary files (no image work root) are
// deleted on every way out unless kKeepTempsVariable is "1"; the editor-session folder's
// documents stay.
[[nodiscard]] run::RunResult run_image_redaction(const Options& opts, ImageKind kind);

// The refusal of a file of several pictures when `helper_message` (a failed decode's text) holds
// "IMAGE_MULTI_IMAGE " followed by a word that reads as a count (digits, optionally after "+",
// within 32 bits): "IMAGE_MULTI_IMAGE: this {KIND} file holds {n} pictures, and only a file that
// holds one picture can be redacted; nothing was redacted". Nothing otherwise.
[[nodiscard]] std::optional<std::string> multi_image_refusal(std::string_view helper_message,
                                                             ImageKind kind);

// The advisory for an effective resolution below kLowResolutionFloor (NaN and none give none):
// kind "low_resolution", the resolution rounded half away from zero and held at 0 or more.
[[nodiscard]] std::optional<QualityWarning> low_resolution_advisory(
    std::optional<float> effective_ppi);

}  // namespace velmora::engine::imagetier
