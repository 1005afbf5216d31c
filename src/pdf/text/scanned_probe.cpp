#include "pdf/text/scanned_probe.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>

#include "pdf/content/content.h"
#include "pdf/content/refusal.h"
#include "pdf/text/drawings_events.h"
#include "pdf/text/pagectm.h"
#include "pdf/text/stext.h"
#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::pdf::stext {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

struct TextMeasures {
  uint64_t page_chars = 0;
  float replacement_ratio = 0;
  float font_replacement_max = 0;
  std::vector<Point> centres;  // of every counted character
};

struct PageProbe {
  ImageProbe probe;
  double media_area = 0;
};

using EventsRead = std::expected<std::vector<drawings::VectorEvent>, PdfRsError>;

// One reading of the page: its structured text and, when the walk read the
// page, the image probe and the drawing events gathered from the page's
// operations as the walk handed them on. None of the operations is kept, so
// a page near the operator budget costs no more memory than a short one.
struct PageRead {
  StextPage page;
  std::optional<PageProbe> probe;
  std::optional<EventsRead> events;  // only when asked for
};

void set_media_area(const Document& doc, uint32_t index, PageProbe& out) {
  if (auto media = drawings::raw_mediabox_rect(doc, index)) {
    out.media_area = (media->x1 - media->x0) * (media->y1 - media->y0);
  }
}

// The structured text as extract_page_stext_lenient gives it, except that
// a page past the operator budget is refused: every other reader would
// parse it to the same refusal. When the walk fails for another reason the
// probe and the events are left out, for the caller to read afresh.
std::expected<PageRead, PdfRsError> read_page(const Document& doc, uint32_t index, bool with_events) {
  PageProbe probe;
  XObjectMap xobjects;
  if (auto id = pagectm::page_id(doc, index)) xobjects = collect_xobject_map_with_inheritance(doc, *id);
  std::vector<ObjectId> forms;
  Mat3 ctm = Mat3::identity();
  const auto probe_step = image_probe_stepper(doc, xobjects, forms, ctm, probe.probe);
  std::optional<drawings::VectorEventStream> vectors;
  if (with_events) vectors = drawings::page_vector_event_stream(doc, index);
  const PageOpObserver observer = [&](const ContentOp& op) {
    probe_step(op);
    if (vectors) vectors->step(op);
  };
  auto read = extract_page_stext_observed(doc, index, observer);
  const PdfRsError budget = operator_budget_refusal();
  PageRead out;
  if (read) {
    // Counts of part of a page past the operator budget would judge a page
    // no reader can read; it is refused as every other reader refuses it.
    if (probe.probe.over_ops) return std::unexpected(budget);
    out.page = std::move(*read);
    set_media_area(doc, index, probe);
    out.probe = std::move(probe);
    if (vectors) out.events = vectors->finish();
    return out;
  }
  if (read.error().text() == budget.text()) return std::unexpected(budget);
  if (auto frame = pagectm::page_frame(doc, index)) {
    out.page.width = frame->x1 - frame->x0;
    out.page.height = frame->y1 - frame->y0;
    out.page.rotation = frame->rotation;
  }
  return out;
}

TextMeasures text_measures(const StextPage& page) {
  TextMeasures m;
  const std::string plain = page_plain_text(page);
  m.page_chars = types::utf8_length(types::trim_unicode_space(plain));
  const std::vector<char32_t> all = types::utf8_scalars(plain);
  if (!all.empty()) {
    const auto bad = static_cast<float>(std::count(all.begin(), all.end(), kReplacement));
    m.replacement_ratio = bad / static_cast<float>(all.size());
  }
  std::map<std::string, std::pair<uint64_t, uint64_t>> per_font;  // font -> (characters, U+FFFD)
  for (const StBlock& b : page.blocks) {
    for (const StLine& l : b.lines) {
      for (const StChar& c : l.chars) {
        if (c.synthetic || types::is_unicode_space(c.ch)) continue;
        auto& [n, bad] = per_font[c.font];
        ++n;
        bad += c.ch == kReplacement ? 1 : 0;
        const CharBox box = c.bbox();
        m.centres.push_back(Point{(box.x0 + box.x1) / 2, (box.y0 + box.y1) / 2});
      }
    }
  }
  for (const auto& [font, counts] : per_font) {
    if (counts.first < kFontReplacementMinChars) continue;
    m.font_replacement_max =
        std::max(m.font_replacement_max, static_cast<float>(counts.second) / static_cast<float>(counts.first));
  }
  return m;
}

