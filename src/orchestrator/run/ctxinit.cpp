// Context build and form-box bars. The form boxes are painted as bars without a literal: the
// harvested value is recorded beside the cell (form_box_values) for the later passes, never as
// the bar's text, so the painting's size check for literals does not refuse a tiny comb cell.
#include "orchestrator/run/ctxinit.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "orchestrator/passes/crossref_literals.h"
#include "orchestrator/passes/detmap.h"
#include "orchestrator/run/spine_text.h"
#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::engine::run::ctxinit {
namespace {

// A span may reach this far past its cell and still count as drawn inside it.
constexpr float kCtxCellSlack = 1.0F;
// Spans and line rectangles at most this wide or high are no text to bar.
constexpr float kCtxMinExtent = 0.01F;
// A candidate span lies in a line rectangle when it is inside it within this much on every side.
constexpr float kCtxLineSlack = 0.01F;
// A span of at least this many characters can be judged as running diagonally.
constexpr size_t kCtxDiagonalMinChars = 3;
// The smaller centre spread must be at least this share of the larger for a diagonal run.
constexpr float kCtxDiagonalRatio = 0.25F;
// An address-row box looks for a painted address within half its height (at least 1 pt) above
// and below its row.
constexpr float kCtxRowBandMinHeight = 1.0F;
constexpr float kCtxRowBandShare = 0.5F;

constexpr std::string_view kCtxAddressCategory = "US_ADDRESS";
constexpr std::string_view kCtxFormFieldCategory = "FORM_FIELD";

constexpr std::array<std::string_view, 34> kCtxKindNames = {"first_name",
                                                            "last_name",
                                                            "middle_name",
                                                            "name_suffix",
                                                            "full_name",
                                                            "spouse_first_name",
                                                            "spouse_last_name",
                                                            "spouse_full_name",
                                                            "street_address",
                                                            "address_line2",
                                                            "city",
                                                            "state_code",
                                                            "zip_code",
                                                            "country",
                                                            "address_block",
                                                            "city_state_zip",
                                                            "ssn",
                                                            "spouse_ssn",
                                                            "itin",
                                                            "ein",
                                                            "driver_license",
                                                            "bank_account",
                                                            "routing_number",
                                                            "credit_card",
                                                            "phone",
                                                            "email",
                                                            "labeled_id",
                                                            "date_of_birth",
                                                            "occupation",
                                                            "employer",
                                                            "money",
                                                            "form_date",
                                                            "form_code",
                                                            "unknown"};

// Characters placed along a slant (both centre spreads larger than the characters themselves and
// of comparable size): such a span's line box would cover neither the text nor the cell.
bool ctx_span_is_diagonal(const FlatSpan& span) {
  const size_t n = span.chars.size();
  if (n < kCtxDiagonalMinChars) return false;
  const auto centre_x = [](const CharBox& c) { return (c.x0 + c.x1) / 2; };
  const auto centre_y = [](const CharBox& c) { return (c.y0 + c.y1) / 2; };
  float min_cx = centre_x(span.chars[0]);
  float max_cx = min_cx;
  float min_cy = centre_y(span.chars[0]);
  float max_cy = min_cy;
  float width_sum = 0;
  float height_sum = 0;
  for (const CharBox& c : span.chars) {
    min_cx = std::min(min_cx, centre_x(c));
    max_cx = std::max(max_cx, centre_x(c));
    min_cy = std::min(min_cy, centre_y(c));
    max_cy = std::max(max_cy, centre_y(c));
    width_sum += c.x1 - c.x0;
    height_sum += c.y1 - c.y0;
  }
  const float count = static_cast<float>(n);
  const float spread_x = max_cx - min_cx;
  const float spread_y = max_cy - min_cy;
  if (!(spread_x > width_sum / count) || !(spread_y > height_sum / count)) return false;
  return std::min(spread_x, spread_y) >= kCtxDiagonalRatio * std::max(spread_x, spread_y);
}

bool ctx_span_inside_cell(const FlatSpan& s, const std::array<float, 4>& cell) {
  return s.bbox.x0 >= cell[0] - kCtxCellSlack && s.bbox.y0 >= cell[1] - kCtxCellSlack &&
         s.bbox.x1 <= cell[2] + kCtxCellSlack && s.bbox.y1 <= cell[3] + kCtxCellSlack;
}

bool ctx_span_in_line(const FlatSpan& s, const LineRect& r) {
  return s.bbox.x0 >= r.x0 - kCtxLineSlack && s.bbox.y0 >= r.y0 - kCtxLineSlack &&
         s.bbox.x1 <= r.x1 + kCtxLineSlack && s.bbox.y1 <= r.y1 + kCtxLineSlack;
}

// A painted US_ADDRESS bar on the box's page whose vertical centre lies in the box's row band.
bool ctx_address_beside(const PipelineCtx& ctx, const FormBoxRect& box) {
  const float y0 = box.rect[1];
  const float y1 = box.rect[3];
  const float pad = std::max(y1 - y0, kCtxRowBandMinHeight) * kCtxRowBandShare;
  return std::any_of(ctx.painted.begin(), ctx.painted.end(), [&](const PaintedRect& p) {
    if (p.page != box.page || p.category != kCtxAddressCategory) return false;
    const float centre = (p.y0 + p.y1) / 2;
    return centre >= y0 - pad && centre <= y1 + pad;
  });
}

}  // namespace

