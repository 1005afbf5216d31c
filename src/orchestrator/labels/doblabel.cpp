// The pass over the document: every page's governed values become bars and birth-date records;
// the records become detections once all pages are read, then the birth-date bars are painted in
// one call and the city-of-birth bars in one contextual call, so every page is read unpainted.
#include "orchestrator/labels/doblabel.h"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "orchestrator/detect/detector.h"
#include "orchestrator/labels/labeldebug.h"
#include "orchestrator/labels/labelpaint.h"
#include "orchestrator/passes/pageindex.h"

namespace velmora::engine::doblabel {
namespace {

constexpr std::string_view kDobBirthCategory = "DATE_OF_BIRTH";
constexpr std::string_view kDobCityCategory = "LOCATION";
// A city-of-birth rectangle belongs to its cell when its centre lies in the cell's box grown by
// this much on every side.
constexpr float kDobCellGrow = 1.0F;

// A birth date found on a page: its text, page and byte start in the page text.
struct DobRecord {
  std::string text;
  uint64_t page = 0;
  uint64_t byte_start = 0;
};

struct DobDocument {
  std::vector<PaintItem> birth_bars;
  std::vector<PaintItem> city_bars;
  std::vector<DobRecord> records;
};

// Where the birth date sits in the page text: inside the first span over its box that holds it,
// else its first occurrence anywhere, else 0.
uint64_t dob_byte_start(std::string_view text, std::span<const FlatSpan> spans,
                        const DobValue& value) {
  for (const FlatSpan& s : spans) {
    if (!overlaps_strictly(s.bbox, value.box)) continue;
    const size_t at = s.text.find(value.text);
    if (at != std::string::npos) return s.byte_start + at;
  }
  const size_t at = text.find(value.text);
  return at == std::string_view::npos ? 0 : at;
}

// The city's rectangles that lie on its own cell; the cell's box when none does.
std::vector<LineRect> dob_city_rects(PageIndex& index, const DobValue& value) {
  std::vector<LineRect> kept;
  for (const LineRect& r :
       pipeline::literal_to_line_rects_in(index, value.text, kDobCityCategory)) {
    const float cx = (r.x0 + r.x1) / 2;
    const float cy = (r.y0 + r.y1) / 2;
    if (cx >= value.box.x0 - kDobCellGrow && cx <= value.box.x1 + kDobCellGrow &&
        cy >= value.box.y0 - kDobCellGrow && cy <= value.box.y1 + kDobCellGrow) {
      kept.push_back(r);
    }
  }
  if (kept.empty())
    kept.push_back(LineRect{value.box.x0, value.box.y0, value.box.x1, value.box.y1, 0, 0});
  return kept;
}

void dob_page_bars(uint64_t page, const FlatText& flat, const std::vector<DobValue>& values,
                   DobDocument& doc) {
  PageIndex index(flat.text, flat.spans);
  for (const DobValue& value : values) {
    if (value.kind == DobCaptionKind::CityOfBirth) {
      for (const LineRect& r : dob_city_rects(index, value)) {
        doc.city_bars.push_back(PaintItem{page, r, value.text, std::string(kDobCityCategory)});
      }
      continue;
    }
    // Every occurrence of the date on the page is painted, and its own cell when the text does
    // not give that copy back (a unit whose spans the text joins without the space the unit puts
    // between them): a recorded birth date must never stay readable.
    const std::vector<LineRect> rects = labelpaint::cover_own_cell(
        pipeline::literal_to_line_rects_in(index, value.text, kDobBirthCategory), value.box);
    for (const LineRect& r : rects) {
      doc.birth_bars.push_back(PaintItem{page, r, value.text, std::string(kDobBirthCategory)});
    }
    doc.records.push_back(
        DobRecord{value.text, page, dob_byte_start(flat.text, flat.spans, value)});
  }
}

}  // namespace

std::expected<PassReport, EngineError> run(PipelineCtx& ctx) {
  const bool debug = labeldebug::enabled();
  DobDocument doc;
  for (uint64_t page = 0; page < ctx.page_count; ++page) {
    auto read = ctx.page_text(page);
    if (!read || (*read)->text.empty()) continue;
    const FlatText& flat = **read;
    auto values = page_values(flat.spans, page, debug);
    if (!values) {
      return std::unexpected(detect::pattern_failure(values.error(), static_cast<uint32_t>(page)));
    }
    if (!values->empty()) dob_page_bars(page, flat, *values, doc);
  }

  // Detections go in before any painting, so a painting error leaves them on the context.
  for (const DobRecord& r : doc.records) {
    ctx.detections.push_back(PipelineDetection{r.text, std::string(kDobBirthCategory), r.page,
                                               r.byte_start, r.byte_start + r.text.size()});
  }
  auto births = ctx.paint(doc.birth_bars);
  if (!births) return std::unexpected(std::move(births).error());
  auto cities = ctx.paint_contextual(doc.city_bars);
  if (!cities) return std::unexpected(std::move(cities).error());

  PassReport report;
  report.name = "doblabel";
  report.painted_added = *births + *cities;
  report.detections_added = doc.records.size();
  report.summary = fmt::format("{} birth date(s) recorded, {} city-of-birth cell(s) ({} new rects)",
                               doc.records.size(), doc.city_bars.size(), report.painted_added);
  return report;
}

}  // namespace velmora::engine::doblabel