// The draw's user-space box mapped into the frame.
std::optional<hidden::Rect> canonical_box(const ImageDraw& d, const pagectm::PageFrame& frame) {
  const hidden::Rect b = hidden::map_rect(hidden::Rect{d.x0, d.y0, d.x1, d.y1}, frame.ctm);
  if (!(b.x1 - b.x0 > 0) || !(b.y1 - b.y0 > 0) || !std::isfinite(b.x1 - b.x0) || !std::isfinite(b.y1 - b.y0)) {
    return std::nullopt;
  }
  return b;
}

bool inside(const Point& p, const hidden::Rect& b) { return p.x >= b.x0 && p.x <= b.x1 && p.y >= b.y0 && p.y <= b.y1; }

uint64_t cells(double extent) {
  const double n = std::ceil(extent / kTextLayerCell);
  if (!(n >= 1)) return 1;
  return n >= static_cast<double>(kMaxTextLayerCells) ? kMaxTextLayerCells : static_cast<uint64_t>(n);
}

// Whether the character centres cover the box as a text layer does.
bool has_text_layer(const hidden::Rect& b, const std::vector<Point>& centres) {
  const double w = b.x1 - b.x0;
  const double h = b.y1 - b.y0;
  const uint64_t cols = cells(w);
  const uint64_t rows = cells(h);
  std::unordered_set<uint64_t> marked;
  uint64_t hits = 0;
  for (const Point& p : centres) {
    if (!inside(p, b)) continue;
    ++hits;
    const auto col = std::min<uint64_t>(static_cast<uint64_t>(static_cast<double>(cols) * (p.x - b.x0) / w), cols - 1);
    const auto row = std::min<uint64_t>(static_cast<uint64_t>(static_cast<double>(rows) * (p.y - b.y0) / h), rows - 1);
    marked.insert(row * cols + col);
  }
  const double density = static_cast<double>(marked.size()) / static_cast<double>(cols * rows);
  return density >= kTextLayerDensity && hits >= kTextLayerMinChars;
}

// The probe over the page's content decoded afresh, for a page the walk did not read.
std::expected<PageProbe, PdfRsError> probe_page_afresh(const Document& doc, uint32_t index) {
  auto id = pagectm::page_id(doc, index);
  if (!id) return std::unexpected(std::move(id.error()));
  const ObjectId page = *id;
  auto content = content_for_page(doc, page);
  if (!content) return std::unexpected(std::move(content.error()));
  PageProbe out;
  const XObjectMap xobjects = collect_xobject_map_with_inheritance(doc, page);
  std::vector<ObjectId> forms;
  Mat3 ctm = Mat3::identity();
  image_probe_walk(doc, content->bytes, xobjects, forms, 0, ctm, 0, out.probe);
  if (out.probe.over_ops) return std::unexpected(operator_budget_refusal());
  set_media_area(doc, index, out);
  return out;
}

// The probe of the reading, or one read afresh.
std::expected<PageProbe, PdfRsError> probe_of(const Document& doc, uint32_t index, PageRead& read) {
  if (read.probe) return std::move(*read.probe);
  return probe_page_afresh(doc, index);
}

// The drawing events of the reading, or read afresh.
EventsRead events_of(const Document& doc, uint32_t index, PageRead& read) {
  if (read.events) return std::move(*read.events);
  return drawings::page_vector_events(doc, index);
}

float clamp01(double v) { return static_cast<float>(std::clamp(std::isnan(v) ? 0.0 : v, 0.0, 1.0)); }

}  // namespace

std::expected<types::ScannedProbe, PdfRsError> scanned_probe_counts(const Document& doc, uint32_t index) {
  auto read = read_page(doc, index, true);
  if (!read) return std::unexpected(std::move(read.error()));
  const TextMeasures text = text_measures(read->page);
  auto walked = probe_of(doc, index, *read);
  if (!walked) return std::unexpected(std::move(walked.error()));
  const ImageProbe& probe = walked->probe;
  const double area = walked->media_area;
  types::ScannedProbe out;
  out.page_chars = text.page_chars;
  out.replacement_ratio = text.replacement_ratio;
  out.font_replacement_max = text.font_replacement_max;
  out.image_draws = probe.image_draws;

  const auto frame = pagectm::page_frame(doc, index);
  if (area > 1 && !probe.images.empty()) {
    const bool invisible = probe.text_ops > 0 && static_cast<double>(probe.invisible_text_ops) /
                                                         static_cast<double>(probe.text_ops) >=
                                                     kInvisibleTextShare;
    double largest = 0;
    for (const ImageDraw& d : probe.images) {
      const double fraction = clamp01(d.area / area);
      bool text_layer = false;
      if (frame && !invisible) {
        if (auto b = canonical_box(d, *frame)) text_layer = has_text_layer(*b, text.centres);
      }
      if (!text_layer) largest = std::max(largest, fraction);
    }
    out.image_fraction = clamp01(largest);
  }

  auto events = events_of(doc, index, *read);
  if (events) {
    for (const drawings::VectorEvent& e : *events) {
      const auto* fill = std::get_if<drawings::FillEvent>(&e);
      if (fill == nullptr) continue;
      if (fill->rgb.r < kDarkComponent && fill->rgb.g < kDarkComponent && fill->rgb.b < kDarkComponent) {
        out.dark_glyph_shapes += fill->glyph_outlines;
      }
    }
  }
  if (probe.text_ops > 0) {
    out.invisible_ratio =
        static_cast<float>(static_cast<double>(probe.invisible_text_ops) / static_cast<double>(probe.text_ops));
  }
  return out;
}