PipelineCtx build_ctx(PureBackend& backend, PureDoc& doc, uint64_t page_count,
                      detect::Detector detector, std::unique_ptr<OcrPageSource> ocr,
                      std::string_view source_path,
                      std::vector<std::pair<std::string, types::FieldType>> form_pii,
                      SpineOutput spine, std::span<const BarRequest> requests,
                      std::span<const BarRecord> records,
                      std::shared_ptr<const JobCancelState> cancel, uint64_t job_generation) {
  PipelineCtx ctx =
      PipelineCtx::new_with_ocr(backend, doc, page_count, std::move(detector), std::move(ocr));
  ctx.form_pii = std::move(form_pii);
  ctx.source_path = std::string(source_path);
  ctx.cancel = std::move(cancel);
  ctx.job_generation = job_generation;
  ctx.regions = std::move(spine.regions);
  ctx.inst_addr = std::move(spine.inst_addr);
  for (SpinePageText& t : spine.page_texts) {
    const uint64_t snapshot = t.page < ctx.stale.size() ? ctx.stale[t.page] : 0;
    ctx.page_cache.insert_or_assign(t.page, CachedPage{std::move(t.flat), snapshot});
  }
  ctx.detections = std::move(spine.detections);
  ctx.next_group = spine.next_group;
  const size_t paired = std::min(requests.size(), records.size());
  ctx.painted.reserve(paired);
  for (size_t i = 0; i < paired; ++i) {
    const BarRequest& q = requests[i];
    const BarRecord& r = records[i];
    ctx.painted.push_back(
        PaintedRect{r.text, r.category, r.group, q.page, q.x0, q.y0, q.x1, q.y1, false, q.shrink});
  }
  // The spine changed these pages after reading them: their seeded entries are now outdated.
  for (const BarRequest& q : requests) {
    if (q.page < ctx.stale.size()) ++ctx.stale[q.page];
  }
  return ctx;
}

PipelineCtx build_ctx(PureBackend& backend, PureDoc& doc, uint64_t page_count,
                      detect::Detector detector, std::unique_ptr<OcrPageSource> ocr,
                      std::string_view source_path,
                      std::vector<std::pair<std::string, types::FieldType>> form_pii,
                      SpineOutput spine, std::span<const BarRequest> requests,
                      std::span<const BarRecord> records, const CancelToken& cancel) {
  return build_ctx(backend, doc, page_count, std::move(detector), std::move(ocr), source_path,
                   std::move(form_pii), std::move(spine), requests, records, cancel.state(),
                   cancel.generation());
}

std::string_view box_category(uint8_t kind_code) {
  return crossref::field_kind_category(kind_code).value_or(kCtxFormFieldCategory);
}

std::string_view box_kind_name(uint8_t kind_code) {
  return kind_code < kCtxKindNames.size() ? kCtxKindNames[kind_code] : kCtxKindNames.back();
}

