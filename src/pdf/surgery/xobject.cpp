/*
 * Rewrites forms drawn under the removal rectangles into copies, leaving the original stream
 * objects as they are. The rectangles are first projected into the form's own space; nested forms
 * are then rewritten depth first, and each changed one is bound under a fresh name in the copy of
 * the form drawing it. After that the form's own text, paths and images are cut, the remaining
 * text is checked, and the result is encoded and stored. Budgets, the binding cache and the ids
 * promised to self-drawing forms live in the page state that the recursion shares. Names a copy no
 * longer needs travel upwards until they reach the stream that owns them.
 */
#include "pdf/surgery/xobject.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "pdf/content/encode.h"
#include "pdf/content/refusal.h"
#include "pdf/surgery/glyph_surgery.h"
#include "pdf/surgery/image_scrub.h"
#include "pdf/surgery/path_removal.h"
#include "pdf/surgery/residual.h"

namespace velmora::pdf::paint::xobject {

namespace {

// Every rectangle there is: what a form drawn flat (a singular placement) is
// handed, since nothing of it can be told apart from the rest any more.
constexpr Rect kAllEnclosingRect{-1e9, -1e9, 1e9, 1e9};
// Units the /BBox of a flat-drawn form is grown by on every side before it
// is compared with the rectangles.
constexpr double kFlatFormBBoxMargin = 100;
// Placements whose determinant is smaller than this map the form onto a line.
constexpr double kSingularPlacementDet = 1e-12;
// References /PatternType is followed through.
constexpr int kMaxPatternTypeRefs = 16;

// Positive-area overlap; a comparison with NaN is false, so a NaN side
// overlaps everything.
bool xobject_overlaps(const Rect& a, const Rect& r) {
  // Touching edges do not count: x ranges 0..10 and 10..20 give no overlap, because 10 <= 10
  // holds.
  return !(a.x1 <= r.x0 || r.x1 <= a.x0 || a.y1 <= r.y0 || r.y1 <= a.y0);
}

// Meeting with touching edges counted; a comparison with NaN is no meeting.
bool xobject_meets(const Rect& a, const Rect& r) {
  return a.x0 <= r.x1 && r.x0 <= a.x1 && a.y0 <= r.y1 && r.y0 <= a.y1;
}

}  // namespace

void DoRenames::changed(DoRenames& renames, const DoSite& site, std::string new_name) {
  // Keyed by operation as well as by name, because two draws of the same form under different
  // matrices can need different copies.
  renames.by_site[site.op_index][site.key] = std::move(new_name);
}

DoRenames::Finished DoRenames::finish(DoRenames renames) {
  Finished out;
  for (const auto& [index, names] : renames.by_site) {
    // The replaced names are gathered before the map is moved out; they become candidates for
    // removal from the copy's resources.
    for (const auto& [old_name, fresh] : names) out.old_names.insert(old_name);
  }
  out.renames = std::move(renames.by_site);
  return out;
}

// Returns the rectangles in form space, or nothing when none of them reaches the form. With a
// placement that scales by 2, a rectangle 20..40 becomes 10..20, and it is kept for a /BBox of
// 0..15 but dropped for one of 0..5.
std::vector<Rect> project_into(const ResolvedXObject& form, const Mat3& site_matrix,
                               std::span<const Rect> rects) {
  const Mat3 m = Mat3::mul(form.matrix, site_matrix);
  std::optional<Rect> bbox;
  if (form.bbox) bbox = Rect{form.bbox->x0, form.bbox->y0, form.bbox->x1, form.bbox->y1};
  const double det = m.a * m.d - m.b * m.c;
  // Written as a negated comparison so that a NaN determinant takes this branch too.
  if (!(std::abs(det) >= kSingularPlacementDet)) {
    if (!bbox) return {kAllEnclosingRect};
    // A form squeezed onto a line at y = 50 is widened to -50..150, and a rectangle that touches
    // that band hands over the whole form.
    Rect grown = geom::transform_rect(*bbox, m);
    grown.x0 -= kFlatFormBBoxMargin;
    grown.y0 -= kFlatFormBBoxMargin;
    grown.x1 += kFlatFormBBoxMargin;
    grown.y1 += kFlatFormBBoxMargin;
    for (const Rect& r : rects) {
      if (xobject_meets(grown, r)) return {kAllEnclosingRect};
    }
    return {};
  }
  // Tests the placed /BBox in the drawer's space first, so a form that is out of reach is left
  // before the matrix is inverted.
  if (bbox) {
    const Rect placed = geom::transform_rect(*bbox, m);
    bool any = false;
    for (const Rect& r : rects) any = any || xobject_overlaps(placed, r);
    if (!any) return {};
  }
  const std::optional<Mat3> inverse = Mat3::invert(m);
  // Without an inverse the rectangles have no place in form space, so the whole form is treated as
  // covered.
  if (!inverse) return {kAllEnclosingRect};
  std::vector<Rect> out;
  for (const Rect& r : rects) {
    const Rect mapped = geom::transform_rect(r, *inverse);
    if (!bbox || xobject_overlaps(mapped, *bbox)) out.push_back(mapped);
  }
  return out;
}

std::expected<SharedResolved, PdfRsError> resolve_container_by_id(const Document& doc,
                                                                  ObjectId id) {
  const Object* obj = doc.find(id);
  // An absent object is reported as not found; one that is present but cannot be followed or read
  // becomes a refusal.
  if (obj == nullptr) return std::unexpected(PdfRsError(not_found_error(id)));
  if (hidden::resolve_value(doc, *obj) == nullptr) {
    return std::unexpected(
        walk_refusal(fmt::format("stream {} {} R cannot be followed", id.num, id.gen)));
  }
  SharedResolved resolved = resolve_stream(doc, id);
  // A stream that draws under a rectangle but cannot be read must stop the
  // page: skipping it would leave whatever it draws in place.
  if (!resolved) {
    return std::unexpected(
        walk_refusal(fmt::format("stream {} {} R does not read", id.num, id.gen)));
  }
  return resolved;
}

std::expected<SharedResolved, PdfRsError> resolve_xobject_by_id(const Document& doc, ObjectId id) {
  const Object* obj = doc.find(id);
  if (obj == nullptr) return std::unexpected(PdfRsError(not_found_error(id)));
  const Object* target = hidden::resolve_value(doc, *obj);
  if (target == nullptr) {
    return std::unexpected(
        walk_refusal(fmt::format("form {} {} R cannot be followed", id.num, id.gen)));
  }
  const Stream* stream = target->as_stream();
  // An image or other non-form object yields an empty result, which is not an error: the caller
  // passes over the draw, and images are dealt with separately.
  if (stream == nullptr || !hidden::is_form(doc, stream->dict)) return SharedResolved{};
  SharedResolved resolved = resolve_stream(doc, id);
  if (!resolved) {
    return std::unexpected(walk_refusal(fmt::format("form {} {} R does not read", id.num, id.gen)));
  }
  return resolved;
}

bool is_tiling_pattern_stream(const Document& doc, ObjectId id) {
  const Object* obj = doc.find(id);
  if (obj == nullptr) return false;
  const Object* target = hidden::resolve_value(doc, *obj);
  if (target == nullptr || !target->is_stream()) return false;
  const Dictionary& dict = target->as_stream()->dict;
  const Object* type = dict.get("PatternType");
  // Follows up to 16 references. A chain that is still a reference after those is dropped, which
  // also ends a loop, and the step entries below then decide.
  for (int i = 0; type != nullptr && type->is_ref(); ++i) {
    if (i == kMaxPatternTypeRefs) {
      type = nullptr;
      break;
    }
    type = doc.find(*type->as_ref());
  }
  if (type != nullptr) {
    if (const int64_t* n = type->as_int(); n != nullptr && *n == 1) return true;
    if (const float* f = type->as_real(); f != nullptr && std::isfinite(*f) && *f == 1.0F)
      return true;
  }
  // Reached when /PatternType is missing or is not 1; a step entry is then enough to take the
  // stream for a tiling cell.
  return dict.contains("XStep") || dict.contains("YStep");
}

fonts::FontMap compose_fonts(const fonts::FontMap& parent, const fonts::FontMap& form_fonts) {
  fonts::FontMap out = parent;
  // The form's own font replaces one of the same name from its drawer, while names the form does
  // not define stay usable.
  for (const auto& [name, font] : form_fonts) out.insert_or_assign(name, font);
  return out;
}

PdfRsError over_budget(std::string_view label) {
  return walk_refusal(
      fmt::format("redacting the page's pattern cells and mask groups would take more than the "
                  "engine allows ({})",
                  label));
}

ContentOp repoint_do(const ContentOp& op, const std::map<std::string, std::string>& renames) {
  ContentOp out;
  out.op = op.op;
  out.operands.reserve(op.operands.size());
  for (const Object& operand : op.operands) {
    if (const Name* name = operand.as_name(); name != nullptr) {
      // Operands that are not renamed names are copied as they are, so the operation keeps its
      // operator and operand order.
      if (auto it = renames.find(name_key(name->bytes)); it != renames.end()) {
        out.operands.emplace_back(Name{name_key_bytes(it->second)});
        continue;
      }
    }
    out.operands.push_back(operand);
  }
  return out;
}

namespace {

// The encoder's own words: its surgery message without the case's display
// prefix, any other error's text.
std::string xobject_encoder_text(const PdfRsError& encoder_error) {
  if (const auto* failed = encoder_error.get_if<PdfRsError::SurgeryFailed>(); failed != nullptr) {
    return failed->message;
  }
  return encoder_error.text();
}

}  // namespace

PdfRsError container_encode_error(const PdfRsError& encoder_error) {
  // The inner message is unwrapped first because this error is again of the surgery case and would
  // otherwise show that prefix twice.
  return PdfRsError::surgery(
      fmt::format("encode (container): {}", xobject_encoder_text(encoder_error)));
}

PdfRsError form_budget_refusal(ObjectId form, bool draws_text) {
  return walk_refusal(fmt::format(
      "form {} {} R is drawn under a removal rectangle past the page's budget of {} rewrites of {}",
      form.num, form.gen, draws_text ? kMaxTextFormRewrites : kMaxOtherFormRewrites,
      draws_text ? "forms that draw text" : "other forms"));
}

// Gathers the names a fresh /XObject name must avoid: those drawn from this stream and those bound
// anywhere along its scope chain. A fresh name equal to one of them could redirect another draw to
// the copy.
std::expected<std::set<std::string>, PdfRsError> reserved_or_refuse(
    const Document& doc, bindings::BindingCache& cache, const hidden::SharedNode& node,
    ObjectId stream, std::span<const ContentOp> ops) {
  const bindings::NameUse use = bindings::name_use(doc, cache, node, stream, ops, false);
  // An incomplete answer is refused, since a name missing from the set could be handed out a
  // second time.
  if (!use.complete) {
    return std::unexpected(walk_refusal(fmt::format(
        "stream {} {} R draws more than can be checked for the names a rewrite would bind",
        stream.num, stream.gen)));
  }
  std::set<std::string> reserved(use.drawn.begin(), use.drawn.end());
  for (const hidden::ScopeNode* n = node.get(); n != nullptr; n = n->parent.get()) {
    if (!n->scope) continue;
    for (const auto& [name, id] : n->scope->xobjects) reserved.insert(name);
  }
  return reserved;
}

namespace {

// The draw sites of one stream being rewritten, with what they leave for
// the stream's own copy.
struct StreamSites {
  DoRenames renames;
  std::vector<Binding> new_bindings;
  // Names that the form's own copy may drop, if nothing in it still draws them.
  std::set<std::string> release_candidates;
  // Names bound by some other stream up the chain; they are passed to the caller, as this form
  // cannot unbind them.
  std::vector<ReleasedBinding> released;
  // Stays unset until a name has to be bound, so a form that binds nothing is not refused for an
  // incomplete name check.
  std::optional<std::set<std::string>> reserved;
  resources::NameCounters name_counters;  // the copies' names, while `reserved` only grows
};

}  // namespace

// Both rectangle lists are in this form's space: `rects` governs the text, `painted` the paths and
// images. A nested call finds its own form's id already on `path`. The result says whether a copy
// was made and, either way, hands back the names released for streams further up.
std::expected<RewriteResult, PdfRsError> rewrite_xobject_paint(
    Document& doc, const ResolvedXObject& form, const hidden::SharedNode& node,
    const fonts::FontMap& fonts, const TextState& site_state, std::span<const Rect> rects,
    std::span<const Rect> painted, uint32_t depth, std::vector<ObjectId>& path,
    PageRewriteState& state) {
  // Something of this form lies under the rectangles (its caller projected
  // them), and a form left as it is would keep drawing it.
  if (depth > kMaxFormRewriteDepth) {
    return std::unexpected(
        walk_refusal(fmt::format("form {} {} R is nested more than {} forms below the page "
                                 "under a removal rectangle",
                                 form.id.num, form.id.gen, kMaxFormRewriteDepth)));
  }
  // Starts from the text state at the draw, because a form inherits its drawer's graphics state,
  // font and size included.
  auto walk = walk_level(form.content, fonts, ResolutionScope{&doc, node}, &site_state);
  if (!walk) return std::unexpected(std::move(walk.error()));

  std::map<size_t, const TextItem*> text_hits;
  for (const TextItem& item : walk->items) {
    const Rect box{item.x0, item.y0, item.x1, item.y1};
    for (const Rect& r : rects) {
      if (xobject_overlaps(box, r)) {
        // Stores a pointer into the walk's items, so the walk result must stay in place until the
        // text has been rewritten.
        text_hits.emplace(item.op_index, &item);
        break;
      }
    }
  }

  StreamSites sites;
  const auto reserve = [&]() -> std::expected<void, PdfRsError> {
    if (sites.reserved) return {};
    auto made = reserved_or_refuse(doc, state.cache, node, form.id, walk->ops);
    if (!made) return std::unexpected(std::move(made.error()));
    sites.reserved = std::move(*made);
    return {};
  };
  const auto bind_copy = [&](const DoSite& site, ObjectId copy) -> std::expected<void, PdfRsError> {
    if (auto made = reserve(); !made) return made;
    std::string fresh = resources::unique_resource_name(site.key, *sites.reserved, sites.name_counters);
    // Entered at once, so that the next copy bound in this form gets a different name.
    sites.reserved->insert(fresh);
    DoRenames::changed(sites.renames, site, fresh);
    sites.new_bindings.push_back(Binding{std::move(fresh), copy});
    const std::optional<ObjectId> origin = node ? node->xobject_origin(site.key) : std::nullopt;
    // The old name came from another stream's resources, so that stream is told that one draw of
    // it has gone.
    if (origin && *origin != form.id) sites.released.push_back(ReleasedBinding{*origin, site.key});
    return {};
  };

  for (const DoSite& site : walk->do_sites) {
    auto inner = resolve_xobject_by_id(doc, site.id);
    if (!inner) return std::unexpected(std::move(inner.error()));
    if (!*inner) continue;
    const std::vector<Rect> projected = project_into(**inner, site.ctm, rects);
    const std::vector<Rect> projected_paint = project_into(**inner, site.ctm, painted);
    // Both lists must be empty to skip the form: the painted areas can reach a form that the text
    // rectangles miss, and its paths and images still have to go.
    if (projected.empty() && projected_paint.empty()) continue;
    if (std::find(path.begin(), path.end(), site.id) != path.end()) {
      // A form drawn again from inside itself: that draw must show the copy
      // being made, not the original with everything under the rectangles.
      // The copy's id is taken now; the form's own rewrite stores it there.
      auto pending = state.pending_copies.find(site.id);
      if (pending == state.pending_copies.end()) {
        auto fresh = doc.next_object_id();
        if (!fresh) return std::unexpected(PdfRsError(std::move(fresh.error())));
        // A null object holds the id until the copy is stored, since more ids are requested in the
        // meantime.
        doc.objects.emplace(*fresh, Object(Null{}));
        pending = state.pending_copies.emplace(site.id, *fresh).first;
      }
      if (auto bound = bind_copy(site, pending->second); !bound)
        return std::unexpected(std::move(bound.error()));
      continue;
    }
    const bool draws_text = state.oracle.draws_text(doc, site.id, node);
    uint64_t& left = draws_text ? state.text_forms_left : state.other_forms_left;
    if (left == 0) return std::unexpected(form_budget_refusal(site.id, draws_text));
    // Charged before the rewrite, so a form that turns out unchanged uses up budget too. A form
    // drawn at three reached places is charged three times.
    --left;

    path.push_back(site.id);
    const hidden::SharedNode inner_node = hidden::ScopeNode::push(node, (*inner)->scope);
    const fonts::FontMap inner_fonts = compose_fonts(fonts, (*inner)->fonts);
    auto child = rewrite_xobject_paint(doc, **inner, inner_node, inner_fonts, site.state, projected,
                                       projected_paint, depth + 1, path, state);
    // Popped before the error check, so the path is balanced on failure as well.
    path.pop_back();
    if (!child) return std::unexpected(std::move(child.error()));
    for (ReleasedBinding& released : child->released) {
      // If this form A draws B, and B used Im1 from A's resources, B's release names A as owner
      // and Im1 becomes a candidate here. A release for another owner moves on up.
      if (released.owner == form.id) {
        sites.release_candidates.insert(std::move(released.name));
      } else {
        sites.released.push_back(std::move(released));
      }
    }
    if (child->changed) {
      if (auto bound = bind_copy(site, child->copy); !bound)
        return std::unexpected(std::move(bound.error()));
    }
  }

  DoRenames::Finished renamed = DoRenames::finish(std::move(sites.renames));
  // A replaced name may still be used by a draw that was not redirected, so it is a candidate here
  // and not yet a removal.
  sites.release_candidates.insert(renamed.old_names.begin(), renamed.old_names.end());

  std::vector<ContentOp> ops;
  ops.reserve(walk->ops.size());
  bool text_changed = false;
  // Goes by the walk's indexes, which the renames and text hits are keyed by. A cut text operation
  // can turn into several, so positions in the new list no longer match them.
  for (size_t i = 0; i < walk->ops.size(); ++i) {
    const ContentOp& op = walk->ops[i];
    if (auto site = renamed.renames.find(i); site != renamed.renames.end()) {
      ops.push_back(repoint_do(op, site->second));
    } else if (auto hit = text_hits.find(i); hit != text_hits.end()) {
      glyph_surgery::GlyphOutcome cut =
          glyph_surgery::rewrite_text_op_per_glyph_ex(op, *hit->second, rects, nullptr);
      text_changed = text_changed || cut.changed;
      for (ContentOp& piece : cut.ops) ops.push_back(std::move(piece));
    } else {
      ops.push_back(op);
    }
  }

  // Outlined text and drawn marks inside the form are paths: the copy drawn
  // under the rectangles must lose them as the page's own paths are lost.
  const bool paths_changed = path_removal::remove_paths_under(
      ops, node, painted, path_removal::LineStart::kInherited, nullptr);

  // Images under the rectangles: scrubbed copies bound in the form copy, or the draw taken out.
  // The map follows the scope chain, so a form drawing with its drawer's resources is covered.
  std::vector<image_scrub::ImageAction> image_actions = image_scrub::plan_image_actions(
      doc, image_scrub::image_map_in_scope(node, ops), ops, painted, nullptr);
  // Planned on the rewritten list, after the paths were removed, so the actions fit the operations
  // they are applied to.
  const bool images_changed = !image_actions.empty();
  if (images_changed) {
    if (auto made = reserve(); !made) return std::unexpected(std::move(made.error()));
    std::set<std::string> image_names;
    // The names must be read before the actions are moved into the call that applies them.
    image_scrub::collect_image_action_names(image_actions, image_names);
    for (const std::string& key : image_names) {
      const std::optional<ObjectId> origin = node ? node->xobject_origin(key) : std::nullopt;
      if (origin && *origin != form.id) sites.released.push_back(ReleasedBinding{*origin, key});
      sites.release_candidates.insert(key);
    }
    if (auto applied = image_scrub::apply_image_actions(doc, std::move(image_actions), ops,
                                                        sites.new_bindings, *sites.reserved);
        !applied) {
      return std::unexpected(std::move(applied.error()));
    }
  }
  // With no edit and no name to drop, the original can stay in use; releases from nested forms are
  // still passed up.
  if (sites.new_bindings.empty() && !text_changed && !paths_changed && !images_changed &&
      sites.release_candidates.empty()) {
    // A promised id means some draw already points at the copy; returning unchanged would leave
    // that draw on the null placeholder.
    if (state.pending_copies.contains(form.id)) {
      return std::unexpected(PdfRsError::surgery(
          fmt::format("form {} {} R is drawn from inside itself but its copy was never made",
                      form.id.num, form.id.gen)));
    }
    return RewriteResult{false, ObjectId{}, std::move(sites.released)};
  }

  // Runs after the text, path and image edits and before encoding, because it may still alter the
  // operations; a failure returns before the copy is stored.
  if (auto fixed = residual::verify_and_fix_residual_text(ops, fonts, rects, nullptr, &site_state);
      !fixed) {
    return std::unexpected(std::move(fixed.error()));
  }
  auto encoded = encode_ops_bi_safe(ops);
  if (!encoded)
    return std::unexpected(PdfRsError::surgery(
        fmt::format("encode (xobject): {}", xobject_encoder_text(encoded.error()))));

  // The scope as the copy will have it, new names included, so the check for unused names resolves
  // draws the way the copy does.
  const hidden::SharedScope scope_copy = std::make_shared<const hidden::HiddenScope>(
      bindings::scope_with(form.scope ? *form.scope : hidden::HiddenScope{}, sites.new_bindings));
  // Takes the place of this form's own node under the same parent; pushing it below the current
  // node would leave the old scope in the chain.
  const hidden::SharedNode prune_node = node && node->parent
                                            ? hidden::ScopeNode::push(node->parent, scope_copy)
                                            : hidden::ScopeNode::root(*scope_copy);
  const std::vector<std::string> pruned = bindings::prunable(doc, state.cache, prune_node, form.id,
                                                             sites.release_candidates, ops, false);

  // Looked up here, after the nested rewrites and image copies have added objects to the document.
  const Object* original = doc.find(form.id);
  if (original == nullptr) return std::unexpected(PdfRsError(not_found_error(form.id)));
  const Object* target = hidden::resolve_value(doc, *original);
  if (target == nullptr) return std::unexpected(PdfRsError(not_found_error(form.id)));
  const Stream* stream = target->as_stream();
  if (stream == nullptr) return std::unexpected(PdfRsError(type_mismatch_error("Stream", *target)));
  Stream copy;
  // Starting from the original dictionary keeps entries such as /BBox and /Matrix, so the copy is
  // placed and clipped like the original.
  copy.dict = stream->dict;
  // The new data is plain operations; a /Filter left in place would make a reader try to decode
  // them.
  copy.dict.remove("Filter");
  copy.dict.remove("DecodeParms");
  copy.dict.set("Length", Object(static_cast<int64_t>(encoded->size())));
  copy.data = std::move(*encoded);
  // A copy whose names did not change keeps its resources entry untouched.
  if (!sites.new_bindings.empty() || !pruned.empty()) {
    // A form that drew with the resources of whoever drew it would keep only
    // the new /XObject entries once it has a /Resources of its own.
    resources::seed_form_copy_resources(doc, copy.dict, node);
    resources::patch_xobject_dict_resources(doc, copy.dict, sites.new_bindings, pruned);
  }

  ObjectId copy_id;
  if (auto pending = state.pending_copies.find(form.id); pending != state.pending_copies.end()) {
    copy_id = pending->second;
    // Erased once used, so a later rewrite of the same form at another draw gets an id of its own
    // and does not overwrite this copy.
    state.pending_copies.erase(pending);
  } else {
    auto fresh = doc.next_object_id();
    if (!fresh) return std::unexpected(PdfRsError(std::move(fresh.error())));
    copy_id = *fresh;
  }
  // Replaces the null placeholder when the id was promised, and adds a new object otherwise.
  doc.objects.insert_or_assign(copy_id, Object(std::move(copy)));
  return RewriteResult{true, copy_id, std::move(sites.released)};
}

}  // namespace velmora::pdf::paint::xobject
