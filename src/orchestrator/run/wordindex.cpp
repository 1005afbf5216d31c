#include "orchestrator/run/wordindex.h"

#include <limits>

#include "orchestrator/backend/query_geometry.h"
#include "pdf/text/pagectm.h"
#include "types/utf8.h"

namespace velmora::engine::run::wordindex {

namespace {

// The page's quarter-turn rotation, 0 when its frame cannot be built.
uint32_t wordindex_rotation(const PureDoc& doc, uint64_t page) {
  if (page > std::numeric_limits<uint32_t>::max()) return 0;
  auto read = doc.doc.read();
  auto frame = pdf::pagectm::page_frame(*read, static_cast<uint32_t>(page));
  return frame ? frame->rotation % 360 : 0;
}

// The span's canonical box (origin top-left, y downwards, rotation applied) back in the unrotated
// media box with y upwards.
WordEntry wordindex_unrotate(const FlatSpan& span, float w, float h, uint32_t rotation) {
  const float x0 = span.bbox.x0;
  const float y0 = span.bbox.y0;
  const float x1 = span.bbox.x1;
  const float y1 = span.bbox.y1;
  WordEntry word{span.text, 0, 0, 0, 0};
  switch (rotation) {
    case 90:
      word.x0 = y0;
      word.y0 = x0;
      word.x1 = y1;
      word.y1 = x1;
      break;
    case 180:
      word.x0 = w - x1;
      word.y0 = y0;
      word.x1 = w - x0;
      word.y1 = y1;
      break;
    case 270:
      word.x0 = w - y1;
      word.y0 = h - x1;
      word.x1 = w - y0;
      word.y1 = h - x0;
      break;
    default:
      word.x0 = x0;
      word.y0 = h - y1;
      word.x1 = x1;
      word.y1 = h - y0;
      break;
  }
  word.x0 = query::round_two_decimals(word.x0);
  word.y0 = query::round_two_decimals(word.y0);
  word.x1 = query::round_two_decimals(word.x1);
  word.y1 = query::round_two_decimals(word.y1);
  return word;
}

}  // namespace

OcrWordIndex build_ocr_word_index(const PureBackend& backend, const PureDoc& doc,
                                  const std::set<uint32_t>& scanned,
                                  std::span<const OcrPageResult> results) {
  OcrWordIndex index;
  for (const OcrPageResult& result : results) {
    if (result.page > std::numeric_limits<uint32_t>::max() ||
        !scanned.contains(static_cast<uint32_t>(result.page)))
      continue;
    auto dims = backend.page_dims_media(doc, static_cast<uint32_t>(result.page));
    if (!dims || !(dims->height > 0)) continue;
    const uint32_t rotation = wordindex_rotation(doc, result.page);
    std::vector<WordEntry> words;
    for (const FlatSpan& span : result.spans) {
      if (types::trim_unicode_space(span.text).empty()) continue;
      // Written so that a NaN edge fails the test and drops the span.
      if (!(span.bbox.x1 - span.bbox.x0 > kMinOcrWordExtent) ||
          !(span.bbox.y1 - span.bbox.y0 > kMinOcrWordExtent))
        continue;
      words.push_back(wordindex_unrotate(span, dims->width, dims->height, rotation));
    }
    index.insert_or_assign(result.page, std::move(words));
  }
  return index;
}

}  // namespace velmora::engine::run::wordindex
