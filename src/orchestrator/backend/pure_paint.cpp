#include "orchestrator/backend/pure_paint.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "orchestrator/backend/pure_backend.h"
#include "pdf/objmodel/pages.h"
#include "pdf/surgery/resources.h"
#include "pdf/text/rectindex.h"
#include "pdf/text/stext.h"
#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::engine {

namespace {

// Wider and taller than the threshold, in 32-bit; a NaN coordinate fails.
bool paint_rect_has_extent(const PaintRect& r) {
  return r.x1 - r.x0 > pure::kMinPaintExtent && r.y1 - r.y0 > pure::kMinPaintExtent;
}

// The rectangle as painting takes it: with an extent, on a page that exists.
bool paint_rect_is_valid(const PaintRect& r, size_t page_count) {
  return r.page < page_count && paint_rect_has_extent(r);
}

pdf::paint::CanonicalRect paint_widened(const PaintRect& r) {
  return {static_cast<double>(r.x0), static_cast<double>(r.y0), static_cast<double>(r.x1),
          static_cast<double>(r.y1)};
}

// The removal band of a bar: narrowed across the text line by the rectangle's
// shrink kind, so that the glyphs of the neighbouring lines that the bar's
// padding reaches are not removed with it.
pdf::paint::CanonicalRect paint_shrunk(const PaintRect& r) {
  pdf::paint::CanonicalRect out = paint_widened(r);
  const double w = out.x1 - out.x0;
  const double h = out.y1 - out.y0;
  if (r.shrink == 0) {
    out.y0 += pure::kPaintShrinkFraction * h;
    out.y1 -= pure::kPaintShrinkFraction * h;
  } else if (r.shrink == 1) {
    out.x0 += pure::kPaintShrinkFraction * w;
    out.x1 -= pure::kPaintShrinkFraction * w;
  }
  return out;
}

std::string paint_leak_read_failure(uint32_t page, const pdf::PdfRsError& e) {
  return fmt::format(
      "POST-PAINT LEAK GATE: page {} does not read after painting ({}) \u2014 refusing to continue",
      page, e);
}

}  // namespace

