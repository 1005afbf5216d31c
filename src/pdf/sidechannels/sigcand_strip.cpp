// Removal of signature ink from a page's own content, and of the image
// resources the page then no longer draws. Forms are never edited: a form
// that draws ink inside a rectangle either goes whole or is reported.
#include <algorithm>
#include <memory>

#include "pdf/content/encode.h"
#include "pdf/content/refusal.h"
#include "pdf/content/walker.h"
#include "pdf/sidechannels/sigcand.h"
#include "pdf/text/pagectm.h"

namespace velmora::pdf::sigcand {

namespace {

// One rectangle has to hold the box by itself. A box that only two neighbouring rectangles cover
// together does not count as inside.
bool sigstrip_inside_any(const Box& box, std::span<const Box> rects) {
  return std::ranges::any_of(rects, [&](const Box& r) { return inside_grown(box, r); });
}

bool sigstrip_overlaps_any(const Box& box, std::span<const Box> rects) {
  return std::ranges::any_of(rects, [&](const Box& r) { return overlaps(box, r); });
}

// The operators a removed path takes with it. Anything else standing in the
// path's range (a stray q or cm, colour, text, a draw) keeps its place, so
// the graphics state of what follows is the one it had.
bool sigstrip_is_path_operator(std::string_view op) {
  static constexpr std::string_view kPathOps[] = {"m",  "l",  "c",  "v", "y", "re", "h",
                                                  "W",  "W*", "n",  "S", "s", "f",  "F",
                                                  "f*", "B",  "B*", "b", "b*"};
  return std::ranges::find(kPathOps, op) != std::end(kPathOps);
}

// The box by which an image lies inside a rectangle: its drawn box, or, when
// that only overlaps one, its ink box.
std::optional<Box> sigstrip_image_hit(const Box& bbox, const std::optional<Box>& ink_box,
                                      std::span<const Box> rects) {
  // The drawn box is tried first, so the ink box matters only for an image that reaches beyond the
  // rectangle, such as a large, mostly blank one with a signature in a corner.
  if (sigstrip_inside_any(bbox, rects)) return bbox;
  if (ink_box && sigstrip_overlaps_any(bbox, rects) && sigstrip_inside_any(*ink_box, rects))
    return ink_box;
  return std::nullopt;
}

// The ink a form draws inside the rectangles, as the scan sees it.
std::vector<Box> sigstrip_form_ink(const SigScan& scan, std::span<const Box> rects) {
  std::vector<Box> out;
  for (const SigPath& p : scan.paths) {
    // A path counted with neither curves nor lines is not taken for ink. strip_within applies the
    // same test to the page's own paths, and the two have to agree.
    if ((p.curves > 0 || p.lines > 0) && sigstrip_inside_any(p.bbox, rects)) out.push_back(p.bbox);
  }
  for (const SigImage& img : scan.images) {
    if (auto hit = sigstrip_image_hit(img.bbox, img.ink_box, rects)) out.push_back(*hit);
  }
  return out;
}

// All four corners are mapped because a rotation can make any of them the extreme one. With (x, y)
// going to (-y, x), the rectangle 0 0 10 20 becomes the box -20 0 0 10.
Box sigstrip_bbox_under(const hidden::Rect& r, const Mat3& m) {
  const std::pair<double, double> corners[] = {m.apply(r.x0, r.y0), m.apply(r.x1, r.y0),
                                               m.apply(r.x0, r.y1), m.apply(r.x1, r.y1)};
  // Starting from a mapped corner instead of zeros keeps a box far from the origin from being
  // stretched to reach it.
  Box box{corners[0].first, corners[0].second, corners[0].first, corners[0].second};
  for (const auto& [x, y] : corners) {
    box.x0 = std::min(box.x0, x);
    box.y0 = std::min(box.y0, y);
    box.x1 = std::max(box.x1, x);
    box.y1 = std::max(box.y1, y);
  }
  return box;
}

// Accepts null so that the result of a dictionary lookup can be passed straight in. A missing
// entry, a failed resolve and a value of another type all come back as null.
const Dictionary* sigstrip_dict_of(const Document& doc, const Object* v) {
  if (v == nullptr) return nullptr;
  const Object* target = hidden::resolve_value(doc, *v);
  return target != nullptr ? target->as_dict() : nullptr;
}

}  // namespace

// Has three outcomes: an error, nullopt when there is nothing to remove or report, or the content
// to use with its report. The document is only read; the names in the report are those whose
// resources can then go through prune_xobject_names.
std::expected<std::optional<std::pair<std::string, StripReport>>, PdfRsError> strip_within(
    const Document& doc, uint32_t index, std::string_view content, std::span<const Box> rects) {
  if (content.empty() || rects.empty()) return std::nullopt;
  auto page = pagectm::page_id(doc, index);
  if (!page) return std::unexpected(std::move(page.error()));
  auto frame = pagectm::page_frame(doc, index);
  if (!frame) return std::unexpected(std::move(frame.error()));
  const Object* page_obj = doc.find(*page);
  if (page_obj == nullptr) return std::unexpected(PdfRsError(not_found_error(*page)));
  if (!page_obj->is_dict())
    return std::unexpected(PdfRsError(type_mismatch_error("Dictionary", *page_obj)));
  const hidden::SharedNode scope = hidden::ScopeNode::root(hidden::page_scope(doc, *page));
  auto ops = decode_content_hardened(content);
  if (!ops) return std::unexpected(std::move(ops.error()));

  StripReport report;
  ScanMemo memo;
  if (ops->size() > kMaxWalkOps) return std::unexpected(operator_budget_refusal());
  // The page's operators are entered in the memo that walk_form receives, so the tally does not
  // start at zero when forms are walked.
  memo.ops_walked = ops->size();
  // Removal is only marked here and done after the loop, because the first and last positions that
  // path_op reports are indexes into the unedited list.
  std::vector<bool> drop(ops->size(), false);
  std::vector<bool> to_end_path(ops->size(), false);
  CtmTrack track{frame->ctm, {}};
  // This is a reference, so each use of m below sees the matrix as it stands at the current
  // operator.
  const Mat3& m = track.m;
  PathState state;
  for (size_t i = 0; i < ops->size(); ++i) {
    const ContentOp& op = (*ops)[i];
    // An operator that step reports as handled needs nothing more and does not reach the draw and
    // path tests.
    if (track.step(op)) {
    } else if (op.op == "BI") {
      // An inline image is judged by its drawn box alone, and it has no resource name to report.
      if (sigstrip_inside_any(unit_square_rect(m), rects)) {
        drop[i] = true;
        ++report.images_removed;
      }
    } else if (op.op == "Do") {
      const std::optional<std::string> key = drawn_key(op);
      if (!key) continue;
      if (const auto img = image_id(*scope, doc, *key)) {
        const Box box = unit_square_rect(m);
        bool hit = sigstrip_inside_any(box, rects);
        // Ink statistics are fetched only when they can decide the matter, that is, when the image
        // overlaps a rectangle without lying inside one. If they cannot be had because of an
        // error, the whole strip fails.
        if (!hit && sigstrip_overlaps_any(box, rects)) {
          auto stats = memo.ink_stats(doc, *img);
          if (!stats) return std::unexpected(std::move(stats.error()));
          hit = *stats && (*stats)->ink_box &&
                sigstrip_inside_any(ink_box_on_page(*(*stats)->ink_box, m), rects);
        }
        if (hit) {
          drop[i] = true;
          ++report.images_removed;
          report.names.push_back(*key);
        }
        continue;
      }
      auto form = form_of(doc, scope, *key, memo);
      if (!form) return std::unexpected(std::move(form.error()));
      if (*form == nullptr) continue;
      // The scan is new for each draw, since the same form drawn under another matrix puts its ink
      // elsewhere on the page.
      SigScan inner;
      std::vector<ObjectId> form_stack;
      auto walked = walk_form(doc, scope, **form, form_stack, m, inner, memo);
      if (!walked) return std::unexpected(std::move(walked.error()));
      std::vector<Box> ink = sigstrip_form_ink(inner, rects);
      if (ink.empty()) continue;
      // Everything a form draws is clipped to its /BBox, so when that lies
      // inside a rectangle the draw can go without touching anything else.
      const SharedResolved& resolved = (*form)->resolved;
      // The form's own matrix applies first and the page's matrix second. Without a /BBox nothing
      // bounds the form, so its ink is reported instead.
      if (resolved->bbox &&
          sigstrip_inside_any(sigstrip_bbox_under(*resolved->bbox, Mat3::mul(resolved->matrix, m)),
                              rects)) {
        drop[i] = true;
        ++report.forms_removed;
        report.names.push_back(*key);
      } else {
        report.unremovable.insert(report.unremovable.end(), ink.begin(), ink.end());
      }
    } else if (auto done = path_op(state, i, op, m, true)) {
      if ((done->curves > 0 || done->lines > 0) && sigstrip_inside_any(done->box, rects)) {
        ++report.paths_removed;
        // For m, l, W, S the result is m, l, W, n: the clip takes effect at the operator that ends
        // the path, so that operator is replaced and not dropped.
        if (done->clip) {
          // The clip bounds everything up to the next Q: only the paint goes.
          to_end_path[done->last] = true;
        } else {
          // For m, l, rg, S this marks m, l and S, while rg stays and still colours what follows.
          for (size_t j = done->first; j <= done->last; ++j) {
            if (sigstrip_is_path_operator((*ops)[j].op)) drop[j] = true;
          }
        }
      }
    }
  }

  if (!report.removed_any()) {
    // When ink was found but none could be removed, the caller gets the original bytes, not a
    // re-encoded copy, along with the report.
    if (report.unremovable.empty()) return std::nullopt;
    return std::pair{std::string(content), std::move(report)};
  }
  std::vector<ContentOp> kept;
  kept.reserve(ops->size());
  std::vector<std::string> still_drawn;
  for (size_t i = 0; i < ops->size(); ++i) {
    if (drop[i]) continue;
    if (to_end_path[i]) {
      kept.push_back(ContentOp{"n", {}});
      continue;
    }
    // The key has to be read before the operator is moved into the kept list on the next step.
    if (auto key = drawn_key((*ops)[i])) still_drawn.push_back(std::move(*key));
    kept.push_back(std::move((*ops)[i]));
  }
  // Sorting brings equal names together, as unique only drops neighbours: Im2, Im1, Im2 ends as
  // Im1, Im2.
  std::ranges::sort(report.names);
  const auto [tail_first, tail_last] = std::ranges::unique(report.names);
  report.names.erase(tail_first, tail_last);
  // A name may be removed in one place and drawn in another. It leaves the list here, or pruning
  // its resource would break the draw that remains.
  std::erase_if(report.names, [&](const std::string& n) {
    return std::ranges::find(still_drawn, n) != still_drawn.end();
  });
  auto bytes = encode_ops_bi_safe(kept);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return std::pair{std::move(*bytes), std::move(report)};
}

// Returns how many entries were removed. The edit is made on copies that become the page's own, so
// a dictionary that is inherited or shared with other pages keeps its entries.
std::expected<size_t, PdfRsError> prune_xobject_names(Document& doc, uint32_t index,
                                                      std::span<const std::string> names) {
  if (names.empty()) return 0;
  auto page = pagectm::page_id(doc, index);
  if (!page) return std::unexpected(std::move(page.error()));
  const Dictionary* resources = nullptr;
  ObjectId node = *page;
  // The nearest /Resources on the way up through /Parent wins, and the level limit also ends a
  // /Parent chain that loops.
  for (size_t level = 0; level < kMaxResourceLevels && resources == nullptr; ++level) {
    const Object* obj = doc.find(node);
    if (obj == nullptr) return std::unexpected(PdfRsError(not_found_error(node)));
    const Dictionary* dict = obj->as_dict();
    if (dict == nullptr)
      return std::unexpected(PdfRsError(type_mismatch_error("Dictionary", *obj)));
    if (const Object* res = dict->get("Resources")) {
      resources = sigstrip_dict_of(doc, res);
      // A /Resources entry that does not lead to a dictionary stops the search; the ancestors are
      // not consulted in its place.
      if (resources == nullptr) return 0;
      break;
    }
    const Object* parent = dict->get("Parent");
    if (parent == nullptr || !parent->is_ref()) return 0;
    node = *parent->as_ref();
  }
  if (resources == nullptr) return 0;
  const Dictionary* xobjects = sigstrip_dict_of(doc, resources->get("XObject"));
  if (xobjects == nullptr) return 0;

  Dictionary resources_copy = *resources;
  Dictionary xobjects_copy = *xobjects;
  size_t removed = 0;
  for (const std::string& key : names) {
    if (xobjects_copy.remove(name_key_bytes(key))) ++removed;
  }
  // If none of the names was present, the page is left untouched and gains no /Resources of its
  // own.
  if (removed == 0) return 0;
  resources_copy.set("XObject", Object(std::move(xobjects_copy)));
  Object* page_obj = doc.find(*page);
  Dictionary* page_dict = page_obj != nullptr ? page_obj->as_dict() : nullptr;
  if (page_dict == nullptr) {
    if (page_obj == nullptr) return std::unexpected(PdfRsError(not_found_error(*page)));
    return std::unexpected(PdfRsError(type_mismatch_error("Dictionary", *page_obj)));
  }
  // The write goes to the page even when the dictionary was found on an ancestor, and from then on
  // the page no longer inherits it.
  page_dict->set("Resources", Object(std::move(resources_copy)));
  return removed;
}

}  // namespace velmora::pdf::sigcand
