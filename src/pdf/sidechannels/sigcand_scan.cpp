// The signature-ink scan: one pass over the page's content and the forms it
// draws, recording painted paths and drawn images with their geometry.
#include <algorithm>
#include <cmath>
#include <memory>

#include <fmt/format.h>

#include "pdf/content/refusal.h"
#include "pdf/content/walker.h"
#include "pdf/sidechannels/sigcand.h"
#include "pdf/text/pagectm.h"

namespace velmora::pdf::sigcand {

namespace {

// An empty box means no point yet, so the first point makes a zero-size box instead of one
// stretched from the origin: (3, 4) then (1, 9) gives {1, 4, 3, 9}. A later NaN is ignored,
// because the comparisons in min and max fail, but a NaN in the first point stays in the box.
void grow_box(std::optional<Box>& box, std::pair<double, double> p) {
  if (!box) {
    box = Box{p.first, p.second, p.first, p.second};
    return;
  }
  box->x0 = std::min(box->x0, p.first);
  box->y0 = std::min(box->y0, p.second);
  box->x1 = std::max(box->x1, p.first);
  box->y1 = std::max(box->y1, p.second);
}

Box box_of_points(std::span<const std::pair<double, double>> points) {
  std::optional<Box> box;
  for (const auto& p : points) grow_box(box, p);
  return box.value_or(Box{});
}

// Only the first construction operator of a path sets the index; later ones must not move it,
// because it becomes the start of the finished operation range.
void sigcand_starts_path(PathState& state, size_t index) {
  if (!state.first) state.first = index;
}

// "n" is left out because it ends a path without ink; path_op handles it in a branch of its own.
bool sigcand_is_painter(std::string_view op) {
  return op == "S" || op == "s" || op == "f" || op == "F" || op == "f*" || op == "B" ||
         op == "B*" || op == "b" || op == "b*";
}

// The segment counters of one "l" from the current point to (x, y).
void count_segment(PathState& state, const Mat3& m, double x, double y) {
  ++state.lines;
  // Both ends are mapped before measuring, so lengths are in page units: a 10-unit line under a
  // 0.1 scale is 1 long and counts as short.
  const auto [x0, y0] = m.apply(state.cur_x, state.cur_y);
  const auto [x1, y1] = m.apply(x, y);
  const double dx = x1 - x0;
  const double dy = y1 - y0;
  const double length = std::hypot(dx, dy);
  // A NaN length compares false and counts as long.
  if (length < kShortSegment) {
    ++state.short_lines;
    ++state.jagged_lines;
  } else if (std::abs(dx) > kSlantRatio * std::abs(dy) &&
             std::abs(dy) > kSlantRatio * std::abs(dx)) {
    // Reached by longer segments that are clearly off both axes. With dx = 10 the segment needs
    // |dy| above 1.8: dy = 3 is slanted, dy = 1 passes as a horizontal line.
    ++state.jagged_lines;
  }
}

// /Width times /Height of an image stream, when both are integers and the
// product is one the statistics decode (at most images::kMaxInkPixels).
uint64_t sigscan_stream_pixels(const Document& doc, const Object* obj) {
  const Object* target = obj != nullptr ? hidden::resolve_value(doc, *obj) : nullptr;
  const Stream* stream = target != nullptr ? target->as_stream() : nullptr;
  if (stream == nullptr) return 0;
  const Object* w = stream->dict.get("Width");
  const Object* h = stream->dict.get("Height");
  const Object* wv = w != nullptr ? hidden::resolve_value(doc, *w) : nullptr;
  const Object* hv = h != nullptr ? hidden::resolve_value(doc, *h) : nullptr;
  const int64_t* wi = wv != nullptr ? wv->as_int() : nullptr;
  const int64_t* hi = hv != nullptr ? hv->as_int() : nullptr;
  // A missing, non-integer or non-positive size counts as 0 pixels, so such an image uses up none
  // of the page's budget.
  if (wi == nullptr || hi == nullptr || *wi <= 0 || *hi <= 0) return 0;
  int64_t area = 0;
  // The overflow test comes first, so the limit is only compared with a product that is exact.
  if (__builtin_mul_overflow(*wi, *hi, &area) || area > images::kMaxInkPixels) return 0;
  return static_cast<uint64_t>(area);
}

// The pixels the statistics of image `id` may decode: the image's and its soft mask's.
uint64_t sigscan_measured_pixels(const Document& doc, ObjectId id) {
  const Object* obj = doc.find(id);
  if (obj == nullptr) return 0;
  uint64_t pixels = sigscan_stream_pixels(doc, obj);
  // The soft mask is a stream with its own size, so it is charged on top: a 1000 by 1000 image
  // with a 500 by 500 mask counts 1,250,000 pixels.
  if (const Stream* image = obj->as_stream())
    pixels += sigscan_stream_pixels(doc, image->dict.get("SMask"));
  return pixels;
}

}  // namespace

// Returns true for every q, Q and cm, even an unmatched Q or a cm with bad operands that changed
// nothing, so the caller never passes these on to the path code.
bool CtmTrack::step(const ContentOp& op) {
  if (op.op == "q") {
    saved.push_back(m);
  } else if (op.op == "Q") {
    if (!saved.empty()) {
      m = saved.back();
      saved.pop_back();
    }
  } else if (op.op == "cm") {
    // The operand matrix goes on the left, so it applies before the one in force: under a scale of
    // 2, a cm that shifts by 10 moves the drawing by 20 on the page.
    if (auto v = nums(op.operands, 6))
      m = Mat3::mul(Mat3{(*v)[0], (*v)[1], (*v)[2], (*v)[3], (*v)[4], (*v)[5]}, m);
  } else {
    return false;
  }
  return true;
}

std::optional<std::vector<double>> nums(std::span<const Object> operands, size_t n) {
  // Extra operands are tolerated and the first n are used, unlike drawn_key, which takes the last
  // one.
  if (operands.size() < n) return std::nullopt;
  std::vector<double> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    if (const int64_t* v = operands[i].as_int()) {
      out.push_back(static_cast<double>(*v));
    } else if (const float* r = operands[i].as_real()) {
      out.push_back(static_cast<double>(*r));
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// The corners are the images of (0,0), (1,0), (0,1) and (1,1). All four are needed because a
// rotation or skew can put any of them at an extreme: a=0, b=2, c=-3, d=0, e=10, f=5 gives the box
// 7, 5, 10, 7.
Box unit_square_rect(const Mat3& m) {
  const std::pair<double, double> corners[] = {{m.e, m.f},
                                               {m.a + m.e, m.b + m.f},
                                               {m.c + m.e, m.d + m.f},
                                               {m.a + m.c + m.e, m.b + m.d + m.f}};
  return box_of_points(corners);
}

bool inside_grown(const Box& box, const Box& rect) {
  return box.x0 >= rect.x0 - kRectMargin && box.y0 >= rect.y0 - kRectMargin &&
         box.x1 <= rect.x1 + kRectMargin && box.y1 <= rect.y1 + kRectMargin;
}

// Rectangles that only share an edge do not overlap: spans 0 to 10 and 10 to 20 fail on 10 < 10.
bool overlaps(const Box& box, const Box& rect) {
  return box.x0 < rect.x1 && rect.x0 < box.x1 && box.y0 < rect.y1 && rect.y0 < box.y1;
}

Box ink_box_on_page(const images::InkBox& ink, const Mat3& m) {
  // Ink rows are counted from the top while the image's unit square has y pointing up, hence 1 -
  // y: rows 0.1 to 0.3 become heights 0.9 to 0.7. Mapping all four corners keeps the box right
  // under a turned matrix.
  const std::pair<double, double> corners[] = {
      m.apply(ink.x0, 1 - ink.y0), m.apply(ink.x1, 1 - ink.y0), m.apply(ink.x0, 1 - ink.y1),
      m.apply(ink.x1, 1 - ink.y1)};
  return box_of_points(corners);
}

std::optional<std::string> drawn_key(const ContentOp& op) {
  if (op.op != "Do" || op.operands.empty()) return std::nullopt;
  const Name* name = op.operands.back().as_name();
  if (name == nullptr) return std::nullopt;
  return name_key(name->bytes);
}

std::optional<FinishedPath> path_op(PathState& state, size_t index, const ContentOp& op,
                                    const Mat3& m, bool top_level) {
  const std::string_view o = op.op;
  if (o == "m" || o == "l") {
    auto v = nums(op.operands, 2);
    // Bad operands leave before anything is written, so the path built so far and its current
    // point carry on as if the operator were absent.
    if (!v) return std::nullopt;
    sigcand_starts_path(state, index);
    if (o == "m") {
      state.start_x = (*v)[0];
      state.start_y = (*v)[1];
    } else {
      // Must run before the current point moves below, since it measures from the old point to the
      // new one.
      count_segment(state, m, (*v)[0], (*v)[1]);
    }
    state.cur_x = (*v)[0];
    state.cur_y = (*v)[1];
    grow_box(state.box, m.apply(state.cur_x, state.cur_y));
  } else if (o == "c" || o == "v" || o == "y") {
    const size_t n = o == "c" ? 6 : 4;
    auto v = nums(op.operands, n);
    if (!v) return std::nullopt;
    sigcand_starts_path(state, index);
    ++state.curves;
    // Every operand pair is added, control points too. A Bézier curve stays within the hull of its
    // points, so the box surely holds it, though it may be larger than the ink.
    for (size_t i = 0; i + 1 < n; i += 2) grow_box(state.box, m.apply((*v)[i], (*v)[i + 1]));
    // In c, v and y alike the last pair is the end point, which the next segment starts from.
    state.cur_x = (*v)[n - 2];
    state.cur_y = (*v)[n - 1];
  } else if (o == "re") {
    auto v = nums(op.operands, 4);
    if (!v) return std::nullopt;
    sigcand_starts_path(state, index);
    ++state.rects;
    const double x = (*v)[0], y = (*v)[1], w = (*v)[2], h = (*v)[3];
    // Adding all four corners copes with a negative width or height as well as a turned matrix: x
    // = 10 with w = -4 spans 6 to 10.
    grow_box(state.box, m.apply(x, y));
    grow_box(state.box, m.apply(x + w, y));
    grow_box(state.box, m.apply(x, y + h));
    grow_box(state.box, m.apply(x + w, y + h));
    state.cur_x = state.start_x = x;
    state.cur_y = state.start_y = y;
  } else if (o == "h") {
    // Closing needs no box growth, as the start point is already in the box; the closing edge is
    // not counted as a line.
    sigcand_starts_path(state, index);
    state.cur_x = state.start_x;
    state.cur_y = state.start_y;
  } else if (o == "W" || o == "W*") {
    // Only a mark: the path stays open until its painting operator or "n", and the flag is handed
    // on with it.
    state.clip = true;
  } else if (o == "n") {
    state = PathState{};
  } else if (sigcand_is_painter(o)) {
    // The state is reset even when nothing is returned below, so no points, counts or clip flag
    // leak into the next path.
    PathState done = std::exchange(state, PathState{});
    // A painter with no path before it, or with only "h", has no box and yields nothing.
    if (!done.first || !done.box) return std::nullopt;
    return FinishedPath{
        *done.first,       index,      *done.box, done.curves, done.lines, done.short_lines,
        done.jagged_lines, done.rects, top_level, done.clip};
  }
  return std::nullopt;
}

std::optional<ObjectId> image_id(const hidden::ScopeNode& scope, const Document& doc,
                                 std::string_view key) {
  const std::optional<ObjectId> id = scope.xobject(key);
  if (!id) return std::nullopt;
  const Object* obj = doc.find(*id);
  if (obj == nullptr) return std::nullopt;
  const Stream* stream = obj->as_stream();
  if (stream == nullptr || !hidden::is_image(doc, stream->dict)) return std::nullopt;
  return id;
}

std::expected<std::optional<images::InkStats>, PdfRsError> ScanMemo::ink_stats(const Document& doc,
                                                                               ObjectId id) {
  // An image without statistics is remembered too, as an empty value, so it is neither decoded nor
  // charged a second time.
  if (auto it = stats.find(id); it != stats.end()) return it->second;
  const uint64_t pixels = sigscan_measured_pixels(doc, id);
  // The subtraction cannot wrap: pixels are added only after this test, so the total never exceeds
  // the limit. With 260,000,000 already counted, 8,435,456 are left and an image of 9,000,000 is
  // refused.
  if (pixels > kMaxStatsPixels - stats_pixels) {
    return std::unexpected(walk_refusal(
        fmt::format("ink-statistics: the images a page draws small hold more than {} pixels",
                    kMaxStatsPixels)));
  }
  stats_pixels += pixels;
  return stats.emplace(id, images::ink_stats_for_image(doc, id.num, id.gen)).first->second;
}

std::expected<const ScanMemo::Form*, PdfRsError> form_of(const Document& doc,
                                                         const hidden::SharedNode& scope,
                                                         std::string_view key, ScanMemo& memo) {
  if (!scope) return nullptr;
  const std::optional<ObjectId> id = scope->xobject(key);
  if (!id) return nullptr;
  // The memo is keyed by object id, not by resource key, because the same key can name different
  // forms in different scopes.
  if (auto it = memo.forms.find(*id); it != memo.forms.end()) return &it->second;
  SharedResolved resolved = lookup_xobject(doc, scope, key);
  if (!resolved) return nullptr;
  ScanMemo::Form form{std::move(resolved), std::nullopt};
  // Reads through form.resolved, as the local pointer was moved from just above. On a plain parse
  // fault ops stays empty and the form is still stored, so it is not parsed again.
  auto ops = decode_content_hardened(form.resolved->content);
  if (ops) {
    form.ops = std::move(*ops);
  } else if (is_content_refusal(ops.error())) {
    // Too many operators is no parse fault: the ink it holds must not pass unseen.
    return std::unexpected(std::move(ops.error()));
  }
  // Map elements keep their address when others are inserted, so this pointer stays valid while
  // walk_form recurses and nested forms are added to the memo.
  return &memo.forms.emplace(*id, std::move(form)).first->second;
}

std::expected<void, PdfRsError> walk_form(const Document& doc, const hidden::SharedNode& scope,
                                          const ScanMemo::Form& form,
                                          std::vector<ObjectId>& form_stack, const Mat3& ctm,
                                          SigScan& scan, ScanMemo& memo) {
  const ObjectId id = form.resolved->id;
  // Skipping is not an error. If A draws B and B draws A, the inner A is found on the stack and
  // left out, while two draws of A one after the other are both walked.
  if (!form.ops || form_stack.size() >= kMaxFormDepth ||
      std::ranges::find(form_stack, id) != form_stack.end()) {
    return {};
  }
  form_stack.push_back(id);
  const hidden::SharedNode inner = hidden::ScopeNode::push(scope, form.resolved->scope);
  auto walked = walk_ops(doc, *form.ops, inner, form_stack, Mat3::mul(form.resolved->matrix, ctm),
                         false, scan, memo);
  // Runs on failure too, since the result is held first; the stack is then as the caller left it.
  form_stack.pop_back();
  return walked;
}

std::expected<void, PdfRsError> walk_ops(const Document& doc, std::span<const ContentOp> ops,
                                         const hidden::SharedNode& scope,
                                         std::vector<ObjectId>& form_stack, const Mat3& ctm,
                                         bool top_level, SigScan& scan, ScanMemo& memo) {
  // The whole list is charged before its first operator runs, and again for each draw of the same
  // form. As the count grows only after this test, the subtraction cannot wrap.
  if (ops.size() > kMaxWalkOps - memo.ops_walked) return std::unexpected(operator_budget_refusal());
  memo.ops_walked += ops.size();
  CtmTrack track{ctm, {}};
  // A reference, not a copy: it has to follow each change that track.step makes.
  const Mat3& m = track.m;
  // Path and matrix state belong to this one content level, so a form with an unfinished path or
  // an unmatched q cannot disturb the content that draws it.
  PathState state;
  for (size_t i = 0; i < ops.size(); ++i) {
    const ContentOp& op = ops[i];
    if (track.step(op)) {
    } else if (op.op == "BI") {
      scan.images.push_back(SigImage{std::nullopt, std::nullopt, unit_square_rect(m), top_level});
    } else if (op.op == "Do") {
      const std::optional<std::string> key = drawn_key(op);
      if (!key || !scope) continue;
      if (const auto img = image_id(*scope, doc, *key)) {
        SigImage image{std::nullopt, std::nullopt, unit_square_rect(m), top_level};
        const double w = image.bbox.x1 - image.bbox.x0;
        const double h = image.bbox.y1 - image.bbox.y0;
        // Larger images are still listed, with their box but no statistics, which spares the
        // decode of, say, a page-wide scan.
        if (w <= kMaxStatsWidth && h <= kMaxStatsHeight) {
          auto stats = memo.ink_stats(doc, *img);
          // A spent pixel budget ends the whole scan; an image that merely has no statistics is
          // recorded and the walk goes on.
          if (!stats) return std::unexpected(std::move(stats.error()));
          image.stats = std::move(*stats);
          if (image.stats && image.stats->ink_box)
            image.ink_box = ink_box_on_page(*image.stats->ink_box, m);
        }
        scan.images.push_back(std::move(image));
        continue;
      }
      auto form = form_of(doc, scope, *key, memo);
      if (!form) return std::unexpected(std::move(form.error()));
      if (*form != nullptr) {
        // The form's candidates are appended to the same scan right here, which keeps the lists in
        // content order.
        auto walked = walk_form(doc, scope, **form, form_stack, m, scan, memo);
        if (!walked) return walked;
      }
    } else if (auto done = path_op(state, i, op, m, top_level)) {
      // A clip that also paints a stroke or a curve leaves ink like any path.
      if (!done->clip || done->curves > 0 || done->lines > 0) {
        // A path such as "re W f" has neither curves nor lines and is not recorded.
        scan.paths.push_back(SigPath{done->box, done->curves, done->lines, done->short_lines,
                                     done->jagged_lines, done->rects, done->top_level, done->clip});
      }
    }
  }
  return {};
}

std::expected<void, PdfRsError> walk(const Document& doc, std::string_view content,
                                     const hidden::SharedNode& scope,
                                     std::vector<ObjectId>& form_stack, const Mat3& ctm,
                                     bool top_level, SigScan& scan) {
  auto ops = decode_content_hardened(content);
  if (!ops) return std::unexpected(std::move(ops.error()));
  // The operator and pixel budgets live in the memo, so they start from zero with each call and
  // cover the page together with its forms.
  ScanMemo memo;
  return walk_ops(doc, *ops, scope, form_stack, ctm, top_level, scan, memo);
}

std::expected<SigScan, PdfRsError> scan_page(const Document& doc, uint32_t index) {
  auto page = pagectm::page_id(doc, index);
  if (!page) return std::unexpected(std::move(page.error()));
  auto frame = pagectm::page_frame(doc, index);
  if (!frame) return std::unexpected(std::move(frame.error()));
  auto content = content_for_page(doc, *page);
  if (!content) return std::unexpected(std::move(content.error()));
  SigScan scan;
  // An empty page gives an empty scan before the page object is looked at, so the errors below
  // arise only for pages with content.
  if (content->bytes.empty()) return scan;
  const Object* page_obj = doc.find(*page);
  if (page_obj == nullptr) return std::unexpected(PdfRsError(not_found_error(*page)));
  if (!page_obj->is_dict())
    return std::unexpected(PdfRsError(type_mismatch_error("Dictionary", *page_obj)));
  const hidden::SharedNode scope = hidden::ScopeNode::root(hidden::page_scope(doc, *page));
  std::vector<ObjectId> form_stack;
  // Starting from the page frame's matrix puts every recorded box in the page's canonical frame
  // rather than in raw user space.
  auto walked = walk(doc, content->bytes, scope, form_stack, frame->ctm, true, scan);
  if (!walked) return std::unexpected(std::move(walked.error()));
  return scan;
}

}  // namespace velmora::pdf::sigcand
