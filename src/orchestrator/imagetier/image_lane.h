// The image lane: a PNG, JPEG, HEIC or TIFF redacted by wrapping every picture as a page of an
// internal PDF, running the PDF road on it, rendering the redacted pages back, encoding them in
// the input's own format and proving by OCR that no detected literal can still be read; only then
// is the output written, atomically. Choosing the lane (by the input's kind) is left to the run
// driver, the redaction itself to the PDF road.
#pragma once

#include <cstddef>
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

// The code of the refusal of an output name the lane cannot write for its input.
inline constexpr std::string_view kOutputFormatCode = "IMAGE_OUTPUT_FORMAT";

// Redacts opts.input, an image of `kind`, into opts.output. The output is written in the format
// its name asks for (kind_of_output_name), or in the input's own when the name asks for none; it
// says the input's resolution (each page's, when the picture declared one) or else opts.dpi, and
// stands as the input stood (a page the road turned to read it is turned back). A name the lane
// cannot honour is refused before any decoding (output_format_refusal; a .heic name where the OCR
// helper has no HEIC encoder). The outcome is the PDF road's for the wrapped document, with the
// image's document label as its name and the lane's low-resolution advisory (or none) as its
// quality warning. Every failure writes nothing to opts.output; a failure of the PDF road comes
// back under the context "image-tier pipeline ({document})", except a cancellation, which comes
// back unchanged. Temporary files (no image work root) live in a private folder that goes on
// every way out, fatal and stop signals included, unless kKeepTempsVariable is "1"; the
// editor-session folder's documents stay.
[[nodiscard]] run::RunResult run_image_redaction(const Options& opts, ImageKind kind);

// The refusal of an output format that cannot hold the input: a TIFF of `pages` (two or more)
// pages asked for as a one-picture format: "IMAGE_OUTPUT_FORMAT: this TIFF file holds {n} pages,
// and a {FORMAT} file holds one picture; name the output .tif or .tiff; nothing was redacted".
// Nothing for any other case.
[[nodiscard]] std::optional<std::string> output_format_refusal(ImageKind input, size_t pages,
                                                               ImageKind output);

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