namespace {

// Which images of a text page the region reading takes: those with a text layer over them, or
// every image that can hold a line of text.
enum class RegionPick { kTextBearing, kEveryReadable };

bool can_hold_text(const hidden::Rect& b) {
  return b.x1 - b.x0 >= kPictureTextMinWidth && b.y1 - b.y0 >= kPictureTextMinHeight;
}

// One run of text drawn as filled outlines: the union of its fills' boxes, how many fills and
// how many glyph-shaped subpaths it holds.
struct OutlineRun {
  hidden::Rect box;
  uint64_t fills = 0;
  uint64_t glyphs = 0;
};

bool boxes_meet(const hidden::Rect& a, const hidden::Rect& b) {
  return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1;
}

// A fill's box grown by the gap that still joins two glyphs of one run: most of a letter's
// height across, a quarter of it up and down.
hidden::Rect outline_reach(const hidden::Rect& r) {
  const double h = std::max(r.y1 - r.y0, 1.0);
  const double across = std::max(kOutlineJoinMin, kOutlineJoinAcross * h);
  const double up = kOutlineJoinUp * h;
  return hidden::Rect{r.x0 - across, r.y0 - up, r.x1 + across, r.y1 + up};
}

// The dark fills that draw text as outlines, joined into runs. A fill takes part when it holds a
// glyph-shaped subpath or has a glyph's size (letters of straight strokes such as 1, 4 or a hyphen
// have no curves); a run counts when it holds glyph-shaped subpaths. Empty past
// kMaxOutlineFills taking fills: such a page is vector art, not a line of outlined text.
std::vector<OutlineRun> outline_runs(const std::vector<drawings::VectorEvent>& events) {
  std::vector<OutlineRun> runs;
  size_t taking = 0;
  for (const drawings::VectorEvent& e : events) {
    const auto* fill = std::get_if<drawings::FillEvent>(&e);
    if (fill == nullptr) continue;
    if (!(fill->rgb.r < kDarkComponent && fill->rgb.g < kDarkComponent && fill->rgb.b < kDarkComponent)) continue;
    const hidden::Rect& b = fill->extent;
    const double w = b.x1 - b.x0;
    const double h = b.y1 - b.y0;
    if (!std::isfinite(w) || !std::isfinite(h)) continue;
    const bool glyph_box =
        w >= kOutlineGlyphMinWidth && w <= kOutlineGlyphMaxSide && h >= kOutlineGlyphMinHeight && h <= kOutlineGlyphMaxSide;
    if (fill->glyph_outlines == 0 && !glyph_box) continue;
    if (++taking > kMaxOutlineFills) return {};
    // Join every run this fill reaches into one, kept after the runs it did not reach.
    OutlineRun merged{b, 1, fill->glyph_outlines};
    const hidden::Rect reach = outline_reach(b);
    std::vector<OutlineRun> kept;
    kept.reserve(runs.size() + 1);
    for (OutlineRun& r : runs) {
      if (boxes_meet(reach, outline_reach(r.box))) {
        merged.box = hidden::Rect{std::min(merged.box.x0, r.box.x0), std::min(merged.box.y0, r.box.y0),
                                  std::max(merged.box.x1, r.box.x1), std::max(merged.box.y1, r.box.y1)};
        merged.fills += r.fills;
        merged.glyphs += r.glyphs;
      } else {
        kept.push_back(r);
      }
    }
    kept.push_back(merged);
    runs = std::move(kept);
  }
  std::erase_if(runs, [](const OutlineRun& r) { return r.glyphs < kOutlineRunMinGlyphs; });
  return runs;
}

// The runs of outlined text on a text page that no text layer covers, as regions padded by
// kOutlineRegionPad.
std::vector<ImageOcrRegion> outline_regions(const Document& doc, uint32_t index, PageRead& read,
                                            const TextMeasures& text, double area) {
  std::vector<ImageOcrRegion> out;
  auto events = events_of(doc, index, read);
  if (!events) return out;
  for (const OutlineRun& r : outline_runs(*events)) {
    uint64_t hits = 0;
    for (const Point& p : text.centres) hits += inside(p, r.box) ? 1 : 0;
    // Text shown over the outlines (a fake bold, an invisible layer) already says what they draw.
    if (hits >= kTextLayerMinChars || 2 * hits >= r.fills) continue;
    const hidden::Rect b{r.box.x0 - kOutlineRegionPad, r.box.y0 - kOutlineRegionPad, r.box.x1 + kOutlineRegionPad,
                         r.box.y1 + kOutlineRegionPad};
    out.push_back(ImageOcrRegion{b.x0, b.y0, b.x1, b.y1, text.page_chars,
                                 clamp01((b.x1 - b.x0) * (b.y1 - b.y0) / area), true});
  }
  return out;
}

// The page's image regions; with `outlined`, also its runs of outlined text, from the same
// reading of the page.
std::expected<std::vector<std::pair<ImageOcrRegion, RegionSource>>, PdfRsError> region_sources(
    const Document& doc, uint32_t index, RegionPick pick, std::vector<ImageOcrRegion>* outlined = nullptr) {
  std::vector<std::pair<ImageOcrRegion, RegionSource>> out;
  const auto frame = pagectm::page_frame(doc, index);
  auto media = drawings::raw_mediabox_rect(doc, index);
  const double area = media ? (media->x1 - media->x0) * (media->y1 - media->y0) : 0;
  if (!frame || !(area > 1)) return out;
  auto read = read_page(doc, index, outlined != nullptr);
  if (!read) return std::unexpected(std::move(read.error()));
  auto walked = probe_of(doc, index, *read);
  if (!walked) return std::unexpected(std::move(walked.error()));
  const ImageProbe& probe = walked->probe;
  const TextMeasures text = text_measures(read->page);
  if (text.centres.empty()) return out;
  if (outlined != nullptr) *outlined = outline_regions(doc, index, *read, text, area);
  for (size_t i = 0; i < probe.images.size(); ++i) {
    const ImageDraw& d = probe.images[i];
    const auto b = canonical_box(d, *frame);
    if (!b) continue;
    uint64_t n = 0;
    for (const Point& p : text.centres) n += inside(p, *b) ? 1 : 0;
    // A picture that no text layer covers shows its words only in pixels; it is read when it is
    // large enough to hold a line.
    const bool text_bearing = n >= kTextLayerMinChars;
    if (!text_bearing && !(pick == RegionPick::kEveryReadable && can_hold_text(*b))) continue;
    out.emplace_back(ImageOcrRegion{.x0 = b->x0,
                                    .y0 = b->y0,
                                    .x1 = b->x1,
                                    .y1 = b->y1,
                                    .page_chars = text.page_chars,
                                    .area_fraction = clamp01(d.area / area),
                                    .bare = !text_bearing},
                     probe.sources[i]);
  }
  return out;
}

}  // namespace

std::expected<std::vector<std::pair<ImageOcrRegion, RegionSource>>, PdfRsError> image_ocr_region_sources(
    const Document& doc, uint32_t index) {
  return region_sources(doc, index, RegionPick::kTextBearing);
}

std::expected<std::vector<ImageOcrRegion>, PdfRsError> image_ocr_regions(const Document& doc, uint32_t index) {
  auto with = image_ocr_region_sources(doc, index);
  if (!with) return std::unexpected(std::move(with.error()));
  std::vector<ImageOcrRegion> out;
  out.reserve(with->size());
  for (auto& [region, source] : *with) out.push_back(region);
  return out;
}

std::expected<std::vector<ImageOcrRegion>, PdfRsError> page_ocr_regions(const Document& doc, uint32_t index) {
  std::vector<ImageOcrRegion> outlined;
  auto with = region_sources(doc, index, RegionPick::kEveryReadable, &outlined);
  if (!with) return std::unexpected(std::move(with.error()));
  std::vector<ImageOcrRegion> out;
  out.reserve(with->size() + outlined.size());
  for (auto& [region, source] : *with) out.push_back(region);
  for (ImageOcrRegion& r : outlined) out.push_back(r);
  return out;
}

}  // namespace velmora::pdf::stext
