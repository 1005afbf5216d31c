/*
 * Cuts text and images out of the streams a page draws indirectly, its pattern cells and mask
 * groups, where redaction rectangles reach them. A walk of the page logs these streams with the
 * fonts, start state and matrices they are drawn with, and checks refuse the page when a limit is
 * passed or a place cannot be proven. Each logged stream is then rewritten in place: rectangles
 * are mapped into its own space through the inverse of each matrix, its variants work one after
 * another on the same ContainerWork, and images are handled once after the last variant.
 */
#include "pdf/surgery/containers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "pdf/content/content.h"
#include "pdf/content/encode.h"
#include "pdf/content/hidden.h"
#include "pdf/content/mat3.h"
#include "pdf/content/refusal.h"
#include "pdf/content/walker.h"
#include "pdf/surgery/bindings.h"
#include "pdf/surgery/glyph_surgery.h"
#include "pdf/surgery/image_containers.h"
#include "pdf/surgery/image_scrub.h"
#include "pdf/surgery/pattern_reach.h"
#include "pdf/surgery/residual.h"
#include "pdf/surgery/resources.h"
#include "pdf/surgery/xobject.h"

namespace velmora::pdf::paint::xobject {

namespace {

// Clamps at the largest value instead of wrapping, so a budget counter that overflows still
// compares as over its limit.
uint64_t containers_add_saturating(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

// The division tests for overflow before multiplying; a zero `a` is let through first because it
// cannot be divided by.
uint64_t containers_mul_saturating(uint64_t a, uint64_t b) {
  if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a) {
    return std::numeric_limits<uint64_t>::max();
  }
  return a * b;
}

// The bounds of the boxes of `items`; NaN coordinates are left out of the
// min and max. Nothing without items.
std::optional<Rect> containers_text_union(std::span<const TextItem> items) {
  if (items.empty()) return std::nullopt;
  Rect u{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
         -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  for (const TextItem& item : items) {
    u.x0 = std::fmin(u.x0, item.x0);
    u.y0 = std::fmin(u.y0, item.y0);
    u.x1 = std::fmax(u.x1, item.x1);
    u.y1 = std::fmax(u.y1, item.y1);
  }
  return u;
}

// Strict overlap (shared edges do not count); a NaN coordinate counts as
// overlapping, since nothing can be proven about where it lies.
bool containers_strictly_overlap(const Rect& a, const Rect& b) {
  // Only `a`, the projected rectangle, is tested: `b` comes from containers_text_union, whose fmin
  // and fmax drop NaN.
  const bool nan = std::isnan(a.x0) || std::isnan(a.y0) || std::isnan(a.x1) || std::isnan(a.y1);
  if (nan) return true;
  return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

bool containers_finite(const Rect& r) {
  return std::isfinite(r.x0) && std::isfinite(r.y0) && std::isfinite(r.x1) && std::isfinite(r.y1);
}

// What rewriting one variant of a container left.
struct ContainerWork {
  // Between variants `ops` and `bytes` must describe the same operations, because op indexes found
  // by walking `bytes` are looked up in `ops`.
  std::vector<ContentOp> ops;
  std::string bytes;
  // Removal rectangles kept by all variants so far, in the container's space; they count towards
  // the per-stream limit.
  std::vector<Rect> projected;
  // The bars and removal rectangles in the container's space, for its images.
  std::vector<Rect> painted;
  // Set when a variant's text cuts alter the encoded operations; image edits are not recorded
  // here.
  bool changed = false;
};

// Applies one variant's removals to `work`. The two counters are references to page-wide totals,
// so they keep growing over variants and containers. On an error `work` may be partly filled and
// must not be written.
std::expected<void, PdfRsError> rewrite_container_variant(
    const LoggedVariant& variant, ObjectId id, std::span<const Rect> removals,
    std::span<const Rect> painted, bool images_possible, uint64_t& rect_placements,
    uint64_t& item_rect_tests, ContainerWork& work) {
  static const fonts::FontMap kNoFonts;
  const fonts::FontMap& fonts = variant.fonts ? *variant.fonts : kNoFonts;
  // Walks the bytes the previous variant left, not the original stream, so cuts add up; this
  // variant's fonts and start state decide where the glyphs lie.
  auto walked = walk_content_from(work.bytes, fonts, &variant.state);
  if (!walked) return std::unexpected(std::move(walked.error()));
  const std::optional<Rect> text_box = containers_text_union(walked->items);
  std::optional<Rect> grown;
  // One unit of margin on each side, in container space: text spanning x 10 to 50 becomes 9 to 51,
  // so a rectangle starting at 50.5 is still kept.
  if (text_box)
    grown = Rect{text_box->x0 - 1, text_box->y0 - 1, text_box->x1 + 1, text_box->y1 + 1};

  std::vector<Rect> kept;
  for (const Mat3& placement : variant.placements) {
    // Charged before any projecting is done. With 3 removals and 200 placements this adds 600; 5
    // painted rectangles add another 1000 when images are possible.
    rect_placements = containers_add_saturating(rect_placements, removals.size());
    if (rect_placements > kMaxContainerRectPlacements) {
      return std::unexpected(over_budget("rects x placements"));
    }
    if (const std::optional<Mat3> inverse = Mat3::invert(placement)) {
      if (images_possible) {
        rect_placements = containers_add_saturating(rect_placements, painted.size());
        if (rect_placements > kMaxContainerRectPlacements) {
          return std::unexpected(over_budget("rects x placements"));
        }
        for (const Rect& r : painted) {
          work.painted.push_back(geom::transform_rect(r, *inverse));
          if (work.painted.size() > kMaxProjectedRectsPerStream) {
            return std::unexpected(over_budget("projected rects in one stream"));
          }
        }
      }
      // The stream is shared by its placements, so a cut made for one shows in all. For a cell
      // shifted by 100, a removal from x 100 to 110 projects to 0 to 10 and is cut from every
      // tile.
      for (const Rect& r : removals) {
        const Rect projected = geom::transform_rect(r, *inverse);
        // Without images, a rectangle away from the text has nothing to cut and is dropped. With
        // images possible each one is kept, even if the container shows no text.
        if (!images_possible && !(grown && containers_strictly_overlap(projected, *grown))) {
          continue;
        }
        kept.push_back(projected);
        if (kept.size() + work.projected.size() > kMaxProjectedRectsPerStream) {
          return std::unexpected(over_budget("projected rects in one stream"));
        }
      }
      continue;
    }
    // A singular matrix has no inverse, so the test runs the other way: the text box is mapped
    // onto the page and compared with the removals, widened by a fixed reach. A result that is not
    // finite counts as near, and near means refusal, since no rectangle in container space could
    // express the cut.
    if (!text_box) continue;
    const Rect v = geom::transform_rect(*text_box, placement);
    const bool near = !containers_finite(v) || std::ranges::any_of(removals, [&](const Rect& r) {
      return r.x1 >= v.x0 - kSingularPlacementReach && r.x0 <= v.x1 + kSingularPlacementReach &&
             r.y1 >= v.y0 - kSingularPlacementReach && r.y0 <= v.y1 + kSingularPlacementReach;
    });
    if (near) {
      return std::unexpected(walk_refusal(
          fmt::format("stream {} {} R shows text and is drawn through a singular matrix (onto a "
                      "point or a line) where a redaction reaches",
                      id.num, id.gen)));
    }
  }
  // Rectangles already added to work.painted stay there, which is why the caller tests both lists.
  if (kept.empty()) return {};

  item_rect_tests = containers_add_saturating(
      item_rect_tests, containers_mul_saturating(walked->items.size(), kept.size()));
  if (item_rect_tests > kMaxContainerItemRectTests) {
    return std::unexpected(over_budget("text items x projected rects"));
  }

  // Maps each walked text item to the operation that showed it; the pointers stay valid because
  // `walked` outlives the loop.
  std::map<size_t, const TextItem*> item_of;
  for (const TextItem& item : walked->items) item_of[item.op_index] = &item;
  std::vector<ContentOp> next;
  next.reserve(work.ops.size());
  for (size_t i = 0; i < work.ops.size(); ++i) {
    const auto found = item_of.find(i);
    if (found == item_of.end()) {
      next.push_back(work.ops[i]);
      continue;
    }
    // The cut returns a list of operations, so the result is built apart and `i` keeps matching
    // the walked indexes.
    glyph_surgery::GlyphOutcome cut =
        glyph_surgery::rewrite_text_op_per_glyph_ex(work.ops[i], *found->second, kept, nullptr);
    for (ContentOp& op : cut.ops) next.push_back(std::move(op));
  }
  // Must run before encoding, so that whatever it changes in `next` reaches the bytes.
  if (auto fixed =
          residual::verify_and_fix_residual_text(next, fonts, kept, nullptr, &variant.state);
      !fixed) {
    return std::unexpected(std::move(fixed.error()));
  }
  auto next_bytes = encode_ops_bi_safe(next);
  if (!next_bytes) return std::unexpected(std::move(next_bytes.error()));
  // The old operations are encoded afresh rather than compared through work.bytes: the file's own
  // spacing or number format would otherwise pass for a change.
  auto old_bytes = encode_ops_bi_safe(work.ops);
  if (!old_bytes) return std::unexpected(std::move(old_bytes.error()));
  if (*next_bytes != *old_bytes) work.changed = true;
  work.ops = std::move(next);
  work.bytes = std::move(*next_bytes);
  work.projected.insert(work.projected.end(), kept.begin(), kept.end());
  return {};
}

}  // namespace

// Returns the draw indexes of the containers that were rewritten, empty when none was. An error
// inside the last loop can come after earlier containers were already written to `doc`, so the
// document is not unchanged on failure.
std::expected<std::set<size_t>, PdfRsError> rewrite_page_hidden_containers(
    Document& doc, ObjectId page, std::string_view content, const fonts::FontMap& fonts,
    std::span<const Rect> removals, std::span<const Rect> painted) {
  std::set<size_t> drawn_through;

  HiddenLog log;
  {
    const hidden::SharedNode root = hidden::ScopeNode::root(hidden::page_scope(doc, page));
    WalkCtx ctx(true);
    const std::optional<ResolutionScope> scope = ResolutionScope{&doc, root};
    std::vector<ObjectId> chain;
    // Only the log is wanted from this walk; it is moved out because `ctx` ends with the block.
    auto walked = walk_content_inner_budgeted(content, fonts, scope, chain, Mat3::identity(), ctx,
                                              nullptr, false, nullptr);
    if (!walked) return std::unexpected(std::move(walked.error()));
    if (ctx.hidden_log) log = std::move(*ctx.hidden_log);
  }
  // Only logged containers are rewritten below: an image in any other cell or group would keep
  // its samples under the bar.
  if (auto refusal = image_containers::unlogged_image_container(doc, page, content, log)) {
    return std::unexpected(walk_refusal(std::move(*refusal)));
  }
  // Stays after the image check, since an empty log alone does not show that no cell or group
  // holds an image.
  if (log.empty()) return drawn_through;

  for (const auto& [id, logged] : log) {
    if (!is_tiling_pattern_stream(doc, id)) continue;
    for (const LoggedVariant& variant : logged.variants) {
      // Counted per variant, not summed over them; a variant with exactly the limit is refused
      // too.
      if (variant.placements.size() >= kMaxTextPatternTiles) {
        return std::unexpected(walk_refusal(
            fmt::format("tiling pattern {} {} R shows text and is drawn over more than {} tiles; "
                        "the engine cannot prove a redaction reaches every tile",
                        id.num, id.gen, kMaxTextPatternTiles)));
      }
    }
  }

  {
    // Reached only with a non-empty log, so a long page without logged containers is not refused
    // for its length.
    auto counted = walk_content_canonical_counted(content, fonts, doc, page, Mat3::identity());
    if (!counted) return std::unexpected(std::move(counted.error()));
    if (counted->items.size() > kMaxContainerPageTextItems) {
      return std::unexpected(walk_refusal(
          fmt::format("the page draws pattern cells or mask groups that show text and reads as "
                      "more than {} text items; the engine cannot prove a redaction reaches every "
                      "place they are drawn",
                      kMaxContainerPageTextItems)));
    }
  }

  auto unlogged =
      pattern_reach::unlogged_text_pattern_tiles(doc, page, content, fonts, log, removals);
  if (!unlogged) return std::unexpected(std::move(unlogged.error()));
  if (*unlogged) return std::unexpected(walk_refusal(std::move(**unlogged)));

  uint64_t rect_placements = 0;
  uint64_t item_rect_tests = 0;
  bindings::BindingCache binding_cache;
  for (const auto& [id, logged] : log) {
    auto resolved = resolve_container_by_id(doc, id);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    if (!*resolved) {
      return std::unexpected(walk_refusal(
          fmt::format("stream {} {} R was read but cannot be rewritten", id.num, id.gen)));
    }
    const ResolvedXObject& container = **resolved;

    auto ops = decode_content_hardened(container.content);
    if (!ops) return std::unexpected(std::move(ops.error()));
    // Deliberately broad: any bound XObject counts, drawn or not, as does an inline image.
    const bool images_possible =
        !container.xobjects.empty() ||
        std::ranges::any_of(*ops, [](const ContentOp& op) { return op.op == "BI"; });

    ContainerWork work{std::move(*ops), container.content, {}, {}, false};
    for (const LoggedVariant& variant : logged.variants) {
      if (auto done = rewrite_container_variant(variant, id, removals, painted, images_possible,
                                                rect_placements, item_rect_tests, work);
          !done) {
        return std::unexpected(std::move(done.error()));
      }
    }
    if (work.projected.empty() && work.painted.empty()) continue;
    // Images under the projected rectangles: scrubbed copies bound in the container's own
    // resources, or the draw taken out. No scrubbed areas: the page's bars do not grow for them.
    std::vector<image_scrub::ImageAction> image_actions;
    if (images_possible) {
      const images::ImageMap image_map(container.xobjects.begin(), container.xobjects.end());
      image_actions =
          image_scrub::plan_image_actions(doc, image_map, work.ops, work.painted, nullptr);
    }
    // Leaves the stream byte for byte as it was, and its draw indexes out of the result.
    if (image_actions.empty() && !work.changed) continue;
    const hidden::HiddenScope own_scope =
        container.scope ? *container.scope : hidden::HiddenScope{};
    std::vector<Binding> new_bindings;
    std::set<std::string> release_candidates;
    if (!image_actions.empty()) {
      // The container's own scope is the root, so in this strict walk a name bound only by a
      // drawer makes the result incomplete. Adding bindings would give the container resources of
      // its own and cut such names off.
      const bindings::NameUse use = bindings::name_use(
          doc, binding_cache, hidden::ScopeNode::root(own_scope), id, work.ops, true);
      if (!use.complete) {
        return std::unexpected(walk_refusal(fmt::format(
            "stream {} {} R draws an image to scrub but looks up names its drawers bind", id.num,
            id.gen)));
      }
      // New names must avoid these, or a draw in the container or in a stream nested in it could
      // pick up a scrubbed copy meant for another.
      std::set<std::string> reserved(use.drawn.begin(), use.drawn.end());
      reserved.insert(use.own_bound.begin(), use.own_bound.end());
      for (const auto& entry : container.xobjects) reserved.insert(entry.first);
      // Must precede the call below, which moves the actions away.
      image_scrub::collect_image_action_names(image_actions, release_candidates);
      if (auto applied = image_scrub::apply_image_actions(doc, std::move(image_actions), work.ops,
                                                          new_bindings, reserved);
          !applied) {
        return std::unexpected(std::move(applied.error()));
      }
    }

    // Encoded again because the image actions may have edited work.ops after work.bytes was last
    // set.
    auto encoded = encode_ops_bi_safe(work.ops);
    if (!encoded) return std::unexpected(container_encode_error(encoded.error()));
    Object* obj = doc.find(id);
    if (obj == nullptr) return std::unexpected(PdfRsError(not_found_error(id)));
    Stream* stream = obj->as_stream();
    if (stream == nullptr) return std::unexpected(PdfRsError(type_mismatch_error("Stream", *obj)));
    // The new data is plain content, so a filter left in the dictionary would make readers decode
    // it wrongly.
    stream->dict.remove("Filter");
    stream->dict.remove("DecodeParms");
    // The size is read before the next line moves the string out.
    stream->dict.set("Length", Object(static_cast<int64_t>(encoded->size())));
    stream->data = std::move(*encoded);
    if (!new_bindings.empty() || !release_candidates.empty()) {
      // The relaxed walk sees the new bindings; an old image name is dropped only if nothing still
      // draws it, as a binding left behind keeps the unscrubbed image reachable.
      const hidden::SharedNode prune_node =
          hidden::ScopeNode::root(bindings::scope_with(own_scope, new_bindings));
      const std::vector<std::string> pruned = bindings::prunable(
          doc, binding_cache, prune_node, id, release_candidates, work.ops, false);
      resources::patch_xobject_dict_resources(doc, stream->dict, new_bindings, pruned);
    }
    drawn_through.insert(logged.draw_indexes.begin(), logged.draw_indexes.end());
  }
  return drawn_through;
}

}  // namespace velmora::pdf::paint::xobject
