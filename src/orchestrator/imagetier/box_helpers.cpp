/*
 * Answers what lies under a box on a PDF page and whether a caption may be kept. Two lookups read
 * page text: one takes single characters by their centre and returns separate pieces, the other
 * takes whole spans that overlap the box and joins them into one string. Both, like the page size
 * lookup, fill a cache owned by the caller and keyed by page number alone, so a cache fits one
 * document only and goes stale once that page changes.
 */
#include "orchestrator/imagetier/box_helpers.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/terms/normalize.h"
#include "orchestrator/imagetier/box_helpers_patterns.h"
#include "types/pattern.h"
#include "types/utf8.h"

namespace velmora::engine::apply_rects {

namespace {

// The character of `text` that starts at `offset`, or nothing when the offset is no character
// start of the text (inside a character, or at or past the end).
std::optional<std::string_view> box_char_at(std::string_view text, uint64_t offset) {
  // Testing against the size first also keeps the cast below from cutting off a large 64-bit
  // offset.
  if (offset >= text.size()) return std::nullopt;
  const auto at = static_cast<size_t>(offset);
  if (!velmora::types::is_char_boundary(text, at)) return std::nullopt;
  size_t end = at + 1;
  while (end < text.size() && !velmora::types::is_char_boundary(text, end)) ++end;
  return text.substr(at, end - at);
}

// A centre exactly on an edge is outside.
bool box_holds_centre(const Box& rect, const pdf::stext::FlatChar& ch) {
  const float cx = (ch.x0 + ch.x1) / 2;
  const float cy = (ch.y0 + ch.y1) / 2;
  // With swapped corners no centre can pass, so the rectangle must come with its smaller edges
  // first.
  return rect[0] < cx && cx < rect[2] && rect[1] < cy && cy < rect[3];
}

void box_end_run(std::string& run, std::vector<std::string>& out) {
  if (run.empty()) return;
  std::string text = core::terms::normalize::collapse_whitespace(run);
  if (!text.empty()) out.push_back(std::move(text));
  run.clear();
}

// Touching along an edge is no overlap.
bool box_overlaps(const pdf::stext::SpanBox& span, const Box& rect) {
  return std::min(span.x1, rect[2]) > std::max(span.x0, rect[0]) &&
         std::min(span.y1, rect[3]) > std::max(span.y0, rect[1]);
}

// Finds a run of kLabelDigitRun digits, allowing one space, hyphen or underscore between two
// digits. "12-34" counts to 4, while in "12--34" the second hyphen resets the count and only 2
// remain.
bool box_label_digit_run(std::string_view label) {
  // Bytes stand for characters here: every byte of a non-ASCII character breaks the run, as the
  // character itself would.
  int count = 0;
  bool after_digit = false;
  for (const char ch : label) {
    if (ch >= '0' && ch <= '9') {
      // The current digit is not counted yet, hence the limit less one.
      if (count >= kLabelDigitRun - 1) return true;
      ++count;
      after_digit = true;
      continue;
    }
    if (!(after_digit && (ch == ' ' || ch == '-' || ch == '_'))) count = 0;
    after_digit = false;
  }
  return false;
}

}  // namespace

// Entries without a rectangle are dropped, so positions in the result need not match positions in
// the list.
std::vector<CoreRect> core_rects(std::span<const edits::RedactionEntry> entries) {
  std::vector<CoreRect> out;
  for (const auto& entry : entries) {
    if (entry.rect) out.push_back(CoreRect{entry.page, *entry.rect, std::nullopt});
  }
  return out;
}

std::expected<MediaDims, EngineError> page_dims_for(PageSizeCache& cache,
                                                    const PureBackend& backend, const PureDoc& doc,
                                                    uint32_t page) {
  if (const auto it = cache.find(page); it != cache.end()) return it->second;
  auto dims = backend.page_dims_media(doc, page);
  // A failure is not cached, so the next call for this page asks the backend again.
  if (!dims) return std::unexpected(std::move(dims).error());
  cache.emplace(page, *dims);
  return *dims;
}

std::vector<std::string> texts_under_box(const pdf::stext::FlatText& flat, const Box& rect) {
  std::vector<std::string> out;
  std::string run;
  for (const auto& span : flat.spans) {
    for (const auto& ch : span.chars) {
      const auto taken = box_char_at(flat.text, ch.byte_offset);
      if (taken && box_holds_centre(rect, ch)) {
        run += *taken;
      } else {
        // A character outside the box splits the text, so words on either side of it are never
        // joined into one piece.
        box_end_run(run, out);
      }
    }
    // Runs also stop at the end of a span, even when the next span continues inside the box.
    box_end_run(run, out);
  }
  return out;
}

// A span that is only partly covered still gives its whole text: with a span from x 10 to 110 and
// a box from 100 to 120, overlapping in height, all of it is returned.
std::string span_texts_under_box(std::span<const pdf::stext::PureFlatSpan> spans, const Box& rect) {
  std::string out;
  bool first = true;
  for (const auto& span : spans) {
    if (!box_overlaps(span.bbox, rect)) continue;
    if (!first) out.push_back(' ');
    out += span.text;
    first = false;
  }
  return out;
}

std::vector<std::string> text_under_rect(const PureBackend& backend, const PureDoc& doc,
                                         FlatTextCache& cache, uint32_t page, const Box& rect) {
  auto it = cache.find(page);
  if (it == cache.end()) {
    auto flat = backend.extract_page_flat(doc, page);
    // A failed extraction is stored as empty text, so the page then reads as having nothing under
    // any box and is not tried again.
    it = cache.emplace(page, flat ? std::move(*flat) : pdf::stext::FlatText{}).first;
  }
  return texts_under_box(it->second, rect);
}

std::string token_value_under_rect(const PureBackend& backend, const PureDoc& doc, SpanCache& cache,
                                   uint32_t page, const Box& rect) {
  auto it = cache.find(page);
  if (it == cache.end()) {
    auto flat = backend.extract_page_flat(doc, page);
    std::vector<pdf::stext::PureFlatSpan> spans;
    if (flat) spans = std::move(flat->spans);
    it = cache.emplace(page, std::move(spans)).first;
  }
  return span_texts_under_box(it->second, rect);
}

// The patterns are built once, on the first call; the digit run check comes last and catches long
// numbers none of them matched.
bool label_looks_pii(std::string_view label) {
  static const velmora::types::Pattern kSsn(kLabelSsnSpec);
  static const velmora::types::Pattern kEmail(kLabelEmailSpec);
  static const velmora::types::Pattern kPhone(kLabelPhoneSpec);
  for (const velmora::types::Pattern* pattern : {&kSsn, &kEmail, &kPhone}) {
    const auto found = pattern->matches(label);
    // A search that cannot finish (a limit, text that is not UTF-8) drops the caption.
    if (!found || *found) return true;
  }
  return box_label_digit_run(label);
}

}  // namespace velmora::engine::apply_rects