std::u32string char_signature(std::string_view text) {
  const std::vector<char32_t> scalars = types::utf8_scalars(spine::alnum_lower(text));
  std::u32string out(scalars.begin(), scalars.end());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<LineRect> visible_bar_for_cell(const FormBoxRect& box,
                                           std::span<const FlatSpan> spans) {
  const std::array<float, 4>& cell = box.rect;
  std::vector<const FlatSpan*> candidates;
  std::string drawn;
  for (const FlatSpan& s : spans) {
    if (types::trim_unicode_space(s.text).empty()) continue;
    const float ow = std::min(s.bbox.x1, cell[2]) - std::max(s.bbox.x0, cell[0]);
    const float oh = std::min(s.bbox.y1, cell[3]) - std::max(s.bbox.y0, cell[1]);
    if (!(ow > 0) || !(oh > 0)) continue;
    // One candidate the text-height bar could not cover sends the whole cell to a full bar.
    if (!ctx_span_inside_cell(s, cell) || detmap::span_is_rotated(s) || ctx_span_is_diagonal(s) ||
        !(span_width(s) > kCtxMinExtent) || !(span_height(s) > kCtxMinExtent))
      return {};
    candidates.push_back(&s);
    drawn += s.text;
  }
  if (candidates.empty()) return {};
  if (!box.value.empty()) {
    const std::u32string want = char_signature(box.value);
    if (want.empty() || want != char_signature(drawn)) return {};
  }
  std::vector<LineRect> lines = detmap::group_spans_to_line_rects(candidates);
  if (lines.empty()) return {};
  for (const LineRect& r : lines) {
    if (!(r.x1 - r.x0 > kCtxMinExtent) || !(r.y1 - r.y0 > kCtxMinExtent)) return {};
  }
  for (const FlatSpan* s : candidates) {
    if (std::none_of(lines.begin(), lines.end(),
                     [&](const LineRect& r) { return ctx_span_in_line(*s, r); }))
      return {};
  }
  return lines;
}

std::expected<void, EngineError> paint_form_box_rects(PipelineCtx& ctx,
                                                      std::span<const FormBoxRect> boxes,
                                                      std::string_view label) {
  if (boxes.empty()) return {};
  uint64_t held = 0;
  uint64_t text_height = 0;
  uint64_t full_cell = 0;
  std::vector<PaintItem> items;
  for (const FormBoxRect& box : boxes) {
    if (box.line2_by_proximity && !ctx_address_beside(ctx, box)) {
      ++held;
      continue;
    }
    const uint8_t code = static_cast<uint8_t>(box.kind);
    const std::string category(box_category(code));
    const auto& [x0, y0, x1, y1] = box.rect;
    std::vector<LineRect> lines;
    if (!box.comb && !ctx.is_ocr_page(box.page)) {
      // The cached text is used even when outdated: the cell's text was drawn before the spine's
      // bars, and no extraction is made for a page the spine never read.
      if (auto it = ctx.page_cache.find(box.page); it != ctx.page_cache.end())
        lines = visible_bar_for_cell(box, it->second.flat->spans);
    }
    if (!lines.empty()) {
      ++text_height;
      for (const LineRect& r : lines) {
        if (!box.value.empty())
          ctx.form_box_values.push_back(FormBoxValue{r.x0, r.y0, r.x1, r.y1, box.page, box.value});
        items.push_back(PaintItem{box.page, r, "", category});
      }
    } else {
      ++full_cell;
      if (!box.value.empty())
        ctx.form_box_values.push_back(FormBoxValue{x0, y0, x1, y1, box.page, box.value});
      items.push_back(PaintItem{box.page, LineRect{x0, y0, x1, y1, 0, 0}, "", category});
    }
    ctx.form_box_bars.push_back(FormBoxBar{box.page, x0, y0, x1, y1});
  }
  if (std::getenv("REDACT_NER_DEBUG") != nullptr) {
    for (const FormBoxRect& box : boxes) {
      fmt::print(stderr, "[{}] box-rect(debug): page={} [{:.1f},{:.1f},{:.1f},{:.1f}] {}{}\n",
                 label, box.page, box.rect[0], box.rect[1], box.rect[2], box.rect[3],
                 box_kind_name(static_cast<uint8_t>(box.kind)),
                 box.line2_by_proximity ? " (address-row gated)" : "");
    }
  }
  auto painted = ctx.paint(items);
  if (!painted) return std::unexpected(std::move(painted).error().context("form box-rect paint"));
  fmt::print(stderr,
             "[{}] form box-rects: {} labeled field(s) \u2192 {} bar(s) painted ({} at text "
             "height, {} full cell, {} held: no painted address beside)\n",
             label, boxes.size(), *painted, text_height, full_cell, held);
  return {};
}

}  // namespace velmora::engine::run::ctxinit