namespace pure {

PageSurgery content_surgery() {
  return PageSurgery{&pdf::paint::resources::materialise_inherited_resources_for,
                     &pdf::paint::canonical::paint_page_canonical_split};
}

std::expected<std::vector<PagePaintResult>, PaintError> paint_pages_with(
    PureDoc& doc, std::span<const PaintRect> rects, uint8_t mode, bool shrink,
    const PaintCallback& on_rect, const PageSurgery& surgery) {
  std::vector<pdf::ObjectId> page_ids;
  {
    const auto read = doc.doc.read();
    auto listed = pdf::page_list(*read);
    if (!listed) {
      // Dropping the rectangles of an unlistable page tree would report
      // them painted by omission; only rectangles that cover nothing anyway
      // are let go quietly.
      if (std::ranges::none_of(rects, paint_rect_has_extent)) return std::vector<PagePaintResult>{};
      return std::unexpected(PaintError::plain(pdf::PdfRsError(std::move(listed).error()).text()));
    }
    page_ids = std::move(*listed);
  }
  const size_t page_count = page_ids.size();

  // The valid rectangles by page, each page's in input order.
  std::vector<size_t> valid;
  for (size_t i = 0; i < rects.size(); ++i) {
    if (paint_rect_is_valid(rects[i], page_count)) valid.push_back(i);
  }
  if (valid.empty()) return std::vector<PagePaintResult>{};
  const uint32_t first_page = rects[valid.front()].page;
  std::stable_sort(valid.begin(), valid.end(),
                   [&](size_t a, size_t b) { return rects[a].page < rects[b].page; });

  auto write = begin_edit(doc);
  pdf::Document& document = *write;

  // Each painted page once, ascending.
  std::vector<pdf::ObjectId> targets;
  for (size_t k = 0; k < valid.size(); ++k) {
    const uint32_t page = rects[valid[k]].page;
    if (k == 0 || page != rects[valid[k - 1]].page) targets.push_back(page_ids[page]);
  }
  if (auto done = surgery.materialise(document, targets); !done) {
    return std::unexpected(PaintError::on_page(first_page, done.error().text()));
  }

  // A page's surgery changes what the page draws, not which pages there are, so the pages' reads
  // in the loop share one listing of the tree. A file can still make it otherwise: the link and
  // note annotations a bar touches are deleted, and an object a crafted file uses both as an
  // annotation (or its /Annots array) and in its page tree goes with them. A fresh listing after
  // the loop must therefore agree, or the paint fails.
  pdf::PageListMemo listing;
  std::optional<pdf::PageListUse> listing_use(std::in_place, document, listing);

  std::vector<PagePaintResult> results;
  results.reserve(targets.size());
  std::vector<pdf::paint::CanonicalRect> bars;
  std::vector<pdf::paint::CanonicalRect> removals;
  const bool removing = mode != kPaintModeBarsOnly;
  for (size_t start = 0; start < valid.size();) {
    const uint32_t page = rects[valid[start]].page;
    size_t end = start;
    while (end < valid.size() && rects[valid[end]].page == page) ++end;
    const std::span<const size_t> mine(valid.data() + start, end - start);
    start = end;

    bars.clear();
    removals.clear();
    for (const size_t i : mine) {
      bars.push_back(paint_widened(rects[i]));
      removals.push_back(shrink && removing ? paint_shrunk(rects[i]) : paint_widened(rects[i]));
    }

    auto painted = surgery.paint_page(document, page, removals, bars, mode);
    if (!painted) return std::unexpected(PaintError::on_page(page, painted.error().text()));
    for (const std::string& note : painted->notes) {
      const std::string line = fmt::format("[paint:pure] page {}: {}\n", page, note);
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
    if (on_rect) {
      for (const size_t i : mine) on_rect(rects[i]);
    }
    if (removing) {
      if (auto proven = assert_no_residual_chars(document, page, removals); !proven) {
        return std::unexpected(PaintError::on_page(page, proven.error().message()));
      }
    }
    results.push_back(PagePaintResult{page, mine.size(), painted->changed, painted->containers_cut});
  }
  listing_use.reset();
  if (auto relisted = pdf::page_list_afresh(document); !relisted || *relisted != page_ids) {
    return std::unexpected(PaintError::plain(
        "painting changed the document's page list; the pages painted after the change cannot be "
        "trusted"));
  }
  return results;
}

std::expected<void, EngineError> assert_no_residual_chars(
    const pdf::Document& doc, uint32_t page, std::span<const pdf::paint::CanonicalRect> removals) {
  auto text = pdf::stext::extract_page_stext(doc, page);
  if (!text)
    return std::unexpected(EngineError::plain(paint_leak_read_failure(page, text.error())));

  std::vector<pdf::rectindex::Rect> boxes;
  boxes.reserve(removals.size());
  for (const auto& r : removals) boxes.push_back({r.x0, r.y0, r.x1, r.y1});
  const pdf::rectindex::RectYIndex index(boxes);

  for (const pdf::stext::StBlock& block : text->blocks) {
    for (const pdf::stext::StLine& line : block.lines) {
      for (const pdf::stext::StChar& c : line.chars) {
        if (types::is_unicode_space(c.ch)) continue;
        const pdf::stext::CharBox box = c.bbox();
        const double cx = (box.x0 + box.x1) / 2;
        const double cy = (box.y0 + box.y1) / 2;
        if (std::isnan(cy)) continue;
        // band_candidates comes back ascending, so the first rectangle that
        // holds the centre is the earliest given.
        for (const size_t i : index.band_candidates(cy, cy)) {
          const pdf::paint::CanonicalRect& r = removals[i];
          if (cx > r.x0 + kResidualEdgeMargin && cx < r.x1 - kResidualEdgeMargin &&
              cy > r.y0 + kResidualEdgeMargin && cy < r.y1 - kResidualEdgeMargin) {
            return std::unexpected(EngineError::plain(fmt::format(
                "POST-PAINT LEAK GATE: page {} still extracts {} at ({:.2f},{:.2f}) inside "
                "removal rect ({:.2f},{:.2f},{:.2f},{:.2f}) \u2014 refusing to continue",
                page, quote_char(c.ch), cx, cy, r.x0, r.y0, r.x1, r.y1)));
          }
        }
      }
    }
  }
  return {};
}

std::vector<EditedRect> edited_rects_with_residual_chars(const PureDoc& doc,
                                                         std::span<const EditedRect> rects) {
  std::vector<EditedRect> leaking;
  for (const EditedRect& r : rects) {
    const auto read = doc.doc.read();
    const pdf::paint::CanonicalRect removal{static_cast<double>(r.x0), static_cast<double>(r.y0),
                                            static_cast<double>(r.x1), static_cast<double>(r.y1)};
    if (!assert_no_residual_chars(*read, r.page, std::span(&removal, 1))) leaking.push_back(r);
  }
  return leaking;
}

std::string quote_char(char32_t c) {
  std::string out = "'";
  switch (c) {
    case U'\'':
      out += "\\'";
      break;
    case U'\\':
      out += "\\\\";
      break;
    case U'\n':
      out += "\\n";
      break;
    case U'\r':
      out += "\\r";
      break;
    case U'\t':
      out += "\\t";
      break;
    case U'\0':
      out += "\\0";
      break;
    default:
      // C0, DEL and C1 would break the log line or vanish from it; a value
      // past the scalars has no UTF-8 of its own.
      if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || !types::is_scalar_value(c)) {
        out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
      } else {
        types::append_utf8(out, c);
      }
  }
  out.push_back('\'');
  return out;
}

}  // namespace pure

std::expected<std::vector<PagePaintResult>, PaintError> PureBackend::paint_pages(
    PureDoc& doc, std::span<const PaintRect> rects, uint8_t mode, bool shrink,
    const PaintCallback& on_rect) const {
  return pure::paint_pages_with(doc, rects, mode, shrink, on_rect, pure::content_surgery());
}

}  // namespace velmora::engine
