// Small operations of the edits application on the edits file's boxes and the page text under
// them: the plain box list of the picture mode's check, page sizes through a per-document cache,
// the text runs under a box (the review search's values), the text of the spans a box touches (the
// value a replacement token stands for), and the check that keeps captions that look like
// personal data out of the output. Turning a box of the stored page into the canonical frame is
// left to the page-frame conversion; the helpers that read text take canonical boxes.
//
// Caches belong to one application over one document and are used from its thread only. A page
// enters a text cache once, also when its extraction failed (as an empty page), so a page is
// extracted at most once per cache.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/backend/engine_backend.h"
#include "orchestrator/backend/pure_backend.h"
#include "orchestrator/backend/pure_doc.h"
#include "orchestrator/entry/error.h"
#include "orchestrator/imagetier/edits_file.h"
#include "pdf/text/stext.h"

namespace velmora::engine::apply_rects {

// A box as x0, y0, x1, y1 (32-bit floats).
using Box = std::array<float, 4>;

// One box of the picture mode's check, in the edits file's own coordinates.
struct CoreRect {
  uint64_t page = 0;
  Box rect{};
  std::optional<std::string> token;  // always none: the check reads no tokens from the file
  friend bool operator==(const CoreRect&, const CoreRect&) = default;
};

// Page index (from 0) to the media box's width and height, before /Rotate.
using PageSizeCache = std::map<uint32_t, MediaDims>;
// Page index to its flat text and spans, for text_under_rect.
using FlatTextCache = std::map<uint32_t, pdf::stext::FlatText>;
// Page index to its spans alone, for token_value_under_rect.
using SpanCache = std::map<uint32_t, std::vector<pdf::stext::PureFlatSpan>>;

// The boxes of the entries that have one, in file order, exactly as written: the page is not
// checked against the document and `scrub_x1` is not applied. Never fails.
[[nodiscard]] std::vector<CoreRect> core_rects(std::span<const edits::RedactionEntry> entries);

// The page's media-box size, from `cache` or else from the backend (then cached). The backend's
// error is returned unchanged and nothing is cached, so a later call asks again.
[[nodiscard]] std::expected<MediaDims, EngineError> page_dims_for(PageSizeCache& cache,
                                                                  const PureBackend& backend,
                                                                  const PureDoc& doc,
                                                                  uint32_t page);

// The texts of the runs of characters whose box centres lie strictly inside `rect` (canonical
// frame), in span order and within a span in character order. A run never crosses a span; each
// run's white space is collapsed to single blanks and an empty result is dropped. The page is
// taken from `cache` or extracted once; a failed extraction reads as an empty page. Never fails.
[[nodiscard]] std::vector<std::string> text_under_rect(const PureBackend& backend,
                                                       const PureDoc& doc, FlatTextCache& cache,
                                                       uint32_t page, const Box& rect);

// The texts of the spans whose boxes overlap `rect` (canonical frame) with a positive area, each
// whole and unchanged, joined with single blanks; empty when none does. The spans are taken from
// `cache` or extracted once; a failed extraction reads as no spans. Never fails.
[[nodiscard]] std::string token_value_under_rect(const PureBackend& backend, const PureDoc& doc,
                                                 SpanCache& cache, uint32_t page, const Box& rect);

// The selections of the two readers above over a page already extracted. Never fail.
[[nodiscard]] std::vector<std::string> texts_under_box(const pdf::stext::FlatText& flat,
                                                       const Box& rect);
[[nodiscard]] std::string span_texts_under_box(std::span<const pdf::stext::PureFlatSpan> spans,
                                               const Box& rect);

// Nine ASCII digits in one run, a single blank, hyphen or underscore after a digit not breaking
// it, are a number whose caption is dropped.
inline constexpr int kLabelDigitRun = 9;

// Whether a box's caption looks like personal data: it holds a social-security number, an e-mail
// address or a US phone number (Unicode digits and white space), or a run of kLabelDigitRun ASCII
// digits. A pattern that cannot finish its search on the label (a match limit) counts as a yes:
// the caption is then dropped rather than written unchecked. Never fails.
[[nodiscard]] bool label_looks_pii(std::string_view label);

}  // namespace velmora::engine::apply_rects
