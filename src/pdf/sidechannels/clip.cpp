// The off-clip scrub. The clip is followed only as far as one axis-aligned rectangle per "re W"
// goes: every other clip (several rectangles, curves, turned matrices) leaves the tracked rectangle
// wider than the real one, so a glyph is only ever cut when it lies outside a superset of what a
// viewer shows. Glyphs are cut by the glyph surgery, which keeps the advances of what stays.
#include "pdf/sidechannels/clip.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string_view>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "pdf/content/encode.h"
#include "pdf/content/fontmap.h"
#include "pdf/content/mat3.h"
#include "pdf/content/walker.h"
#include "pdf/doc/decode.h"
#include "pdf/objmodel/filters.h"
#include "pdf/pdf_error.h"
#include "pdf/surgery/glyph_surgery.h"

namespace velmora::pdf::bake::clip {
namespace {

using ClipBox = std::array<double, 4>;

// A glyph that reaches up to this far past the tracked clip is kept: it may
// be the clip edge's own anti-aliased pixel.
constexpr double kClipMargin = 1.5;
// Below this a matrix entry counts as zero for the axis-alignment test.
constexpr double kAxisEpsilon = 1e-9;
// Upright text: direction cosine above this, |sine| below kUprightSine.
constexpr double kUprightCos = 0.99;
constexpr double kUprightSine = 0.02;
// An adjustment scale below this cannot turn a cut advance into a TJ gap.
constexpr double kMinAdjustScale = 1e-9;

constexpr std::string_view kNotAStream = "AP target not a stream";
constexpr std::string_view kInlineImage = "AP has inline image; not scrubbed";
constexpr std::string_view kUncuttable =
    "AP has turned or unmeasured text past its clip; not scrubbed";

bool is_path_end(std::string_view op) {
  static constexpr std::array<std::string_view, 10> kEnds{"n", "f", "F",  "S",  "s",
                                                          "B", "b", "f*", "B*", "b*"};
  return std::ranges::find(kEnds, op) != kEnds.end();
}

bool is_path_segment(std::string_view op) {
  return op == "m" || op == "l" || op == "c" || op == "v" || op == "y" || op == "h";
}

struct ClipTracker {
  Mat3 ctm;
  ClipBox clip{};
  std::vector<std::pair<Mat3, ClipBox>> saves;
  ClipBox first_rect{};
  size_t rects = 0;
  bool pending_clip = false;
  bool mixed = false;

  void add_rect(std::span<const Object> operands) {
    std::array<double, 4> v{};
    if (operands.size() < 4 || !operands[0].number(v[0]) || !operands[1].number(v[1]) ||
        !operands[2].number(v[2]) || !operands[3].number(v[3])) {
      mixed = true;
      return;
    }
    if (rects++ == 0) first_rect = {v[0], v[1], v[0] + v[2], v[1] + v[3]};
  }

  [[nodiscard]] bool axis_aligned() const {
    return (std::fabs(ctm.b) < kAxisEpsilon && std::fabs(ctm.c) < kAxisEpsilon) ||
           (std::fabs(ctm.a) < kAxisEpsilon && std::fabs(ctm.d) < kAxisEpsilon);
  }

  void end_path() {
    if (pending_clip && rects == 1 && !mixed && axis_aligned()) {
      const auto [ax, ay] = ctm.apply(first_rect[0], first_rect[1]);
      const auto [bx, by] = ctm.apply(first_rect[2], first_rect[1]);
      const auto [cx, cy] = ctm.apply(first_rect[2], first_rect[3]);
      const auto [dx, dy] = ctm.apply(first_rect[0], first_rect[3]);
      clip[0] = std::max(clip[0], std::min({ax, bx, cx, dx}));
      clip[1] = std::max(clip[1], std::min({ay, by, cy, dy}));
      clip[2] = std::min(clip[2], std::max({ax, bx, cx, dx}));
      clip[3] = std::min(clip[3], std::max({ay, by, cy, dy}));
    }
    rects = 0;
    pending_clip = false;
    mixed = false;
  }

