/*
 * Works out a form field's caption from the text printed around it and hands that caption to the
 * classifier. The constructor walks the field tree once and files each placed rectangle, still in
 * user space, under its page. A label request then loads the field's page through a cache, which
 * maps those rectangles and the page's text into one canonical frame. There the neighbouring
 * widgets cut down two search regions, and the spans centred inside them become the caption.
 * Classification runs only when that caption is not empty.
 */
#include "orchestrator/backend/prox_resolver.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <utility>

#include "pdf/content/hidden.h"
#include "pdf/text/pagectm.h"
#include "types/utf8.h"

namespace velmora::engine::pure {

namespace {

namespace fc = core::field_classifier;

void gather_prox_widgets(const pdf::Document& doc, const pdf::Object& node, int depth,
                         const FormPageMap& pages, std::unordered_set<const pdf::Dictionary*>& seen,
                         std::map<uint32_t, std::vector<FormRect>>& out) {
  if (depth > kMaxFormFieldDepth) return;
  // The dictionary's address is the identity used for the seen set, so nodes written inline, which
  // have no object id, are covered as well.
  const pdf::Dictionary* dict = resolve(doc, node).as_dict();
  // A node listed twice (or under itself) is gathered once: a /Kids array naming one node many
  // times would otherwise make the walk exponential in the depth.
  if (dict == nullptr || !seen.insert(dict).second) return;
  // Kids are walked even when this node has no rectangle or page, since a parent field often
  // carries neither.
  if (const auto rect = read_rect_pure(doc, *dict)) {
    if (const auto page = field_page_pure(*dict, pages)) out[*page].push_back(*rect);
  }
  for (const pdf::Object& kid : field_kids(doc, *dict)) {
    gather_prox_widgets(doc, kid, depth + 1, pages, seen, out);
  }
}

bool prox_same_box(const ProxBox& a, const ProxBox& b) {
  for (size_t i = 0; i < 4; ++i) {
    if (std::fabs(a[i] - b[i]) > ProxResolverPure::kEdgeTolerance) return false;
  }
  return true;
}

// The trimmed texts of the spans whose box centre lies in [x0, x1] x [y0, y1], joined by spaces.
std::string prox_region_text(const std::vector<pdf::stext::PureFlatSpan>& spans, float x0, float y0,
                             float x1, float y1) {
  std::string out;
  for (const auto& span : spans) {
    const float cx = (span.bbox.x0 + span.bbox.x1) / 2.0F;
    const float cy = (span.bbox.y0 + span.bbox.y1) / 2.0F;
    // Written as a negated range test so that a NaN centre fails it and the span is skipped. Only
    // the centre counts: a span from x 90 to 130 has its centre at 110 and is left out of a region
    // ending at 100.
    if (!(cx >= x0 && cx <= x1 && cy >= y0 && cy <= y1)) continue;
    const std::string_view text = types::trim_unicode_space(span.text);
    if (text.empty()) continue;
    if (!out.empty()) out += ' ';
    out += text;
  }
  return out;
}

}  // namespace

std::optional<ProxBox> canonical_form_box(const FormRect& user, const pdf::Mat3& ctm) {
  const pdf::hidden::Rect mapped =
      pdf::hidden::map_rect(pdf::hidden::Rect{user[0], user[1], user[2], user[3]}, ctm);
  const ProxBox box{static_cast<float>(mapped.x0), static_cast<float>(mapped.y0),
                    static_cast<float>(mapped.x1), static_cast<float>(mapped.y1)};
  // Tested after the narrowing to float, because those are the values later compared and stored.
  if (!std::ranges::all_of(box, [](float v) { return std::isfinite(v); })) return std::nullopt;
  return box;
}

ProxResolverPure::ProxResolverPure(const pdf::Document& doc, FormPageMap pages)
    : doc_(&doc), pages_(std::move(pages)) {
  const auto fields = acroform_fields(doc);
  if (!fields) return;
  // Shared by all top-level fields, so a node reachable from two of them is still filed once.
  std::unordered_set<const pdf::Dictionary*> seen;
  for (const pdf::Object& field : *fields) {
    gather_prox_widgets(doc, field, 0, pages_, seen, widget_rects_);
  }
}

const PageProxPure* ProxResolverPure::page(uint32_t index) {
  if (const auto it = cache_.find(index); it != cache_.end()) {
    return it->second ? &*it->second : nullptr;
  }
  // The entry is created empty before the frame is read, so a page without a frame is remembered
  // as a failure and not tried again. Map nodes do not move, so pointers handed out earlier stay
  // valid as pages are added.
  auto& entry = cache_[index];
  const auto frame = pdf::pagectm::page_frame(*doc_, index);
  if (!frame) return nullptr;
  PageProxPure page;
  page.ctm = frame->ctm;
  page.spans =
      pdf::stext::flatten_stext(pdf::stext::extract_page_stext_lenient(*doc_, index)).spans;
  if (const auto it = widget_rects_.find(index); it != widget_rects_.end()) {
    for (const FormRect& rect : it->second) {
      if (const auto box = canonical_form_box(rect, frame->ctm)) page.widgets.push_back(*box);
    }
  }
  page.width = static_cast<float>(std::fabs(frame->x1 - frame->x0));
  page.height = static_cast<float>(std::fabs(frame->y1 - frame->y0));
  entry = std::move(page);
  return &*entry;
}

std::string ProxResolverPure::label(const pdf::Dictionary& field) {
  const auto page_index = field_page_pure(field, pages_);
  const auto user = read_rect_pure(*doc_, field);
  if (!page_index || !user) return {};
  const PageProxPure* page_data = page(*page_index);
  if (page_data == nullptr) return {};
  const auto field_box = canonical_form_box(*user, page_data->ctm);
  if (!field_box) return {};
  const auto [x0, y0, x1, y1] = *field_box;
  const float w = page_data->width;
  const float h = page_data->height;

  std::vector<ProxBox> others;
  for (const ProxBox& b : page_data->widgets) {
    if (!prox_same_box(b, *field_box)) others.push_back(b);
  }
  float left_limit = 0;
  float upper_limit = 0;
  // The nearest neighbour wins: with x0 at 200 and widgets in the same row ending at 90 and 150,
  // the limit is 150, which then outweighs the reach of 200 - 240 = -40.
  for (const ProxBox& b : others) {
    if (b[1] < y1 && b[3] > y0 && b[2] <= x0 + kEdgeTolerance)
      left_limit = std::max(left_limit, b[2]);
    if (b[0] < x1 && b[2] > x0 && b[3] <= y0 + kEdgeTolerance) {
      upper_limit = std::max(upper_limit, b[3]);
    }
  }

  // Region A, to the left.
  const float ax0 = std::max({left_limit, x0 - kLeftReach, 0.0F});
  const float ax1 = x0;
  const float ay0 = std::max(y0 - kLeftSlack, 0.0F);
  const float ay1 = std::min(y1 + kLeftSlack, h);
  // Region B, above, narrowed by the widgets beside the band.
  const float by0 = std::max({upper_limit, y0 - kAboveReach, 0.0F});
  const float by1 = y0;
  float bx0 = x0 - kAboveSlack;
  float bx1 = x1 + kAboveSlack;
  // For a field spanning x 200 to 300 the band starts as 170 to 330. A neighbour ending at 185
  // moves the left side to 185, while one ending at 150 changes nothing.
  for (const ProxBox& b : others) {
    if (!(b[3] > by0 && b[1] < y0)) continue;
    if (b[2] > x0 - kAboveNeighbour && b[2] <= x0) bx0 = std::max(bx0, b[2]);
    if (b[0] >= x1 && b[0] < x1 + kAboveNeighbour) bx1 = std::min(bx1, b[0]);
  }
  bx0 = std::max(bx0, 0.0F);
  bx1 = std::min(bx1, w);

  // Also rejects empty or inverted regions, such as the band above a field at the very top of the
  // page, where both its limits are 0.
  const auto counts = [](float rx0, float ry0, float rx1, float ry1) {
    return rx1 - rx0 > kMinRegionSide && ry1 - ry0 > kMinRegionSide;
  };
  std::vector<std::string> parts;
  if (counts(ax0, ay0, ax1, ay1)) {
    std::string text = prox_region_text(page_data->spans, ax0, ay0, ax1, ay1);
    if (!text.empty()) parts.push_back(std::move(text));
  }
  // The regions overlap just above and left of the field, so a span centred there appears in both
  // parts.
  if (counts(bx0, by0, bx1, by1)) {
    std::string text = prox_region_text(page_data->spans, bx0, by0, bx1, by1);
    if (!text.empty()) parts.push_back(std::move(text));
  }
  std::string label;
  for (const std::string& part : parts) {
    if (!label.empty()) label += " | ";
    label += part;
  }
  return label;
}

fc::FieldKind ProxResolverPure::resolve(const pdf::Dictionary& field,
                                        std::string_view qualified_name,
                                        const fc::FieldHints& hints) {
  const std::string caption = label(field);
  if (caption.empty()) return fc::FieldKind::kNone;
  const auto kind = fc::classify_field(qualified_name, caption, hints);
  return kind ? *kind : fc::FieldKind::kNone;
}

fc::FieldKind ProxResolverPure::resolve(const pdf::Dictionary& field,
                                        std::string_view qualified_name) {
  return resolve(field, qualified_name, field_hints_pure(*doc_, field));
}

}  // namespace velmora::engine::pure
