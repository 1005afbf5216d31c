// The signature pass ("signature"): handwritten signatures are drawn as vector ink or small
// images, never as text, so no detector sees them. The pass judges the ink the PDF layer lists
// per page (its scan decides nothing), keeps what is shaped like a signature and stands next to a
// signature label or a sign-here mark, strips that ink from the page's own content and paints a
// bar over it. Ink drawn inside a form is barred but left in the form (a form that lies wholly
// under the bar goes whole).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "orchestrator/backend/query_types.h"
#include "orchestrator/entry/error.h"
#include "orchestrator/passes/textgeom.h"
#include "orchestrator/run/pipeline.h"
#include "pdf/sidechannels/sigcand.h"

namespace velmora::engine::signature {

inline constexpr std::string_view kPassName = "signature";
inline constexpr std::string_view kCategory = "SIGNATURE";

// Canonical frame (top-left origin, y downwards), x0 <= x1 and y0 <= y1 for real boxes.
using Box = pdf::sigcand::Box;

// Where a signature is asked for: a label word ("Signature", "Firma", "Sign here", ...) or an X
// mark ("X", "X:", "X ____"). `short_line` is set for X marks and for labels whose span holds
// fewer than 8 words (a caption rather than a sentence that mentions signing).
struct SignatureAnchor {
  Box box;
  bool short_line = false;
  bool x_mark = false;
  friend bool operator==(const SignatureAnchor&, const SignatureAnchor&) = default;
};

// Ink shaped like a signature. `page_content` is true only when the page's own content draws
// all of it; the strip takes the part the page draws either way (ink inside a form stays).
struct InkCandidate {
  Box box;
  bool page_content = true;
  friend bool operator==(const InkCandidate&, const InkCandidate&) = default;
};

// The anchors of a page's spans, span by span in span order. Never fails.
[[nodiscard]] std::vector<SignatureAnchor> find_anchors(std::span<const FlatSpan> spans);

// Whether a box has a signature's shape: 25 to 360 wide, 6 to 100 tall, at least 1.3 times as
// wide as tall and (when `page_area` > 0) at most 12% of the page. Any NaN fails.
[[nodiscard]] bool passes_shape(const Box& box, double page_area);

// The image draws that read as signature ink, in scan order: unmeasured images by their drawn
// box, measured ones by their ink box when the ink is sparse, unframed and not ruled.
[[nodiscard]] std::vector<InkCandidate> image_candidates(const SigScan& scan, double page_area);

// The most kept ink paths the pairwise join compares, and the most path draws a page may hold
// for its paths to be clustered at all: the join tests every pair and each heavy cluster walks
// every draw, so these bound one page's work. A page of real signatures holds a few hundred; a
// figure page of a typeset maths text in the corpus holds 3,076 draws and clusters in 6 ms.
inline constexpr size_t kMaxClusterPaths = 8192;
inline constexpr size_t kMaxScanPaths = 100000;

// The path clusters that read as signature ink, in the order of their representatives. Nothing
// (not an empty list) when the page holds more paths than the bounds above allow.
[[nodiscard]] std::optional<std::vector<InkCandidate>> path_candidates(
    std::span<const pdf::sigcand::SigPath> paths, double page_area);

// The candidates, in order, that an anchor accepts, without those lying inside one accepted
// before them. `spans` are the page's spans, read for text written between ink and a label above
// it. Never fails.
[[nodiscard]] std::vector<InkCandidate> accept_candidates(std::span<const InkCandidate> candidates,
                                                          std::span<const SignatureAnchor> anchors,
                                                          std::span<const FlatSpan> spans);

// The bar pulled off the text lines it cuts by less than half their height; the bar as given
// when that would leave it less than 0.6 of its height. Never fails.
[[nodiscard]] Box trim_bar(const Box& bar, std::span<const FlatSpan> spans);

// The pass over every page of the context that is not read by OCR. A page whose scan fails is
// skipped with a "[signature] " line. Every bar is painted in one contextual call at the end
// with the category "SIGNATURE" and no literal. Errors: a page extraction, an ink strip or the
// painting; ink stripped from earlier pages stays stripped.
[[nodiscard]] std::expected<PassReport, EngineError> run(PipelineCtx& ctx);

}  // namespace velmora::engine::signature