  void apply(const ContentOp& op) {
    const std::string_view o = op.op;
    if (o == "q") {
      saves.emplace_back(ctm, clip);
    } else if (o == "Q") {
      if (!saves.empty()) {
        std::tie(ctm, clip) = saves.back();
        saves.pop_back();
      }
    } else if (o == "cm") {
      if (const auto m = read_matrix(op.operands)) {
        ctm = Mat3::mul(Mat3{(*m)[0], (*m)[1], (*m)[2], (*m)[3], (*m)[4], (*m)[5]}, ctm);
      }
    } else if (o == "re") {
      add_rect(op.operands);
    } else if (is_path_segment(o)) {
      mixed = true;
    } else if (o == "W" || o == "W*") {
      pending_clip = true;
    } else if (is_path_end(o)) {
      end_path();
    }
  }
};

bool all_codes_one_byte(const TextItem& item) {
  for (const TextSegment& seg : item.segments) {
    const auto* s = std::get_if<ShowSegment>(&seg);
    if (s == nullptr) continue;
    for (uint32_t len : s->code_lens) {
      if (len != 1) return false;
    }
  }
  return true;
}

// Text the glyph surgery cuts along its baseline: upright glyphs with a
// usable adjustment scale, and not a composite run of one-byte codes.
bool cuttable(const TextItem& item) {
  if (item.composite && all_codes_one_byte(item)) return false;
  if (std::fabs(item.advance_scale) < kMinAdjustScale) return false;
  return std::ranges::all_of(item.glyphs, [](const GlyphPos& g) {
    return g.dir.x > kUprightCos && std::fabs(g.dir.y) < kUprightSine;
  });
}

bool box_within(const TextItem& item, const ClipBox& c) {
  return item.x0 >= c[0] && item.y0 >= c[1] && item.x1 <= c[2] && item.y1 <= c[3];
}

// Edges included; a NaN coordinate touches nothing.
bool touches(const paint::Rect& b, const ClipBox& c) {
  return b.x0 <= c[2] && b.x1 >= c[0] && b.y0 <= c[3] && b.y1 >= c[1];
}

// The replacement operations of each operation that lost glyphs, and the
// glyphs lost.
struct CutPlan {
  std::map<size_t, std::vector<ContentOp>> replacements;
  uint64_t removed = 0;
  bool uncuttable = false;
};

CutPlan plan_cuts(std::span<const ContentOp> ops, std::span<const TextItem> items,
                  const ClipBox& start) {
  const std::vector<ClipBox> clips = clip_supersets_per_op(ops, start);
  CutPlan plan;
  for (const TextItem& item : items) {
    if (item.glyphs.empty() || item.op_index >= ops.size() ||
        plan.replacements.contains(item.op_index)) {
      continue;
    }
    ClipBox c = item.op_index < clips.size() ? clips[item.op_index] : start;
    c = {c[0] - kClipMargin, c[1] - kClipMargin, c[2] + kClipMargin, c[3] + kClipMargin};
    if (box_within(item, c)) continue;
    const ContentOp& op = ops[item.op_index];
    paint::glyph_surgery::StripOutcome cut;
    if (cuttable(item)) {
      cut = paint::glyph_surgery::rewrite_text_op_strip_where(
          op, item, false, [&c](const paint::Rect& b) { return !touches(b, c); }, std::nullopt);
    } else if (!touches(paint::Rect{item.x0, item.y0, item.x1, item.y1}, c)) {
      // Nothing of it can be seen: the whole run goes, however it is turned.
      cut = paint::glyph_surgery::rewrite_text_op_strip_where(
          op, item, true, [](const paint::Rect&) { return true; }, std::nullopt);
    } else {
      plan.uncuttable = true;
      continue;
    }
    if (cut.removed == 0) continue;
    plan.removed += cut.removed;
    plan.replacements.emplace(item.op_index, std::move(cut.ops));
  }
  return plan;
}

std::vector<ContentOp> apply_cuts(std::vector<ContentOp> ops,
                                  std::map<size_t, std::vector<ContentOp>>& cuts) {
  std::vector<ContentOp> out;
  out.reserve(ops.size());
  for (size_t i = 0; i < ops.size(); ++i) {
    auto it = cuts.find(i);
    if (it == cuts.end()) {
      out.push_back(std::move(ops[i]));
    } else {
      for (ContentOp& r : it->second) out.push_back(std::move(r));
    }
  }
  return out;
}

void store_flate(Stream& s, std::string_view bytes) {
  for (std::string_view key : {"Filter", "DecodeParms", "DP", "F", "FFilter", "FDecodeParms"})
    s.dict.remove(key);
  s.data = flate_encode(bytes);
  s.dict.set("Filter", Object(Name{"FlateDecode"}));
  s.dict.set("Length", Object(static_cast<int64_t>(s.data.size())));
}

}  // namespace

std::vector<std::array<double, 4>> clip_supersets_per_op(std::span<const ContentOp> ops,
                                                         std::array<double, 4> start) {
  ClipTracker t;
  t.clip = start;
  std::vector<std::array<double, 4>> out;
  out.reserve(ops.size());
  for (const ContentOp& op : ops) {
    out.push_back(t.clip);
    t.apply(op);
  }
  return out;
}

std::expected<OffclipOutcome, std::string> scrub_offclip_appearance(Document& doc, ObjectId stream,
                                                                    Rect4f bbox) {
  auto fetched = doc.get(stream);
  if (!fetched) return std::unexpected(PdfRsError(fetched.error()).text());
  const Stream* s = (*fetched)->as_stream();
  if (s == nullptr) return std::unexpected(std::string(kNotAStream));
  auto bytes = loadopts::plain_content_bounded(*s);
  if (!bytes) return std::unexpected(fmt::format("AP content: {}", bytes.error().text()));
  const fonts::FontMap fonts = fonts::fonts_for_xobject(doc, s->dict);

  // Text that is not parsed or walked cannot be judged; it is left as it is,
  // and the reason goes back so the bake records it.
  auto ops = decode_content_hardened(*bytes);
  if (!ops)
    return OffclipOutcome{
        0, fmt::format("AP content not parsed; not scrubbed: {}", ops.error().text())};
  if (std::ranges::any_of(*ops, [](const ContentOp& op) { return op.op == "BI"; })) {
    return OffclipOutcome{0, std::string(kInlineImage)};
  }
  auto walked = walk_content_from(*bytes, fonts, nullptr);
  if (!walked)
    return OffclipOutcome{
        0, fmt::format("AP text not walked; not scrubbed: {}", walked.error().text())};
  if (walked->items.empty()) return OffclipOutcome{};

  const ClipBox start{std::fmin(bbox.x0, bbox.x1), std::fmin(bbox.y0, bbox.y1),
                      std::fmax(bbox.x0, bbox.x1), std::fmax(bbox.y0, bbox.y1)};
  CutPlan plan = plan_cuts(*ops, walked->items, start);
  std::optional<std::string> skipped;
  if (plan.uncuttable) skipped = std::string(kUncuttable);
  if (plan.removed == 0) return OffclipOutcome{0, std::move(skipped)};

  const std::vector<ContentOp> cut_ops = apply_cuts(std::move(*ops), plan.replacements);
  auto encoded = encode_ops_bi_safe(cut_ops);
  if (!encoded) return std::unexpected(fmt::format("re-encode AP: {}", encoded.error().text()));
  Object* target = doc.find(stream);
  if (target == nullptr) return std::unexpected(PdfRsError(not_found_error(stream)).text());
  Stream* writable = target->as_stream();
  if (writable == nullptr) return std::unexpected(std::string(kNotAStream));
  store_flate(*writable, *encoded);
  return OffclipOutcome{plan.removed, std::move(skipped)};
}

std::expected<uint64_t, std::string> scrub_offclip_appearance_text(Document& doc, ObjectId stream,
                                                                   Rect4f bbox) {
  auto r = scrub_offclip_appearance(doc, stream, bbox);
  if (!r) return std::unexpected(std::move(r.error()));
  if (r->skipped) return std::unexpected(std::move(*r->skipped));
  return r->removed;
}

}  // namespace velmora::pdf::bake::clip
