#include "orchestrator/run/wordindex.h"

#include <limits>
#include <optional>

#include "orchestrator/backend/query_geometry.h"
#include "pdf/text/boxframe.h"
#include "types/utf8.h"

namespace velmora::engine::run::wordindex {

namespace {

// The span's canonical box in box coordinates, rounded.
WordEntry wordindex_to_box(const FlatSpan& span, const pdf::boxframe::BoxFrame& frame) {
  const pdf::boxframe::Rect4 box =
      pdf::boxframe::rect_to_box(frame, {span.bbox.x0, span.bbox.y0, span.bbox.x1, span.bbox.y1});
  const auto round = [](double v) { return query::round_two_decimals(static_cast<float>(v)); };
  return WordEntry{span.text, round(box.x0), round(box.y0), round(box.x1), round(box.y1)};
}

}  // namespace

OcrWordIndex build_ocr_word_index(const PureBackend& /*backend*/, const PureDoc& doc,
                                  const std::set<uint32_t>& scanned,
                                  std::span<const OcrPageResult> results) {
  OcrWordIndex index;
  for (const OcrPageResult& result : results) {
    if (result.page > std::numeric_limits<uint32_t>::max() ||
        !scanned.contains(static_cast<uint32_t>(result.page)))
      continue;
    std::optional<pdf::boxframe::BoxFrame> frame;
    {
      auto read = doc.doc.read();
      if (auto got = pdf::boxframe::page_box_frame(*read, static_cast<uint32_t>(result.page)))
        frame = *got;
    }
    if (!frame || !(frame->height > 0)) continue;
    std::vector<WordEntry> words;
    for (const FlatSpan& span : result.spans()) {
      if (types::trim_unicode_space(span.text).empty()) continue;
      // Written so that a NaN edge fails the test and drops the span.
      if (!(span.bbox.x1 - span.bbox.x0 > kMinOcrWordExtent) ||
          !(span.bbox.y1 - span.bbox.y0 > kMinOcrWordExtent))
        continue;
      words.push_back(wordindex_to_box(span, *frame));
    }
    index.insert_or_assign(result.page, std::move(words));
  }
  return index;
}

}  // namespace velmora::engine::run::wordindex
